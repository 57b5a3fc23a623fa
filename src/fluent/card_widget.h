#pragma once

#include <QFrame>

namespace kv::fluent {

// A rounded panel on the theme's card background that lightens under the pointer and darkens
// while pressed. It handles its own mouse events first: a subclass that acts on a release calls
// the base handler, then does its work.
class CardWidget : public QFrame {
    Q_OBJECT
public:
    explicit CardWidget(QWidget* parent = nullptr);

    void setBorderRadius(int radius);
    int borderRadius() const { return radius_; }
    bool isHover() const { return hover_; }
    bool isPressed() const { return pressed_; }

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int radius_ = 5;
    bool hover_ = false;
    bool pressed_ = false;
};

}  // namespace kv::fluent

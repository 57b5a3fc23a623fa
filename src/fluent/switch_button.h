#pragma once

#include <QWidget>

class QLabel;

namespace kv::fluent {

// An on/off switch: the caller's text on the left, the indicator on the right (theme colour when
// on). A click anywhere on it, or Space while focused, toggles it.
class SwitchButton : public QWidget {
    Q_OBJECT
public:
    explicit SwitchButton(QWidget* parent = nullptr);
    explicit SwitchButton(const QString& text, QWidget* parent = nullptr);

    bool isChecked() const { return checked_; }
    // Emits checkedChanged only when the state changes.
    void setChecked(bool checked);
    void toggle() { setChecked(!checked_); }

    QString text() const;
    void setText(const QString& text);

    // The indicator's rectangle in this widget's coordinates (for drawing and for tests).
    QRect indicatorRect() const;

signals:
    void checkedChanged(bool checked);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QLabel* label_;
    bool checked_ = false;
    bool pressed_ = false;
    bool hover_ = false;
};

}  // namespace kv::fluent

#pragma once

#include <QAbstractButton>

namespace kv {

// A small flat button with a chevron pointing left or right, drawn in the theme's text colour:
// it scrolls a tab row that is wider than its area, so every tab can be reached without a wheel.
class PivotArrowButton : public QAbstractButton {
    Q_OBJECT
public:
    PivotArrowButton(Qt::ArrowType direction, QWidget* parent = nullptr);

    Qt::ArrowType direction() const { return direction_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Qt::ArrowType direction_;
    bool hover_ = false;
};

}  // namespace kv

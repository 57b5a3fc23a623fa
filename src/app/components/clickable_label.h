#pragma once

#include <QLabel>

namespace kv {

// A text label that emits `clicked` when the left mouse button is pressed on it (the press is
// then consumed); other buttons behave as on a plain label.
class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace kv

#pragma once

#include <QProgressBar>

namespace kv::fluent {

// A determinate progress bar: a thin track with the done part in the theme colour.
class ProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kv::fluent

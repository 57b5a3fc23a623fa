#pragma once

#include <QProgressBar>

class QVariantAnimation;

namespace kv::fluent {

// A progress bar for work of unknown length: a theme-colour segment runs along the track while
// started (it starts on construction and on show; stop() freezes it).
class IndeterminateProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit IndeterminateProgressBar(QWidget* parent = nullptr);

    void start();
    void stop();
    bool isStarted() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation* animation_;
    qreal position_ = 0;
};

}  // namespace kv::fluent

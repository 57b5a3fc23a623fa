/*
 * Mirrors the controller's state in a small fixed-size window. After start(), each timer tick
 * first copies a snapshot of that state into the widgets through refresh(), then lets the
 * controller deal with the result, for which it may put up a modal Retry/Cancel box. The window
 * ends in one of two ways, a tick in which process_result_state() returns true or a close request
 * that the controller grants, and both set closing_ and stop the timer.
 */
#include "updater/updater_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "module/update/updater_controller.h"

namespace kv {

namespace {

// The Retry/Cancel box, modal and owned by the window.
class MessageBoxPrompt final : public RetryPrompt {
public:
    explicit MessageBoxPrompt(QWidget* owner) : owner_(owner) {}
    bool ask_retry(const std::string& caption, const std::string& text, bool error) override {
        QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Warning, QString::fromStdString(caption),
                        QString::fromStdString(text), QMessageBox::Retry | QMessageBox::Cancel, owner_);
        box.setDefaultButton(QMessageBox::Retry);
        // Escape, or closing the box by its title bar, counts as Cancel, so ask_retry() returns
        // false.
        box.setEscapeButton(QMessageBox::Cancel);
        return box.exec() == QMessageBox::Retry;
    }

private:
    QWidget* owner_;
};

QLabel* make_label(QWidget* parent, int x, int y, int w, int h, bool wrap) {
    auto* label = new QLabel(parent);
    label->setGeometry(x, y, w, h);
    label->setWordWrap(wrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

// CustomizeWindowHint switches off the default title-bar set, so the close button is there only
// through its own flag and set_close_button_enabled() can take it away.
UpdaterWindow::UpdaterWindow(UpdaterController& controller)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      controller_(controller) {
    setWindowTitle(QStringLiteral("Korvell Updater"));
    setFixedSize(560, 220);
    title_ = make_label(this, 20, 20, 500, 28, false);
    status_ = make_label(this, 20, 58, 500, 40, true);
    detail_ = make_label(this, 20, 104, 500, 18, false);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    progress_ = new QProgressBar(this);
    progress_->setGeometry(20, 132, 500, 24);
    progress_->setTextVisible(false);
    progress_->setRange(0, 0);  // busy until a report with a total arrives
    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &UpdaterWindow::on_tick);
    refresh();
}

void UpdaterWindow::start() {
    timer_->start();
    controller_.start_worker();
    show();
}

void UpdaterWindow::refresh() {
    const UpdaterViewState v = controller_.view();
    title_->setText(QString::fromStdString(v.title));
    status_->setText(QString::fromStdString(v.status));
    detail_->setText(QString::fromStdString(v.detail));
    set_close_button_enabled(v.close_enabled());
    // A range of 0 to 0 is Qt's busy animation. It is set only on the change into that state, not
    // ten times a second; marquee_on_ starts true to match the constructor.
    if (v.indeterminate != marquee_on_) {
        if (v.indeterminate) progress_->setRange(0, 0);
        marquee_on_ = v.indeterminate;
    }
    if (!v.indeterminate) {
        // Leaves busy mode before the value is set; progress counts in thousandths, so 250 fills a
        // quarter of the bar.
        progress_->setRange(0, 1000);
        progress_->setValue(v.progress);
    }
}

void UpdaterWindow::on_tick() {
    refresh();
    MessageBoxPrompt prompt(this);
    if (controller_.process_result_state(prompt)) {
        timer_->stop();
        // Must come before close(), which calls closeEvent() at once; otherwise the controller
        // would be asked for permission again.
        closing_ = true;
        close();
    }
}

void UpdaterWindow::set_close_button_enabled(bool enabled) {
    // Called on each tick, so it must do nothing unless the state changes, or the window would be
    // hidden and shown again all the time.
    if (enabled == close_enabled_) return;
    close_enabled_ = enabled;
    // Changing the flags hides the native window; show it again where it was.
    const QPoint at = pos();
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowCloseButtonHint, enabled);
    if (visible) {
        move(at);
        show();
    }
}

void UpdaterWindow::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->accept();
        return;
    }
    switch (controller_.close_requested()) {
        case CloseAction::CLOSE:
            closing_ = true;
            timer_->stop();
            event->accept();
            break;
        // The window treats both answers alike: it stays open and the timer runs on.
        case CloseAction::CANCEL:
        case CloseAction::IGNORE:
            event->ignore();
            break;
    }
}

}  // namespace kv

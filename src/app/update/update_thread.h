#pragma once

#include <QThread>

#include "app/common/release_check.h"

class QWidget;

namespace kv {

// One release check on its own thread. The result is written before `updateSignal` is emitted,
// exactly once per run; the thread touches no widget.
class UpdateThread : public QThread {
    Q_OBJECT
public:
    // `check` and `settings` default to the shared release check and the configuration.
    explicit UpdateThread(QObject* parent = nullptr, ReleaseCheckFn check = {},
                          std::function<ReleaseCheckSettings()> settings = {});
    ~UpdateThread() override;

    const ReleaseCheckResult& result() const { return result_; }

signals:
    void updateSignal(kv::UpdateStatus status);

protected:
    void run() override;

private:
    ReleaseCheckFn check_;
    std::function<ReleaseCheckSettings()> settings_;
    ReleaseCheckResult result_;
};

// Starts one release check for `widget` (the main window); `flag` asks for the quiet start-up
// mode (nothing shown unless `check_update` is true). A second call while one runs shows
// "正在检测更新" and starts nothing. The result arrives later on the GUI thread: the badge, the
// release dialog with its two channels, or a message bar.
void checkUpdate(QWidget* widget, bool flag = false);

// The widget's current (running or finished) check, or null.
UpdateThread* update_thread(QWidget* widget);

// Tests replace what a check asks (an empty function restores the shared release check).
void set_release_check_function(ReleaseCheckFn check);

}  // namespace kv

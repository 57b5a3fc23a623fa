#pragma once

#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>

#include "fluent/message_box_base.h"

class QCloseEvent;
class QLabel;
class QPlainTextEdit;
class QProgressBar;

namespace kv {

class ClickableStateToolTip;
class UpdateEngine;
class UpdatePrepareWorker;
struct UpdateProgress;

namespace fluent {
class IndeterminateProgressBar;
class PushButton;
}  // namespace fluent

// Where the update window works; the launcher's defaults, replaced by tests.
struct UpdateWindowSettings {
    std::filesystem::path install_dir;                    // empty: the working folder
    std::function<void(UpdateEngine&)> configure_engine;  // adjusts each preparation's engine
    int quit_delay_ms = 200;                              // from starting the updater to the quit
};
UpdateWindowSettings& update_window_settings();

// The launcher's in-app update: a non-modal dialog over the main window that prepares a release on
// a worker (download, checksum, extraction), shows stage, progress and a log, can go to the
// background as a clickable tooltip, be cancelled and retried, and finally hands over to
// `Korvell Updater` in its finalize mode and quits the launcher.
class UpdaterWindow : public fluent::MessageBoxBase {
    Q_OBJECT
public:
    // Builds the dialog over `mainWindow` and starts the preparation at once.
    UpdaterWindow(QWidget* mainWindow, const QString& downloadUrl, const QString& fileName, const QString& sha256);
    ~UpdaterWindow() override;

    // Leaves background mode: the tooltip goes, the dialog shows, raised and active.
    void restore_from_background();

    QPointer<QWidget> main_window;
    QString download_url, file_name, sha256;
    UpdatePrepareWorker* worker = nullptr;
    QPointer<ClickableStateToolTip> background_tooltip;
    bool is_running = false;
    bool _cancel_requested = false;
    bool _is_in_background = false;
    bool _awaiting_install = false;
    QString _prepared_file_name, _prepared_extract_folder_path;

    QLabel* titleText() const { return title_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* detailLabel() const { return detail_; }
    fluent::IndeterminateProgressBar* indeterminateBar() const { return indeterminate_; }
    QProgressBar* progressBar() const { return progress_; }
    QPlainTextEdit* logBox() const { return log_; }
    fluent::PushButton* installButton() const { return install_; }
    fluent::PushButton* retryButton() const { return retry_; }
    fluent::PushButton* backgroundButton() const { return background_; }
    fluent::PushButton* closeButton() const { return close_; }
    // False once the dialog is closing (the main window then has no update window).
    bool isOpen() const { return !closed_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _set_running_state(bool running);
    void _start_update();
    void _request_cancel();
    void _start_install();
    void _go_background();
    void _show_background_tooltip(const QString& text);
    void _remove_background_tooltip();
    void onProgress(const UpdateProgress& progress);
    void onPrepared(const QString& fileName, const QString& extractFolderPath);
    void onCancelled();
    void onFailed(const QString& message);
    void onNoUpdate(const QString& message);
    void appendLog(const QString& level, const QString& message);
    void showDeterminate(int value, int maximum);
    void showIndeterminate();
    void enterEndState();

    QLabel* title_;
    QLabel* status_;
    fluent::IndeterminateProgressBar* indeterminate_;
    QProgressBar* progress_;
    QLabel* detail_;
    QPlainTextEdit* log_;
    fluent::PushButton* install_;
    fluent::PushButton* retry_;
    fluent::PushButton* background_;
    fluent::PushButton* close_;
    bool closed_ = false;
};

// The main window's open update window, or null.
UpdaterWindow* gui_update_window(QWidget* mainWindow);

// Brings the main window's open update window back from the background and returns it (the
// package arguments are then unused), or opens a new one for this package.
UpdaterWindow* show_update_window(QWidget* mainWindow, const QString& downloadUrl, const QString& fileName,
                                  const QString& sha256 = {});

}  // namespace kv

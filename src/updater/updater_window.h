#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QTimer;

namespace kv {

class UpdaterController;

// The updater's only window: three texts and a progress bar fed from the controller by a 100 ms
// timer. Closing follows the controller's rules for the current stage.
class UpdaterWindow : public QWidget {
    Q_OBJECT
public:
    explicit UpdaterWindow(UpdaterController& controller);

    // Shows the window and starts the first attempt.
    void start();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void on_tick();
    void refresh();
    void set_close_button_enabled(bool enabled);

    UpdaterController& controller_;
    QLabel* title_;
    QLabel* status_;
    QLabel* detail_;
    QProgressBar* progress_;
    QTimer* timer_;
    bool marquee_on_ = true;
    bool close_enabled_ = true;
    bool closing_ = false;
};

}  // namespace kv

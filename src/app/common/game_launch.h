#pragma once

#include <QString>
#include <QThread>

#include <functional>
#include <optional>
#include <string>

namespace kv {

class Config;
class GameControllerBase;
class MainWindow;

enum class GameStartStatus {
    SUCCESS = 1,
    LOCAL_LAUNCH_FAIL = 2,
    BROWSER_LAUNCH_FAIL = 3,
    BROWSER_DOWNLOAD_FAIL = 4,
    UNKNOWN_FAIL = 5,
};

// One launch of the game: the edition and how to start it. `browserDownloaded` tells, after a
// failed cloud start, whether the integrated browser is there.
struct GameStart {
    bool cloud = false;
    std::function<bool()> start;
    std::function<bool()> browserDownloaded;
    // After a failed cloud start: why it failed, as the front end found it (empty: unknown).
    std::function<std::string()> failure;
};

// The launch of `game` as the settings in `config` ask for it: the cloud edition opens a visible
// browser.
GameStart game_start_for(GameControllerBase& game, Config& config);

// Runs the start and tells how it went; a failure (exception) gives UNKNOWN_FAIL with its text, a
// failed browser start BROWSER_LAUNCH_FAIL with the front end's reason.
GameStartStatus run_game_start(const GameStart& start, std::string& error);

// The bar shown when the launch begins, if any: information only.
struct LaunchBar {
    QString title;
    QString content;
    int duration = 0;
};
// Whether this platform downloads the integrated browser build (Windows); elsewhere nothing is
// downloaded and the system's Chromium stands in for it.
bool integrated_browser_downloads();
// `downloads`: whether a missing integrated build would be downloaded (see above).
std::optional<LaunchBar> launch_start_bar(bool cloud, const std::string& browserType, bool browserDownloaded,
                                          bool downloads = integrated_browser_downloads());
// The bar that reports a launch's result: kind (true: success), title, content and duration.
struct LaunchResultBar {
    bool success = false;
    QString title;
    QString content;
    int duration = 0;
};
// `error`: the failure's text (UNKNOWN_FAIL) or the browser start's reason (BROWSER_LAUNCH_FAIL),
// shown in place of the general advice when known.
LaunchResultBar launch_result_bar(GameStartStatus status, const QString& error);

// Starts the game off the GUI thread and reports the result once through finished_signal.
class GameLaunchThread : public QThread {
    Q_OBJECT
public:
    GameLaunchThread(GameStart start, QObject* parent = nullptr);
    ~GameLaunchThread() override;

    // The failure's text for UNKNOWN_FAIL (read after finished_signal).
    QString error_msg;

signals:
    void finished_signal(kv::GameStartStatus status);

protected:
    void run() override;

private:
    GameStart start_;
};

// The navigation button "启动游戏": disables the button, shows the start bar, writes the local
// client's auto-battle settings when asked for, and starts a GameLaunchThread (kept on the window
// as the child "game_launch_thread"). `game` replaces get_game_controller() (tests).
void startGame(MainWindow& window, GameControllerBase* game = nullptr);
// Shows the result's bar over the window and enables the button again.
void on_game_launched(MainWindow& window, GameStartStatus status, const QString& error);

}  // namespace kv

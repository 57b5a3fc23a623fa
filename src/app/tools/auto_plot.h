#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/tools/auto_plot_tables.h"
#include "app/tools/plot_scheduler.h"

namespace kv {

class Config;
class GameFacade;
class Logger;
class SceneDetector;
namespace platform {
class Clock;
class WindowSystem;
}  // namespace platform

// What the engine acts through.
struct AutoPlotPorts {
    GameFacade* facade = nullptr;
    platform::WindowSystem* windows = nullptr;
    const Config* config = nullptr;  // hotkey_auto_battle, read at each press
    platform::Clock* clock = nullptr;
    Logger* logger = nullptr;
    std::unique_ptr<PlotScheduler> scheduler;  // null: Qt timers of the engine
};

// Plays through the game's story dialogues: a 500 ms monitor pass watches the game window; in a
// dialogue a chain of passes skips, picks an option and presses the continue arrow; outside
// dialogues it turns auto-battle on (at most every 10 s), closes phone screens and dismisses the
// click-to-close prompt. Runs on the GUI thread; a session number drops passes of an ended chain.
class AutoPlot : public QObject {
    Q_OBJECT
public:
    // The launcher's facade, window list, store, clock and log.
    static AutoPlotPorts process_ports();

    AutoPlot(std::string game_title, AutoPlotPorts ports, QObject* parent = nullptr);
    ~AutoPlot() override;

    void start();
    void stop();
    // Sets each of the four option keys present to the truth of its value; others are ignored.
    void update_options(const nlohmann::ordered_json& options);

    bool is_running = false;
    EngineState state() const { return state_; }
    int session() const { return session_; }
    const std::string& game_title() const { return game_title_; }
    bool auto_skip() const { return auto_skip_; }
    bool auto_click() const { return auto_click_; }
    bool auto_battle_detect_enable() const { return auto_battle_detect_enable_; }
    bool auto_phone_detect_enable() const { return auto_phone_detect_enable_; }

    void _transition_to(EngineState state) { state_ = state; }
    int _invalidate_session() { return ++session_; }
    bool _is_session_valid(int session) const;
    void _schedule(int delay_ms, void (AutoPlot::*pass)(int), int session);
    bool _is_game_window_active();
    void _monitor_loop();
    void _handle_non_dialog_actions();
    void _dialog_loop(int session);

private:
    bool in_dialog() const { return state_ == EngineState::DIALOG_ACTIVE || state_ == EngineState::WAITING_OPTION; }

    std::string game_title_;
    AutoPlotPorts ports_;
    std::unique_ptr<SceneDetector> detector_;
    EngineState state_ = EngineState::IDLE;
    int session_ = 0;
    double last_auto_battle_time_ = 0.0;
    bool pressed_auto_battle_ = false;  // the first detection presses at once
    bool auto_skip_ = plot::Defaults::AUTO_SKIP;
    // The skip model was missing when the engine started: skipping is left out.
    bool skip_model_missing_ = false;
    bool auto_click_ = plot::Defaults::AUTO_CLICK;
    bool auto_battle_detect_enable_ = plot::Defaults::AUTO_BATTLE_DETECT;
    bool auto_phone_detect_enable_ = plot::Defaults::AUTO_PHONE_DETECT;
};

}  // namespace kv

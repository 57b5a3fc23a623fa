/*
 * Runs story dialogues from two kinds of timer: a repeating monitor tick that decides whether a
 * dialogue is on screen, and a chain of single-shot passes that does the clicking while one is.
 * The monitor opens a chain by raising the session number and scheduling the first pass with it; a
 * pass then schedules its successor with the same number. Raising the number again, on a stop, a
 * lost window or an ended dialogue, makes pending passes fall through without having to be
 * cancelled. Ticks and passes share the state, the session and the option flags without locks, so
 * they must stay on one thread.
 */
#include "app/tools/auto_plot.h"

#include <filesystem>

#include <QTimer>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/tools/plot_scheduler.h"
#include "app/tools/scene_detector.h"
#include "module/automation/automation.h"
#include "module/config/config.h"
#include "module/logger/logger.h"
#include "platform/cancellation.h"
#include "platform/clock.h"
#include "platform/window_system.h"

namespace kv {

std::string_view engine_state_value(EngineState state) {
    switch (state) {
        case EngineState::IDLE:
            return "idle";
        case EngineState::MONITORING:
            return "monitoring";
        case EngineState::DIALOG_ACTIVE:
            return "dialog_active";
        case EngineState::WAITING_OPTION:
            return "waiting_option";
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer; it
    // reads as idle.
    return "idle";
}

namespace {

// The engine's timers on the Qt event loop of the thread that made it.
class QtPlotScheduler final : public PlotScheduler {
public:
    // The timer is a child of the owner and the owner is the context of the connection, so Qt
    // deletes both with it. The plain pointers here own nothing.
    explicit QtPlotScheduler(QObject* owner) : owner_(owner), timer_(new QTimer(owner)) {
        QObject::connect(timer_, &QTimer::timeout, owner_, [this] {
            if (tick_) tick_();
        });
    }
    void start_repeating(int interval_ms, std::function<void()> tick) override {
        // Starting a QTimer that already runs restarts it, so a second call replaces tick and
        // period instead of adding another timer.
        tick_ = std::move(tick);
        timer_->start(interval_ms);
    }
    void stop_repeating() override { timer_->stop(); }
    bool repeating() const override { return timer_->isActive(); }
    void single_shot(int delay_ms, std::function<void()> call) override {
        // With the owner as context, Qt drops a call still pending when the owner is destroyed.
        // Callbacks that captured the engine therefore never run on a dead one.
        QTimer::singleShot(delay_ms, owner_, std::move(call));
    }

private:
    QObject* owner_;
    QTimer* timer_;
    std::function<void()> tick_;
};

// Loose truth of a JSON value: 0, "", [], {} and null are false. A string counts by length alone,
// so "false" and "0" are both true.
bool truth(const nlohmann::ordered_json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get<std::string>().empty();
    if (value.is_array() || value.is_object()) return !value.empty();
    return false;
}

}  // namespace

AutoPlotPorts AutoPlot::process_ports() {
    // The scheduler stays null here, which tells the constructor to make the Qt one. The other
    // ports are borrowed, not owned.
    AutoPlotPorts ports;
    ports.facade = &automation();
    ports.windows = &platform::window_system();
    ports.config = &cfg();
    ports.clock = &platform::clock();
    ports.logger = &log();
    return ports;
}

AutoPlot::AutoPlot(std::string game_title, AutoPlotPorts ports, QObject* parent)
    : QObject(parent), game_title_(std::move(game_title)), ports_(std::move(ports)) {
    if (!ports_.scheduler) ports_.scheduler = std::make_unique<QtPlotScheduler>(this);
    // The detector is built from dereferenced pointers and keeps references, so facade, clock and
    // logger must be non-null and outlive the engine.
    detector_ = std::make_unique<SceneDetector>(*ports_.facade, *ports_.clock, *ports_.logger);
}

// Defined here because the header only forward-declares SceneDetector, and unique_ptr needs the
// complete type to delete it.
AutoPlot::~AutoPlot() = default;

void AutoPlot::start() {
    if (is_running) return;
    is_running = true;
    _transition_to(EngineState::MONITORING);
    // Passes left from an earlier run carry a lower number, so a quick stop and start cannot
    // revive them.
    _invalidate_session();
    ports_.logger->info("自动对话已启动");
    // Found once at the start, not on every pass: without the model the engine goes on without skipping.
    std::error_code ec;
    // The error_code overload returns false instead of throwing, so a path that cannot be examined
    // counts as missing.
    skip_model_missing_ = !std::filesystem::exists(plot::Img::SKIP_MODEL_PATH, ec);
    if (skip_model_missing_)
        ports_.logger->warning(
            fmt::format("未找到模型文件 {}，自动跳过剧情不可用，其余自动对话功能照常运行", plot::Img::SKIP_MODEL_PATH));
    ports_.scheduler->start_repeating(plot::Threshold::MONITOR_INTERVAL, [this] { _monitor_loop(); });
}

void AutoPlot::stop() {
    if (!is_running) return;
    is_running = false;
    ports_.scheduler->stop_repeating();
    _invalidate_session();
    _transition_to(EngineState::IDLE);
    ports_.logger->info("自动对话已停止");
}

void AutoPlot::update_options(const nlohmann::ordered_json& options) {
    // Absent keys keep their current setting, and a value that is not an object changes nothing
    // but is still logged. Indexing a const object requires the key to exist, hence the contains
    // tests.
    if (options.is_object()) {
        if (options.contains("auto_skip")) auto_skip_ = truth(options["auto_skip"]);
        if (options.contains("auto_click")) auto_click_ = truth(options["auto_click"]);
        if (options.contains("auto_battle_detect_enable"))
            auto_battle_detect_enable_ = truth(options["auto_battle_detect_enable"]);
        if (options.contains("auto_phone_detect_enable"))
            auto_phone_detect_enable_ = truth(options["auto_phone_detect_enable"]);
    }
    ports_.logger->debug(fmt::format("自动对话配置已更新: {}", options.dump()));
}

// State alone is not enough: if a dialogue ends and another begins within a pass's delay, the
// state says dialogue again, but the number has gone from, say, 4 through 5 to 6, so the old pass
// is refused.
bool AutoPlot::_is_session_valid(int session) const {
    return is_running && in_dialog() && session == session_;
}

// Validity is tested when the timer fires, since the dialogue may end during the delay. A refused
// pass schedules nothing, which ends its chain.
void AutoPlot::_schedule(int delay_ms, void (AutoPlot::*pass)(int), int session) {
    ports_.scheduler->single_shot(delay_ms, [this, pass, session] {
        if (_is_session_valid(session)) (this->*pass)(session);
    });
}

bool AutoPlot::_is_game_window_active() {
    for (const auto& window : ports_.windows->list_windows())
        if (window.title == game_title_) return window.id == ports_.windows->active_window();
    return false;
}

void AutoPlot::_monitor_loop() {
    if (!is_running) return;
    try {
        // Focus is tested first so that this tick neither captures nor clicks while another window
        // is in front. When focus returns, a tick that sees the dialogue opens a new chain.
        if (!_is_game_window_active()) {
            if (in_dialog()) {
                _invalidate_session();
                _transition_to(EngineState::MONITORING);
            }
            return;
        }
        if (detector_->is_dialog_scene()) {
            // A chain is opened only on entering a dialogue; opening one at each tick would
            // multiply the clicks. State and number are both set before scheduling because the
            // pass is checked against both.
            if (!in_dialog()) {
                _transition_to(EngineState::DIALOG_ACTIVE);
                const int session = _invalidate_session();
                _schedule(plot::Threshold::DIALOG_LOOP_INITIAL_DELAY, &AutoPlot::_dialog_loop, session);
            }
            return;
        }
        if (in_dialog()) {
            _invalidate_session();
            _transition_to(EngineState::MONITORING);
        }
        _handle_non_dialog_actions();
    } catch (const std::exception& e) {
        // Exceptions must not travel into the Qt event loop, so they end here. The repeating timer
        // is untouched and the next tick tries again.
        ports_.logger->error(fmt::format("自动对话监控出错：{}", e.what()));
    } catch (const platform::Cancelled&) {
        ports_.logger->warning("自动对话监控已中断");
    }
}

void AutoPlot::_handle_non_dialog_actions() {
    if (auto_battle_detect_enable_ && detector_->is_auto_battle_off()) {
        const double now = ports_.clock->monotonic();
        // The flag lets the first press through even when the clock reads below 10. After a press
        // at 100.0, detections up to 109.5 are ignored and one at 110.0 presses again. Restarting
        // the engine does not reset this.
        if (!pressed_auto_battle_ || now - last_auto_battle_time_ >= plot::Threshold::AUTO_BATTLE_COOLDOWN) {
            ports_.logger->info("尝试开启自动战斗");
            ports_.facade->press_key(ports_.config->get_string("hotkey_auto_battle", "v"));
            last_auto_battle_time_ = now;
            pressed_auto_battle_ = true;
        }
    }
    if (auto_phone_detect_enable_) detector_->handle_phone_dialogs();
    detector_->click_close();
}

void AutoPlot::_dialog_loop(int session) {
    if (!_is_session_valid(session)) return;
    try {
        // With automatic choice off, visible options pause the chain. WAITING_OPTION still counts
        // as a dialogue, so the session stays valid and the pass looks again in 500 ms; once the
        // icons are gone it goes on from here.
        if (!auto_click_) {
            if (detector_->has_dialog_options()) {
                ports_.logger->debug("根据设置，暂停点击以等待用户选择对话选项");
                _transition_to(EngineState::WAITING_OPTION);
                _schedule(plot::Threshold::MONITOR_INTERVAL, &AutoPlot::_dialog_loop, session);
                return;
            }
            if (state_ == EngineState::WAITING_OPTION) _transition_to(EngineState::DIALOG_ACTIVE);
        }
        // The flags come first so that the model is not run when skipping is off. If no confirm
        // button turns up, the mouse is moved over the continue arrow.
        if (auto_skip_ && !skip_model_missing_ && detector_->detect_skip_button()) {
            if (!detector_->click_confirm(plot::Threshold::CONFIRM_MAX_RETRIES, plot::Threshold::CONFIRM_RETRY_DELAY))
                detector_->move_mouse_to_click_pos();
            _schedule(plot::Threshold::MONITOR_INTERVAL, &AutoPlot::_dialog_loop, session);
            return;
        }
        detector_->click_dialog_option();
        FindOptions o;
        o.crop = plot::Crop::DIALOG_CONTINUE;
        o.threshold = plot::Threshold::CONTINUE_MATCH;
        if (auto found = ports_.facade->find_element(plot::Img::CONTINUE, "image", o); found.box) {
            ClickOptions down;
            // Down, a 0.2 s pause and up keep the button held for a moment. The sleep blocks this
            // pass, and since the next one is scheduled afterwards, passes of a chain do not
            // overlap.
            down.action = "down";
            ports_.facade->click_element_with_pos(*found.box, down);
            ports_.clock->sleep(0.2);
            ports_.facade->mouse_up();
            ports_.logger->debug("检测到 continue 箭头，点击推进对话");
        }
        _schedule(plot::Threshold::DIALOG_LOOP_INTERVAL, &AutoPlot::_dialog_loop, session);
    } catch (const std::exception& e) {
        // The chain ends; the next monitor pass may begin a new one.
        ports_.logger->error(fmt::format("自动对话出错：{}", e.what()));
        // Only the chain that is still current may reset the engine; if the number has moved on,
        // the state belongs to someone else.
        if (session == session_ && is_running) {
            _invalidate_session();
            _transition_to(EngineState::MONITORING);
        }
    } catch (const platform::Cancelled&) {
        ports_.logger->warning("自动对话已中断");
    }
}

}  // namespace kv

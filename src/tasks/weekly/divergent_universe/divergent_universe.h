#pragma once

// The divergent universe: whole runs of the weekly roguelike mode, played unattended, and its run
// counter (daily and weekly counts of completed runs, kept in the configuration and read by the
// launcher's settings page in its own process as well).
//
// One object per runner task or routine step; "divergentloop" reuses one object, and `loop`
// resets the run's fields at every run. The frame of a run (start, rewards, score, the run loop,
// its pop-up checks, leaving and re-entering) is divergent_universe.cpp; the stage header and the
// choice screens are divergent_stage.cpp; walking stages and finding the door are
// divergent_movement.cpp. All are operations of this one class and share its fields.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "module/automation/game_facade.h"

namespace kv {

class Config;
class Logger;
struct TaskContext;
namespace platform {
class Clock;
}

class DivergentUniverse {
public:
    // The configuration keys of one cycle's count.
    struct CountKeys {
        std::string count;
        std::string timestamp;
    };

    // Replacements for the operations of the same names; an empty hook leaves the operation.
    // Tests watch or stub a step through them.
    struct Hooks {
        std::function<bool(DivergentUniverse&)> get_reward;
        std::function<bool(DivergentUniverse&)> check_divergent_universe_score;
        std::function<void(DivergentUniverse&)> process_ornament;
        std::function<void(DivergentUniverse&)> process_battle_stage;
        std::function<void(DivergentUniverse&)> process_event_stage;
        std::function<void(DivergentUniverse&)> process_battle_stage_finish;
        // The build target's instances, (type, name); empty: the build target's own reading.
        std::function<std::vector<std::pair<std::string, std::string>>()> build_target_instances;
        // The extraction: `process` of the stamina task with this type, instance and
        // `immersifier_only` on; empty: the stamina task itself.
        std::function<void(const std::string& type, const std::string& instance)> extract;
    };

    static constexpr double LOOP_LIMIT_SECONDS = 7200;
    // Rounds of the pop-up sweep and of one event dialogue.
    static constexpr int MAX_SWEEP_ROUNDS = 100;
    // Passes in a row without a started run after which "divergentloop" gives up.
    static constexpr int MAX_UNSTARTED_PASSES = 3;

    // ---- run counter ----
    // Needs nothing of the game: the launcher calls it with its own store, logger and clock.
    // Every write goes through `set_value`, which reloads the file before it writes.
    // Any cycle other than "weekly" is "daily".
    static CountKeys _get_count_config(const std::string& cycle);
    // False for 0; else true while the cycle's reset after `timestamp` has not come.
    static bool _is_count_in_current_cycle(const Config& config, const platform::Clock& clock, double timestamp,
                                           const std::string& cycle);
    // The cycle's count, 0 outside the current cycle (then, with `sync`, both keys are cleared).
    static int get_recorded_run_count(Config& config, Logger& logger, const platform::Clock& clock,
                                      const std::string& cycle, bool sync = true);
    // Both keys of the cycle, or of both cycles when none is given, set to 0.
    static void reset_recorded_run_count(Config& config, const std::optional<std::string>& cycle = std::nullopt);
    // One run counted in both cycles; the new counts under "daily" and "weekly".
    static std::map<std::string, int> record_completed_run(Config& config, Logger& logger,
                                                           const platform::Clock& clock);

    explicit DivergentUniverse(TaskContext& ctx, Hooks hooks = {});

    // ---- the run's frame ----
    // One run with its notification, score rewards, weekly score and ornament extraction; true
    // when the run ended with "探索成功".
    bool start();
    // True when the weekly score reward is complete, or was mailed (then `weekly_divergent_timestamp`
    // is saved).
    bool check_divergent_universe_score();
    bool run();
    // Whether the detection model of doors and events is installed; warns once when it is not.
    bool check_model();
    // Whether the last `run` started a run.
    bool last_run_started() const { return last_run_started_; }
    bool get_reward();
    void process_ornament();
    bool start_war(const std::string& type);
    // A level outside 1 to 6 clicks nothing and gives false.
    bool choose_level(long long level, const std::string& type = "normal");
    void choose_team();
    bool loop();
    bool check_auto_battle();
    bool check_click_close();
    bool check_click_return();
    void _check_battle_result();
    void process_leave();
    // Throws "未找到继续进度按钮" or "重新进入关卡失败".
    void process_re_enter();
    // Up to 100 rounds while a close button or a choice screen was handled; true when one was.
    bool popup_sweep();

    // ---- stage header and choice screens ----
    // One card choice: regions left to right, preferences, fallback clicks, confirm.
    struct CardChoice;
    void check_stage();
    bool check_title();
    void process_mask();
    void process_equation();
    void process_blessing();
    void process_relic_selection();
    void process_relic_discard();
    void process_wish();
    void process_next_station();
    void process_event();
    void process_station_card();
    void process_save_management();
    void process_chaos_box();

    // ---- stage movement ----
    std::vector<Box> detect_events();
    std::optional<Box> detect_random_door();
    static std::optional<Box> find_closest_event(const std::vector<Box>& events, int screen_center_x);
    static long long calculate_area(cv::Point top_left, cv::Point bottom_right);
    bool process_random_door(bool stable_mode = false, double timeout = 15);
    void process_battle_stage();
    void process_battle_stage_finish();
    void process_event_stage();
    // `cloud_game_enable` or `weekly_divergent_stable_mode`.
    bool stable_mode() const;

    // ---- the run's fields (reset by the constructor and by every `loop`) ----
    std::optional<cv::Mat> screenshot;
    std::optional<bool> result;
    std::string current_stage;
    bool process_stage = false;
    bool end_loop = false;
    bool stage_finish = false;
    bool unsupported_area = false;
    // A relogin dialog was confirmed: the game left the run, every wait of it ends.
    bool logged_out = false;

private:
    struct Client {
        int left = 0;
        int width = 1920;
        int center_x() const { return left + width / 2; }
    };

    void reset_fields();
    // Confirms a connection dialog (screen recovery's); true when one was closed.
    bool close_connection_dialog();
    void sleep(double seconds);
    bool click_region(const cv::Rect& r);
    bool click_text(const nlohmann::json& targets, const cv::Rect& r, bool include = false, int attempts = 1,
                    double delay = 1.0);
    bool find_text(const nlohmann::json& targets, const cv::Rect& r, bool include = false, int attempts = 1);
    bool click_image(const std::string& path, double threshold, int attempts = 1,
                     const std::optional<cv::Rect>& r = std::nullopt);
    std::optional<Box> find_image(const std::string& path, double threshold, int attempts = 1,
                                  const std::optional<cv::Rect>& r = std::nullopt);
    std::vector<std::string> ocr_lines(const cv::Rect& r);
    bool stage_icon_shown();
    // True once the run's 7200 s have passed (a run loop is under way).
    bool run_expired() const;
    Client client();
    void loot_pickup_if_shown();
    bool loot_pickup_applies(std::string* matched);
    void attack_and_sweep();
    bool run_hook(const std::function<void(DivergentUniverse&)>& hook);

    void process_card_choice(const CardChoice& choice);
    // One step of the stage end: the door, stable or not; true when entered.
    bool door(bool stable);
    // The event approach: true when the interaction was made.
    bool approach_event(bool stable, bool* entered_door, int timeouts);

    TaskContext& ctx_;
    Hooks hooks_;
    bool last_run_started_ = false;
    std::optional<double> loop_started_;
    // When run() began (its start screens included); unset for a loop taken over as it is.
    std::optional<double> run_started_;
};

// The runner's entries: one `start`; `start` again and again on one object (three passes in a row
// without a started run end it with an error); the take-over of a run under way (`loop` once).
bool run_divergent_universe(TaskContext& ctx, DivergentUniverse::Hooks hooks = {});
void run_divergent_universe_endless(TaskContext& ctx, DivergentUniverse::Hooks hooks = {});
bool run_divergent_universe_takeover(TaskContext& ctx, DivergentUniverse::Hooks hooks = {});

}  // namespace kv

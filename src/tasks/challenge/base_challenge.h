#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tasks/base/task_context.h"
#include "tasks/challenge/challenge_rules.h"

namespace kv {
struct OcrLine;
struct FindOptions;
struct FindResult;
}  // namespace kv

namespace kv::challenge {

// The frame every challenge mode shares: a fixed sequence of step operations that a mode
// supplies, and the four operations that all modes use (star check, team selection, the start-up
// pop-up and the technique opening). Regions are reference pixels; templates are paths under
// assets/images/.
class BaseChallenge {
public:
    BaseChallenge(TaskContext& ctx, std::string name, std::optional<int> total_star);
    virtual ~BaseChallenge() = default;
    BaseChallenge(const BaseChallenge&) = delete;
    BaseChallenge& operator=(const BaseChallenge&) = delete;

    const std::string& name() const { return name_; }
    int max_level() const { return max_level_; }

    // Step operations: a mode that does not supply one fails with std::logic_error.
    virtual bool prepare();
    virtual bool start_challenges();
    virtual bool start_challenge(int level);
    virtual bool prepare_level(bool status);
    virtual bool start_level();
    virtual bool start_battle(bool status);
    virtual bool check_fight(double timeout);
    virtual void collect_rewards();

    // True when the first line showing "/" and the total reads exactly full (e.g. "36/36").
    bool check_star_in_ocr_results(const std::vector<OcrLine>& ocr_results);
    // Puts the team's four portraits into the slots behind the frame template.
    virtual bool select_characters(const ChallengeTeam& team_config, const std::string& team_image_path);
    // Closes the "点击空白处关闭" pop-up that a level shows on its start.
    virtual void click_message_box();
    void use_technique_and_attack_monster(const ChallengeTeam& team);

    static constexpr int MAX_STAR = 3;

protected:
    // One find or click in a reference region (none: the whole window).
    FindOptions options(std::optional<Region> region, int attempts, std::optional<double> threshold = std::nullopt,
                        bool include = false) const;
    bool find_text(const std::string& text, std::optional<Region> region, int attempts, bool include);
    bool click_text(const std::string& text, std::optional<Region> region, int attempts, bool include);
    bool move_to_text(const std::string& text, std::optional<Region> region, int attempts, bool include);
    // On the OCR lines of the previous text find, without a new capture.
    bool click_text_on_last_reading(const std::string& text, bool include);
    bool find_image(const std::string& path, double threshold, std::optional<Region> region, int attempts = 1);
    bool click_image(const std::string& path, double threshold, std::optional<Region> region, int attempts = 1);
    // The window-client size, from the stored capture of `crop`.
    ClientSize client_size(const Crop& crop) const;
    void sleep(double seconds);
    // Wheel notches without pauses between them; direction 1 up, -1 down.
    void scroll(int notches, int direction);
    void save_timestamp(const std::string& key);
    // The "LevelCleared" or "LevelClearedWithIssue" notification with a fresh capture.
    void notify_level(const std::string& template_name, const std::string& notification_level);

    // The shared fight watch of memory of chaos and memory one: prepare_fight.png clears a
    // room, back.png ends the level (again.png: lost, pause.png: abandoned).
    struct FightWatch {
        double back_threshold = 0.9;
        double auto_threshold = 0.9;
        bool pause_and_readouts = true;  // memory of chaos watches pause.png and downed readouts
    };
    bool watch_fight(double timeout, const FightWatch& watch);
    // Star rewards behind the red mark; the notification tells how far the run got.
    void collect_star_rewards(const std::string& timestamp_key, const std::string& screen, const Region& mark);
    bool prepare_fight_shown();
    void detect_auto_battle(double threshold);
    // A connection dialog over the fight, confirmed as the screen recovery does: none showed (no
    // value), the game reconnected and the fight goes on (true), or a relogin ended it (false).
    std::optional<bool> fight_after_connection_dialog();

    TaskContext& ctx_;
    std::string name_;
    std::optional<int> total_star_;
    std::string hotkey_technique_;
    std::string hotkey_auto_battle_;
    bool auto_battle_detect_enable_ = true;
    int max_level_ = 0;
};

// A template under assets/images/.
std::string image(const std::string& relative);

}  // namespace kv::challenge

#pragma once

#include "tasks/challenge/weekly_challenge.h"

namespace kv::challenge {

// Apocalyptic shadow (末日幻影): 12 stars, two nodes per level, each with its team and buff.
class Apocalyptic : public WeeklyChallenge {
public:
    Apocalyptic(TaskContext& ctx, ChallengeTeam team1, ChallengeTeam team2, LevelRange level_range);

    bool prepare() override;
    std::optional<ClientPoint> find_node(const std::string& text, int max_retries = 4);
    bool start_challenge(int level) override;
    bool prepare_level(bool status) override;
    // `team_name` "team1" fills node one, anything else node two.
    bool select_characters(const ChallengeTeam& team_config, const std::string& team_name) override;
    bool select_buff();
    bool start_level() override;
    bool check_fight(double timeout) override;
    void click_message_box() override;

    static WeeklyLayout layout();

protected:
    void on_three_stars(int level) override;
    void after_cleared(int level) override;
    void after_room(int room) override;

private:
    // A region of w x h reference pixels at a node's corner.
    Crop at_node(ClientPoint corner, int w, int h) const;
    bool click_image_at(const std::string& path, double threshold, const Crop& crop, int attempts);
};

}  // namespace kv::challenge

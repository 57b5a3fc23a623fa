/*
 * Pairs a table of menu badges with the reward objects that collect them, joined by a string key.
 * Both collecting methods look for a badge on the menu screen and call start() on the matching
 * reward if it shows; one goes through the whole table, the other picks a single key. The badge
 * table sets the order of collection, while the order in which the constructor adds rewards has no
 * effect on it.
 */
#include "tasks/reward/reward_manager.h"

#include "module/automation/game_facade.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"
#include "tasks/game/game_text.h"
#include "tasks/reward/rewards.h"

namespace kv {

const std::vector<RewardManager::Badge>& RewardManager::badges() {
    // The badges other than mail share this region, so their templates alone tell them apart.
    static const Crop side = finds::region(1263, 52, 642, 982);
    static const std::vector<Badge> table = {
        {"mail", "./assets/images/share/base/RedExclamationMark.png", MAIL_BADGE_SIMILARITY,
         finds::region(1823, 224, 91, 92)},
        {"assist", "./assets/images/share/menu/assist_reward.png", BADGE_SIMILARITY, side},
        {"dispatch", "./assets/images/share/menu/dispatch.png", BADGE_SIMILARITY, side},
        {"quest", "./assets/images/share/menu/quest_reward.png", BADGE_SIMILARITY, side},
        {"srpass", "./assets/images/share/menu/pass_reward.png", BADGE_SIMILARITY, side},
        {"achievement", "./assets/images/share/menu/achievement_reward.png", BADGE_SIMILARITY, side},
        {"message", "./assets/images/share/menu/message_reward.png", BADGE_SIMILARITY, side},
    };
    return table;
}

// The keys here must cover those in badges(): check_and_collect_rewards() uses the pointer from
// reward() without a null check.
RewardManager::RewardManager(TaskContext& ctx) : ctx_(ctx) {
    rewards_.emplace_back("assist", std::make_unique<Assist>(ctx));
    rewards_.emplace_back("mail", std::make_unique<Mail>(ctx));
    rewards_.emplace_back("dispatch", std::make_unique<Dispatch>(ctx));
    rewards_.emplace_back("quest", std::make_unique<Quest>(ctx));
    rewards_.emplace_back("srpass", std::make_unique<SRPass>(ctx));
    rewards_.emplace_back("achievement", std::make_unique<Achievement>(ctx));
    rewards_.emplace_back("message", std::make_unique<Message>(ctx));
}

// Defined here because the header merely forward-declares RewardTemplate, and destroying the
// unique_ptr members needs the complete type.
RewardManager::~RewardManager() = default;

RewardTemplate* RewardManager::reward(const std::string& key) const {
    for (const auto& [k, r] : rewards_)
        if (k == key) return r.get();
    return nullptr;
}

// Accepts unknown keys, since the specific collection logs a name before it has checked the key.
std::string RewardManager::_get_reward_name(const std::string& key) const {
    const RewardTemplate* r = reward(key);
    return r ? r->name() : tr("未知");
}

bool RewardManager::_find_reward(const std::string& image_path, double threshold, const Crop& region) {
    // Repeated for every badge because a reward collected just before leaves the game on its own
    // page, where no menu badge can be found.
    ctx_.screen.change_to("menu");
    return static_cast<bool>(ctx_.facade.find_element(image_path, "image", finds::image(threshold, 1, region)));
}

void RewardManager::check_and_collect_rewards() {
    ctx_.logger.hr(tr("开始领取奖励"), 0);
    for (const Badge& badge : badges()) {
        if (_find_reward(badge.image, badge.threshold, badge.region))
            reward(badge.key)->start();
        else
            ctx_.logger.info(fill(tr("未检测到{name}奖励"), {{"name", _get_reward_name(badge.key)}}));
    }
    ctx_.logger.hr(tr("完成"), 2);
}

// The key is checked against the badge table before the screen is touched, so an unknown one costs
// an error line and no navigation.
bool RewardManager::check_and_collect_specific_reward(const std::string& key) {
    ctx_.logger.hr(fill(tr("开始领取{name}奖励"), {{"name", _get_reward_name(key)}}), 0);
    bool result = false;
    const Badge* badge = nullptr;
    for (const Badge& b : badges())
        if (b.key == key) badge = &b;
    if (!badge) {
        ctx_.logger.error(fill(tr("未知的奖励类型: {type}"), {{"type", key}}));
    } else if (_find_reward(badge->image, badge->threshold, badge->region)) {
        // May still be false after the badge was found, as when the reward is switched off or its
        // run() reports nothing.
        result = reward(key)->start();
    } else {
        ctx_.logger.info(fill(tr("未检测到{name}奖励"), {{"name", _get_reward_name(key)}}));
    }
    ctx_.logger.hr(tr("完成"), 2);
    return result;
}

}  // namespace kv

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tasks/activity/redemption_codes.h"

namespace kv {

struct TaskContext;

// Enters redemption codes in the game's redemption screen: the user's stored codes, or the
// currently valid codes of the player's server from the published list.
class Redemption {
public:
    // `sources`: where `get` fetches the list (default_code_sources() when none).
    explicit Redemption(TaskContext& ctx, std::optional<CodeListSources> sources = std::nullopt);

    // Fetches the valid codes of the player's server, drops those already used and redeems the
    // rest with a notification. True when at least one was redeemed.
    bool get();
    // Redeems `codes` (the stored `redemption_code` when none are given). Every code that the
    // game accepts or refuses for good is added to `already_used_codes` at once. True when at
    // least one was accepted. Errors of the screen walk reach the caller.
    bool start(std::optional<std::vector<std::string>> codes = std::nullopt, bool send_notification = false);

    static constexpr const char* PASTE = "./assets/images/share/redemption/paste.png";
    static constexpr const char* CLEAR = "./assets/images/share/redemption/clear.png";
    static constexpr const char* CONFIRM = "./assets/images/zh_CN/base/confirm.png";
    static constexpr double IMAGE_THRESHOLD = 0.9;

private:
    TaskContext& ctx_;
    std::optional<CodeListSources> sources_;
};

}  // namespace kv

#pragma once

// The monthly purchases of the exchange shop's ember tab.

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "module/automation/crop.h"

namespace kv {

struct Box;
struct TaskContext;

struct EmberExchangeItem {
    const char* display_name;
    const char* enable_key;
    const char* timestamp_key;
    int exchange_limit;
};

class EmberExchange {
public:
    static const std::vector<EmberExchangeItem>& ITEMS();

    enum class Purchase { Success, Retry, Failed, SoldOut };

    // False when no item is enabled or the shop could not be reached, true when nothing was due,
    // else whether an item was bought or found sold out.
    static bool start(TaskContext& ctx);

    // Regions of the 1920x1080 reference.
    static const Crop MENU_TEXT_CROP;
    static const Crop EMBER_TAB_CROP;
    static const Crop RETRY_SCROLL_CENTER_CROP;
    static const Crop PLUS_BUTTON_CROP;
    static const Crop CONFIRM_BUTTON_CROP;
    static const Crop SUCCESS_POPUP_CROP;
    static constexpr double ITEM_INFO_WIDTH = 132.0 / 1920;
    static constexpr double ITEM_INFO_HEIGHT = 204.0 / 1080;
    static constexpr const char* PLUS_BUTTON_IMAGE = "./assets/images/share/ember_exchange/plus.png";
    static constexpr const char* CONFIRM_IMAGE = "./assets/images/zh_CN/base/confirm.png";
    static constexpr const char* CLOSE_IMAGE = "./assets/images/zh_CN/base/click_close.png";
    static const std::vector<std::string> SUCCESS_TEXTS;
    static const std::vector<std::string> SOLD_OUT_TEXTS;
    // 可兑换, an optional (full-width) colon, the remaining count, a (full-width) slash, the total.
    static const std::regex EXCHANGE_COUNT_PATTERN;
    static constexpr double ACTION_PAUSE = 1.0;
    static constexpr double ITEM_CLICK_PAUSE = 1.8;
    static constexpr double QUANTITY_CLICK_PAUSE = 0.45;
    static constexpr double BEFORE_CONFIRM_PAUSE = 0.9;
    static constexpr double AFTER_CONFIRM_PAUSE = 1.5;
    static constexpr double AFTER_CLOSE_PAUSE = 1.2;
    static constexpr double DIALOG_TIMEOUT = 8;
    static constexpr double POLL_PAUSE = 0.6;
    static constexpr int RETRY_SCROLL_COUNT = 120;

    // (remaining, total) of a card's lines, or none.
    static std::optional<std::pair<int, int>> exchange_count(const std::vector<std::string>& lines);
};

}  // namespace kv

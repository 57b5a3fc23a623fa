#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fluent/icon.h"

namespace kv {

// How the notification tab presents one parameter of a channel. Texts are source texts for tr;
// an empty description means none.
struct NotifyParamMeta {
    std::string name;
    const char* title;
    const char* description;
    bool is_bool = false;  // a switch; otherwise the value is edited as text
};

// How the notification tab presents one channel: its card's icon, title name, content line,
// whether it sends pictures and its parameters in table order.
struct NotifyProviderMeta {
    std::string name;
    fluent::FluentIcon icon;
    const char* display_name;
    bool translated;  // the display name goes through tr; otherwise it is shown as it stands
    const char* description;
    bool support_image;
    std::vector<NotifyParamMeta> params;
    // The switch card's whole title, for a channel whose name already says "通知" (through tr);
    // null: "启用 {} 通知" with the display name.
    const char* enable_title = nullptr;
};

// The 21 known channels in display order.
const std::vector<NotifyProviderMeta>& notifyProviderMeta();
// The channel's record, or nullptr when the table does not know it.
const NotifyProviderMeta* findNotifyProvider(std::string_view name);
// The parameter's record within a channel's record, or nullptr.
const NotifyParamMeta* findNotifyParam(const NotifyProviderMeta& provider, std::string_view name);
// The channel's position in the table (0..20), 999 when unknown.
int notifyProviderPosition(std::string_view name);

}  // namespace kv

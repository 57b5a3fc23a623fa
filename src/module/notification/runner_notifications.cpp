/*
 * Fills notification texts from a template mapping and sends test and error notifications through
 * a hub. Each sender has one form that takes the hub as an argument and one that passes it the
 * process-wide hub. The test sender fills its text here, while the error sender expects a finished
 * text.
 */
#include "module/notification/runner_notifications.h"

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notification.h"
#include "module/notification/notification_level.h"

namespace kv {

std::string fill_notify_template(const nlohmann::json& templates, const std::string& name,
                                 const std::map<std::string, std::string>& values) {
    if (!templates.is_object()) return {};
    auto it = templates.find(name);
    // A missing entry and one that is not a string both give empty text.
    if (it == templates.end() || !it->is_string()) return {};
    const std::string templ = it->get<std::string>();
    std::string out;
    for (std::size_t i = 0; i < templ.size();) {
        if (templ[i] == '{') {
            auto close = templ.find('}', i);
            if (close != std::string::npos) {
                auto v = values.find(templ.substr(i + 1, close - i - 1));
                if (v != values.end()) {
                    out += v->second;
                    i = close + 1;
                    continue;
                }
            }
        }
        // An unknown name or an unclosed brace is kept, one character at a time. In "{x {name}"
        // the first brace yields the unknown name "x {name", so only that brace is copied and the
        // scan still reaches {name}.
        out += templ[i++];
    }
    return out;
}

void send_test_notification(Notification& hub, const nlohmann::json& templates, const std::filesystem::path& picture) {
    // No values are passed, so a placeholder in this text would be sent as written.
    hub.notify(fill_notify_template(templates, "TestMessage"), NotifyImage::from_path(picture), NotificationLevel::ALL);
}

void send_test_notification() {
    // Without a channel the hub sends nothing and says nothing: say it here, in one line.
    if (notif().notifier_names().empty()) {
        log().warning(tr("没有启用任何通知渠道，未发送测试通知：请先在设置中启用并配置一个通知渠道"));
        return;
    }
    send_test_notification(notif(), cfg().get_value("notify_template"));
}

void send_error_notification(Notification& hub, const std::string& message,
                             const std::optional<std::filesystem::path>& screenshot) {
    hub.flush_batch();
    std::optional<NotifyImage> image;
    // Without a screenshot the optional stays empty and the message goes out as text alone.
    if (screenshot) image = NotifyImage::from_path(*screenshot);
    hub.notify(message, image, NotificationLevel::ERROR);
}

void send_error_notification(const std::string& message, const std::optional<std::filesystem::path>& screenshot) {
    send_error_notification(notif(), message, screenshot);
}

}  // namespace kv

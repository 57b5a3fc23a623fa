#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kv {

class Notification;

// The picture of the test notification, relative to the program's folder.
inline constexpr const char* TEST_NOTIFICATION_PICTURE = "./assets/app/images/Korvell.jpg";

// Entry `name` of the `notify_template` mapping with its {placeholders} filled in one pass (a
// value that itself holds a placeholder is not expanded again). Unknown entry: empty text.
std::string fill_notify_template(const nlohmann::json& templates, const std::string& name,
                                 const std::map<std::string, std::string>& values = {});

// The runner's "notify" action: the "TestMessage" text with the project picture at level "all".
void send_test_notification(Notification& hub, const nlohmann::json& templates,
                            const std::filesystem::path& picture = TEST_NOTIFICATION_PICTURE);
// The same through the process-wide hub and configuration.
void send_test_notification();

// The error path's notification: the pending batch goes out first, then `message` (the filled
// "ErrorOccurred" text) at level "error" with the error screenshot when there is one.
void send_error_notification(Notification& hub, const std::string& message,
                             const std::optional<std::filesystem::path>& screenshot);
void send_error_notification(const std::string& message, const std::optional<std::filesystem::path>& screenshot);

}  // namespace kv

#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kv {

class LogSink;

// One notification channel. `params` are its "notify_<name>_<param>" settings (empty values
// left out), with the value as stored.
class Notifier {
public:
    Notifier(nlohmann::json params, LogSink& logger, bool supports_image)
        : params_(std::move(params)), logger_(logger), supports_image_(supports_image) {}
    virtual ~Notifier() = default;
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    bool supports_image() const { return supports_image_; }
    const nlohmann::json& params() const { return params_; }

    // Delivers one notification; `image` is JPEG data. Failures throw (some channels log
    // their own failures instead and return).
    virtual void send(const std::string& title, const std::string& content,
                      const std::optional<std::string>& image = std::nullopt) = 0;

protected:
    nlohmann::json params_;
    LogSink& logger_;

private:
    bool supports_image_;
};

}  // namespace kv

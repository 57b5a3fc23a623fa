#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "module/notification/notify_image.h"

namespace kv {

class LogSink;
class Notifier;
class NotifierFactory;

// The notification hub: the enabled channels, the level filter, the image switch and batching.
// Thread-safe: the launcher sends from workers while rebuilding the channels on its GUI thread.
class Notification {
public:
    Notification(std::string title, LogSink& logger, NotifierFactory& factory);
    ~Notification();

    // Rebuilds the channels from a configuration document (`notification_enable`,
    // `notify_level`, `notify_send_images`, `notify_<name>_enable`, `notify_<name>_<param>`).
    // `key_order` gives the document's key order, which decides the order of the channels;
    // without it the keys are walked in the document's own order.
    void init_notifiers(const nlohmann::json& config, const std::vector<std::string>& key_order = {});
    void set_notifier(const std::string& notifier_name, std::shared_ptr<Notifier> notifier);
    // "all" or "error"; anything else throws std::invalid_argument.
    void set_level_filter(const std::string& level);
    void set_image_enable(bool enable);

    void start_batch();
    void flush_batch(const std::string& extra_content = "", const std::string& level = "all");
    // Sends to every channel (or collects in batch mode). Never throws a channel's failure.
    void notify(const std::string& content = "", const std::optional<NotifyImage>& image = std::nullopt,
                const std::string& level = "all");

    const std::string& title() const { return title_; }
    std::string level_filter() const;
    bool image_enable() const;
    bool batch_mode() const;
    std::vector<std::string> notifier_names() const;
    std::shared_ptr<Notifier> notifier(const std::string& name) const;

private:
    void send_all(const std::string& content, const std::optional<NotifyImage>& image,
                  std::optional<std::string> processed, const std::string& level);

    std::string title_;
    LogSink& logger_;
    NotifierFactory& factory_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::shared_ptr<Notifier>>> notifiers_;
    std::string level_filter_ = "all";
    bool image_enable_ = true;
    bool batch_mode_ = false;
    std::vector<std::string> batch_messages_;
    std::vector<NotifyImage> batch_images_;
    bool batch_error_ = false;
};

// The process-wide hub, built on first use from cfg() with the process logger and the real
// clients, its channels made at once.
Notification& notif();

}  // namespace kv

/*
 * Holds the enabled channels and turns one notification into a send on each of them.
 * init_notifiers reads the configuration, loads the factory's settings and registers a channel for
 * each name switched on. notify then either stores the message in the open batch or hands it to
 * send_all, and flush_batch joins the stored messages into one text for send_all. The channel
 * list, filter, image switch and batch share one non-recursive mutex, held for short reads and
 * changes, so images are prepared and messages sent without it. notif() builds the process-wide
 * hub.
 */
#include "module/notification/notification.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "module/config/config.h"
#include "module/logger/logger.h"
#include "module/notification/image_pipeline.h"
#include "module/notification/log_sink.h"
#include "module/notification/notification_level.h"
#include "module/notification/notifier.h"
#include "module/notification/notifier_factory.h"
#include "module/notification/notify_text.h"
#include "module/notification/push_client.h"
#include "platform/cancellation.h"
#include "platform/registry_store.h"
#include "utils/http_client.h"
#include "utils/smtp_client.h"

namespace kv {

// Plain forwarding, which lets the channels log through LogSink without knowing the real logger.
void LoggerSink::debug(std::string_view m) { logger_.debug(m); }
void LoggerSink::info(std::string_view m) { logger_.info(m); }
void LoggerSink::warning(std::string_view m) { logger_.warning(m); }
void LoggerSink::error(std::string_view m) { logger_.error(m); }

// The result goes into log lines and error texts; the filter logic compares the raw level instead.
std::string NotificationLevel::display(const std::string& level) {
    if (level == ALL) return tr("全部");
    if (level == ERROR) return tr("仅错误");
    return level;
}

// Logger and factory are kept as references, so both must outlive the hub.
Notification::Notification(std::string title, LogSink& logger, NotifierFactory& factory)
    : title_(std::move(title)), logger_(logger), factory_(factory) {}

Notification::~Notification() = default;

// The old channels go first, so a document that is not an object, or that sets notification_enable
// to false, leaves no channels and keeps the earlier level and image settings. A
// notification_enable that is missing or not a boolean counts as on.
void Notification::init_notifiers(const nlohmann::json& config, const std::vector<std::string>& key_order) {
    {
        // The block ends the lock before set_level_filter, set_image_enable and set_notifier take
        // the same mutex, which one thread may not lock twice.
        std::lock_guard lock(mutex_);
        notifiers_.clear();
    }
    if (!config.is_object()) return;
    auto enabled = config.find("notification_enable");
    if (enabled != config.end() && enabled->is_boolean() && !enabled->get<bool>()) return;
    auto level = config.find("notify_level");
    try {
        // A missing or non-string level resets the filter to "all".
        set_level_filter(level != config.end() && level->is_string() ? level->get<std::string>() : "all");
    } catch (const std::invalid_argument&) {
        // An invalid level keeps the previous filter.
    }
    auto images = config.find("notify_send_images");
    // Images stay on unless the setting is an explicit false.
    set_image_enable(images == config.end() || !images->is_boolean() || images->get<bool>());
    // create_notifier passes these settings to the channels, so they must be loaded before the
    // loop below.
    factory_.load_settings(config);

    static const std::string prefix = "notify_", suffix = "_enable";
    std::vector<std::string> keys = key_order;
    if (keys.empty())
        for (const auto& item : config.items()) keys.push_back(item.key());
    for (const auto& key : keys) {
        auto found = config.find(key);
        if (found == config.end()) continue;
        const nlohmann::json& value = *found;
        // The length test comes first because prefix and suffix can share an underscore:
        // "notify_enable" has 13 characters, matches both, and would make the name length 13 - 7 -
        // 7 wrap around. Exactly 14 characters would leave an empty name.
        if (key.size() <= prefix.size() + suffix.size() || key.rfind(prefix, 0) != 0 ||
            key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        if (!value.is_boolean() || !value.get<bool>()) continue;
        // "notify_telegram_enable" has 22 characters, so 22 - 7 - 7 = 8 characters from position 7
        // give "telegram". Its parameters start with "notify_telegram_", and
        // "notify_telegram_token" is passed on as "token".
        std::string name = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
        if (name == "winotify") continue;  // toasts exist only on Windows
        std::string param_prefix = prefix + name + "_";
        nlohmann::json params = nlohmann::json::object();
        for (const auto& [pkey, pvalue] : config.items()) {
            if (pkey == key || pkey.rfind(param_prefix, 0) != 0) continue;
            // A setting left blank looks missing to the channel; false and 0 are kept.
            if (pvalue.is_null() || (pvalue.is_string() && pvalue.get<std::string>().empty())) continue;
            params[pkey.substr(param_prefix.size())] = pvalue;
        }
        try {
            set_notifier(name, factory_.create_notifier(name, params, logger_));
        } catch (const std::exception& e) {
            // One channel with bad settings must not silence the others.
            logger_.error(trf("{name} 通知初始化失败: {error}", fmt::arg("name", name), fmt::arg("error", e.what())));
        }
    }
}

// A channel of the same name is replaced in place and keeps its turn in the sending order; a new
// name goes to the end. A send already running holds its own reference and finishes with the old
// channel.
void Notification::set_notifier(const std::string& notifier_name, std::shared_ptr<Notifier> notifier) {
    std::lock_guard lock(mutex_);
    for (auto& [name, existing] : notifiers_) {
        if (name == notifier_name) {
            existing = std::move(notifier);
            return;
        }
    }
    notifiers_.emplace_back(notifier_name, std::move(notifier));
}

// The check comes before the assignment, so a rejected level leaves the filter as it was.
void Notification::set_level_filter(const std::string& level) {
    if (level != NotificationLevel::ALL && level != NotificationLevel::ERROR) {
        auto option = [](const char* v) { return std::string(v) + "（" + NotificationLevel::display(v) + "）"; };
        throw std::invalid_argument(trf("无效的通知级别: {level}. 可选值: {first} 或 {second}", fmt::arg("level", level),
                                        fmt::arg("first", option(NotificationLevel::ALL)),
                                        fmt::arg("second", option(NotificationLevel::ERROR))));
    }
    std::lock_guard lock(mutex_);
    level_filter_ = level;
}

void Notification::set_image_enable(bool enable) {
    std::lock_guard lock(mutex_);
    image_enable_ = enable;
}

// Returned by value, because a reference would be read after the lock is gone, while another
// thread may be changing the string.
std::string Notification::level_filter() const {
    std::lock_guard lock(mutex_);
    return level_filter_;
}

bool Notification::image_enable() const {
    std::lock_guard lock(mutex_);
    return image_enable_;
}

bool Notification::batch_mode() const {
    std::lock_guard lock(mutex_);
    return batch_mode_;
}

std::vector<std::string> Notification::notifier_names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& entry : notifiers_) names.push_back(entry.first);
    return names;
}

// Shared ownership keeps the returned channel alive even if the list is rebuilt; an unknown name
// gives null.
std::shared_ptr<Notifier> Notification::notifier(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : notifiers_)
        if (entry.first == name) return entry.second;
    return nullptr;
}

// Drops whatever an earlier batch collected without being flushed. Batches do not nest: a single
// flush_batch ends the mode.
void Notification::start_batch() {
    std::lock_guard lock(mutex_);
    batch_mode_ = true;
    batch_messages_.clear();
    batch_images_.clear();
    batch_error_ = false;
}

// In batch mode nothing is filtered or sent yet. Empty content adds no numbered line, but its
// image and error level still count.
void Notification::notify(const std::string& content, const std::optional<NotifyImage>& image, const std::string& level) {
    {
        std::lock_guard lock(mutex_);
        if (batch_mode_) {
            if (!content.empty()) batch_messages_.push_back(content);
            if (image) batch_images_.push_back(*image);
            if (level == NotificationLevel::ERROR) batch_error_ = true;
            return;
        }
    }
    // Called once the lock is released, because send_all takes the same mutex.
    send_all(content, image, std::nullopt, level);
}

// Ends batch mode and sends what was collected as one message. An empty batch without extra
// content sends nothing; outside a batch, extra_content goes out alone and without a number.
void Notification::flush_batch(const std::string& extra_content, const std::string& level) {
    bool was_batch;
    std::vector<std::string> messages;
    std::vector<NotifyImage> images;
    bool error;
    bool want_image;
    {
        std::lock_guard lock(mutex_);
        was_batch = batch_mode_;
        batch_mode_ = false;
        // Swapping takes the collected data and empties the members. The mode flag changes under
        // the same lock, so a message from another thread either belongs to this batch or is
        // handled after it, not both.
        messages.swap(batch_messages_);
        images.swap(batch_images_);
        error = batch_error_;
        batch_error_ = false;
        want_image = image_enable_;
        bool any = false;
        // Merging is skipped when no channel could take the result.
        for (const auto& entry : notifiers_) any = any || entry.second->supports_image();
        want_image = want_image && any;
    }
    std::optional<std::string> processed;
    if (want_image && !images.empty()) {
        ImagePipeline pipeline(logger_);
        if (auto merged = pipeline.merge(images)) processed = pipeline.process(*merged, false);
    }
    if (was_batch && (!messages.empty() || !extra_content.empty())) {
        if (!extra_content.empty()) messages.push_back(extra_content);
        std::string text;
        // Messages "A" and "B" with extra content "C" become "1. A", "2. B" and "3. C", each on
        // its own line.
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (i) text += "\n";
            text += std::to_string(i + 1) + ". " + messages[i];
        }
        // One error among the messages raises the whole batch to error, so it passes an error-only
        // filter together with its ordinary messages.
        send_all(text, std::nullopt, processed,
                 error ? NotificationLevel::ERROR : level);
    } else if (!extra_content.empty()) {
        send_all(extra_content, std::nullopt, processed, level);
    }
}

// Takes either a raw image, converted here once for all channels, or one that flush_batch has
// already prepared.
void Notification::send_all(const std::string& content, const std::optional<NotifyImage>& image,
                            std::optional<std::string> processed, const std::string& level) {
    std::vector<std::pair<std::string, std::shared_ptr<Notifier>>> channels;
    std::string filter;
    bool image_on;
    {
        std::lock_guard lock(mutex_);
        // The copied list shares ownership of the channels, so a rebuild during slow sends neither
        // invalidates the loop below nor waits for it.
        channels = notifiers_;
        filter = level_filter_;
        image_on = image_enable_;
    }
    if (filter == NotificationLevel::ERROR && level != NotificationLevel::ERROR) {
        logger_.info(trf("通知被过滤（级别：{level}，过滤器：{filter}）", fmt::arg("level", NotificationLevel::display(level)),
                         fmt::arg("filter", NotificationLevel::display(filter))));
        logger_.info(trf("内容: {content}", fmt::arg("content", content)));
        return;
    }
    bool any_images = false;
    for (const auto& entry : channels) any_images = any_images || entry.second->supports_image();
    if (!processed && image && image_on && any_images) processed = ImagePipeline(logger_).process(*image);
    // The switch or the channels may have changed since flush_batch looked, so a prepared image is
    // checked again.
    if (!image_on || !any_images) processed.reset();

    for (const auto& [name, channel] : channels) {
        // Ctrl+C ends the sends: the channels not yet reached are skipped, not waited for.
        platform::throw_if_cancelled();
        bool with_image = processed && channel->supports_image();
        logger_.info(trf("准备发送 {name} 通知（级别：{level}，图片：{image}）", fmt::arg("name", name),
                         fmt::arg("level", NotificationLevel::display(level)),
                         fmt::arg("image", with_image ? tr("是") : tr("否"))));
        try {
            if (with_image) channel->send(title_, content, processed);
            else channel->send(title_, content);
            logger_.info(trf("{name} 通知发送完成", fmt::arg("name", name)));
        } catch (const std::exception& e) {
            // A send broken off by the interrupt did not fail: the run is being stopped.
            platform::throw_if_cancelled();
            logger_.error(trf("{name} 通知发送失败: {error}", fmt::arg("name", name), fmt::arg("error", e.what())));
        }
    }
}

// The statics are built once, even under concurrent first calls, and destroyed in reverse order.
// The hub comes last because it refers to the sink and the factory, and so it goes before them.
Notification& notif() {
    static LoggerSink sink(log());
    static HttpPushClient push(http_client());
    // Hosts, CA bundle and time-out are starting values that load_settings replaces when
    // init_notifiers reaches it.
    static NotifierFactory factory(
        NotifierServices{http_client(), smtp_client(), push, platform::RegistryStore::instance(), {}, {}, 30});
    static std::unique_ptr<Notification> hub = [] {
        nlohmann::json templ = cfg().get_value("notify_template", nlohmann::json::object());
        std::string title;
        if (templ.is_object() && templ.contains("Title") && templ["Title"].is_string())
            title = templ["Title"].get<std::string>();
        auto made = std::make_unique<Notification>(title, sink, factory);
        std::vector<std::string> order;
        // nlohmann::json sorts its keys by default, so the document order has to come from the
        // ordered form. The named variable keeps it alive while the loop walks its items.
        const nlohmann::ordered_json document = cfg().config_ordered();
        for (const auto& item : document.items()) order.push_back(item.key());
        made->init_notifiers(cfg().config(), order);
        return made;
    }();
    return *hub;
}

}  // namespace kv

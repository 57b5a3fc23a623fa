#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "module/notification/notification.h"
#include "module/notification/notifier.h"
#include "support/notify_env.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"

namespace kv {
class Logger;
}

namespace kv::test {

// One notification a channel received.
struct SentNotification {
    std::string title;
    std::string content;
    std::optional<std::string> image;
};

// A channel that keeps what it is sent; `on_send` lets a test act as the person who reads it.
class RecordingNotifier final : public Notifier {
public:
    explicit RecordingNotifier(LogSink& log) : Notifier(nlohmann::json::object(), log, true) {}
    void send(const std::string& title, const std::string& content,
              const std::optional<std::string>& image = std::nullopt) override;
    std::vector<SentNotification> sent() const;
    std::function<void(const SentNotification&)> on_send;

private:
    mutable std::mutex mutex_;
    std::vector<SentNotification> sent_;
};

// What a cloud front end needs, on files of its own: a program folder (with the initial local
// storage), a configuration on the shipped defaults, a logger writing under the folder and a
// notification hub whose one channel records.
struct CloudEnv {
    CloudEnv();
    ~CloudEnv();

    TempDir dir{"korvell-cloud"};
    std::unique_ptr<ScratchConfig> config;
    std::unique_ptr<Logger> logger;
    ChannelEnv channels;
    std::unique_ptr<NotifierFactory> factory;
    std::unique_ptr<Notification> hub;
    std::shared_ptr<RecordingNotifier> notifier;

    Config& cfg() { return config->get(); }
    std::string log_text() const;
};

// The text a QR image encodes (OpenCV), empty when none is found.
std::string decode_qr(const std::string& encoded_image);

}  // namespace kv::test

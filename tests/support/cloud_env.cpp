/*
 * Builds a scratch environment for cloud tests from the shipped configuration files, with a
 * notification channel that stores its messages in memory. The constructor fills the temporary
 * folder and then wires factory, hub and recorder together. Tests read the results back through
 * `sent()` and `log_text()`.
 */
#include "support/cloud_env.h"

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "module/game/cloud_game_controller.h"
#include "module/logger/logger.h"
#include "platform/files.h"
#include "support/test_paths.h"
#include "utils/image_codec.h"

namespace kv::test {

void RecordingNotifier::send(const std::string& title, const std::string& content,
                             const std::optional<std::string>& image) {
    SentNotification n{title, content, image};
    {
        std::lock_guard lock(mutex_);
        sent_.push_back(n);
    }
    // Called after the lock is released, so the callback may itself call `sent()` or send again;
    // this message is already in the list.
    if (on_send) on_send(n);
}

std::vector<SentNotification> RecordingNotifier::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

CloudEnv::CloudEnv() {
    const auto source = kv::test::source_dir() / "assets/config";
    dir.write("assets/config/initial_local_storage.json", platform::read_file(source / "initial_local_storage.json"));
    config = std::make_unique<ScratchConfig>(dir / "config", platform::read_file(source / "config.example.yaml"));
    logger = std::make_unique<Logger>("DEBUG", 30, dir / "logs");
    factory = std::make_unique<NotifierFactory>(channels.services());
    hub = std::make_unique<Notification>("Korvell", channels.log, *factory);
    notifier = std::make_shared<RecordingNotifier>(channels.log);
    // The hub and the test share this one object.
    hub->set_notifier("recording", notifier);
}

// Defined here because the header only forward-declares Logger, which unique_ptr must see complete
// to delete.
CloudEnv::~CloudEnv() = default;

std::string CloudEnv::log_text() const {
    // An unreadable log file gives an empty text.
    return platform::try_read_file(logger->file_path()).value_or("");
}

std::string decode_qr(const std::string& encoded_image) {
    cv::Mat gray = ImageCodec::decode(encoded_image, ImageCodec::kGrayscale);
    if (gray.empty()) return {};
    return CloudGameController::decode_qr_image(gray);
}

}  // namespace kv::test

/*
 * Stores a picture of the game window for an error report and turns ordinary failures into log
 * lines, so reporting one error does not raise another. The overload without arguments gathers the
 * process's configuration, capture and logger, and the other does the work: capture, name, write,
 * log. The picture is taken through a callback, which runs only after the cloud browser check has
 * passed and the folder exists.
 */
#include "main/error_screenshot.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "module/automation/automation.h"
#include "module/config/config.h"
#include "module/game/cloud_game_controller.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "utils/image_codec.h"

namespace kv {

namespace {

// A failure of the capture itself, told apart from a failure to store the file.
struct CaptureFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, as it would
// match at every position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

}  // namespace

std::optional<std::string> save_error_screenshot(Logger& logger, const ErrorScreenshotSource& source,
                                                 const std::filesystem::path& folder, std::time_t now) {
    if (source.cloud_browser_missing) {
        logger.debug(tr("云游戏浏览器未运行，跳过错误截图"));
        return std::nullopt;
    }
    try {
        std::filesystem::create_directories(folder);
        std::optional<std::string> png;
        try {
            // An unset callback counts as no picture; calling it would throw.
            png = source.capture_png ? source.capture_png() : std::nullopt;
        } catch (const std::exception& e) {
            // Gets its own type so that the handlers below can log it as a capture failure. Their
            // order matters: CaptureFailed is a std::exception too, and the general handler would
            // take it if it stood first.
            throw CaptureFailed(e.what());
        }
        if (!png || png->empty()) {
            logger.debug(tr("截图对象为空，无法保存"));
            return std::nullopt;
        }
        std::tm tm{};
        localtime_r(&now, &tm);
        char name[64];
        // The name takes 29 characters plus the terminator. It is exact to the second, so a second
        // picture within that second overwrites the first.
        std::strftime(name, sizeof name, "error_%Y-%m-%d_%H-%M-%S.png", &tm);
        const std::filesystem::path path = folder / name;
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(png->data(), static_cast<std::streamsize>(png->size()));
            // Closed before the check, because a full disk may show only when the buffer is
            // flushed.
            out.close();
            if (!out) throw std::runtime_error("cannot write " + path.string());
        }
        logger.info(replace_all(tr("错误截图已保存: {path}"), "{path}", path.string()));
        logger.info(tr("反馈问题时请附上此截图以协助诊断"));
        return path.string();
    } catch (const CaptureFailed& e) {
        logger.debug(replace_all(tr("捕获游戏窗口截图失败: {error}"), "{error}", e.what()));
    } catch (const std::exception& e) {
        logger.debug(replace_all(tr("保存错误截图失败: {error}"), "{error}", e.what()));
    }
    return std::nullopt;
}

std::optional<std::string> save_error_screenshot() {
    ErrorScreenshotSource source;
    if (cfg().get_bool("cloud_game_enable", false)) {
        CloudGameController* cloud = built_cloud_game();
        // Set only with the cloud edition on, when there is no controller yet or it has no driver.
        source.cloud_browser_missing = !cloud || !cloud->driver();
    }
    // Runs inside the other overload's inner try, so an error while encoding is logged as a
    // capture failure as well.
    source.capture_png = []() -> std::optional<std::string> {
        auto shot = automation().take_screenshot();
        if (!shot || shot->empty()) return std::nullopt;
        const std::vector<unsigned char> bytes = ImageCodec::encode_png(shot->bgr_frame());
        return std::string(bytes.begin(), bytes.end());
    };
    return save_error_screenshot(log(), source, "logs/screenshots", std::time(nullptr));
}

}  // namespace kv

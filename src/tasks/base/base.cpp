/*
 * Logs a task's message and passes it to the notification hub with a picture, looks up
 * notification templates in the configuration, and maps reference-frame points to the screen. The
 * two send overloads share the logging and the conversion to NotifyImage and differ only in where
 * the picture comes from. With an empty picture the message is still sent, without an image.
 */
#include "tasks/base/base.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <nlohmann/json.hpp>

#include "module/automation/client_region.h"
#include "module/automation/game_facade.h"
#include "module/config/config.h"
#include "module/logger/logger.h"
#include "module/notification/notification.h"
#include "tasks/base/on_screen.h"
#include "tasks/base/task_context.h"

namespace kv {

namespace {

std::string stripped(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = line.find_last_not_of(" \t\r\n");
    return line.substr(first, last - first + 1);
}

void log_lines(Logger& logger, const std::string& message) {
    std::size_t start = 0;
    // The bound is inclusive: for "a\n" start becomes 2, equal to the size, where substr still
    // gives an empty string. A start beyond the size would throw.
    while (start <= message.size()) {
        const std::size_t end = message.find('\n', start);
        const std::string line =
            stripped(message.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!line.empty()) logger.info(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

}  // namespace

std::string notify_template(const Config& config, const std::string& name, const std::string& fallback) {
    const nlohmann::json templates = config.get_value("notify_template", nlohmann::json::object());
    // contains is tested before templates[name] because operator[] on a const json must not be
    // given a missing key.
    if (templates.is_object() && templates.contains(name) && templates[name].is_string())
        return templates[name].get<std::string>();
    return fallback;
}

void Base::send_notification_with_screenshot(TaskContext& ctx, const std::string& message, const std::string& level) {
    // Logging first keeps the text in the log even when the capture below raises.
    log_lines(ctx.logger, message);
    // Pictures go to the hub in BGR. No window: the capture raises.
    const auto shot = ctx.facade.take_screenshot();
    cv::Mat picture;
    if (shot && !shot->empty()) picture = shot->bgr_frame();
    std::optional<NotifyImage> image;
    if (!picture.empty()) image = NotifyImage::from_mat(picture);
    ctx.hub.notify(message, image, level);
}

void Base::send_notification_with_screenshot(TaskContext& ctx, const std::string& message, const std::string& level,
                                             const cv::Mat& screenshot) {
    log_lines(ctx.logger, message);
    std::optional<NotifyImage> image;
    if (!screenshot.empty()) image = NotifyImage::from_mat(screenshot);
    ctx.hub.notify(message, image, level);
}

cv::Point finds::on_screen(GameFacade& facade, cv::Point reference) {
    const auto shot = facade.take_screenshot();
    if (!shot) return reference;
    const ClientRegion client = client_region_of_capture(shot.get());
    // to_client gives a point inside the client area and corner() shifts it onto the screen: a
    // corner of (100, 50) and a client point of (640, 360) give (740, 410).
    return client.corner() + client.to_client(reference);
}

}  // namespace kv

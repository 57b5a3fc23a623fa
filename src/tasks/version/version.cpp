/*
 * Asks a release check whether a newer version exists and writes the answer to the log, with a
 * notification as well when there is one. The check is a callable handed to the constructor;
 * default_update_check supplies the usual one, so Version holds no request code itself.
 */
#include "tasks/version/version.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notification.h"
#include "module/update/version_check.h"
#include "tasks/game/game_text.h"

namespace kv {

UpdateCheck default_update_check() {
    return [](const std::string& source, const std::string& cdk, bool prerelease) {
        return check_for_update(source, cdk, prerelease, true, true);
    };
}

Version::Version(Config& config, Logger& logger, Notification& hub, UpdateCheck check)
    : config_(config), logger_(logger), hub_(hub), check_(std::move(check)) {}

void Version::start() {
    if (!config_.get_bool("check_update", true)) return;
    try {
        logger_.hr(tr("开始检测更新"), 0);
        const std::optional<UpdateInfo> release =
            check_(config_.get_string("update_source", "GitHub"), config_.get_string("mirrorchyan_cdk", ""),
                   config_.get_bool("update_prerelease_enable", false));
        if (release) {
            const nlohmann::json templates = config_.get_value("notify_template");
            // The template is verified before indexing, since operator[] on a const JSON object
            // needs an existing key. The throw lands in the handler below, so without a text
            // template neither the notification nor the information line appears.
            if (!templates.is_object() || !templates.contains("NewVersion") || !templates["NewVersion"].is_string())
                throw std::runtime_error("notify_template.NewVersion");
            // Sent before the log line, so an exception from the notification leaves only the
            // debug entry.
            hub_.notify(fill(templates["NewVersion"].get<std::string>(), {{"version", release->version}}), std::nullopt,
                        "error");
            logger_.info(fill(tr("发现新版本：{installed}  ——→  {release}"),
                              {{"installed", config_.version()}, {"release", release->version}}));
        } else {
            logger_.info(fill(tr("已经是最新版本：{installed}"), {{"installed", config_.version()}}));
        }
        logger_.hr(tr("完成"), 2);
    } catch (const std::exception& e) {
        // Never stops the run; kept in the log file for whoever looks.
        logger_.debug(fill(tr("检测更新失败: {error}"), {{"error", e.what()}}));
    }
}

}  // namespace kv

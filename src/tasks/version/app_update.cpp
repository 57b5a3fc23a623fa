/*
 * Looks for a newer release and, when there is one, starts a separate updater process with the
 * package's details and ends the runner. The check and the process start are callables given to
 * the constructor, so start itself only settles the order: settings, check, updater file, launch,
 * exit. Any exception on the way is logged and the runner carries on.
 */
#include "tasks/version/app_update.h"

#include <optional>
#include <stdexcept>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/update/update_engine.h"
#include "module/update/version_check.h"
#include "platform/process.h"
#include "tasks/exit_request.h"
#include "tasks/game/game_text.h"

namespace kv {

namespace {

constexpr std::size_t kShownAddress = 80;

// The address as the log shows it: a query (which may carry a download token) as "?***".
std::string shown_address(const std::string& url) {
    const std::size_t query = url.find('?');
    // The query is masked before the text is shortened: "host/a.zip?t=1" is shown as
    // "host/a.zip?***", and longer results are cut to 80 characters.
    const std::string plain = query == std::string::npos ? url : url.substr(0, query) + "?***";
    return plain.substr(0, kShownAddress);
}

}  // namespace

AppUpdate::AppUpdate(Config& config, Logger& logger, UpdateCheck check, std::filesystem::path updater, Starter starter)
    : config_(config),
      logger_(logger),
      check_(std::move(check)),
      updater_(std::move(updater)),
      starter_(std::move(starter)) {}

std::filesystem::path AppUpdate::default_updater() {
    return std::filesystem::absolute(platform::exe_name("Korvell Updater"));
}

void AppUpdate::start() {
    logger_.hr(tr("开始更新珂薇vud"), 0);
    try {
        const std::string source = config_.get_string("update_source", "GitHub");
        const std::string cdk = config_.get_string("mirrorchyan_cdk", "");
        const bool prerelease = config_.get_bool("update_prerelease_enable", false);
        logger_.debug(fill(
            "更新配置: source={source}, cdk={cdk}, prerelease={flag}",
            {{"source", source}, {"cdk", cdk.empty() ? "empty" : "***"}, {"flag", prerelease ? "true" : "false"}}));
        const std::optional<UpdateInfo> release = check_(source, cdk, prerelease);
        if (!release) {
            logger_.info(tr("当前已是最新版本"));
            logger_.hr(tr("完成"), 2);
            return;
        }
        logger_.info(tr("发现新版本") + ": " + release->version + " (" + release->source + ")");
        logger_.debug("下载URL: " + shown_address(release->url) + "..., 文件名: " + release->file_name);
        // Tested before the launch, so that a missing updater leaves the runner working instead of
        // ending it.
        if (!std::filesystem::exists(updater_)) {
            logger_.error(tr("未找到更新程序 Korvell Updater.exe"));
            logger_.hr(tr("完成"), 2);
            return;
        }
        logger_.info(tr("启动更新器"));
        platform::ProcessSpec spec;
        spec.program = updater_.string();
        spec.args = updater_full_args(release->url, release->file_name, release->sha256);
        spec.cwd = updater_.parent_path();
        // The updater sees only the variables copied in below, none inherited from this process.
        spec.clear_env = true;
        for (const auto& [name, value] : build_independent_process_env()) spec.env[name] = value;
        starter_(spec);
    } catch (const std::exception& e) {
        logger_.error(tr("更新失败") + ": " + e.what());
        logger_.hr(tr("完成"), 2);
        return;
    }
    // Stands outside the try block so that the handler above cannot take it for a failed update.
    // It is reached only after the starter has returned without throwing.
    throw ExitRequest{0};
}

}  // namespace kv

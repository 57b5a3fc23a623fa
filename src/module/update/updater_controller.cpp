/*
 * Runs update attempts on a worker thread and holds the state a window or console shows for them.
 * start_worker launches attempt, which builds an engine, picks its package and runs it; engine
 * callbacks and set_result write the view under mutex_. The user interface polls view and
 * process_result_state, which decides when to close and turns Retry into another start_worker. A
 * blocked copy or cleanup leaves a retry context, so the next attempt can resume there.
 * thread_mutex_ guards the thread object apart from that state.
 */
#include "module/update/updater_controller.h"

#include <algorithm>
#include <cmath>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/update/downloader.h"
#include "module/update/version_check.h"
#include "platform/clock.h"

namespace kv {

namespace {

// When any read throws, the settings already taken are dropped too and the struct's own defaults
// are used, so the two are not mixed.
ReleaseCheckSettings configured_release_settings() {
    ReleaseCheckSettings s;
    try {
        Config& c = cfg();
        s.source = c.get_string("update_source", "GitHub");
        s.cdk = c.get_string("mirrorchyan_cdk", "");
        s.prerelease = c.get_bool("update_prerelease_enable", false);
        s.full = c.get_bool("update_full_enable", true);
    } catch (const std::exception&) {
        s = ReleaseCheckSettings{};
    }
    return s;
}

std::optional<UpdateInfo> configured_check(const ReleaseCheckSettings& s) {
    return kv::check_for_update(s.source, s.cdk, s.prerelease, s.full, true);
}

bool is_loud(const std::string& level) {
    std::string l = level;
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return l == "warning" || l == "error";
}

}  // namespace

const char* to_string(ResultKind kind) {
    switch (kind) {
        case ResultKind::SUCCESS:
            return "success";
        case ResultKind::NO_UPDATE:
            return "no-update";
        case ResultKind::CANCELLED:
            return "cancelled";
        case ResultKind::BLOCKED:
            return "blocked";
        case ResultKind::FAILED:
            return "failed";
    }
    return "failed";
}

// A null logger or clock and unset release functions fall back to the program's own. The texts set
// here are what view gives before the worker reports anything.
UpdaterController::UpdaterController(HelperOptions options, UpdaterServices services)
    : options_(std::move(options)),
      services_(std::move(services)),
      logger_(services_.logger ? *services_.logger : kv::log()),
      clock_(services_.clock ? *services_.clock : platform::clock()) {
    if (!services_.release_settings) services_.release_settings = configured_release_settings;
    if (!services_.check_for_update) services_.check_for_update = configured_check;
    if (options_.mode == "finalize") {
        title_ = tr("正在更新 Korvell Rurodavir");
        status_ = tr("正在等待主程序退出...");
    } else {
        title_ = tr("正在准备更新");
        status_ = tr("即将开始下载和安装新版本");
    }
}

// The thread uses this object, so it must have ended before the members go; the cancel comes first
// to shorten the join.
UpdaterController::~UpdaterController() {
    request_cancel_from_ui();
    join_worker();
}

UpdaterViewState UpdaterController::view() const {
    std::lock_guard lock(mutex_);
    return {title_, status_, detail_, progress_, indeterminate_, running_, stage_};
}

std::optional<ResultState> UpdaterController::last_result() const {
    std::lock_guard lock(mutex_);
    return last_result_;
}

// Reads last_result_, as process_result_state empties result_ when it opens the retry box. No
// result yet, CANCELLED, BLOCKED and FAILED give 1.
int UpdaterController::exit_status() const {
    std::lock_guard lock(mutex_);
    if (!last_result_) return 1;
    return last_result_->kind == ResultKind::SUCCESS || last_result_->kind == ResultKind::NO_UPDATE ? 0 : 1;
}

// Does nothing while an attempt runs: running_ is tested and set under one lock, so two calls
// cannot both go on. retry_context_ is left alone, as the new attempt reads it.
void UpdaterController::start_worker() {
    {
        std::lock_guard lock(mutex_);
        if (running_) return;
        running_ = true;
        result_.reset();
        success_deadline_.reset();
        // A Retry is the user's newer choice: a cancel asked for during the previous attempt
        // must not cancel this one at once.
        cancel_requested_ = false;
    }
    // mutex_ is released by now: the old thread still needs it to let go of its engine, and a join
    // under it would hang.
    std::lock_guard threads(thread_mutex_);
    // The previous attempt has set its result; its thread only has its last step left.
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([this] { attempt(); });
}

void UpdaterController::join_worker() {
    std::lock_guard threads(thread_mutex_);
    if (worker_.joinable()) worker_.join();
}

// While files are being replaced (stage COVER) a close is ignored, so the copy is not cut short.
// In another stage of a running attempt the close becomes a cancel request.
CloseAction UpdaterController::close_requested() {
    bool running = false;
    UpdateStage stage = UpdateStage::PREPARE;
    {
        std::lock_guard lock(mutex_);
        running = running_;
        stage = stage_;
    }
    if (!running) return CloseAction::CLOSE;
    if (stage == UpdateStage::COVER) return CloseAction::IGNORE;
    request_cancel_from_ui();
    return CloseAction::CANCEL;
}

// Only the first request of an attempt acts; start_worker clears the flag. The engine is called
// outside the lock, and the copied shared_ptr keeps it alive if the worker drops its own
// meanwhile.
void UpdaterController::request_cancel_from_ui() {
    std::shared_ptr<UpdateEngine> engine;
    {
        std::lock_guard lock(mutex_);
        if (cancel_requested_) return;
        cancel_requested_ = true;
        title_ = tr("正在更新 Korvell Rurodavir");
        status_ = tr("已请求取消更新，正在等待当前步骤结束");
        detail_.clear();
        indeterminate_ = true;
        engine = engine_;
    }
    if (engine) engine->request_cancel();
}

// Warnings and errors also go to the detail line. It takes mutex_ itself, so it must be called
// without that lock held.
void UpdaterController::log_line(const std::string& level, const std::string& message) {
    if (level == "debug")
        logger_.debug(message);
    else if (level == "warning")
        logger_.warning(message);
    else if (level == "error")
        logger_.error(message);
    else
        logger_.info(message);
    if (is_loud(level)) {
        std::lock_guard lock(mutex_);
        detail_ = message;
    }
}

void UpdaterController::on_engine_log(const std::string& level, const std::string& message) {
    // The engine writes its own log; its warnings and errors only reach the detail line here.
    if (!is_loud(level)) return;
    std::lock_guard lock(mutex_);
    detail_ = message;
}

// Scales the engine's counts to a bar of 0 to 1000. For example 512 of 2048 gives 512 * 1000 /
// 2048 = 250, shown as "25%" in COVER and as two sizes elsewhere. A missing total makes the bar
// indeterminate.
void UpdaterController::on_progress(const UpdateProgress& p) {
    const bool indeterminate = p.indeterminate || !p.total;
    int value = 0;
    std::string detail;
    if (!indeterminate) {
        const std::int64_t current = std::max<std::int64_t>(0, p.current.value_or(0));
        // At least 1, so a total of 0 cannot divide by zero.
        const std::int64_t total = std::max<std::int64_t>(1, *p.total);
        value = static_cast<int>(std::min<std::int64_t>(1000, current * 1000 / total));
        if (p.stage == UpdateStage::COVER) {
            detail = std::to_string(std::min<std::int64_t>(100, current * 100 / total)) + "%";
        } else {
            detail = format_size(static_cast<std::uint64_t>(current)) + " / " +
                     format_size(static_cast<std::uint64_t>(total));
        }
    }
    {
        std::lock_guard lock(mutex_);
        stage_ = p.stage;
        title_ = tr("正在更新 Korvell Rurodavir");
        status_ = p.message;
        detail_ = detail;
        progress_ = value;
        indeterminate_ = indeterminate;
    }
    if (value % 100 == 0 || indeterminate)
        logger_.debug(std::string("进度更新：stage=") + to_string(p.stage) + ", 进度=" + std::to_string(value) +
                      "/1000, 详情=" + detail);
}

// Publishes the end of an attempt in one locked step, so a tick does not see a result without its
// texts or deadline. result_ is the copy process_result_state consumes; last_result_ stays for
// exit_status.
void UpdaterController::set_result(ResultKind kind, const std::string& message, std::vector<std::string> details) {
    std::lock_guard lock(mutex_);
    running_ = false;
    if (kind == ResultKind::FAILED) title_ = tr("更新失败");
    if (kind == ResultKind::NO_UPDATE) title_ = tr("无需更新");
    status_ = message;
    detail_.clear();
    if (kind == ResultKind::FAILED || kind == ResultKind::BLOCKED) progress_ = 0;
    indeterminate_ = false;
    result_ = ResultState{kind, message, std::move(details)};
    last_result_ = result_;
    success_deadline_.reset();
    no_update_deadline_.reset();
    if (kind == ResultKind::NO_UPDATE) no_update_deadline_ = clock_.monotonic() + NO_UPDATE_CLOSE_DELAY;
}

// Gives a context only for the stages that can be resumed without fetching the package again, and
// only with a known file name; otherwise Retry repeats the whole attempt. The engine's values win
// over the command line's, which may lack them.
std::optional<RetryContext> UpdaterController::build_retry_context(const UpdateEngine& engine,
                                                                   UpdateStage stage) const {
    if (stage != UpdateStage::COVER && stage != UpdateStage::CLEANUP) return std::nullopt;
    std::optional<std::string> file_name = engine.file_name ? engine.file_name : options_.file_name;
    if (!file_name) return std::nullopt;
    RetryContext context;
    context.stage = stage;
    context.file_name = *file_name;
    if (engine.extract_folder_path)
        context.extract_folder_path = engine.extract_folder_path;
    else if (options_.extract_folder_path)
        context.extract_folder_path = std::filesystem::path(*options_.extract_folder_path);
    context.self_backup_path = engine.self_backup_path;
    return context;
}

// Resumes at the blocked stage and runs on to the launch; a CLEANUP retry does not copy the files
// a second time.
void UpdaterController::run_retry_from_stage(UpdateEngine& engine, const RetryContext& context) {
    switch (context.stage) {
        case UpdateStage::COVER:
            engine.cover_folder();
            engine.cleanup();
            engine.launch_application();
            break;
        case UpdateStage::CLEANUP:
            engine.cleanup();
            engine.launch_application();
            break;
        default:
            engine.finalize_update(options_.wait_pid);
    }
}

void UpdaterController::attempt() {
    log_line("info", "更新程序启动，模式=" + options_.mode);
    // Declared outside the try, so the blocked handler can still read the package and backup paths
    // from it; null when building it failed.
    std::shared_ptr<UpdateEngine> engine;
    try {
        UpdateEngineOptions engine_options = services_.engine_options;
        engine_options.logger = &logger_;
        // The controller's handler runs first, then the caller's own callback, kept in the closure
        // as `next`; without this chain the caller would lose its reports.
        engine_options.progress_callback =
            [this, next = services_.engine_options.progress_callback](const UpdateProgress& p) {
                on_progress(p);
                if (next) next(p);
            };
        engine_options.log_callback = [this, next = services_.engine_options.log_callback](const std::string& level,
                                                                                           const std::string& message) {
            on_engine_log(level, message);
            if (next) next(level, message);
        };
        engine = std::make_shared<UpdateEngine>(engine_options);
        std::optional<RetryContext> context;
        bool cancel = false;
        {
            // Publishing the engine and reading the cancel flag share one lock. A cancel made
            // earlier is seen in the flag and passed on below; a later one finds engine_ and calls
            // it directly, so none falls between.
            std::lock_guard lock(mutex_);
            engine_ = engine;
            context = retry_context_;
            cancel = cancel_requested_;
        }

        // The package comes from a retry context first, then the finalize options, then a preset
        // address with its file name. With none of these the engine has no address and the version
        // check below supplies the package.
        if (context) {
            engine->set_local_package(context->file_name, context->extract_folder_path);
            engine->self_backup_path = context->self_backup_path;
            log_line("info", std::string("从 ") + to_string(context->stage) + " 阶段继续重试");
        } else if (options_.mode == "finalize") {
            std::optional<std::filesystem::path> extract;
            if (options_.extract_folder_path) extract = *options_.extract_folder_path;
            engine->set_local_package(options_.file_name.value_or(""), extract);
            log_line("debug", "finalize 模式使用本地更新包：" + options_.file_name.value_or(""));
        } else if (options_.download_url && options_.file_name) {
            log_line("debug", "已预设URL和文件名：" + *options_.file_name);
            engine->set_package(*options_.download_url, *options_.file_name, options_.sha256.value_or(""));
        }

        if (cancel) {
            log_line("debug", "检测到取消请求，传递给引擎");
            engine->request_cancel();
        }

        bool updated = true;
        if (context) {
            run_retry_from_stage(*engine, *context);
        } else if (options_.mode == "finalize") {
            log_line("info", "执行最终化模式，等待PID=" +
                                 (options_.wait_pid ? std::to_string(*options_.wait_pid) : std::string("None")));
            engine->finalize_update(options_.wait_pid);
        } else {
            if (!engine->download_url) {
                log_line("debug", "未预设URL，执行版本检测");
                std::optional<UpdateInfo> info;
                try {
                    info = services_.check_for_update(services_.release_settings());
                } catch (const std::exception& e) {
                    log_line("warning", std::string("版本检测失败: ") + e.what());
                }
                if (!info) {
                    log_line("info", "当前已是最新版本");
                    updated = false;
                } else {
                    engine->set_update_info(*info);
                    log_line("info", "发现新版本: " + info->version + " (" + info->source + ")");
                }
            }
            if (updated) updated = engine->run_full_update(options_.wait_pid);
        }

        if (!updated) {
            set_result(ResultKind::NO_UPDATE, tr("当前已是最新版本"));
        } else {
            {
                // Success does not go through set_result, since it needs a status text apart from
                // the result message, a full bar and its own deadline. A launch warning does not
                // make it a failure: exit_status still gives 0.
                std::lock_guard lock(mutex_);
                running_ = false;
                title_ = tr("更新完成");
                status_ = engine->launch_warning ? *engine->launch_warning : tr("新版本已启动，此窗口将自动关闭");
                detail_.clear();
                progress_ = 1000;
                indeterminate_ = false;
                std::vector<std::string> details;
                if (engine->launch_warning) details.push_back(*engine->launch_warning);
                result_ = ResultState{ResultKind::SUCCESS, tr("更新完成"), std::move(details)};
                last_result_ = result_;
                no_update_deadline_.reset();
                success_deadline_ = clock_.monotonic() + SUCCESS_CLOSE_DELAY;
                retry_context_.reset();
            }
            log_line("info", "更新成功完成");
        }
    } catch (const UpdateCancelledError&) {
        log_line("info", "用户取消了更新");
        {
            std::lock_guard lock(mutex_);
            retry_context_.reset();
        }
        set_result(ResultKind::CANCELLED, tr("更新已取消"));
    } catch (const UpdateBlockedError& e) {
        // stage_ is the last stage on_progress reported, and so tells where the block happened.
        UpdateStage stage;
        {
            std::lock_guard lock(mutex_);
            stage = stage_;
        }
        std::optional<RetryContext> context = engine ? build_retry_context(*engine, stage) : std::nullopt;
        {
            std::lock_guard lock(mutex_);
            retry_context_ = context;
        }
        log_line("error", std::string("更新被文件占用阻止：") + e.what());
        set_result(ResultKind::BLOCKED, e.what(), e.locked_files);
    } catch (const std::exception& e) {
        std::string text = e.what();
        if (text.empty()) text = tr("更新失败");
        log_line("error", "更新过程出错：" + text);
        {
            std::lock_guard lock(mutex_);
            retry_context_.reset();
        }
        set_result(ResultKind::FAILED, text);
    }
    // After this reset a cancel finds no engine to call and only sets the flag and the texts.
    std::lock_guard lock(mutex_);
    if (engine_ == engine) engine_.reset();
}

// True means close. SUCCESS and NO_UPDATE wait for their deadlines, CANCELLED closes at once, and
// the two failing kinds ask the user. The lock is dropped before the question, because
// start_worker and view need it.
bool UpdaterController::process_result_state(RetryPrompt& prompt) {
    std::optional<ResultState> taken;
    {
        std::lock_guard lock(mutex_);
        if (!result_) return false;
        const double now = clock_.monotonic();
        switch (result_->kind) {
            case ResultKind::SUCCESS:
                return success_deadline_ && now >= *success_deadline_;
            case ResultKind::CANCELLED:
                return true;
            case ResultKind::NO_UPDATE: {
                const double remaining = no_update_deadline_ ? *no_update_deadline_ - now : 0.0;
                if (remaining <= 0) return true;
                // Whole seconds left, rounded up: 10 on the first tick, 1 on the last.
                std::string text = tr("{seconds} 秒后自动退出");
                // 9 is the length of "{seconds}"; a translation without the placeholder is shown
                // unchanged.
                const auto at = text.find("{seconds}");
                if (at != std::string::npos)
                    text.replace(at, 9, std::to_string(static_cast<int>(std::ceil(remaining))));
                detail_ = text;
                return false;
            }
            case ResultKind::BLOCKED:
            case ResultKind::FAILED:
                // Taken before the box opens, so the ticks of its modal loop do not act twice.
                taken = std::move(result_);
                // Moving from an optional leaves it engaged, so it must be emptied by hand or the
                // next tick would find a result again.
                result_.reset();
                break;
        }
    }
    std::string text = taken->message;
    for (std::size_t i = 0; i < taken->details.size() && i < RETRY_BOX_MAX_PATHS; ++i) text += "\n" + taken->details[i];
    const bool blocked = taken->kind == ResultKind::BLOCKED;
    // The last argument marks an error: true for FAILED, false for BLOCKED. Cancel leaves
    // last_result_ as it is, so exit_status gives 1.
    if (prompt.ask_retry(blocked ? tr("更新被阻塞") : tr("更新失败"), text, !blocked)) {
        start_worker();
        return false;
    }
    return true;
}

}  // namespace kv

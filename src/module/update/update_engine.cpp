/*
 * Carries an update from the version check to the start of the new program. The first half finds,
 * downloads and unpacks a package under temp; the second waits for the old program, closes related
 * processes, covers the installation, cleans up and launches. The stages hand over through the
 * shared package fields, which the download and the extraction replace with what they really
 * produced. The cover is planned and checked first and then written as one transaction that is
 * rolled back on failure. Cancelling sets a flag under mutex_ that the stages poll, and nested
 * lock scopes keep a second update out.
 */
#include "module/update/update_engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "module/localization/localization.h"
#include "module/update/cover_journal.h"
#include "module/logger/logger.h"
#include "module/update/extractor.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "utils/http_client.h"

extern char** environ;

namespace fs = std::filesystem;

namespace kv {

namespace {

// These codes mean that the file is there but held or not permitted. The cover and the cleanup
// turn them into an UpdateBlockedError that names the path, so the user can close the program and
// retry.
bool is_locked_errno(int err) {
    return err == ETXTBSY || err == EACCES || err == EPERM || err == EBUSY || err == EROFS;
}

// Equal when both are readable with the same size and content; empty files are equal.
bool files_differ(const fs::path& a, const fs::path& b) {
    std::error_code ec1, ec2;
    // A missing target counts as different, which is how files that are new in the release get
    // into the cover.
    if (!fs::exists(b)) return true;
    auto sa = fs::file_size(a, ec1);
    auto sb = fs::file_size(b, ec2);
    if (ec1 || ec2) return true;
    if (sa != sb) return true;
    if (sa == 0) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return true;
    std::vector<char> ba(FILE_COMPARE_CHUNK_SIZE), bb(FILE_COMPARE_CHUNK_SIZE);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        auto na = fa.gcount(), nb = fb.gcount();
        if (na != nb) return true;
        // Reached by files whose size is an exact multiple of the chunk: the previous read filled
        // the buffer without meeting the end, and this one returns nothing. They are equal only if
        // both streams really ended; a read that stopped for another reason counts as a
        // difference.
        if (na == 0) return !(fa.eof() && fb.eof());
        if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) return true;
        if (fa.eof() || fb.eof()) return !(fa.eof() && fb.eof());
        if (fa.bad() || fb.bad()) return true;
    }
}

// A file of the installation that cannot be opened for writing: a running executable or one
// we lack the rights for.
bool is_locked(const fs::path& target) {
    // A target that does not exist yet has nothing that could hold it, so a new file is not
    // reported as locked.
    if (!fs::exists(target) || fs::is_directory(target)) return false;
    // Opened without O_CREAT or O_TRUNC, so the probe leaves the file's content as it is.
    int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    // Other errors, such as a file that vanished since the check above, do not count as a lock.
    return is_locked_errno(errno);
}

// The user's own files are never replaced by a release.
bool is_user_owned(const fs::path& rel) {
    // The first path component decides, so "settings/a/b" is kept while "assets/settings/b" is
    // replaced. The path must therefore be relative to the release root. "config.yaml" is kept at
    // the top level only.
    auto first = rel.begin();
    if (first == rel.end()) return false;
    std::string head = first->string();
    if (head == "settings" || head == "logs") return true;
    return rel == fs::path("config.yaml");
}

// Links and ".." are resolved before comparing. For the folder "app/temp", "app/temp/x" gives "x"
// and is inside, "app/temp" itself gives "." and is not, and "app/temp/../logs" gives "../logs"
// and is not.
bool strictly_inside(const fs::path& path, const fs::path& folder) {
    fs::path p = fs::weakly_canonical(fs::absolute(path));
    fs::path f = fs::weakly_canonical(fs::absolute(folder));
    auto rel = p.lexically_relative(f);
    if (rel.empty() || rel == ".") return false;
    return *rel.begin() != "..";
}

// When the path cannot be resolved it is returned unchanged, so a comparison still has something
// to work with instead of an exception.
fs::path same_or_canonical(const fs::path& p) {
    std::error_code ec;
    auto c = fs::weakly_canonical(p, ec);
    return ec ? p : c;
}

// Undoes updater_backup_path: "Tool.old.exe" has the stem "Tool.old" and gives "Tool.exe", while
// "Tool.old" has the extension ".old" and gives "Tool". Any other name gives an empty path, which
// the caller must test for.
fs::path cleaner_for_backup(const fs::path& backup) {
    std::string stem = backup.stem().string();
    std::string ext = backup.extension().string();
    const std::string old = ".old";
    if (stem.size() > old.size() && stem.compare(stem.size() - old.size(), old.size(), old) == 0)
        return backup.parent_path() / (stem.substr(0, stem.size() - old.size()) + ext);
    if (ext == old) return backup.parent_path() / stem;
    return {};
}

}  // namespace

const char* to_string(UpdateStage stage) {
    // Without a default case a compiler can warn about a stage that has no name here; a value
    // outside the enumerators ends at the "prepare" below.
    switch (stage) {
        case UpdateStage::PREPARE: return "prepare";
        case UpdateStage::DOWNLOAD: return "download";
        case UpdateStage::EXTRACT: return "extract";
        case UpdateStage::TERMINATE: return "terminate";
        case UpdateStage::COVER: return "cover";
        case UpdateStage::CLEANUP: return "cleanup";
        case UpdateStage::LAUNCH: return "launch";
        case UpdateStage::DONE: return "done";
    }
    return "prepare";
}

UpdateCancelledError::UpdateCancelledError() : UpdateError(tr("更新已取消")) {}

std::map<std::string, std::string> build_independent_process_env() {
    // Nothing of this process's run-time state travels in its environment on this platform, so
    // the plain copy serves.
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        // Split at the first "=", so a value may contain more of them: "A=b=c" becomes A with
        // "b=c". Entries without one are dropped.
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return env;
}

// The backup stays in the program's own folder and keeps its extension: "Tool.exe" becomes
// "Tool.old.exe", and "Tool" becomes "Tool.old". cleaner_for_backup and is_updater_backup rely on
// this form.
fs::path updater_backup_path(const fs::path& exe) {
    return exe.parent_path() / (exe.stem().string() + ".old" + exe.extension().string());
}

std::vector<std::string> updater_full_args(const std::string& url, const std::string& file_name,
                                           const std::string& sha256) {
    std::vector<std::string> args{url, file_name};
    // The option is left out when no digest is known, so the receiver is not handed an empty
    // value.
    if (!sha256.empty()) args.insert(args.end(), {"--sha256", sha256});
    return args;
}

std::vector<std::string> updater_finalize_args(const std::string& file_name, pid_t wait_pid,
                                               const std::optional<fs::path>& extract_folder) {
    std::vector<std::string> args{"--mode", "finalize", "--wait-pid", std::to_string(wait_pid), "--file-name", file_name};
    // The folder has to travel along because extract_file takes it from the archive's root folder,
    // which may differ from the file name's stem that set_local_package falls back to.
    if (extract_folder) args.insert(args.end(), {"--extract-folder-path", extract_folder->string()});
    return args;
}

std::vector<std::string> updater_cleanup_backup_args(const fs::path& backup, pid_t wait_pid) {
    return {"--mode", "cleanup-backup", "--cleanup-backup-path", backup.string(), "--wait-pid",
            std::to_string(wait_pid)};
}

bool is_inside_temp(const fs::path& path, const fs::path& install_dir) {
    return strictly_inside(path, install_dir / "temp");
}

bool is_updater_backup(const fs::path& path, const fs::path& install_dir) {
    // One exact path qualifies, the backup name of the updater in this installation. Both sides
    // are resolved, so reaching it through a link still matches.
    fs::path expected = updater_backup_path(install_dir / platform::exe_name("Korvell Updater"));
    return same_or_canonical(fs::absolute(path)) == same_or_canonical(fs::absolute(expected));
}

// Members are initialised in the order of their declaration, and logger_, client_ and clock_ read
// options_, so options_ has to be declared before them. A service that is not given falls back to
// the process-wide one.
UpdateEngine::UpdateEngine(UpdateEngineOptions options)
    : checksum_in_subprocess(options.checksum_in_subprocess),
      options_(std::move(options)),
      logger_(options_.logger ? *options_.logger : kv::log()),
      client_(options_.client ? *options_.client : http_client()),
      clock_(options_.clock ? *options_.clock : platform::clock()) {
    for (const char* name : {"Korvell Rurodavir", "Korvell Launcher", "flet", "gui", "Fhoe-Rail", "chromedriver",
                             "PaddleOCR-json"})
        process_names.push_back(platform::exe_name(name));
    // The installation is the working directory at the time of construction. The temp folder, the
    // helper programs and the cover targets all derive from it, so the process must already stand
    // in the installation folder.
    cover_folder_path = fs::current_path();
    temp_path = cover_folder_path / "temp";
    fs::create_directories(temp_path);
    exe_path = cover_folder_path / "assets" / "binary" / platform::exe_name("7za");
    aria2_path = cover_folder_path / "assets" / "binary" / platform::exe_name("aria2c");
    log("debug", "UpdateEngine 初始化，临时路径: " + temp_path.string());
}

UpdateEngine::~UpdateEngine() = default;

void UpdateEngine::log(const std::string& level, const std::string& message) {
    // The callback gets the message before the logger does, with its level unchanged; the logger
    // treats a level it does not know as info.
    if (options_.log_callback) options_.log_callback(level, message);
    if (level == "debug")
        logger_.debug(message);
    else if (level == "warning")
        logger_.warning(message);
    else if (level == "error")
        logger_.error(message);
    else
        logger_.info(message);
}

void UpdateEngine::report(UpdateStage stage, const std::string& message, std::optional<std::int64_t> current,
                          std::optional<std::int64_t> total, bool indeterminate) {
    if (!options_.progress_callback) return;
    options_.progress_callback(UpdateProgress{stage, message, current, total, indeterminate});
}

void UpdateEngine::check_cancel() {
    std::lock_guard lock(mutex_);
    // Thrown rather than returned, so a cancel unwinds through whatever stage is running. No
    // method here clears the flag, so every later check on this engine throws as well.
    if (cancelled_) throw UpdateCancelledError();
}

void UpdateEngine::request_cancel() {
    std::shared_ptr<Downloader> downloader;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        // The pointer is copied under the lock but used after it is released, because the
        // downloader's cancel check takes the same mutex. The shared ownership keeps the
        // downloader alive if the download ends in the meantime. A cancel that comes before the
        // downloader is registered is still seen through the flag.
        downloader = active_downloader_;
    }
    if (downloader) downloader->request_cancel();
}

fs::path UpdateEngine::own_exe() const {
    return options_.own_exe_path ? *options_.own_exe_path : platform::exe_path();
}

std::string UpdateEngine::plain_name_or_fail(const std::string& name) const {
    // The name becomes a file directly under temp, so one that plain_file_name rejects must stop
    // the update before a path is built from it.
    auto plain = plain_file_name(name);
    if (!plain) throw UpdateError(tr("更新包信息不完整"));
    return *plain;
}

void UpdateEngine::require_package(bool need_url) {
    // The second half of an update works from files already on disk, so it asks for the name
    // alone; the address is needed for downloading and extracting.
    if (!file_name || (need_url && !download_url)) throw UpdateError(tr("更新包信息不完整"));
}

void UpdateEngine::set_package(const std::string& url, const std::string& name, const std::string& digest) {
    // Checked before any field changes, so a refused name leaves the previous package as it was.
    std::string plain = plain_name_or_fail(name);
    download_url = url;
    file_name = plain;
    sha256 = normalize_sha256(digest);
    // The old size belongs to the previous package and would be held against the new download.
    expected_size.reset();
    download_file_path = temp_path / plain;
    // A provisional folder that the extraction replaces. Only the last extension goes:
    // "release.tar.gz" gives "release.tar".
    extract_folder_path = temp_path / fs::path(plain).stem();
    log("debug", "设置更新包: " + plain);
}

void UpdateEngine::set_local_package(const std::string& name, const std::optional<fs::path>& extract_folder) {
    std::string plain = plain_name_or_fail(name);
    // The extract folder is emptied by the cleanup: it must be one of our own under temp.
    if (extract_folder && !strictly_inside(*extract_folder, temp_path)) throw UpdateError(tr("更新包信息不完整"));
    // With no address, the download and the extraction refuse to run and prepare_update would look
    // for a release instead; the cover and the stages after it accept the package.
    download_url.reset();
    file_name = plain;
    sha256.clear();
    expected_size.reset();
    download_file_path = temp_path / plain;
    extract_folder_path = extract_folder ? fs::absolute(*extract_folder) : temp_path / fs::path(plain).stem();
    log("debug", "设置本地更新包: " + plain);
}

void UpdateEngine::set_update_info(const UpdateInfo& info) {
    set_package(info.url, info.file_name, info.sha256);
    // Must follow set_package, which clears the size.
    expected_size = info.size;
}

std::string UpdateEngine::get_local_version() const { return kv::get_local_version(); }

std::optional<std::string> UpdateEngine::check_and_set_update(const std::string& source, const std::string& cdk,
                                                              bool prerelease, bool full) {
    log("info", tr("开始检测更新"));
    std::optional<UpdateInfo> info;
    try {
        // Endpoints and proxies given in the options win; otherwise the current ones are fetched
        // for this check.
        VersionCheckServices services{client_, options_.endpoints ? *options_.endpoints : update_endpoints(),
                                      options_.proxies ? *options_.proxies : current_update_proxies()};
        info = check_for_update(services, source, cdk, prerelease, full);
    } catch (const std::exception& e) {
        // The cause goes to the log, while the caller gets a general UpdateError. An empty return
        // value is therefore kept for one case, an installation that is already current.
        log("error", tr("检测更新失败") + ": " + e.what());
        throw UpdateError(tr("检测更新失败"));
    }
    if (!info) {
        log("info", tr("当前已是最新版本"));
        return std::nullopt;
    }
    set_update_info(*info);
    log("info", tr("发现新版本") + ": " + info->version + " (" + info->source + ")");
    return info->url;
}

void UpdateEngine::download_with_progress() {
    require_package(true);
    check_cancel();
    const std::string message = tr("正在下载更新包...");
    report(UpdateStage::DOWNLOAD, message, std::nullopt, std::nullopt, true);
    DownloaderOptions o;
    o.sha256 = sha256;
    o.expected_size = expected_size;
    o.checksum_in_subprocess = checksum_in_subprocess;
    o.aria2_path = aria2_path;
    o.log_fn = [this](const std::string& level, const std::string& msg) { log(level, msg); };
    // The downloader counts in unsigned numbers and the progress report in signed ones, so both
    // values are converted. Without a known total the bar is indeterminate, even when the current
    // count is known.
    o.progress_fn = [this, message](std::optional<std::uint64_t> current, std::optional<std::uint64_t> total) {
        std::optional<std::int64_t> c, t;
        if (current) c = static_cast<std::int64_t>(*current);
        if (total) t = static_cast<std::int64_t>(*total);
        report(UpdateStage::DOWNLOAD, message, c, t, !total.has_value());
    };
    // The downloader polls the engine's own flag, and the resulting UpdateCancelledError travels
    // back through download().
    o.cancel_check = [this] { check_cancel(); };
    o.client = &client_;
    o.clock = &clock_;
    o.proxies = options_.proxies;
    auto downloader = std::make_shared<Downloader>(*download_url, *download_file_path, *file_name, o);
    {
        // Registered before the download starts, so request_cancel can reach it from another
        // thread.
        std::lock_guard lock(mutex_);
        active_downloader_ = downloader;
    }
    // Takes the downloader out again on every way out of this method, exceptions included, so a
    // later cancel does not address a download that has ended.
    struct Clear {
        UpdateEngine* self;
        ~Clear() {
            std::lock_guard lock(self->mutex_);
            self->active_downloader_.reset();
        }
    } clear{this};
    try {
        downloader->download();
    } catch (const UpdateCancelledError&) {
        // Passed on unchanged, so that the caller can tell a cancel from a failure.
        throw;
    } catch (const DownloadError& e) {
        std::string text = e.what();
        throw UpdateError(text.empty() ? tr("更新失败") : text);
    }
    // Name and path are read back from the downloader, since the stages that follow must use what
    // it holds at the end. The provisional extract folder is derived again from that name.
    file_name = downloader->file_name;
    download_file_path = downloader->dest_path;
    extract_folder_path = temp_path / fs::path(*file_name).stem();
}

void UpdateEngine::extract_file() {
    require_package(true);
    check_cancel();
    report(UpdateStage::EXTRACT, tr("正在解压更新包..."), std::nullopt, std::nullopt, true);
    // A truncated or damaged archive is named as such, with the library's reason, not as one
    // without a root folder; the checks below name every other fault.
    try {
        // Other extraction errors are dropped here without being lost: extract lists the members
        // again before it writes, and an unsafe one is thrown from there.
        list_safe_members(*download_file_path, [this] { check_cancel(); });
    } catch (const DamagedArchiveError& e) {
        throw ExtractionError(tr("更新包已损坏") + " (" + e.what() + "): " + download_file_path->string());
    } catch (const ExtractionError&) {
    }
    // A release without one root folder would unpack loose into temp, and the cover would then
    // lay temp itself (the archive included) over the installation: refuse it before unpacking.
    if (!is_supported_archive(*download_file_path))
        throw ExtractionError(tr("更新包不是 ZIP/7z/tar 压缩包") +
                              " (not a ZIP/7z/tar archive): " + download_file_path->string());
    if (!detect_root_folder(*download_file_path, [this] { check_cancel(); })) {
        // detect_root_folder swallows a cancel and returns no value, so the flag is asked first;
        // otherwise a cancelled run would be reported as a package without a root folder.
        check_cancel();
        throw ExtractionError(tr("更新包中没有唯一的根目录") + ": " + download_file_path->string());
    }
    // The folder returned here is the archive's own root. A file "pkg.zip" that holds "App/..."
    // moves the path from temp/pkg to temp/App, and the cover copies from there.
    extract_folder_path = extract(*download_file_path, temp_path, exe_path,
                                  [this](const std::string& level, const std::string& msg) { log(level, msg); },
                                  [this] { check_cancel(); });
    check_cancel();
}

bool UpdateEngine::wait_for_process_exit(std::optional<pid_t> pid, double timeout, double poll_interval) {
    // No process number, or zero, means there is nothing to wait for.
    if (!pid || *pid == 0) return true;
    std::string message = tr("正在等待主程序退出...");
    report(UpdateStage::PREPARE, message, std::nullopt, std::nullopt, true);
    log("info", message + " PID=" + std::to_string(*pid));
    if (!platform::pid_alive(*pid)) return true;
    double deadline = clock_.monotonic() + timeout;
    for (;;) {
        check_cancel();
        // Asked with a zero timeout, so the waiting itself happens on clock_ below and a cancel is
        // noticed between two polls.
        if (platform::wait_pid_exit(*pid, 0)) return true;
        double left = deadline - clock_.monotonic();
        if (left <= 0) break;
        // Sleeps no longer than the time left, but at least 0.05 s unless the interval is shorter:
        // with an interval of 0.5, 0.2 s left sleeps 0.2 and 0.01 s left sleeps 0.05.
        clock_.sleep(std::min(poll_interval, std::max(0.05, left)));
    }
    log("warning", tr("等待主程序退出超时，尝试继续处理"));
    // A timeout is not an error: finalize_update ignores this result and goes on to terminate the
    // processes.
    return false;
}

void UpdateEngine::terminate_processes() {
    report(UpdateStage::TERMINATE, tr("正在关闭相关进程..."), std::nullopt, std::nullopt, true);
    log("info", tr("开始终止相关进程"));
    int count = 0;
    platform::KillByNameOptions match;
    match.match = platform::NameMatch::Exact;
    match.under_folder = cover_folder_path;  // never a program of the same name elsewhere
    for (const auto& name : process_names) {
        for (pid_t pid : platform::find_by_name(name, match)) {
            check_cancel();
            log("debug", "终止: " + name + " (PID=" + std::to_string(pid) + ")");
            // A process that cannot be ended, or that outlives the 10 seconds, is just not
            // counted. If it still holds a file that has to change, the lock check of the cover
            // stops the update and names that file.
            if (!platform::terminate_process(pid)) continue;
            if (platform::wait_pid_exit(pid, 10.0)) ++count;
        }
    }
    log("info", "终止完成，共 " + std::to_string(count) + " 个进程");
}

// Works in two halves. The first settles an older unfinished cover, compares the files, probes for
// locks and checks digests, and apart from that recovery and the removal of an old updater backup
// it changes no installed file. The second writes the plan through a CoverTransaction, and any
// exception there rolls it back.
void UpdateEngine::cover_folder() {
    check_cancel();
    report(UpdateStage::COVER, tr("正在检测文件占用..."), std::nullopt, std::nullopt, true);
    log("info", tr("开始覆盖安装"));
    // Before the plan: files planned while another update still writes them would be stale.
    InstallLockScope held(*this);
    // A cover that an earlier process left unfinished is settled before this one looks at the files.
    const Recovery recovery = recover_unfinished_update_locked(
        cover_folder_path, [this](const std::string& level, const std::string& text) { log(level, text); });
    // Comparing against an installation that could not be settled would plan a cover on top of a
    // half-written one.
    if (recovery.outcome == RecoveryOutcome::FAILED) throw UpdateError(recovery.message);

    std::vector<std::pair<fs::path, fs::path>> pairs;
    if (extract_folder_path && fs::is_directory(*extract_folder_path)) {
        for (auto it = fs::recursive_directory_iterator(*extract_folder_path); it != fs::recursive_directory_iterator();
             ++it) {
            // is_regular_file follows links, so the second test is needed to leave them out.
            // Folders are skipped too and arise later as parents of the files, so an empty folder
            // in the release is not created.
            if (!it->is_regular_file() || it->is_symlink()) continue;
            // With the extract folder temp/App, the file temp/App/assets/a.png becomes
            // assets/a.png and goes to the same place under the installation.
            fs::path rel = it->path().lexically_relative(*extract_folder_path);
            if (is_user_owned(rel)) continue;
            pairs.emplace_back(it->path(), cover_folder_path / rel);
        }
    }
    // Directory iteration has no fixed order; sorting makes the writing order and the lists shown
    // to the user repeatable.
    std::sort(pairs.begin(), pairs.end());
    log("debug", "需要覆盖 " + std::to_string(pairs.size()) + " 个文件");
    // A file missing from the extract folder never gets into the pairs, so the comparison below
    // could not notice it. This check against the package does, before anything is written.
    const std::map<std::string, std::string> package_digests = require_complete_extract_folder();

    std::vector<std::pair<fs::path, fs::path>> changed;
    for (const auto& pair : pairs) {
        check_cancel();
        // Unchanged files drop out here, so a program that holds one of them does not block the
        // update.
        if (files_differ(pair.first, pair.second)) changed.push_back(pair);
    }

    fs::path own = same_or_canonical(own_exe());
    std::optional<std::pair<fs::path, fs::path>> own_pair;
    std::vector<std::string> locked;
    for (const auto& pair : changed) {
        if (same_or_canonical(pair.second) == own) {
            // The running updater is expected to be in use, so it skips the lock probe and gets a
            // backup beside itself instead.
            own_pair = pair;
            continue;
        }
        // Collected rather than thrown at the first hit, so the user sees every blocked file in
        // one go.
        if (is_locked(pair.second)) locked.push_back(pair.second.string());
    }
    if (!locked.empty())
        throw UpdateBlockedError(
            tr("以下目标文件正在被占用，暂时无法覆盖。请打开任务管理器尝试关闭相关进程后重试，或直接重启电脑后再试。"),
            locked);
    // Nothing to write means no journal and no backup, as when an update that already succeeded is
    // run again.
    if (changed.empty()) {
        log("info", tr("覆盖完成") + ": " + cover_folder_path.string());
        return;
    }

    const auto count = static_cast<std::int64_t>(changed.size());
    const std::string message = tr("正在覆盖安装新版本...");
    report(UpdateStage::COVER, message, 0, count);

    // An older backup of the running updater goes first: failing here leaves the installation
    // untouched.
    if (own_pair) {
        fs::path backup = updater_backup_path(own_pair->second);
        std::error_code ec;
        // Looks at the name itself without following it, so a dangling link in the backup's place
        // is found and removed as well.
        if (fs::exists(fs::symlink_status(backup, ec))) {
            fs::remove(backup, ec);
            if (ec) {
                log("error", tr("无法删除旧的备份文件") + ": " + backup.string());
                throw UpdateBlockedError(tr("无法为当前更新程序创建备份，请关闭占用后重试"), {own_exe().string()});
            }
        }
    }

    // Writing order: the release's files, then the running updater's own file, and the version
    // file last, so a version names a complete installation.
    const fs::path version_file = cover_folder_path / "assets" / "config" / "version.txt";
    // For changed files a, updater, version.txt and z, the order becomes a, z, updater,
    // version.txt.
    std::vector<std::pair<fs::path, fs::path>> order;
    std::optional<std::pair<fs::path, fs::path>> version_pair;
    for (const auto& pair : changed) {
        if (own_pair && pair == *own_pair) continue;
        if (pair.second == version_file) {
            version_pair = pair;
            continue;
        }
        order.push_back(pair);
    }
    if (own_pair) order.push_back(*own_pair);
    if (version_pair) order.push_back(*version_pair);

    CoverPlan plan;
    plan.install_dir = cover_folder_path;
    plan.extract_folder = *extract_folder_path;
    plan.package = download_file_path;
    // The kept copies lie on the installation's own file system: putting them back is a rename.
    const fs::path kept = cover_state_folder(cover_folder_path) / "kept";
    std::set<fs::path> planned_folders;
    for (const auto& [source, target] : order) {
        // Each new file is what the verified package holds: checked now, recorded in the journal,
        // so that a recovery completes the cover only from files it has checked again.
        const std::string rel = source.lexically_relative(*extract_folder_path).generic_string();
        std::string digest;
        try {
            // Hashing a large file takes a while, so the flag is polled inside it; the cancel is
            // then rethrown as it is, not as an unreadable file.
            digest = file_sha256(source, [this] { check_cancel(); });
        } catch (const UpdateCancelledError&) {
            throw;
        } catch (const std::exception& e) {
            throw UpdateError(tr("解压目录中的文件无法读取，请重新下载更新包") + ": " + rel + " (" + e.what() + ")");
        }
        // The map is empty when the package is no longer on disk; the digest is then recorded
        // without a comparison. Otherwise a file that the package lacks, or holds with other
        // content, stops the update before the transaction begins.
        if (!package_digests.empty()) {
            auto it = package_digests.find(rel);
            if (it == package_digests.end() || it->second != digest)
                throw UpdateError(tr("解压目录中的文件与更新包不一致，请重新下载更新包") + ": " + rel);
        }
        // The backup starts out unset, which marks a target that does not exist yet and has no old
        // version to keep.
        CoverEntry entry{source, target, std::nullopt, digest};
        std::error_code ec;
        if (fs::exists(fs::symlink_status(target, ec))) {
            // The updater's backup stays beside it, where cleaner_for_backup can derive the
            // program from its name. The other files repeat their relative path under the kept
            // folder, so equal names from different folders do not collide.
            entry.backup = own_pair && target == own_pair->second ? updater_backup_path(target)
                                                                  : kept / target.lexically_relative(cover_folder_path);
        }
        // Missing folders, parents first.
        std::vector<fs::path> missing;
        // Climbs from the target until it meets the installation folder, a planned folder or an
        // existing one. For x/y/z/file with only x present it collects z and then y, and the
        // reversed loop below plans y before z. The next file in z stops at once, so no folder is
        // planned twice.
        for (fs::path f = target.parent_path(); f != cover_folder_path && !planned_folders.count(f) &&
                                                !fs::exists(fs::symlink_status(f, ec));
             f = f.parent_path())
            missing.push_back(f);
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            planned_folders.insert(*it);
            plan.new_folders.push_back(*it);
        }
        plan.entries.push_back(std::move(entry));
    }

    std::int64_t last_reported = 0;
    // Limits the reports to about a hundred: 250 files give a step of 2, and 40 files give 0,
    // which is raised to 1. The first and the last file are reported in any case.
    const std::int64_t step = std::max<std::int64_t>(1, count / 100);
    // A signal that would end the process waits until the cover has ended, one way or the other;
    // a process killed outright leaves the journal for the next start.
    HeldStopSignals hold;
    CoverTransaction transaction(std::move(plan));
    try {
        // The order begin, apply, compare, commit matters: until the commit has returned, every
        // exception lands in the handler below, which restores the old files.
        transaction.begin();
        transaction.apply([&](std::size_t written) {
            const auto done = static_cast<std::int64_t>(written);
            if (done == 1 || done - last_reported >= step || done == count) {
                report(UpdateStage::COVER, message, done, count);
                last_reported = done;
            }
            // A cancel thrown here leads to the rollback. After the last file it is not asked any
            // more, so a complete cover goes on to its verification.
            if (done < count) check_cancel();
        });
        // Success only when every file of the release is in place, unchanged ones included.
        for (const auto& pair : pairs) {
            if (files_differ(pair.first, pair.second))
                throw UpdateError(tr("覆盖后校验失败，文件与更新包不一致") + ": " + pair.second.string());
        }
        transaction.commit();
    } catch (...) {
        // Rolled back at once, and never completed later: a start that finds this journal puts
        // the old installation back too.
        try {
            // Marking and rolling back have separate handlers, so a failed mark does not prevent
            // the rollback. Their errors are only logged, and the final rethrow still delivers the
            // exception that caused all this.
            transaction.mark_failed();
        } catch (const std::exception& e) {
            log("error", "无法标记失败的更新: " + std::string(e.what()));
        }
        try {
            transaction.roll_back();
        } catch (const std::exception& e) {
            log("error", "恢复原安装失败: " + std::string(e.what()));
        }
        throw;
    }
    // Set after the commit alone, since launch_application takes this path as the sign that a
    // backup is waiting to be removed.
    if (own_pair) self_backup_path = updater_backup_path(own_pair->second);
    log("info", tr("覆盖完成") + ": " + cover_folder_path.string());
}

UpdateEngine::InstallLockScope::InstallLockScope(UpdateEngine& engine) : engine_(engine) {
    // The stages open scopes inside one another, for example finalize_update around cover_folder.
    // An inner scope finds the lock present and returns without becoming the owner, so the lock
    // lasts until the outermost scope ends. A caller that already holds it says so in the options.
    if (engine.options_.install_lock_held || engine.install_lock_) return;
    try {
        engine.install_lock_ = try_lock_installation(engine.cover_folder_path);
    } catch (const std::exception& e) {
        throw UpdateError(e.what());
    }
    // An empty result means that another update has the lock, whereas an exception above means
    // that locking itself failed.
    if (!engine.install_lock_) throw UpdateError(tr("已有一个更新正在安装，本次未做任何更改"));
    owner_ = true;
}

UpdateEngine::InstallLockScope::~InstallLockScope() {
    if (owner_) engine_.install_lock_.reset();
}

// Holds the extract folder against the package and returns the digests by path relative to the
// release root. The map is empty if the package is gone, and the cover then skips the comparison.
std::map<std::string, std::string> UpdateEngine::require_complete_extract_folder() {
    std::error_code dir_ec;
    if (!extract_folder_path || !fs::is_directory(*extract_folder_path, dir_ec) ||
        fs::is_empty(*extract_folder_path, dir_ec))
        throw UpdateError(tr("解压目录不存在或为空，请重新下载更新包") + ": " +
                          (extract_folder_path ? extract_folder_path->string() : std::string()));
    // Without the package there is nothing to hold the folder against; the package is only
    // deleted after a verified cover.
    std::map<std::string, std::string> digests;
    if (!download_file_path || !fs::exists(*download_file_path)) return digests;
    std::vector<std::pair<std::string, std::string>> members;
    try {
        // Reads and hashes the whole archive, so this also finds damage that arose after the
        // download.
        members = member_digests(*download_file_path, [this] { check_cancel(); });
    } catch (const ExtractionError& e) {
        throw UpdateError(tr("更新包无法读取，请重新下载更新包") + ": " + e.what());
    }
    const auto root = detect_root_folder(*download_file_path, [this] { check_cancel(); });
    // Taken by copy because the name is shortened below.
    for (auto [member, digest] : members) {
        check_cancel();
        if (root) {
            // With the root "App", "App/bin/x" becomes "bin/x". The entry "App" itself lacks the
            // slash and is skipped, as is a loose file beside the root, which detect_root_folder
            // does not count as a root.
            if (member.rfind(*root + "/", 0) != 0) continue;
            member = member.substr(root->size() + 1);
        }
        if (member.empty() || member.back() == '/') continue;
        const fs::path rel = fs::path(member).lexically_normal();
        // An empty file is not mistaken for a folder, since it carries the digest of zero bytes.
        if (digest.empty()) continue;  // a folder
        // Entered before the user-file test, so the map covers those files too. A name that occurs
        // twice keeps the digest of the later member.
        digests[rel.generic_string()] = digest;
        // The cover leaves these files out, so one that is missing from the folder does not make
        // it incomplete.
        if (is_user_owned(rel)) continue;
        const fs::path have = *extract_folder_path / rel;
        std::error_code ec;
        if (fs::is_directory(have, ec)) continue;
        if (!fs::is_regular_file(have, ec))
            throw UpdateError(tr("解压目录不完整，请重新下载更新包") + ": " + rel.generic_string());
    }
    return digests;
}

void UpdateEngine::cleanup() {
    check_cancel();
    // Temp is shared by all updates of this installation, so it is emptied under the same lock as
    // the cover.
    InstallLockScope held(*this);
    report(UpdateStage::CLEANUP, tr("正在清理临时文件..."), std::nullopt, std::nullopt, true);
    const std::string blocked = tr("临时文件被占用，无法清理");
    if (download_file_path && fs::exists(*download_file_path)) {
        check_cancel();
        std::error_code ec;
        fs::remove(*download_file_path, ec);
        // A file that somebody else removed in the meantime is as good as deleted. A held one is
        // reported as blocked so the user can retry, and any other error is passed on with its
        // code.
        if (ec && ec != std::errc::no_such_file_or_directory) {
            if (is_locked_errno(ec.value())) throw UpdateBlockedError(blocked, {download_file_path->string()});
            throw fs::filesystem_error("cleanup", *download_file_path, ec);
        }
    }
    if (extract_folder_path && fs::exists(*extract_folder_path)) {
        check_cancel();
        std::vector<std::string> failed;
        std::set<std::string> seen;
        auto note = [&](const fs::path& p) {
            if (seen.insert(p.string()).second) failed.push_back(p.string());
        };
        // Depth first, past every entry that cannot be deleted.
        std::function<bool(const fs::path&)> remove_tree = [&](const fs::path& p) -> bool {
            bool ok = true;
            std::error_code ec;
            // The entry itself is examined, so a link to a folder is deleted as a link and what it
            // points to is left alone.
            if (fs::is_directory(fs::symlink_status(p))) {
                // The recursive call stands left of the "&&", so it still runs after a sibling has
                // failed.
                for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
                    ok = remove_tree(it->path()) && ok;
                // A listing that breaks off leaves unknown entries behind, so the folder itself is
                // named.
                if (ec) {
                    note(p);
                    return false;
                }
            }
            // A folder with an undeletable entry cannot be removed either; it is left out of the
            // list, which then names the real obstacles.
            if (!ok) return false;
            fs::remove(p, ec);
            if (ec && ec != std::errc::no_such_file_or_directory) {
                note(p);
                return false;
            }
            return true;
        };
        remove_tree(*extract_folder_path);
        if (!failed.empty()) throw UpdateBlockedError(blocked, failed);
    }
    log("info", tr("清理临时文件完成"));
}

void UpdateEngine::launch_application() {
    check_cancel();
    report(UpdateStage::LAUNCH, tr("正在启动新版本..."), std::nullopt, std::nullopt, true);
    platform::ProcessSpec launcher;
    launcher.program = (cover_folder_path / platform::exe_name("Korvell Launcher")).string();
    launcher.cwd = cover_folder_path;
    launcher.clear_env = true;
    // The cleared environment is filled again from an explicit copy, so the launcher receives what
    // build_independent_process_env returns.
    for (const auto& [k, v] : build_independent_process_env()) launcher.env[k] = v;
    // The files are in place: a program that cannot be started (a runner-only installation has
    // no launcher) is a warning of a finished update, and the backup cleaner still runs.
    launch_warning.reset();
    // Started is a launcher that still runs a moment later (or handed over to a running one and
    // ended with status 0); one that ends at once with another status did not start.
    std::optional<platform::DetachedStart> started;
    try {
        started = platform::start_detached_watched(launcher, LAUNCH_WATCH_SECONDS);
    } catch (const std::exception& e) {
        log("warning", std::string("启动新版本失败，重试: ") + e.what());
        try {
            // One retry; if that fails too, the warning is kept in launch_warning and the method
            // goes on.
            started = platform::start_detached_watched(launcher, LAUNCH_WATCH_SECONDS);
        } catch (const std::exception& again) {
            launch_warning = tr("更新已完成，但无法启动") + " Korvell Launcher: " + again.what();
            log("warning", *launch_warning);
        }
    }
    // No exit status means the launcher was still running when the watch ended, which counts as
    // started.
    if (started && started->exit_status && *started->exit_status != 0) {
        launch_warning = tr("更新已完成，但新版本未能启动") + ": Korvell Launcher " + tr("退出状态") + " " +
                         std::to_string(*started->exit_status);
        log("warning", *launch_warning);
    }

    if (self_backup_path && fs::exists(*self_backup_path)) {
        // Normally this is the newly installed updater under its original name. If it is not
        // there, the running program takes the job, provided its file still exists.
        fs::path cleaner = cleaner_for_backup(*self_backup_path);
        if (cleaner.empty() || !fs::exists(cleaner)) cleaner = fs::exists(own_exe()) ? own_exe() : fs::path();
        if (cleaner.empty()) {
            log("warning", "未找到备份清理程序，跳过旧备份清理: " + self_backup_path->string());
        } else {
            platform::ProcessSpec spec;
            spec.program = cleaner.string();
            // This process may still be running from the backup, so the cleaner is told to wait
            // for it to end.
            spec.args = updater_cleanup_backup_args(*self_backup_path, ::getpid());
            spec.cwd = cover_folder_path;
            spec.clear_env = true;
            for (const auto& [k, v] : build_independent_process_env()) spec.env[k] = v;
            try {
                platform::start_detached(spec);
            } catch (const std::exception& e) {
                // A cleaner that does not start leaves the old backup on disk; the next cover that
                // replaces the updater deletes it first.
                log("warning", std::string("启动备份清理程序失败: ") + e.what());
            }
        }
    }
    // Reported even when the launcher did not start, since the files are in place; launch_warning
    // tells the two apart.
    report(UpdateStage::DONE, tr("更新完成"), 1, 1);
}

bool UpdateEngine::prepare_update() {
    log("info", "开始准备更新");
    check_cancel();
    // temp/ is not rewritten under an update that another process is installing from it.
    InstallLockScope held(*this);
    // A package that was set beforehand is used without another version check. False is returned
    // when there is no newer release, while failures are thrown.
    if (!download_url || !file_name) {
        if (!check_and_set_update()) return false;
    }
    require_package(true);
    check_cancel();
    download_with_progress();
    check_cancel();
    extract_file();
    return true;
}

void UpdateEngine::finalize_update(std::optional<pid_t> wait_pid) {
    log("info", "开始最终化更新");
    require_package(false);
    InstallLockScope held(*this);
    // The order matters: the main program gets time to leave by itself, the rest is closed, and
    // only then are files probed and replaced. The cleanup follows the cover because a failed
    // cover leaves the package and its folder for another try.
    wait_for_process_exit(wait_pid);
    terminate_processes();
    cover_folder();
    cleanup();
    launch_application();
}

bool UpdateEngine::run_full_update(std::optional<pid_t> wait_pid) {
    log("info", "开始完整更新流程");
    // Held across both halves, so no other update can change temp between unpacking and
    // installing.
    InstallLockScope held(*this);
    if (!prepare_update()) return false;
    finalize_update(wait_pid);
    return true;
}

}  // namespace kv

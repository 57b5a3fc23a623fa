/*
 * Fetches a packaged tool, unpacks it in temp/ and copies it over its installation folder. run()
 * drives the steps in order: download and extraction repeat as a pair until an archive unpacks,
 * then the copy and the removal of temporary files follow. ToolServices carries the shared
 * surroundings, such as the logger, clock, HTTP client, console and pause hooks, so the steps
 * reach them through it. The transfer itself goes through aria2c when that binary is present and
 * through the HTTP client otherwise, and both report failure by throwing.
 */
#include "module/update/update_handler.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <system_error>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notify_text.h"
#include "module/update/downloader.h"
#include "module/update/extractor.h"
#include "module/update/update_request.h"
#include "module/update/version_check.h"
#include "platform/cancellation.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "utils/console.h"
#include "utils/http_client.h"

namespace kv {

namespace fs = std::filesystem;

// An explicitly set proxies value wins; without one the current settings are read at each call, so
// a later change is picked up by the next download.
UpdateProxies ToolServices::update_proxies() const {
    return proxies ? *proxies : current_update_proxies();
}

// Builds the path only. Callers test for existence themselves, because a missing binary selects
// another way of working rather than an error.
fs::path ToolServices::binary(const std::string& name) const {
    return program_folder / "assets" / "binary" / platform::exe_name(name);
}

// The pointers refer to process-wide objects and are not owned. The program folder is the working
// directory at the moment of this call, so a later change of directory does not move it.
ToolServices default_tool_services() {
    ToolServices s;
    s.config = &kv::cfg();
    s.logger = &kv::log();
    s.clock = &platform::clock();
    s.client = &http_client();
    s.program_folder = fs::current_path();
    s.console = &std::cout;
    s.pause_and_retry = [] { kv::pause_and_retry(); };
    s.pause_and_continue = [] { kv::pause_and_continue(); };
    s.pause_on_error = [] { kv::pause_on_error(); };
    s.pause_always = [] { kv::pause_always(); };
    return s;
}

namespace {

// Divides by 1024 until the value is below 1024 or the last unit is reached: 1536 gives "1.5 KiB",
// 500 stays "500 B" without a decimal.
std::string binary_size(std::uint64_t bytes) {
    static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char buf[64];
    if (unit == 0)
        std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(buf, sizeof buf, "%.1f %s", value, units[unit]);
    return buf;
}

// A one-line bar on the console, redrawn at most ten times a second and once at the end.
class ConsoleProgress {
public:
    explicit ConsoleProgress(std::ostream* out) : out_(out) {}
    void set_total(std::optional<std::uint64_t> total) { total_ = total; }
    // The first call prints at once because printed_ is still false. Later calls inside the 100 ms
    // window are dropped unless final is set, which is how finish() gets the closing state shown.
    void update(std::uint64_t done, bool final = false) {
        // A null stream turns the bar off.
        if (!out_) return;
        const auto now = std::chrono::steady_clock::now();
        if (!final && printed_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        printed_ = true;
        std::string line = "\r";
        if (total_) {
            // Clamped to 1 so that filled stays at most 30; a larger value would make the repeat
            // count 30 - filled negative. With 512 of 2048 bytes, part is 0.25, giving 7 marks, 23
            // dashes and 25%.
            const double part = std::min(1.0, static_cast<double>(done) / static_cast<double>(*total_));
            const int filled = static_cast<int>(part * 30);
            line += "[" + std::string(filled, '#') + std::string(30 - filled, '-') + "] ";
            line += binary_size(done) + " / " + binary_size(*total_);
            char pct[16];
            std::snprintf(pct, sizeof pct, " %3d%%", static_cast<int>(part * 100));
            line += pct;
        } else {
            line += binary_size(done);
        }
        *out_ << line << std::flush;
    }
    void finish(std::uint64_t done) {
        if (!out_) return;
        update(done, true);
        *out_ << "\n" << std::flush;
    }

private:
    std::ostream* out_;
    std::optional<std::uint64_t> total_;
    // Taken from the steady clock, so adjusting the system time neither freezes the bar nor floods
    // the console.
    std::chrono::steady_clock::time_point last_{};
    bool printed_ = false;
};

// Gives no value for a missing, unparsable, out-of-range or zero length. Dropping zero keeps the
// progress bar from dividing by it and leaves the general size cap in force.
std::optional<std::uint64_t> content_length(const HttpResponse& head) {
    auto value = head.header("Content-Length");
    if (!value) return std::nullopt;
    try {
        const unsigned long long n = std::stoull(*value);
        if (n == 0) return std::nullopt;
        return static_cast<std::uint64_t>(n);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Runs aria2c as a child process and blocks until it ends. Returning normally means exit status 0;
// other statuses become Aria2ExitError.
void download_with_aria2(const ToolServices& s, const std::string& url, const fs::path& save_path,
                         bool use_update_proxy, const fs::path& aria2) {
    std::vector<std::string> proxy_args;
    if (use_update_proxy) {
        proxy_args = get_update_download_aria2_args(s.update_proxies());
    } else {
        // System proxies are translated to aria2 options by scheme, so an "http" entry becomes
        // --http-proxy=<value>. Entries for schemes other than these three are skipped.
        for (const auto& [scheme, proxy] : get_system_download_proxies())
            if (scheme == "http" || scheme == "https" || scheme == "ftp")
                proxy_args.push_back("--" + scheme + "-proxy=" + proxy);
    }
    DownloaderOptions options;
    options.aria2_path = aria2;
    options.download_host = s.cfg().get_string("update_github_download_host", "github.com");
    options.client = s.client;
    options.clock = s.clock;
    Downloader downloader(url, save_path, save_path.filename().string(), options);
    if (!save_path.parent_path().empty()) fs::create_directories(save_path.parent_path());
    Aria2Command cmd = downloader.build_aria2_command(proxy_args);
    // Removes the configuration file on every way out, exceptions included. It is set up before
    // the file is written, so a failed write is covered too, and it outlives the child, which may
    // still need the file.
    struct ConfGuard {
        fs::path path;
        ~ConfGuard() {
            std::error_code ec;
            if (!path.empty()) fs::remove(path, ec);
        }
    } conf_guard{cmd.conf_path};
    // Mode 0600 keeps the configuration readable by its owner alone.
    if (!cmd.conf_path.empty()) platform::atomic_write(cmd.conf_path, cmd.conf, 0600);
    auto process = platform::Process::start(cmd.spec, false);
    std::optional<int> status;
    try {
        while (!(status = process->wait(0.1))) platform::throw_if_cancelled();
    } catch (...) {
        // Whatever ends the wait early, cancellation included, must also end the child and its
        // descendants; otherwise they would go on writing to save_path.
        process->kill_tree(2.0);
        throw;
    }
    if (*status != 0) throw Aria2ExitError(*status);
}

// Streams the body to save_path through the callbacks below. They share status, done, bound,
// stopped and pending, and the code after send() reads these to tell why a transfer ended.
void download_with_http(const ToolServices& s, const std::string& url, const fs::path& save_path,
                        bool use_update_proxy) {
    constexpr std::size_t kChunk = 8192;
    HttpRequest req;
    req.url = url;
    req.connect_timeout_s = 10;
    req.timeout_s = 0;  // a stream: only the pause between reads is bounded
    req.stall_timeout_s = 30;
    if (use_update_proxy)
        req.proxy = proxy_setting_for(url, get_update_download_requests_proxies(s.update_proxies()));
    else
        req.proxy.mode = ProxySetting::Mode::System;

    if (!save_path.parent_path().empty()) fs::create_directories(save_path.parent_path());
    // The file is opened once an answer is good, so an error status writes nothing.
    std::ofstream out;
    // Safe to call again: an open file is left as it is, so the later call after send() does not
    // truncate what was written.
    auto open_file = [&] {
        if (out.is_open()) return true;
        out.open(save_path, std::ios::binary | std::ios::trunc);
        return out.is_open();
    };
    ConsoleProgress progress(s.console);
    long status = 0;
    std::uint64_t done = 0;
    // The stream stops at the size the server announced, else at the cap.
    std::uint64_t bound = MAX_UNANNOUNCED_DOWNLOAD_BYTES;
    std::string stopped;  // why the transfer was stopped, for the message
    std::string pending;
    // Takes errno as an argument so that the caller captures it before other calls can change it.
    // Zero means the stream failed without a system error and gives the generic text.
    auto write_failed = [&](int error) {
        const std::string reason = error == ENOSPC || error == EDQUOT ? tr("磁盘空间不足")
                                   : error != 0                       ? std::string(std::strerror(error))
                                                                      : std::string("I/O error");
        return tr("无法写入下载文件，已停止并删除") + " (" + reason + "): " + save_path.string();
    };
    // Writes whole 8192-byte pieces and keeps the rest for the next call; with all set, the rest
    // goes out too. With 20000 bytes pending, two pieces are written and 3616 bytes stay.
    auto flush_chunks = [&](bool all) {
        std::size_t offset = 0;
        // Cleared first so that a leftover value from earlier work is not reported as the cause of
        // a write failure.
        errno = 0;
        while (out && (pending.size() - offset >= kChunk || (all && offset < pending.size()))) {
            const std::size_t n = std::min(kChunk, pending.size() - offset);
            out.write(pending.data() + offset, static_cast<std::streamsize>(n));
            offset += n;
        }
        // Pushes the data out of the stream's buffer now, so that a full disk shows up during the
        // transfer rather than at close.
        if (out && offset > 0) out.flush();
        // The first reason is kept; a later failure does not replace it.
        if (!out && stopped.empty()) stopped = write_failed(errno);
        pending.erase(0, offset);
    };
    // A stopped or failed transfer leaves no partial file.
    auto discard = [&] {
        // Closed before removal, since some platforms refuse to delete an open file.
        if (out.is_open()) out.close();
        std::error_code ec;
        fs::remove(save_path, ec);
    };
    // Returning false stops the transfer before any body data is accepted. For an error status,
    // the recorded status is what the code after send() turns into HttpStatusError.
    req.on_response = [&](const HttpResponse& head) {
        status = head.status;
        if (status >= 400) return false;
        const auto announced = content_length(head);
        if (announced) bound = *announced;
        progress.set_total(announced);
        errno = 0;
        if (open_file()) return true;
        stopped = write_failed(errno);
        return false;
    };
    req.on_data = [&](const char* data, std::size_t size) {
        if (platform::cancellation().cancelled()) return false;
        // Tested before the data is queued, so the excess does not reach the file. With a bound of
        // 1000 and 900 bytes received, a block of 200 is refused, while one of 100 fits exactly.
        if (done + size > bound) {
            stopped = (bound == MAX_UNANNOUNCED_DOWNLOAD_BYTES ? tr("下载的文件超过上限，已停止并删除")
                                                               : tr("下载的数据超过服务器公布的大小，已停止并删除")) +
                      " (" + std::to_string(bound) + " B): " + save_path.string();
            return false;
        }
        pending.append(data, size);
        flush_chunks(false);
        // Counts bytes received, which may run ahead of the file by the part still in pending.
        done += size;
        progress.update(done);
        return static_cast<bool>(out);
    };
    HttpResponse response;
    try {
        response = s.client->send(req);
    } catch (const HttpError&) {
        // A transfer stopped at its bound or by a failed write leaves nothing; a broken
        // connection leaves its partial file to the retry, which removes it.
        if (!stopped.empty()) discard();
        // The order decides which cause is reported: cancellation first, then an error status,
        // then a recorded stop reason, and only then the client's own error.
        platform::throw_if_cancelled();
        if (status >= 400) throw HttpStatusError(status, std::nullopt);
        if (!stopped.empty()) throw std::runtime_error(stopped);
        throw;
    }
    platform::throw_if_cancelled();
    if (response.status >= 400) throw HttpStatusError(response.status, std::nullopt);
    errno = 0;
    if (!open_file()) throw std::runtime_error(write_failed(errno));  // an empty body
    // The callbacks leave up to one incomplete piece in pending; without this call the end of the
    // file would be lost.
    flush_chunks(true);
    errno = 0;
    // Closing can still fail on the last buffered data, so the stream is checked afterwards and
    // success is reported only then.
    out.close();
    if (!out || !stopped.empty()) {
        const std::string message = stopped.empty() ? write_failed(errno) : stopped;
        discard();
        throw std::runtime_error(message);
    }
    progress.finish(done);
}

// An address for the log: a query may carry a token, so only its presence shows.
std::string shown_url(const std::string& url) {
    const auto q = url.find('?');
    return q == std::string::npos ? url : url.substr(0, q) + "?***";
}

}  // namespace

void download_with_progress(const ToolServices& services, const std::string& download_url, const fs::path& save_path,
                            bool use_update_proxy) {
    const fs::path aria2 = services.binary("aria2c");
    // The HTTP path stands in only for a missing binary. A failed aria2c run throws to the caller
    // and does not fall back to it.
    if (fs::exists(aria2))
        download_with_aria2(services, download_url, save_path, use_update_proxy, aria2);
    else
        download_with_http(services, download_url, save_path, use_update_proxy);
}

UpdateHandler::UpdateHandler(const ToolServices& services, std::string url, fs::path cover_folder,
                             const std::string& extract_file_name, std::optional<fs::path> delete_folder,
                             const std::string& digest)
    : download_url(std::move(url)),
      cover_folder_path(std::move(cover_folder)),
      delete_folder_path(std::move(delete_folder)),
      sha256(normalize_sha256(digest)),
      services_(services) {
    // Made absolute so that a relative program folder keeps its meaning if the working directory
    // changes later.
    exe_path = fs::absolute(services_.binary("7za"));
    temp_path = fs::absolute(services_.program_folder / "temp");
    // Only the last path component is used, which keeps both paths directly under temp/: "x/Tool"
    // gives temp/Tool.zip and temp/Tool.
    const std::string name = fs::path(extract_file_name).filename().string();
    download_file_path = temp_path / (name + ".zip");
    extract_folder_path = temp_path / name;
}

// A failed extraction returns false after removing the archive, so the loop fetches a new copy. A
// download that runs out of attempts throws and leaves before the installation folder is touched.
void UpdateHandler::run() {
    for (;;) {
        download_file();
        if (extract_file()) break;
    }
    cover_folder();
    clean_up();
}

// One attempt, including the digest check. Without a digest the file is accepted as downloaded; on
// a mismatch it is deleted and the exception counts as a failed attempt for download_file().
void UpdateHandler::download_once() {
    download_with_progress(services_, download_url, download_file_path, true);
    if (sha256.empty()) return;
    const std::string actual = file_sha256(download_file_path);
    if (actual == sha256) return;
    std::error_code ec;
    fs::remove(download_file_path, ec);
    throw std::runtime_error(build_checksum_mismatch_detail(sha256, actual));
}

// Tries up to MAX_ATTEMPTS times with a fixed pause in between, and rethrows the last error
// without a further wait.
void UpdateHandler::download_file() {
    Logger& log = services_.log();
    std::error_code ec;
    if (!download_file_path.parent_path().empty()) fs::create_directories(download_file_path.parent_path(), ec);
    // remove() also returns false when the file has already gone, so the error code is tested as
    // well and only a real failure is logged. Such a failure does not stop the download.
    if (fs::exists(download_file_path) && !fs::remove(download_file_path, ec) && ec)
        log.warning(trf("无法删除已有下载文件: {error}", fmt::arg("error", ec.message())));
    for (int attempt = 1;; ++attempt) {
        log.info(trf("开始下载: {address} (尝试 {attempt}/{max_attempts})",
                     fmt::arg("address", shown_url(download_url)), fmt::arg("attempt", attempt),
                     fmt::arg("max_attempts", MAX_ATTEMPTS)));
        try {
            download_once();
            log.info(trf("下载完成: {path}", fmt::arg("path", download_file_path.string())));
            return;
        } catch (const std::exception& e) {
            log.error(trf("下载失败 (第{attempt}次): {error} — 请检查网络连接是否正常", fmt::arg("attempt", attempt),
                          fmt::arg("error", e.what())));
            if (attempt >= MAX_ATTEMPTS) {
                log.error(tr("达到最大重试次数，放弃下载"));
                throw;
            }
        }
        log.info(trf("{delay_seconds}秒后重试...", fmt::arg("delay_seconds", static_cast<int>(RETRY_DELAY_SECONDS))));
        // Waits on the injected clock rather than the system's, so the delay follows whichever
        // clock the services provide.
        services_.clock->sleep(RETRY_DELAY_SECONDS);
        ec.clear();
        if (fs::exists(download_file_path) && !fs::remove(download_file_path, ec) && ec)
            log.warning(trf("删除临时下载文件失败: {error}", fmt::arg("error", ec.message())));
    }
}

// Reports failure through its result instead of throwing, which lets run() go back to the
// download.
bool UpdateHandler::extract_file() {
    Logger& log = services_.log();
    try {
        fs::create_directories(temp_path);
        // Without the 7za binary an empty value is passed, leaving extract() to work without that
        // program.
        const std::optional<fs::path> seven_zip =
            fs::exists(exe_path) ? std::optional<fs::path>(exe_path) : std::nullopt;
        extract(download_file_path, temp_path, seven_zip,
                [&log](const std::string&, const std::string& message) { log.debug(message); });
        // The tool's files are expected in one root folder named like the tool.
        if (!fs::is_directory(extract_folder_path))
            throw ExtractionError(
                trf("压缩包中没有文件夹 {name}", fmt::arg("name", extract_folder_path.filename().string())));
        log.info(trf("解压完成: {path}", fmt::arg("path", extract_folder_path.string())));
        return true;
    } catch (const std::exception& e) {
        log.error(trf("解压失败: {error}", fmt::arg("error", e.what())));
        services_.pause_and_retry();
        std::error_code ec;
        // The archive is dropped because it may itself be the cause; keeping it would offer
        // nothing new to the next round.
        fs::remove(download_file_path, ec);
        return false;
    }
}

// Repeats until the copy succeeds, with no attempt limit, pausing for the user each time. The
// extracted folder is only read here, so every round can start again from the full set of files.
void UpdateHandler::cover_folder() {
    Logger& log = services_.log();
    for (;;) {
        try {
            // Removed before the copy so that files absent from the new release do not linger.
            // Without a delete folder, the copy merges into the target: same-named files are
            // replaced and others stay.
            if (delete_folder_path && fs::exists(*delete_folder_path)) fs::remove_all(*delete_folder_path);
            fs::create_directories(cover_folder_path);
            fs::copy(extract_folder_path, cover_folder_path,
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
            log.info(trf("覆盖完成: {path}", fmt::arg("path", cover_folder_path.string())));
            return;
        } catch (const std::exception& e) {
            log.error(trf("覆盖失败: {error}", fmt::arg("error", e.what())));
            services_.pause_and_retry();
        }
    }
}

// Runs after the new files are in place, so a failure here is logged as a warning and does not
// make the update fail.
void UpdateHandler::clean_up() {
    Logger& log = services_.log();
    try {
        fs::remove(download_file_path);
        log.info(trf("清理完成: {path}", fmt::arg("path", download_file_path.string())));
        fs::remove_all(extract_folder_path);
        log.info(trf("清理完成: {path}", fmt::arg("path", extract_folder_path.string())));
    } catch (const std::exception& e) {
        log.warning(trf("清理失败: {error}", fmt::arg("error", e.what())));
    }
}

}  // namespace kv

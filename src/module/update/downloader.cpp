/*
 * Gets one update package onto disk, first through the HTTP client and, if that fails, through an
 * aria2 process when its binary exists. Both routes write to dest_path, so what the first leaves
 * behind is continued by the next attempt or by aria2, and both end in the same digest check and a
 * final size check. The HTTP callbacks keep their failures aside until the client returns, and the
 * type of a failure then decides between retry, fallback and giving up. A cancellation raised by
 * the caller's check passes through every stage unchanged. Another thread may break off the work
 * through two members guarded by a mutex: the active connection and a stop flag for the process.
 */
#include "module/update/downloader.h"
#include "platform/hex.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/update/update_request.h"
#include "module/update/version_check.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "utils/crypto_api.h"
#include "utils/http_client.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

// Counts attempts, not repeats: the first one is included, so at most four waits happen.
constexpr int MAX_RETRIES = 5;
// Seconds between attempts, spent in slices of DOWNLOAD_CANCEL_POLL_INTERVAL.
constexpr double RETRY_DELAY = 2.0;

std::string trim_value(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

std::string strip_quotes(std::string s) {
    s = trim_value(s);
    // The size test keeps a lone quote character from counting as its own closing partner. One
    // matching pair is removed, and blanks inside it stay.
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        s = s.substr(1, s.size() - 2);
    return s;
}

// Turns "a%20b" into "a b" and copies a malformed escape as it stands: "%zz" and a trailing "%4"
// come out unchanged. Both digits are tested before std::stoi, so it has no input to throw on.
std::string percent_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Cuts at either kind of slash, whatever the platform, so "x\a.zip" and "x/a.zip" both give
// "a.zip". A name ending in a slash gives an empty result.
std::string last_component(const std::string& s) {
    auto pos = s.find_last_of("/\\");
    return trim_value(pos == std::string::npos ? s : s.substr(pos + 1));
}

std::string host_of(const std::string& url) {
    auto start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    auto end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    // A closing bracket marks an IPv6 literal, whose own colons must not be taken for the port
    // separator. Such an authority stays whole, port included.
    if (auto colon = authority.rfind(':'); colon != std::string::npos && authority.find(']') == std::string::npos)
        authority = authority.substr(0, colon);
    for (auto& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return authority;
}

std::optional<std::uint64_t> total_from_content_range(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    auto slash = value->rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string tail = trim_value(value->substr(slash + 1));
    // The largest 19-digit number is still below 2^64, so std::stoull cannot overflow after this
    // test.
    if (tail.empty() || tail.size() > 19) return std::nullopt;
    for (unsigned char c : tail)
        if (!std::isdigit(c)) return std::nullopt;
    return std::stoull(tail);
}

std::string three_decimals(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", seconds);
    return buf;
}

bool is_header_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The value of the first `key` parameter of a header (the key case-insensitive, blanks around
// '=', the value up to the next ';'), as the search `key\s*=\s*([^;]+)` finds it, without a
// regular expression: libstdc++'s recurses once per character of the header.
std::optional<std::string> header_parameter(const std::string& header, std::string_view key) {
    for (std::size_t p = 0; p + key.size() <= header.size(); ++p) {
        // Only the header's characters are lowered, so key has to be passed in lower case.
        bool same = true;
        for (std::size_t k = 0; k < key.size() && same; ++k)
            same = std::tolower(static_cast<unsigned char>(header[p + k])) == key[k];
        if (!same) continue;
        std::size_t i = p + key.size();
        while (i < header.size() && is_header_blank(header[i])) ++i;
        // This also keeps the two file name forms apart: for the key "filename", the text
        // "filename*=" has a '*' here and is passed over.
        if (i >= header.size() || header[i] != '=') continue;
        const std::size_t after_equals = ++i;
        while (i < header.size() && is_header_blank(header[i])) ++i;
        std::size_t end = header.find(';', i);
        if (end == std::string::npos) end = header.size();
        // With nothing at all after '=', as in "filename=;", neither return applies and the search
        // goes on to a later occurrence.
        if (end > i) return header.substr(i, end - i);
        if (i > after_equals) return header.substr(i - 1, 1);  // blanks alone: the pattern takes the last
    }
    return std::nullopt;
}

// Whether a name ends in an extension of 1 to 9 letters or digits after at least one character.
bool has_short_extension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    // A dot in first place leaves no name before it, so ".zip" does not count, while "a.zip" does.
    if (dot == std::string::npos || dot == 0) return false;
    const std::size_t length = name.size() - dot - 1;
    if (length < 1 || length > 9) return false;
    for (std::size_t i = dot + 1; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

}  // namespace

ChecksumMismatchError::ChecksumMismatchError()
    : std::runtime_error(tr("下载文件校验失败，请重新下载或切换更新源后重试")) {}

HttpStatusError::HttpStatusError(long status, std::optional<std::string> content_range)
    : std::runtime_error("HTTP " + std::to_string(status)), status_(status), content_range_(std::move(content_range)) {}

Aria2ExitError::Aria2ExitError(int status)
    : std::runtime_error("aria2 exit status " + std::to_string(status)), status_(status) {}

// Picks the text the user sees. A digest mismatch keeps its own message, transport failures become
// general advice without their technical detail, and anything else shows its own text unless that
// is empty.
std::string build_download_error_message(const std::exception& error) {
    if (dynamic_cast<const ChecksumMismatchError*>(&error)) return error.what();
    if (dynamic_cast<const HttpError*>(&error) || dynamic_cast<const HttpStatusError*>(&error) ||
        dynamic_cast<const Aria2ExitError*>(&error))
        return tr("更新失败") + ": " + tr("请检查网络连接是否正常，或切换更新源后重试");
    std::string text = error.what();
    return text.empty() ? tr("更新失败") : text;
}

std::string build_checksum_mismatch_detail(const std::string& expected, const std::string& actual) {
    return tr("下载文件校验失败") + " (" + tr("期望 SHA-256") + ": " + expected + ", " + tr("实际 SHA-256") + ": " +
           actual + ")";
}

// The result is joined to a directory, so it must be a single component: "../../a.zip" becomes
// "a.zip", and names that are empty, "." or ".." give no value. Control characters are refused,
// while bytes from 0x80 up pass, which lets UTF-8 names through.
std::optional<std::string> plain_file_name(const std::string& name) {
    std::string base = last_component(name);
    if (base.empty() || base == "." || base == "..") return std::nullopt;
    for (unsigned char c : base)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    return base;
}

std::optional<std::string> resolve_filename_from_content_disposition(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    std::string name;
    // The extended form wins when both are present. From "UTF-8''a%20b.zip" the part up to the
    // second apostrophe is dropped and the rest decoded to "a b.zip"; the charset label itself is
    // not used, so the decoded bytes stay as sent.
    if (auto star = header_parameter(*header, "filename*")) {
        name = strip_quotes(*star);
        if (auto first = name.find('\''); first != std::string::npos) {
            if (auto second = name.find('\'', first + 1); second != std::string::npos) name = name.substr(second + 1);
        }
        // Decoding has to come before plain_file_name(), so that an escaped slash ("%2F") is
        // already a real one when the name is cut to its last component.
        name = percent_decode(name);
    } else if (auto plain = header_parameter(*header, "filename")) {
        name = strip_quotes(*plain);
    } else {
        return std::nullopt;
    }
    return plain_file_name(name);
}

std::optional<std::string> resolve_filename_from_response(const HttpResponse& response) {
    if (auto name = resolve_filename_from_content_disposition(response.header("Content-Disposition"))) return name;
    std::string path = response.effective_url.substr(0, response.effective_url.find_first_of("?#"));
    auto scheme = path.find("://");
    if (scheme != std::string::npos) {
        auto slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? std::string() : path.substr(slash);
    }
    auto slash = path.rfind('/');
    std::string name = trim_value(percent_decode(slash == std::string::npos ? path : path.substr(slash + 1)));
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    // A segment such as "download" or "latest" is more likely a route than a file, so a name from
    // the URL needs an extension. A name from the header does not.
    if (!has_short_extension(name)) return std::nullopt;
    return plain_file_name(name);
}

// Scales by 1024 with one decimal: 1536 gives "1.5 KB" and 1023 gives "1023 B". The scale stops at
// TB, so larger sizes show as a large TB figure, and an unknown size shows as "--".
std::string format_size(std::optional<std::uint64_t> size) {
    if (!size) return "--";
    static const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(*size);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    if (unit == 0) return std::to_string(*size) + " B";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f %s", value, units[unit]);
    return buf;
}

std::string file_sha256(const fs::path& path, const CancelCheck& cancel_check) {
    const CryptoApi& crypto = crypto_api();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Owned by a smart pointer because the cancel check in the loop may throw, and the context
    // must be freed then too.
    std::unique_ptr<EVP_MD_CTX, decltype(CryptoApi::EVP_MD_CTX_free)> ctx(crypto.EVP_MD_CTX_new(), crypto.EVP_MD_CTX_free);
    crypto.EVP_DigestInit_ex(ctx.get(), crypto.EVP_sha256(), nullptr);
    // The extra byte gives an empty file a buffer that is not empty, and lets a small file reach
    // its end in the first read. A 100-byte file gets 101 bytes; large files are held to 16 MiB
    // blocks.
    std::vector<char> buffer(std::min<std::uintmax_t>(SHA256_READ_CHUNK_SIZE, fs::file_size(path) + 1));
    for (;;) {
        if (cancel_check) cancel_check();
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        auto n = in.gcount();
        // The last read is normally short and sets the stream's end and fail flags while still
        // delivering bytes, so the digest is fed before the stream state is looked at.
        if (n > 0) crypto.EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
        if (!in) break;
    }
    // Reaching the end and a real read error both leave the loop; only the second sets bad(), and
    // a digest of half a file must not be returned.
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    crypto.EVP_DigestFinal_ex(ctx.get(), digest, &len);
    return to_hex(digest, len);
}

// Members are initialized in the order the class declares them. sha256 and aria2_path read the
// options parameter before it is moved into options_, and client_ and clock_ read options_ after
// that, so the declaration order must be kept. A client or clock passed by pointer is held by
// reference and must outlive this object.
Downloader::Downloader(std::string url_, fs::path dest_path_, std::string file_name_, DownloaderOptions options)
    : url(std::move(url_)),
      dest_path(std::move(dest_path_)),
      file_name(std::move(file_name_)),
      sha256(normalize_sha256(options.sha256)),
      checksum_in_subprocess(options.checksum_in_subprocess),
      aria2_path(options.aria2_path),
      options_(std::move(options)),
      client_(options_.client ? *options_.client : http_client()),
      clock_(options_.clock ? *options_.clock : platform::clock()) {}

Downloader::~Downloader() = default;

void Downloader::log(const std::string& level, const std::string& message) const {
    if (options_.log_fn) options_.log_fn(level, message);
}

// Notes that the exception came from the caller's check before passing it on. That exception can
// have any type, so cancel_raised_ is how the catch blocks further up tell a cancellation from a
// failed transfer. The flag has no lock and belongs to the downloading thread.
void Downloader::check_cancel() {
    if (!options_.cancel_check) return;
    try {
        options_.cancel_check();
    } catch (...) {
        cancel_raised_ = true;
        throw;
    }
}

// Reaches both routes: the interrupt breaks an HTTP transfer, the flag ends the aria2 loop. The
// caller's check must already fail, because a broken transfer otherwise looks like a network
// failure and is retried.
void Downloader::request_cancel() {
    std::shared_ptr<HttpInterrupt> connection;
    {
        std::lock_guard lock(mutex_);
        connection = active_connection_;
        stop_process_ = true;
    }
    // Called after the lock is released, so interrupt() does not run while mutex_ is held. The
    // copied shared_ptr keeps the object alive even if the attempt ends in the meantime.
    if (connection) connection->interrupt();
}

void Downloader::download() {
    // Read once per download, so the HTTP attempts and aria2 work from the same proxy settings.
    UpdateProxies proxies = options_.proxies ? *options_.proxies : current_update_proxies();
    auto request_description = get_update_requests_proxy_description(proxies);
    auto aria2_args = get_update_download_aria2_args(proxies);
    auto aria2_description = get_update_aria2_proxy_description(proxies);
    log("info", tr("开始下载更新包"));
    if (request_description) log("info", "更新下载使用代理: " + *request_description);

    std::exception_ptr failure;
    try {
        double start = clock_.monotonic();
        download_with_requests(proxies);
        verify_sha256();
        log("debug", "SHA-256 校验完成，耗时 " + three_decimals(clock_.monotonic() - start) + "s");
    } catch (const ChecksumMismatchError& e) {
        // No fallback after a mismatch. verify_sha256() has already tried to delete the file.
        throw DownloadError(e.what());
    } catch (const DownloadTooLargeError& e) {
        // Neither a retry nor aria2 would get a package of the announced size.
        discard_partial();
        log("error", e.what());
        throw DownloadError(e.what());
    } catch (...) {
        // A cancellation leaves with its original type; other failures are kept so that the
        // fallback can run outside this handler.
        if (cancel_raised_) throw;
        failure = std::current_exception();
    }
    if (failure) {
        // The last HTTP attempt rethrows without asking for cancellation, so an interrupt during
        // it arrives here as an ordinary failure. This check stops aria2 from being started after
        // the user has cancelled.
        check_cancel();
        std::string reason;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            reason = e.what();
            // Without an aria2 binary on disk, the HTTP failure is the final answer.
            if (!aria2_path || !fs::exists(*aria2_path)) throw DownloadError(build_download_error_message(e));
        }
        log("warning", tr("内置下载失败，尝试使用 aria2") + ": " + reason);
        if (aria2_description) log("info", "aria2 下载使用代理: " + *aria2_description);
        try {
            double start = clock_.monotonic();
            download_with_aria2(aria2_args);
            std::error_code size_ec;
            const auto got = fs::file_size(dest_path, size_ec);
            // The HTTP route stops at the bound while data arrives, but aria2 writes on its own,
            // so its result can only be measured afterwards. This is done before the digest, which
            // spares hashing a file that is refused anyway. The DownloadError thrown here is
            // logged and rethrown with the same text by the handler below.
            if (!size_ec && options_.expected_size && got > *options_.expected_size) {
                discard_partial();
                throw DownloadError(too_large().what());
            }
            verify_sha256();
            log("debug", "SHA-256 校验完成，耗时 " + three_decimals(clock_.monotonic() - start) + "s");
        } catch (const ChecksumMismatchError& e) {
            throw DownloadError(e.what());
        } catch (const std::exception& e) {
            if (cancel_raised_) throw;
            // A process stopped by request_cancel() surfaces as a plain DownloadError; this check
            // replaces it with the caller's cancellation.
            check_cancel();
            if (auto* exit = dynamic_cast<const Aria2ExitError*>(&e))
                log("error", "aria2 下载失败，退出码=" + std::to_string(exit->status()));
            else
                log("error", std::string("aria2 下载失败: ") + e.what());
            throw DownloadError(build_download_error_message(e));
        }
    }
    // Whatever path got here: complete is a file that exists with the announced size (its digest,
    // when one was given, was checked above).
    std::error_code ec;
    const bool exists = fs::is_regular_file(dest_path, ec);
    const auto size = exists ? fs::file_size(dest_path, ec) : 0;
    // Also catches a file that is too short, which the upper bound during the transfer cannot:
    // with 1000 bytes announced, 900 received and no digest given, the download fails here.
    if (!exists || ec || (options_.expected_size && size != *options_.expected_size)) {
        const std::string text = tr("下载的文件不存在或大小与发布公布的不符") + ": " + dest_path.string();
        log("error", text);
        throw DownloadError(text);
    }
    log("info", tr("下载完成") + ": " + dest_path.string());
}

// Needs options_.expected_size to be set, since it is dereferenced without a test.
DownloadTooLargeError Downloader::too_large() const {
    return DownloadTooLargeError(tr("下载的文件超过发布公布的大小，已停止并删除") + " (" +
                                 std::to_string(*options_.expected_size) + " B): " + dest_path.string());
}

// Uses the same type as an oversized download because the handling is the same: no further
// attempt, no aria2, and the partial file removed. An error of 0 means the stream failed without
// leaving an errno, hence the general text.
DownloadTooLargeError Downloader::write_failed(int error) const {
    const std::string reason = error == ENOSPC || error == EDQUOT ? tr("磁盘空间不足")
                               : error != 0                       ? std::string(std::strerror(error))
                                                                  : std::string("I/O error");
    return DownloadTooLargeError(tr("无法写入下载文件，已停止并删除") + " (" + reason + "): " + dest_path.string());
}

void Downloader::discard_partial() {
    std::error_code ec;
    // Removing a file that is not there sets no error, so this may be called before anything was
    // written.
    fs::remove(dest_path, ec);
    if (ec) log("warning", tr("清理分片失败") + ": " + ec.message());
}

void Downloader::download_with_requests(const UpdateProxies& proxies) {
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr error;
        try {
            if (attempt_transfer(attempt, proxies)) return;
        } catch (const DownloadTooLargeError&) {
            throw;  // another attempt would only fetch the same bytes again
        } catch (...) {
            if (cancel_raised_) throw;
            error = std::current_exception();
        }
        // attempt_transfer() either returns true or throws. A return of false would leave error
        // null here, and rethrowing a null pointer is undefined.
        if (attempt >= MAX_RETRIES) std::rethrow_exception(error);
        check_cancel();
        std::string reason;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            reason = e.what();
        }
        log("warning", tr("下载中断，准备重试") + " (" + std::to_string(attempt) + "/" + std::to_string(MAX_RETRIES) +
                           "): " + reason);
        // Twenty slices of 0.1 s make up the 2 s delay, so a cancellation is noticed within about
        // one slice. The small tolerance keeps floating-point rounding in the sum from adding
        // another slice.
        for (double waited = 0; waited < RETRY_DELAY - 1e-9; waited += DOWNLOAD_CANCEL_POLL_INTERVAL) {
            check_cancel();
            clock_.sleep(DOWNLOAD_CANCEL_POLL_INTERVAL);
        }
        check_cancel();
    }
}

// One HTTP attempt. True when the file is complete; throws on a failed attempt.
bool Downloader::attempt_transfer(int attempt, const UpdateProxies& proxies) {
    check_cancel();
    // An earlier attempt may have changed dest_path to the name the server gave, so the partial
    // file is looked for under the current name.
    std::uint64_t existing = fs::exists(dest_path) ? fs::file_size(dest_path) : 0;
    log("debug", "下载尝试 " + std::to_string(attempt) + "/" + std::to_string(MAX_RETRIES) +
                     "，已下载=" + std::to_string(existing));

    auto connection = std::make_shared<HttpInterrupt>();
    {
        // Published under the lock, as request_cancel() reads it from another thread.
        std::lock_guard lock(mutex_);
        active_connection_ = connection;
    }
    // Withdraws the connection on return and on throw alike, so a later request_cancel() does not
    // reach for an attempt that is over. The comparison keeps it from clearing a connection it did
    // not register.
    struct Unregister {
        Downloader* self;
        std::shared_ptr<HttpInterrupt> connection;
        ~Unregister() {
            std::lock_guard lock(self->mutex_);
            if (self->active_connection_ == connection) self->active_connection_.reset();
        }
    } unregister{this, connection};

    HttpRequest req;
    req.url = url;
    req.connect_timeout_s = 10;
    req.timeout_s = 0;  // a long download: only a stalled stream ends it
    req.stall_timeout_s = 30;
    req.proxy = proxy_setting_for(url, get_update_download_requests_proxies(proxies));
    req.interrupt = connection;
    // Remembered separately because on_head may set existing back to 0 while still needing to know
    // whether a range was requested. With 500 bytes on disk the header reads "bytes=500-".
    bool sent_range = existing > 0;
    if (sent_range) req.headers.emplace_back("Range", "bytes=" + std::to_string(existing) + "-");

    std::ofstream out;
    bool head_seen = false;
    bool error_status = false;
    std::uint64_t downloaded = 0, last_reported = 0;
    std::optional<std::uint64_t> total;
    double last_report_time = clock_.monotonic();
    // Holds a cancellation, size or write failure met inside the callbacks, which then return
    // false to stop the stream. After send() it is rethrown in place of the client's own error, so
    // the real cause decides what happens next.
    std::exception_ptr callback_error;
    std::uint64_t bound = options_.max_unannounced_bytes;
    std::string bound_text;  // empty: the release's size, with too_large()
    std::uint64_t error_page_bytes = 0;

    // Limits how often progress_fn is called. 300000 new bytes are reported once 0.1 s has passed
    // since the last report; 1000 new bytes wait for 0.5 s; with no new bytes nothing is due.
    auto report = [&](bool force) {
        if (!options_.progress_fn) return;
        double now = clock_.monotonic();
        bool grew = downloaded > last_reported;
        bool due = force || (grew && ((downloaded - last_reported >= REQUESTS_PROGRESS_REPORT_BYTES &&
                                       now - last_report_time >= REQUESTS_PROGRESS_REPORT_MIN_INTERVAL) ||
                                      now - last_report_time >= REQUESTS_PROGRESS_REPORT_MAX_INTERVAL));
        if (!due) return;
        options_.progress_fn(downloaded, total);
        last_reported = downloaded;
        last_report_time = now;
    };

    // Settles everything the body depends on before its first byte: append or restart, file name,
    // total, bound and the open file. Returning false refuses the transfer, with the reason in
    // callback_error.
    auto on_head = [&](const HttpResponse& head) -> bool {
        head_seen = true;
        if (head.status >= 400) {
            error_status = true;
            return true;  // the body is an error page: let it pass unwritten
        }
        bool append = false;
        // Only a 206 continues the partial file. A 200 means the server ignored the range and
        // sends the file from its first byte, so appending would corrupt it; existing drops to 0
        // and the file is truncated below.
        if (existing > 0 && head.status == 206) {
            append = true;
            log("debug", "服务器支持续传 (206)");
        } else if (existing > 0 && head.status == 200) {
            existing = 0;
            log("debug", "服务器不支持续传，从头下载");
        } else {
            existing = 0;
        }
        // The server's name is taken only when no range was sent. Renaming during a resume would
        // part the new data from the partial file it continues. Once changed, dest_path is what
        // later attempts, the digest check and aria2 use.
        if (!append && !sent_range) {
            if (auto name = resolve_filename_from_response(head)) {
                log("debug", "从响应头解析文件名: " + *name);
                file_name = *name;
                dest_path = dest_path.parent_path() / *name;
            }
        }
        total = total_from_content_range(head.header("Content-Range"));
        if (!total) {
            if (auto length = head.header("Content-Length")) {
                try {
                    std::uint64_t n = std::stoull(*length);
                    // Content-Length covers this response alone, so a resumed transfer adds what
                    // is on disk: 500 present and 300 to come make 800. A length of 0 leaves the
                    // total unknown.
                    if (n > 0) total = n + (append ? existing : 0);
                } catch (const std::exception&) {
                    log("debug", "无法解析 Content-Length: " + *length);
                }
            }
        }
        if (options_.expected_size && total && *total > *options_.expected_size) {
            callback_error = std::make_exception_ptr(too_large());
            return false;
        }
        // The stream stops at the release's size, else at the server's own, else at the cap.
        if (options_.expected_size) {
            bound = *options_.expected_size;
        } else if (total) {
            bound = *total;
            bound_text = tr("下载的数据超过服务器公布的大小，已停止并删除");
        } else {
            bound = options_.max_unannounced_bytes;
            bound_text = tr("下载的文件超过上限，已停止并删除");
        }
        // The stream reports only that it failed, and write_failed() takes the reason from errno;
        // a value left by an earlier call would name the wrong cause.
        errno = 0;
        out.open(dest_path, append ? std::ios::binary | std::ios::app : std::ios::binary | std::ios::trunc);
        if (!out) {
            callback_error = std::make_exception_ptr(write_failed(errno));
            return false;
        }
        // Counts the whole file, resumed bytes included, so it can be compared directly with bound
        // and total.
        downloaded = append ? existing : 0;
        last_reported = downloaded;
        if (options_.progress_fn) options_.progress_fn(downloaded, total);
        last_report_time = clock_.monotonic();
        return true;
    };
    req.on_response = on_head;
    req.on_data = [&](const char* data, std::size_t size) -> bool {
        if (error_status) {
            // An error page passes unwritten, but not without end.
            error_page_bytes += size;
            // The limit is 1 MiB. No callback_error is set when it is passed, so the attempt is
            // judged by what send() throws or returns.
            return error_page_bytes <= (1u << 20);
        }
        // The stream arrives in pieces of up to 8 KiB; the cancel check runs before each.
        for (std::size_t off = 0; off < size; off += 8192) {
            std::size_t n = std::min<std::size_t>(8192, size - off);
            try {
                check_cancel();
            } catch (...) {
                callback_error = std::current_exception();
                return false;
            }
            // Tested before writing, so no piece that crosses the bound reaches the disk. With a
            // bound of 1000 and 900 received, a piece of 100 still fits and one of 101 stops the
            // transfer.
            if (downloaded + n > bound) {
                callback_error = std::make_exception_ptr(
                    bound_text.empty() ? too_large()
                                       : DownloadTooLargeError(bound_text + " (" + std::to_string(bound) +
                                                               " B): " + dest_path.string()));
                return false;
            }
            errno = 0;
            out.write(data + off, static_cast<std::streamsize>(n));
            if (out) out.flush();  // a full disk shows here, not at a close nobody checks
            if (!out) {
                callback_error = std::make_exception_ptr(write_failed(errno));
                return false;
            }
            downloaded += n;
            try {
                report(false);
            } catch (...) {
                callback_error = std::current_exception();
                return false;
            }
        }
        return true;
    };

    HttpResponse response;
    try {
        response = client_.send(req);
    } catch (const HttpError&) {
        // Closed before any exception leaves, since the handlers further up may delete the file or
        // measure it for the next attempt.
        out.close();
        if (callback_error) std::rethrow_exception(callback_error);
        throw;
    }
    out.close();
    if (callback_error) std::rethrow_exception(callback_error);

    if (response.status >= 400) {
        if (response.status == 416) {
            auto whole = total_from_content_range(response.header("Content-Range"));
            // Complete only as a file that is there, with the size the server and the release
            // announce ("bytes */0" to a fresh download is no file at all).
            std::error_code have_ec;
            const bool have = existing > 0 && fs::is_regular_file(dest_path, have_ec) &&
                              (!options_.expected_size || *options_.expected_size == existing);
            // existing still holds the size the range was built from, because on_head leaves it
            // alone for error statuses. If the sizes disagree the partial file is removed, and the
            // next attempt then starts without a range.
            if (whole && *whole == existing && have) {
                log("info", tr("检测到本地文件已完整，无需继续下载"));
                return true;
            }
            std::error_code ec;
            if (fs::exists(dest_path)) fs::remove(dest_path, ec);
            if (ec)
                log("warning", tr("清理分片失败") + ": " + ec.message());
            else
                log("warning", tr("检测到无效续传区间(416)，已清理分片并从头重试"));
        }
        throw HttpStatusError(response.status, response.header("Content-Range"));
    }
    if (!head_seen) {
        // An empty body: the head callback never ran, so settle the file here.
        on_head(response);
        out.close();
        // on_head's return value is not needed above, because both of its refusals set
        // callback_error.
        if (callback_error) std::rethrow_exception(callback_error);
    }
    // Delivers the last bytes that the rate limit in report held back, so progress ends on the
    // true count.
    if (downloaded > last_reported && options_.progress_fn) options_.progress_fn(downloaded, total);
    return true;
}

// Only composes the command: the proxy configuration is returned as text and path, and the caller
// has to write the file before starting the process.
Aria2Command Downloader::build_aria2_command(const std::vector<std::string>& proxy_args) const {
    Aria2Command cmd;
    cmd.spec.program = aria2_path ? aria2_path->string() : std::string("aria2c");
    cmd.spec.args.push_back("--disable-ipv6=true");
    std::string download_host =
        options_.download_host ? *options_.download_host : cfg().get_string("update_github_download_host", "github.com");
    // A partial file is continued; without this aria2 would write a renamed second copy.
    if (fs::exists(dest_path)) cmd.spec.args.push_back("--continue=true");
    // Sixteen connections are used only when the host matches exactly; a subdomain does not count.
    // host_of() returns lower case without a port, so the setting has to be written that way to
    // match.
    if (!download_host.empty() && host_of(url) == download_host)
        cmd.spec.args.push_back("--max-connection-per-server=16");
    cmd.spec.args.push_back("--dir=" + dest_path.parent_path().string());
    cmd.spec.args.push_back("--out=" + dest_path.filename().string());
    if (!proxy_args.empty()) {
        // The process id keeps two running instances that share a directory from using the same
        // file.
        cmd.conf_path = dest_path.parent_path() / (".aria2-proxy-" + std::to_string(::getpid()) + ".conf");
        // A configuration file names its options without the leading dashes, so "--all-proxy=x" is
        // written as "all-proxy=x", one per line.
        for (const auto& arg : proxy_args) cmd.conf += (arg.rfind("--", 0) == 0 ? arg.substr(2) : arg) + "\n";
        cmd.spec.args.push_back("--conf-path=" + cmd.conf_path.string());
    }
    cmd.spec.args.push_back(url);
    return cmd;
}

void Downloader::download_with_aria2(const std::vector<std::string>& proxy_args) {
    check_cancel();
    log("info", tr("正在使用 aria2 下载更新包"));
    Aria2Command cmd = build_aria2_command(proxy_args);
    // Set up before the file is written, so the proxy settings are removed from disk however this
    // method ends, including a failed write or start.
    struct ConfGuard {
        fs::path path;
        ~ConfGuard() {
            std::error_code ec;
            if (!path.empty()) fs::remove(path, ec);
        }
    } conf_guard{cmd.conf_path};
    if (!cmd.conf_path.empty()) platform::atomic_write(cmd.conf_path, cmd.conf, 0600);
    check_cancel();
    {
        std::lock_guard lock(mutex_);
        // Clears a stop left over from the HTTP phase. A request arriving just before this is not
        // lost: the caller's check already fails by then, and the loop asks it on its first pass.
        stop_process_ = false;
    }
    auto process = platform::Process::start(cmd.spec, true);
    std::optional<int> status;
    try {
        for (;;) {
            check_cancel();
            {
                std::lock_guard lock(mutex_);
                if (stop_process_) throw DownloadError("aria2 stopped");
            }
            std::string chunk = process->read_some(0.1);
            // Waits briefly only when nothing was read, which keeps the loop from spinning if
            // reads return at once; while output is flowing it just polls. The output text itself
            // is dropped.
            status = process->wait(chunk.empty() ? 0.02 : 0.0);
            if (status) break;
        }
    } catch (...) {
        // Whatever ends the loop early, the child has to go too, or aria2 would keep writing to
        // dest_path after the download was reported as over.
        process->kill_tree(2.0);
        throw;
    }
    if (*status != 0) throw Aria2ExitError(*status);
}

// Does nothing when no digest was given. The comparison is exact, and file_sha256() returns
// lower-case hex, so a value assigned to the public sha256 member after construction has to be in
// that form as well.
void Downloader::verify_sha256() {
    if (sha256.empty()) return;
    std::string actual = file_sha256(dest_path, [this] { check_cancel(); });
    if (actual == sha256) return;
    log("warning", build_checksum_mismatch_detail(sha256, actual));
    std::error_code ec;
    // A file with the wrong digest must not stay, because a later download would take it for a
    // partial one and append to it.
    fs::remove(dest_path, ec);
    if (ec) log("warning", "校验失败后清理文件失败: " + ec.message());
    throw ChecksumMismatchError();
}

}  // namespace kv

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/update/download_proxy.h"
#include "platform/process.h"

namespace kv {

class HttpClient;
class HttpInterrupt;
struct HttpResponse;
namespace platform {
class Clock;
}

// (level, message); level is "debug", "info", "warning" or "error".
using UpdateLogFn = std::function<void(const std::string& level, const std::string& message)>;
// (bytes so far, total); either may be unknown.
using DownloadProgressFn = std::function<void(std::optional<std::uint64_t>, std::optional<std::uint64_t>)>;
// Raises the caller's cancellation error when the user has cancelled.
using CancelCheck = std::function<void()>;

inline constexpr std::uint64_t REQUESTS_PROGRESS_REPORT_BYTES = 262144;
inline constexpr double REQUESTS_PROGRESS_REPORT_MIN_INTERVAL = 0.1;
inline constexpr double REQUESTS_PROGRESS_REPORT_MAX_INTERVAL = 0.5;
inline constexpr std::size_t SHA256_READ_CHUNK_SIZE = 16777216;
inline constexpr double SHA256_SUBPROCESS_POLL_INTERVAL = 0.05;
inline constexpr double DOWNLOAD_CANCEL_POLL_INTERVAL = 0.1;

class ChecksumMismatchError : public std::runtime_error {
public:
    ChecksumMismatchError();
};

// The transfer went past the size the release announced, past the size the server announced,
// or, with neither, past MAX_UNANNOUNCED_DOWNLOAD_BYTES; or the file could not be written (a full
// disk): stopped, and the partial file deleted. The message says which.
class DownloadTooLargeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No package this program fetches comes near this; a download without an announced size stops here.
inline constexpr std::uint64_t MAX_UNANNOUNCED_DOWNLOAD_BYTES = 4ull * 1024 * 1024 * 1024;

class DownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ExtractionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An archive that cannot be read to its end: truncated or damaged. The message is the library's.
class DamagedArchiveError : public ExtractionError {
public:
    using ExtractionError::ExtractionError;
};

// An HTTP answer with an error status, as a failed transfer attempt.
class HttpStatusError : public std::runtime_error {
public:
    HttpStatusError(long status, std::optional<std::string> content_range);
    long status() const { return status_; }
    const std::optional<std::string>& content_range() const { return content_range_; }

private:
    long status_;
    std::optional<std::string> content_range_;
};

// aria2 ended with a non-zero status.
class Aria2ExitError : public std::runtime_error {
public:
    explicit Aria2ExitError(int status);
    int status() const { return status_; }

private:
    int status_;
};

std::string build_download_error_message(const std::exception& error);
std::string build_checksum_mismatch_detail(const std::string& expected, const std::string& actual);
std::optional<std::string> resolve_filename_from_content_disposition(const std::optional<std::string>& header);
std::optional<std::string> resolve_filename_from_response(const HttpResponse& response);
std::string format_size(std::optional<std::uint64_t> size);
// The last component of a name given by a server or a release, or no value for nothing usable.
std::optional<std::string> plain_file_name(const std::string& name);
// SHA-256 of a file as 64 lower-case hex digits, read in blocks with a cancel check before each.
std::string file_sha256(const std::filesystem::path& path, const CancelCheck& cancel_check = {});

struct DownloaderOptions {
    std::string sha256;                         // expected digest; empty: no check
    std::optional<std::uint64_t> expected_size;  // the size the release announced
    // The bound when neither the release nor the server announces a size.
    std::uint64_t max_unannounced_bytes = MAX_UNANNOUNCED_DOWNLOAD_BYTES;
    bool checksum_in_subprocess = false;        // a Windows facility; in-process here
    std::optional<std::filesystem::path> aria2_path;
    UpdateLogFn log_fn;
    DownloadProgressFn progress_fn;
    CancelCheck cancel_check;
    HttpClient* client = nullptr;               // default: the process-wide client
    platform::Clock* clock = nullptr;           // default: the process-wide clock
    std::optional<UpdateProxies> proxies;       // default: read when the download starts
    std::optional<std::string> download_host;   // the code host's download domain; default: setting
};

// aria2's start: proxy options go into a private configuration file, so credentials never show
// in the process list.
struct Aria2Command {
    platform::ProcessSpec spec;
    std::filesystem::path conf_path;            // empty when there are no proxy options
    std::string conf;
};

// Fetches one package with resume, retries, a digest check and aria2 as fallback.
class Downloader {
public:
    Downloader(std::string url, std::filesystem::path dest_path, std::string file_name,
               DownloaderOptions options = {});
    ~Downloader();

    void download();
    // Any thread: breaks off the running transfer; the caller's cancel check must already fail.
    void request_cancel();

    Aria2Command build_aria2_command(const std::vector<std::string>& proxy_args) const;

    std::string url;
    std::filesystem::path dest_path;
    std::string file_name;
    std::string sha256;
    bool checksum_in_subprocess;
    std::optional<std::filesystem::path> aria2_path;

private:
    void log(const std::string& level, const std::string& message) const;
    void check_cancel();
    void download_with_requests(const UpdateProxies& proxies);
    bool attempt_transfer(int attempt, const UpdateProxies& proxies);
    void download_with_aria2(const std::vector<std::string>& proxy_args);
    void verify_sha256();
    DownloadTooLargeError too_large() const;
    DownloadTooLargeError write_failed(int error) const;
    void discard_partial();

    DownloaderOptions options_;
    HttpClient& client_;
    platform::Clock& clock_;
    bool cancel_raised_ = false;
    std::mutex mutex_;
    std::shared_ptr<HttpInterrupt> active_connection_;
    bool stop_process_ = false;
};

}  // namespace kv

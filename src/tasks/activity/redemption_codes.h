#pragma once

// The published list of redemption codes: a JSON array of {code, server, expires_at}, fetched
// from several addresses at once (the first good answer wins) or read from the local copy.
// Qt-free: the launcher's code card runs the same functions in its own process.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kv {

class HttpClient;
class Logger;

// Where the list comes from and how it is asked for.
struct CodeListSources {
    std::vector<std::string> urls;                                  // asked at once
    std::filesystem::path local_copy = "assets/config/redemption_codes.json";
    std::vector<std::pair<std::string, std::string>> headers;       // request headers
    double timeout_s = 10;
    HttpClient* client = nullptr;                                   // null: the process-wide client
    Logger* logger = nullptr;                                       // null: the process-wide logger
};

// The sources of the process: the addresses of `redemption_code_urls`, the configured headers
// and the local copy below the working folder.
CodeListSources default_code_sources();

// The parsed JSON document of a local file; errors propagate.
nlohmann::json load_codes(const std::filesystem::path& path);

// The first JSON array that any address answers with (HTTP success, media type
// application/json or text/plain, a JSON array). Every address is asked at once on its own
// thread; the first list wins and breaks the others off, which are joined before returning.
// Throws std::runtime_error when no address gives a list.
nlohmann::json load_codes_from_url(const CodeListSources& sources);

// An ISO 8601 date and time as seconds since the epoch: "Z" and no zone are UTC, an offset
// such as "+08:00" is honoured; a date alone is its midnight. No value when it does not parse.
std::optional<double> parse_expiry(const std::string& text);

// The codes of `server` ("cn" or "global") that have not expired at `now` (null never
// expires; an expiry equal to `now` has), in list order. The list is fetched from the sources,
// falling back to the local copy after a warning; a local copy that cannot be read raises.
std::vector<std::string> valid_codes_for_server(const std::string& server,
                                                std::optional<std::chrono::system_clock::time_point> now,
                                                const CodeListSources& sources);
std::vector<std::string> valid_codes_for_server(
    const std::string& server, std::optional<std::chrono::system_clock::time_point> now = std::nullopt);

}  // namespace kv

/*
 * Forms release-query addresses from settings and picks the quickest of several addresses by
 * probing them in parallel. Each probe thread writes to its own slot of a vector, and the choice
 * is made once the threads have joined. No result is kept between calls, so every pick measures
 * anew.
 */
#include "module/update/fastest_mirror.h"

#include <chrono>
#include <optional>
#include <thread>

#include "module/config/config.h"
#include "module/update/tool_services.h"
#include "utils/http_client.h"

namespace kv {

std::string FastestMirror::get_github_mirror(const std::string& download_url) {
    return download_url;
}

std::string FastestMirror::get_github_api_mirror(const Config& config, const std::string& user, const std::string& repo,
                                                 bool latest) {
    // Slashes at the end of the base are stripped because the path brings its own. The relay is
    // joined without a separator, so its setting must end in one.
    std::string api = config.get_string("update_github_api_base", "https://api.github.com");
    while (!api.empty() && api.back() == '/') api.pop_back();
    const std::string relay = config.get_string("update_github_relay_base", "https://gh-proxy.com/");
    return relay + api + "/repos/" + user + "/" + repo + (latest ? "/releases/latest" : "/releases");
}

std::string FastestMirror::get_pypi_mirror(const ToolServices& services, double timeout) {
    return find_fastest_mirror(*services.client, services.cfg().get_string_list("pypi_mirror_urls"), timeout);
}

std::string FastestMirror::find_fastest_mirror(HttpClient& client, const std::vector<std::string>& mirror_urls,
                                               double timeout) {
    if (mirror_urls.empty()) return {};
    // Sized before the first thread starts and not resized later, so the probes need no lock.
    std::vector<std::optional<double>> elapsed(mirror_urls.size());
    std::vector<std::thread> probes;
    probes.reserve(mirror_urls.size());
    for (std::size_t i = 0; i < mirror_urls.size(); ++i) {
        // The index is copied because the loop moves on while the thread runs.
        probes.emplace_back([&, i] {
            HttpRequest req;
            req.method = "HEAD";
            req.url = mirror_urls[i];
            req.connect_timeout_s = timeout;
            req.timeout_s = timeout;
            req.follow_redirects = true;
            const auto start = std::chrono::steady_clock::now();
            try {
                if (client.send(req).status == 200)
                    elapsed[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            } catch (const std::exception&) {
                // A failed probe has no time.
            }
        });
    }
    for (auto& t : probes) t.join();
    std::optional<std::size_t> best;
    // The strict comparison keeps the earlier address on a tie: 0.30, none, 0.12, 0.12 picks index
    // 2.
    for (std::size_t i = 0; i < elapsed.size(); ++i)
        if (elapsed[i] && (!best || *elapsed[i] < *elapsed[*best])) best = i;
    return mirror_urls[best.value_or(0)];
}

}  // namespace kv

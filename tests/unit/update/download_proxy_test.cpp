#include "module/update/download_proxy.h"

#include <gtest/gtest.h>

#include "support/env_guard.h"

namespace kv {
namespace {

TEST(DownloadProxy, NormalizeAddsHttpOnlyWhereNoSchemeIsGiven) {
    struct Case {
        std::optional<std::string> in;
        std::optional<std::string> out;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"   ", std::nullopt},
        {" 127.0.0.1:7890 ", "http://127.0.0.1:7890"},
        {"socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080"},
        {"socks5h+x.y-z://h:1", "socks5h+x.y-z://h:1"},
        {"user:pw@proxy:8080", "http://user:pw@proxy:8080"},
        {"1http://x", "http://1http://x"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_proxy_url(c.in), c.out) << c.in.value_or("<none>");
}

TEST(DownloadProxy, RedactMasksUserInformationAndKeepsTheRest) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"http://127.0.0.1:7890", "http://127.0.0.1:7890"},
        {"http://alice:s3cret@proxy.lan:8080/p?q=1#f", "http://***:***@proxy.lan:8080/p?q=1#f"},
        {"socks5://alice@proxy.lan", "socks5://***@proxy.lan"},
        {"http://alice:pw@[::1]:3128", "http://***:***@[::1]:3128"},
        {"http://alice:pw@", "http://***:***"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_proxy_url(c.in).value_or("<none>"), c.out) << c.in;
    EXPECT_EQ(redact_proxy_url(std::string()), std::nullopt);
    EXPECT_EQ(format_proxy_mapping({}), std::nullopt);
    EXPECT_EQ(format_proxy_mapping({{"https", "http://u:p@h:1"}, {"ftp", "http://h:2"}}),
              "ftp=http://h:2, https=http://***:***@h:1");
}

TEST(DownloadProxy, RequestMappingArgumentsAndDescriptions) {
    const std::string a = "http://127.0.0.1:7890", b = "http://u:pw@10.0.0.2:3128", c = "socks5://10.0.0.3:1080";
    struct Case {
        const char* name;
        UpdateProxies proxies;
        std::optional<ProxyMapping> requests;
        std::vector<std::string> aria2;
        std::optional<std::string> request_text;
        std::optional<std::string> aria2_text;
    } cases[] = {
        {"manual", {a, {{"http", c}}}, ProxyMapping{{"http", a}, {"https", a}}, {"--all-proxy=" + a},
         "手动代理: http=" + a + ", https=" + a, "手动代理: all=" + a},
        {"none", {std::nullopt, {}}, std::nullopt, {}, std::nullopt, std::nullopt},
        {"https only", {std::nullopt, {{"https", b}}}, ProxyMapping{{"http", b}, {"https", b}}, {"--all-proxy=" + b},
         "系统代理: http=http://***:***@10.0.0.2:3128, https=http://***:***@10.0.0.2:3128",
         "系统代理: all=http://***:***@10.0.0.2:3128"},
        {"distinct", {std::nullopt, {{"ftp", c}, {"https", b}, {"http", a}}}, ProxyMapping{{"http", a}, {"https", b}},
         {"--http-proxy=" + a, "--https-proxy=" + b, "--ftp-proxy=" + c},
         "系统代理: http=" + a + ", https=http://***:***@10.0.0.2:3128",
         "系统代理: ftp=" + c + ", http=" + a + ", https=http://***:***@10.0.0.2:3128"},
        {"identical", {std::nullopt, {{"ftp", a}, {"https", a}, {"http", a}}}, ProxyMapping{{"http", a}, {"https", a}},
         {"--all-proxy=" + a}, "系统代理: http=" + a + ", https=" + a, "系统代理: all=" + a},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(get_update_download_requests_proxies(t.proxies), t.requests);
        EXPECT_EQ(get_update_download_aria2_args(t.proxies), t.aria2);
        EXPECT_EQ(get_update_requests_proxy_description(t.proxies), t.request_text);
        EXPECT_EQ(get_update_aria2_proxy_description(t.proxies), t.aria2_text);
    }
}

TEST(DownloadProxy, SystemProxiesComeFromTheEnvironmentWithAllServingEveryScheme) {
    test::EnvGuard env;
    for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY",
                          "all_proxy", "ALL_PROXY"})
        env.unset(n);
    EXPECT_TRUE(get_system_download_proxies().empty());
    env.set("HTTPS_PROXY", "10.0.0.2:3128").set("ftp_proxy", " ");
    EXPECT_EQ(get_system_download_proxies(), (ProxyMapping{{"https", "http://10.0.0.2:3128"}}));
    env.set("all_proxy", "socks5://10.0.0.9:1080");
    EXPECT_EQ(get_system_download_proxies(), (ProxyMapping{{"ftp", "socks5://10.0.0.9:1080"},
                                                           {"http", "socks5://10.0.0.9:1080"},
                                                           {"https", "socks5://10.0.0.9:1080"}}));
}

}  // namespace
}  // namespace kv

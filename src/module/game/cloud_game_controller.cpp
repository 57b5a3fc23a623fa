#include "module/game/cloud_game_controller.h"
#include "platform/outside_file.h"

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "module/automation/cdp_input.h"
#include "module/config/config.h"
#include "module/game/cloud_page_storage.h"
#include "module/game/game_controller.h"
#include "module/game/game_desktop.h"
#include "module/game/game_gone.h"
#include "module/logger/logger.h"
#include "module/notification/notification.h"
#include "module/notification/notify_text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/wait_ledger.h"
#include "utils/console.h"
#include "utils/http_client.h"
#include "utils/webdriver.h"

namespace kv {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string lower_cloud_text(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string env_value(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string platform_dir() {
    utsname u{};
    std::string machine = ::uname(&u) == 0 ? u.machine : "";
    return machine == "ARM64" || machine == "aarch64" ? "linux-arm64" : "linux64";
}

bool has_arg(const std::vector<std::string>& args, const std::string& arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
}

// Scheme, host and port of the page's address, for the content-setting pattern.
std::string origin_pattern(const std::string& url) {
    auto scheme_end = url.find("://");
    std::string scheme = scheme_end == std::string::npos ? "https" : url.substr(0, scheme_end);
    std::string rest = scheme_end == std::string::npos ? url : url.substr(scheme_end + 3);
    std::string hostport = rest.substr(0, rest.find_first_of("/?#"));
    if (hostport.find(':') == std::string::npos) hostport += scheme == "http" ? ":80" : ":443";
    return scheme + "://" + hostport + ",*";
}

const std::set<std::string> kDriverNames = {"chromedriver.exe", "chromedriver", "msedgedriver", "msedgedriver.exe"};

// The value of an argument "<prefix>=<value>" in a command line, empty when absent.
std::string cloud_arg_value(const std::vector<std::string>& args, const std::string& prefix) {
    for (const auto& a : args)
        if (a.size() > prefix.size() && a.compare(0, prefix.size(), prefix) == 0 && a[prefix.size()] == '=')
            return a.substr(prefix.size() + 1);
    return {};
}

// The marker value of a run: "<pid>.<start ticks>" of its process.
std::string cloud_run_value(pid_t pid) {
    return fmt::format("{}.{}", pid, platform::process_start_ticks(pid).value_or(0));
}

// Whether the run that a marker value names still runs (the same process, not a reused pid).
bool cloud_run_alive(const std::string& value) {
    const auto dot = value.find('.');
    if (value.empty() || dot == std::string::npos) return false;
    try {
        const pid_t pid = static_cast<pid_t>(std::stol(value.substr(0, dot)));
        return pid > 0 && cloud_run_value(pid) == value;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

CloudGameController::CloudGameController(Config& config, Logger& logger, Notification& notifier, HttpClient& http,
                                         platform::Clock& clock, CloudGameOptions options)
    : GameControllerBase(
          [&clock] {
              GameDesktop d = GameDesktop::system();
              d.clock = [&clock]() -> platform::Clock& { return clock; };
              return d;
          }(),
          config.get_string("script_path", ""), &logger),
      config_(config),
      logger_(logger),
      notifier_(notifier),
      http_(http),
      clock_(clock),
      options_(std::move(options)),
      install_tag_(options_.browser_tag.empty() ? installation_tag(options_.program_dir) : options_.browser_tag),
      run_value_(cloud_run_value(::getpid())) {}

CloudGameController::~CloudGameController() {
    // Only the connection ends here: a windowed browser stays open for the user, and headless
    // ones are closed by stop_game or the exit clean-up.
    driver_.reset();
    if (service_) service_->stop();
}

// ---- settings and paths ----

bool CloudGameController::headless_setting() const {
    return config_.get_bool("browser_headless_enable", false);
}

bool CloudGameController::container_mode() const {
    return options_.container.value_or(is_docker_started());
}

bool CloudGameController::unattended() const {
    return headless_setting() || container_mode();
}

std::string CloudGameController::game_url() const {
    return config_.get_string("cloud_game_url", DEFAULT_GAME_URL);
}

fs::path CloudGameController::browser_install_path() const {
    return options_.program_dir / "3rdparty" / "WebBrowser";
}

fs::path CloudGameController::user_profile_path() const {
    std::string type = lower_cloud_text(config_.get_string("browser_type", "integrated"));
    if (!type.empty()) type[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
    return browser_install_path() / "UserProfile" / type;
}

std::string CloudGameController::browser_type() const {
    const std::string t = config_.get_string("browser_type", "integrated");
    if (t == "integrated" && integrated_uses_installed_) return "chromium";
    if (t == "integrated" || t == "chrome") return "chrome";
    if (t == "edge") return "edge";
    return "chromium";
}

fs::path CloudGameController::qr_code_path() const {
    return fs::absolute(options_.program_dir / "logs" / "qrcode_login.png");
}

bool CloudGameController::is_integrated_browser_downloaded() const {
    const auto base = browser_install_path();
    const auto dir = platform_dir();
    return fs::exists(base / "chrome" / dir / INTEGRATED_BROWSER_VERSION / "chrome") &&
           fs::exists(base / "chromedriver" / dir / INTEGRATED_BROWSER_VERSION / "chromedriver");
}

json CloudGameController::preferences() const {
    const std::string pattern = origin_pattern(game_url());
    json allowed = {{pattern, {{"setting", 1}}}};
    return {
        {"profile", {{"content_settings", {{"exceptions", {{"keyboard_lock", allowed}, {"clipboard", allowed}}}}}}}};
}

std::vector<std::string> CloudGameController::browser_arguments(bool headless) const {
    const double scale = config_.get_double("browser_scale_factor", 1.0);
    const std::string scale_text = scale == std::floor(scale) ? fmt::format("{:.1f}", scale) : fmt::format("{}", scale);
    std::vector<std::string> args = {
        install_tag_,
        std::string(RUN_TAG) + "=" + run_value_,
        "--disable-infobars",
        "--lang=zh-CN",
        "--log-level=3",
        "--force-device-scale-factor=" + scale_text,
        "--app=" + game_url(),
        "--disable-blink-features=AutomationControlled",
        "--remote-debugging-port=" + std::to_string(config_.get_int("browser_debug_port", 9222))};
    if (config_.get_bool("browser_persistent_enable", false)) {
        args.push_back("--user-data-dir=" + user_profile_path().string());
        args.push_back("--profile-directory=Default");
    }
    if (headless) {
        args.push_back("--headless=new");
        args.push_back("--mute-audio");
        if (container_mode()) args.push_back("--no-sandbox");
    }
    if (config_.get_bool("cloud_game_fullscreen_enable", false) && !headless) args.push_back("--start-fullscreen");
    for (const auto& a : config_.get_string_list("browser_launch_argument")) args.push_back(a);
    // Chromium refuses to start as root with its sandbox on.
    if (options_.as_root.value_or(::geteuid() == 0) &&
        std::find(args.begin(), args.end(), "--no-sandbox") == args.end())
        args.push_back("--no-sandbox");
    return args;
}

// ---- browser and driver ----

void CloudGameController::prepare_browser_and_driver() {
    const std::string env_browser = env_value("KORVELL_BROWSER_PATH");
    const std::string env_driver = env_value("KORVELL_DRIVER_PATH");
    if (!env_browser.empty() && !env_driver.empty()) {
        logger_.debug("检测到环境变量 KORVELL_BROWSER_PATH 和 KORVELL_DRIVER_PATH，优先使用指定路径");
        browser_path_ = env_browser;
        driver_path_ = env_driver;
        logger_.debug("browser_path = " + browser_path_.string());
        logger_.debug("driver_path = " + driver_path_.string());
        return;
    }
    utsname u{};
    const std::string machine = ::uname(&u) == 0 ? u.machine : "";
    logger_.debug(fmt::format("检测到系统平台: Linux {}, 使用目录: {}", machine, platform_dir()));

    integrated_uses_installed_ = false;
    if (config_.get_string("browser_type", "integrated") == "integrated") {
        const auto base = browser_install_path();
        browser_path_ = base / "chrome" / platform_dir() / INTEGRATED_BROWSER_VERSION / "chrome";
        driver_path_ = base / "chromedriver" / platform_dir() / INTEGRATED_BROWSER_VERSION / "chromedriver";
        if (!fs::exists(browser_path_) || !fs::exists(driver_path_)) {
            // Off Windows no download of the integrated build can be checked against pinned
            // SHA-256 digests, so none is fetched: the installed Chromium and its driver stand in.
            logger_.info("此平台没有可校验的内置浏览器下载，使用系统安装的 Chromium");
            integrated_uses_installed_ = true;
        }
    }
    const std::string type = browser_type();
    if (config_.get_string("browser_type", "integrated") != "integrated" || integrated_uses_installed_) {
        std::vector<std::string> browsers;
        std::string driver_name = "chromedriver";
        if (type == "chrome")
            browsers = {"google-chrome", "google-chrome-stable", "chrome"};
        else if (type == "edge")
            browsers = {"microsoft-edge", "microsoft-edge-stable", "msedge"}, driver_name = "msedgedriver";
        else
            browsers = {"chromium", "chromium-browser"};
        fs::path found;
        for (const auto& name : browsers)
            if (found = platform::which(name); !found.empty()) break;
        if (found.empty())
            throw std::runtime_error(fmt::format("查找 {} 浏览器出错：no {} on PATH", type, browsers.front()));
        fs::path driver = platform::which(driver_name);
        if (driver.empty())
            throw std::runtime_error(fmt::format("查找 {} 浏览器出错：no {} on PATH", type, driver_name));
        browser_path_ = found;
        driver_path_ = driver;
    }
    logger_.debug("browser_path = " + browser_path_.string());
    logger_.debug("driver_path = " + driver_path_.string());
}

std::string CloudGameController::installation_tag(const fs::path& program_dir) {
    std::error_code ec;
    const fs::path dir = fs::weakly_canonical(fs::absolute(program_dir, ec), ec);
    // One marker per folder and user: two installations, or two users of one, never share it.
    const std::string key = (ec ? program_dir : dir).string() + "\n" + std::to_string(::geteuid());
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    return fmt::format("{}={:016x}", BROWSER_TAG, h);
}

std::vector<CloudGameController::TaggedProcess> CloudGameController::tagged_processes() const {
    std::set<std::string> browser_names = {
        "chrome", "msedge", "chrome.exe", "msedge.exe", "google-chrome", "google-chrome-stable", "chromium"};
    if (!browser_path_.empty()) browser_names.insert(lower_cloud_text(browser_path_.filename().string()));
    if (auto env = env_value("KORVELL_BROWSER_PATH"); !env.empty())
        browser_names.insert(lower_cloud_text(fs::path(env).filename().string()));
    std::vector<TaggedProcess> out;
    for (const auto& p : platform::process_table()) {
        if (p.cmdline.empty() || !has_arg(p.cmdline, install_tag_)) continue;
        const std::string name = lower_cloud_text(p.name);
        const bool driver = kDriverNames.count(name) > 0;
        if (!driver && !browser_names.count(name)) continue;
        const std::string run = cloud_arg_value(p.cmdline, RUN_TAG);
        const bool own = run == run_value_ || (driver && service_ && p.pid == service_->pid());
        out.push_back(
            {p.pid, p.name, driver, has_arg(p.cmdline, "--headless=new"), own, !own && !cloud_run_alive(run)});
    }
    return out;
}

std::vector<KvlBrowser> CloudGameController::get_kvl_browsers(std::optional<bool> headless) {
    std::vector<KvlBrowser> out;
    for (const auto& p : tagged_processes()) {
        if (p.driver || (headless && *headless != p.headless)) continue;
        out.push_back({p.pid, p.name, p.headless});
    }
    return out;
}

bool CloudGameController::is_game_browser_running() {
    return !get_kvl_browsers(headless_setting()).empty();
}

std::vector<pid_t> CloudGameController::end_processes(const std::vector<pid_t>& pids) {
    std::vector<pid_t> ended;
    for (pid_t pid : pids)
        if (platform::terminate_process(pid)) ended.push_back(pid);
    // Callers go on to launch or to check what is left: wait for them to be gone.
    for (pid_t pid : ended)
        if (!platform::wait_pid_exit(pid, 5)) ::kill(pid, SIGKILL);
    if (service_ && !service_->running()) service_.reset();
    return ended;
}

std::vector<pid_t> CloudGameController::end_driver_processes() {
    // The drivers of this run and those left by an ended run of this installation: another live
    // program of the installation (the launcher) may hold a driver for its own browser.
    std::vector<pid_t> drivers;
    try {
        for (const auto& p : tagged_processes())
            if (p.driver && (p.own || p.orphan)) drivers.push_back(p.pid);
    } catch (const std::exception& e) {
        logger_.error(fmt::format("结束驱动进程失败: {}", e.what()));
    }
    return end_processes(drivers);
}

std::vector<pid_t> CloudGameController::close_all_kvl_browser(std::optional<bool> headless) {
    std::vector<pid_t> browsers;
    for (const auto& b : get_kvl_browsers(headless)) browsers.push_back(b.pid);
    std::vector<pid_t> ended = end_processes(browsers);
    // Drivers go with their browsers. Closing the other mode's browsers when there are none
    // must not end the driver that this run still uses for a browser of this mode.
    if (!ended.empty() || !headless)
        for (pid_t pid : end_driver_processes()) ended.push_back(pid);
    return ended;
}

std::vector<pid_t> CloudGameController::end_leftovers() {
    std::vector<pid_t> pids;
    // Windowed browsers stay for the player and may be attached to; headless ones and drivers of
    // an ended run have nobody left to use them.
    for (const auto& p : tagged_processes())
        if (p.orphan && (p.driver || p.headless)) pids.push_back(p.pid);
    return end_processes(pids);
}

void CloudGameController::end_run_processes_now() const {
    std::vector<pid_t> pids;
    try {
        for (const auto& p : tagged_processes())
            if (p.own && (p.driver || p.headless)) pids.push_back(p.pid);
    } catch (const std::exception&) {
    }
    for (pid_t pid : pids) platform::terminate_process(pid);
    for (pid_t pid : pids)
        if (!platform::wait_pid_exit(pid, 1)) ::kill(pid, SIGKILL);
}

void CloudGameController::check_browser_alive() {
    if (!driver_) return;
    std::string what;
    if (service_ && !service_->running())
        what = "云游戏浏览器驱动已退出（chromedriver 进程已结束）";
    else if (get_kvl_browsers(connected_headless_).empty())
        what = "云游戏浏览器已退出（浏览器进程已结束）";
    if (what.empty()) return;
    logger_.error(what);
    // Nothing is left to talk to: the connection and the driver end here, not at the exit.
    driver_.reset();
    if (service_) service_->stop();
    service_.reset();
    throw GameGone{what + "，无法继续"};
}

void CloudGameController::clean_profile_links(bool remove_all) {
    for (const char* name : {"SingletonCookie", "SingletonLock", "SingletonSocket"}) {
        const fs::path p = user_profile_path() / name;
        std::error_code ec;
        const bool is_link = fs::is_symlink(p, ec);
        if (remove_all) {
            if (!is_link && !fs::exists(p, ec)) continue;
            if (fs::remove(p, ec) && !ec)
                logger_.debug("已删除残留文件: " + p.string());
            else if (ec)
                logger_.warning(fmt::format("删除残留文件失败: {}, 错误: {}", p.string(), ec.message()));
        } else if (is_link && !fs::exists(fs::read_symlink(p, ec), ec)) {
            if (fs::remove(p, ec) && !ec)
                logger_.debug("已清理断开的软链接: " + p.string());
            else
                logger_.warning(fmt::format("处理残留链接失败: {}, 错误: {}", p.string(), ec.message()));
        }
    }
}

void CloudGameController::open_connection(const ChromeOptions& options) {
    auto service = std::make_unique<ChromeDriverService>(
        driver_path_, http_, clock_, std::vector<std::string>{install_tag_, std::string(RUN_TAG) + "=" + run_value_});
    service->start();
    try {
        driver_ = WebDriver::create(service->url(), options, http_);
    } catch (...) {
        service->stop();
        throw;
    }
    service_ = std::move(service);
}

void CloudGameController::use_driver(std::unique_ptr<WebDriver> driver) {
    driver_ = std::move(driver);
}

void CloudGameController::disconnect() {
    driver_.reset();
    if (service_) service_->stop();
    service_.reset();
}

void CloudGameController::connect_or_launch(bool headless) {
    prepare_browser_and_driver();
    const std::string type = browser_type();
    const bool first_use = !fs::exists(user_profile_path());

    ChromeOptions options;
    driver_pid_ = driver_ && service_ ? std::optional<pid_t>(service_->pid()) : std::nullopt;
    if (driver_) disconnect();

    if (!end_leftovers().empty()) logger_.info("已关闭上次运行残留的浏览器和驱动");

    if (!close_all_kvl_browser(!headless).empty())
        logger_.info(fmt::format("已关闭正在运行的{}浏览器", headless ? "前台" : "后台"));

    if (!get_kvl_browsers(headless).empty()) {
        options.debugger_address = "127.0.0.1:" + std::to_string(config_.get_int("browser_debug_port", 9222));
        try {
            open_connection(options);
            connected_headless_ = headless;
            logger_.info("已连接到现有浏览器");
            return;
        } catch (const std::exception& e) {
            logger_.info("连接现有浏览器失败");
            logger_.debug(e.what());
            close_all_kvl_browser(std::nullopt);
            options = ChromeOptions{};
        }
    }

    check_page_answers();
    // The driver takes whatever browser answers at the debugging port as the one it launched: a
    // port another program holds would hand this run that program's browser.
    const int debug_port = config_.get_int("browser_debug_port", 9222);
    if (loopback_port_in_use(debug_port))  // the start's catch logs the reason
        throw std::runtime_error(
            trf("浏览器调试端口 {port} 已被其他程序占用，请关闭该程序或在 config.yaml 中更换 browser_debug_port", fmt::arg("port", debug_port)));
    logger_.info(fmt::format("正在启动 {} 浏览器", type));
    options.binary = browser_path_.string();
    options.prefs = preferences();
    options.args = browser_arguments(headless);
    if (options_.as_root.value_or(::geteuid() == 0))
        logger_.warning("以 root 身份运行，浏览器已加上 --no-sandbox（关闭沙盒）；建议以普通用户运行");
    std::string joined;
    for (const auto& a : options.args) joined += (joined.empty() ? "" : " ") + a;
    logger_.debug("启动参数: " + joined);
    if (container_mode()) clean_profile_links(false);

    logger_.debug("启动浏览器中...");
    try {
        open_connection(options);
    } catch (const WebDriverError& e) {
        logger_.error(fmt::format("浏览器启动失败: {}", e.what()));
        if (container_mode()) clean_profile_links(true);
        logger_.error("如果设置了浏览器启动参数，请去掉所有浏览器启动参数后重试");
        logger_.error("如果仍然存在问题，请更换浏览器重试");
        throw std::runtime_error(tr("浏览器启动失败，请检查所选浏览器是否存在"));
    } catch (const std::exception& e) {
        logger_.error(fmt::format("浏览器启动失败: {}", e.what()));
        throw std::runtime_error(tr("浏览器启动失败，请检查所选浏览器是否存在"));
    }
    logger_.debug("浏览器启动成功");
    connected_headless_ = headless;

    // A headless browser may ignore --app and open a blank page.
    if (driver_->current_url().rfind(game_url(), 0) != 0) driver_->get(game_url());
    if (!config_.get_bool("cloud_game_fullscreen_enable", false)) driver_->set_window_size(1920, 1120);
    if (first_use || !config_.get_bool("browser_persistent_enable", false)) load_initial_local_storage();
    if (config_.get_bool("auto_battle_detect_enable", false)) change_auto_battle(true);
    if (config_.get_bool("browser_dump_cookies_enable", false)) load_cookies();
    driver_->refresh();
    wait_for_page_loaded();
}

void CloudGameController::check_page_answers() {
    const std::string url = game_url();
    // The address as the user set it, without a query that may carry a token.
    const std::string shown = url.substr(0, url.find_first_of("?#"));
    HttpRequest request;
    request.url = url;
    request.connect_timeout_s = 10;
    request.timeout_s = 15;
    // Only whether something answers there: nothing is sent and nothing of the answer is used.
    request.verify_tls = false;
    request.on_response = [](const HttpResponse&) { return false; };
    try {
        http_.send(request);
    } catch (const HttpError& e) {
        if (e.aborted()) return;  // it answered; the rest of the page is the browser's
        // The log keeps curl's own reason; the text says what went wrong for a person.
        logger_.debug(fmt::format("云游戏页面 {} 没有响应: {}", shown, e.what()));
        throw std::runtime_error(
            trf("无法连接云游戏页面 {url}：{reason}", fmt::arg("url", shown), fmt::arg("reason", readable_http_failure(e))));
    }
}

bool CloudGameController::wait_until(double timeout_s, double interval, const std::function<bool()>& probe) {
    const double end = clock_.monotonic() + timeout_s;
    for (;;) {
        if (probe()) return true;
        if (clock_.monotonic() >= end) return false;
        clock_.sleep(interval);
    }
}

void CloudGameController::wait_for_page_loaded(double timeout_s) {
    if (!driver_) return;
    const char* script =
        "const img = document.querySelector('#app > div.home-wrapper > picture > img');"
        "return !!img && img.complete && img.naturalWidth > 0;";
    for (int attempt = 0; attempt <= MAX_RETRIES; ++attempt) {
        if (attempt > 0) {
            logger_.warning(fmt::format("页面加载超时，正在刷新重试... ({}/{})", attempt, MAX_RETRIES));
            driver_->refresh();
        }
        if (wait_until(timeout_s, 0.2, [&] { return driver_->execute_script(script) == json(true); })) return;
    }
    throw std::runtime_error("页面加载失败，多次刷新无效。");
}

void CloudGameController::set_viewport() {
    execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                    {{"width", 1920}, {"height", 1080}, {"deviceScaleFactor", 1}, {"mobile", false}});
}

bool CloudGameController::start_game_process() {
    return start_game_process(std::nullopt);
}

bool CloudGameController::start_game_process(std::optional<bool> headless) {
    last_start_error_.clear();
    try {
        connect_or_launch(headless.value_or(headless_setting()));
        set_viewport();
        return true;
    } catch (const std::exception& e) {
        last_start_error_ = e.what();
        logger_.error(fmt::format("启动或连接浏览器失败 {}", e.what()));
        return false;
    }
}

void CloudGameController::restart(bool headless) {
    stop_game();
    connect_or_launch(headless);
}

bool CloudGameController::load_initial_local_storage() {
    try {
        const json items =
            json::parse(platform::read_regular_file(options_.program_dir / "assets/config/initial_local_storage.json",
                                                    platform::kMaxTextFileBytes));
        for (const auto& [key, value] : items.items())
            driver_->execute_script("window.localStorage.setItem(arguments[0], arguments[1]);",
                                    json::array({key, value.is_string() ? value.get<std::string>() : value.dump()}));
        logger_.info("加载初始配置成功");
        return true;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("加载初始配置失败 {}", e.what()));
        return false;
    }
}

void CloudGameController::save_cookies() {
    if (!driver_) return;
    try {
        const json cookies = driver_->get_cookies();
        const fs::path path = options_.program_dir / COOKIE_PATH;
        fs::create_directories(path.parent_path());
        // Live session cookies: readable by the user alone.
        platform::atomic_write(path, cookies.dump(4, ' ', false), 0600);
        logger_.info("登录信息保存成功。");
    } catch (const std::exception& e) {
        logger_.error(fmt::format("保存 cookies 失败: {}", e.what()));
    }
}

bool CloudGameController::load_cookies() {
    if (!driver_) return false;
    const fs::path path = options_.program_dir / COOKIE_PATH;
    if (!fs::exists(path)) {
        logger_.info("cookies 文件不存在。");
        return false;
    }
    try {
        const json cookies = json::parse(platform::read_regular_file(path, platform::kMaxTextFileBytes));
        for (const auto& c : cookies) {
            try {
                driver_->add_cookie(c);
            } catch (const WebDriverError& e) {
                // A cookie the browser refuses (another domain, expired) is left out.
                logger_.debug(std::string("跳过浏览器不接受的 cookie: ") + e.what());
            }
        }
        driver_->refresh();
        logger_.info("登录信息加载成功。");
        return true;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("加载 cookies 失败: {}", e.what()));
        return false;
    }
}

void CloudGameController::try_dump_page(const fs::path& folder) {
    if (!driver_) return;
    const fs::path dir = folder.is_absolute() ? folder : options_.program_dir / folder;
    fs::create_directories(dir);
    const std::time_t t = static_cast<std::time_t>(clock_.now());
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &tm);
    platform::atomic_write(dir / (std::string(stamp) + ".png"), driver_->screenshot_png());
    platform::atomic_write(dir / (std::string(stamp) + ".html"), driver_->page_source());
    logger_.error("相关页面和截图已经保存到：" + fs::absolute(dir).string());
}

bool CloudGameController::is_in_game() {
    if (!driver_) return false;
    try {
        return driver_->find_element(".game-player").has_value();
    } catch (const std::exception&) {
        check_browser_alive();
        return false;
    }
}

std::optional<std::string> CloudGameController::take_screenshot(const Crop&, bool) {
    if (!driver_) return std::nullopt;
    try {
        std::string data = driver_->capture_screenshot({{"format", "jpeg"}, {"quality", 100}});
        if (!data.empty()) return data;
    } catch (const std::exception& e) {
        // A browser that died answers no more captures: that ends the run, no retry.
        check_browser_alive();
        logger_.debug(fmt::format("CDP 截图失败，回退 WebDriver 截图: {}", e.what()));
    }
    try {
        return driver_->screenshot_png();
    } catch (const std::exception& e) {
        check_browser_alive();
        logger_.debug(fmt::format("WebDriver 截图失败: {}", e.what()));
        return std::nullopt;
    }
}

std::optional<std::string> CloudGameController::take_area(const platform::Rect& area) {
    if (!driver_) return std::nullopt;
    try {
        std::string data = driver_->capture_screenshot(
            {{"format", "jpeg"},
             {"quality", 100},
             {"clip", {{"x", area.left}, {"y", area.top}, {"width", area.width}, {"height", area.height}, {"scale", 1}}}});
        if (!data.empty()) return data;
    } catch (const std::exception& e) {
        check_browser_alive();
        logger_.debug(fmt::format("CDP 区域截图失败，改为整页截图: {}", e.what()));
    }
    return std::nullopt;
}

json CloudGameController::execute_cdp_cmd(const std::string& method, const json& params) {
    if (!driver_) throw std::runtime_error("浏览器未启动，无法执行 DevTools 命令");
    // Which input it is: the browser answers some at once and others once the page has handled them.
    const std::string type = params.is_object() && params.contains("type") && params["type"].is_string()
                                 ? params["type"].get<std::string>()
                                 : std::string();
    const platform::WorkTally kind(type == "mouseMoved"      ? "cdp_move"
                                   : type == "mouseWheel"    ? "cdp_wheel"
                                   : type.rfind("mouse", 0) == 0 ? "cdp_button"
                                   : type.rfind("key", 0) == 0   ? "cdp_key"
                                                                 : "cdp_other");
    try {
        return driver_->execute_cdp_cmd(method, params);
    } catch (const std::exception&) {
        check_browser_alive();
        throw;
    }
}

platform::WindowId CloudGameController::get_window_handle() {
    // The browser's app window carries the cloud game's page title. Called every 150 ms by the
    // launcher's overlay monitor, so a miss or a failing window system stays silent.
    try {
        for (const auto& w : desktop().windows().list_windows())
            if (w.title.find("云·星穹铁道") != std::string::npos) return w.id;
    } catch (const std::exception&) {
    }
    return 0;
}

bool CloudGameController::switch_to_game() {
    if (headless_setting()) {
        logger_.warning("游戏切换至前台失败：当前为无窗口模式");
        return false;
    }
    return GameControllerBase::switch_to_game();
}

std::unique_ptr<InputBase> CloudGameController::get_input_handler() {
    return std::make_unique<CdpInput>(*this, logger_, clock_);
}

void CloudGameController::copy(const std::string& text) {
    if (!driver_) throw std::runtime_error("浏览器未启动");
    // The document's copy command answers false when it did not run (the page had no focus, for
    // one); the clipboard then still holds what was copied before, and a paste would give the game
    // an older text. Where the page may read its clipboard, what it holds is compared as well.
    const std::string script =
        "const t = document.createElement('textarea');"
        "t.value = arguments[0];"
        "t.style.position = 'fixed'; t.style.opacity = '0'; t.style.left = '0'; t.style.top = '0';"
        "document.body.appendChild(t); t.focus(); t.select();"
        "const copied = document.execCommand('copy');"
        "document.body.removeChild(t);"
        "if (!copied || !navigator.clipboard || !navigator.clipboard.readText) return copied;"
        "return navigator.clipboard.readText().then((held) => held === arguments[0], () => copied);";
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) clock_.sleep(0.5);
        const json copied = driver_->execute_script(script, json::array({text}));
        if (copied.is_boolean() && copied.get<bool>()) return;
    }
    throw std::runtime_error("复制到剪贴板失败");
}

void CloudGameController::change_auto_battle(bool status) {
    if (!driver_) throw std::runtime_error("浏览器未启动");
    const json storage = driver_->execute_script(
        "const o = {}; for (let i = 0; i < localStorage.length; i++) {"
        "  const k = localStorage.key(i); o[k] = localStorage.getItem(k); } return o;");
    const json items = apply_auto_battle(storage.is_object() ? storage : json::object(), status,
                                         [this](const std::string& line) { logger_.debug(line); });
    for (const auto& [key, value] : items.items())
        driver_->execute_script("window.localStorage.setItem(arguments[0], arguments[1]);", json::array({key, value}));
}

bool CloudGameController::stop_game() {
    const fs::path qr = qr_code_path();
    std::error_code ec;
    if (fs::exists(qr, ec)) {
        if (fs::remove(qr, ec))
            logger_.debug("已删除残留的二维码图片: " + qr.string());
        else
            logger_.debug(fmt::format("删除二维码图片失败（可忽略）: {}", ec.message()));
    }
    if (driver_) {
        try {
            driver_->close_window();
            logger_.info("关闭浏览器成功");
        } catch (const std::exception& e) {
            logger_.debug(std::string("关闭浏览器窗口失败: ") + e.what());
        }
        try {
            driver_->quit();
        } catch (const std::exception& e) {
            logger_.debug(std::string("结束浏览器会话失败: ") + e.what());
        }
        disconnect();
    }
    driver_pid_.reset();
    try {
        if (!close_all_kvl_browser(std::nullopt).empty()) logger_.info("检测到由vud启动的浏览器，已成功关闭");
    } catch (const std::exception& e) {
        logger_.warning(fmt::format("检测到由vud启动的浏览器，关闭失败: {}", e.what()));
        return false;
    }
    return true;
}

void CloudGameController::exit_cleanup() {
    try {
        // This run's headless browsers (and those an ended run left); another live run's stay.
        std::vector<pid_t> browsers;
        for (const auto& p : tagged_processes())
            if (!p.driver && p.headless && (p.own || p.orphan)) browsers.push_back(p.pid);
        if (!end_processes(browsers).empty()) logger_.info("已关闭所有后台浏览器");
        // The drivers go in any case, also when their browser is already gone.
        if (driver_ && connected_headless_) driver_.reset();
        if (!driver_ && service_) service_->stop();
        end_driver_processes();
    } catch (const std::exception& e) {
        logger_.debug(std::string("关闭后台浏览器失败: ") + e.what());
    }
}

namespace {
std::atomic<CloudGameController*> g_built_cloud_game{nullptr};
}  // namespace

// Its exit clean-up is one of the runner's exit steps, run in order with the others.
CloudGameController& cloud_game() {
    static CloudGameController* instance = [] {
        auto* made = new CloudGameController(cfg(), log(), notif(), http_client(), platform::clock());
        g_built_cloud_game.store(made);
        return made;
    }();
    return *instance;
}

CloudGameController* built_cloud_game() {
    return g_built_cloud_game.load();
}

void register_cloud_game() {
    set_cloud_game_source([]() -> GameControllerBase& { return cloud_game(); });
}

}  // namespace kv

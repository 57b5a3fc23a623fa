// Login, QR code, play time and queue of the cloud front end.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>
#include <zbar.h>

#include "module/config/config.h"
#include "module/game/cloud_game_controller.h"
#include "module/logger/logger.h"
#include "module/notification/notification.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/wait_ledger.h"
#include "utils/http_client.h"
#include "utils/image_codec.h"
#include "utils/shared_library.h"
#include "utils/webdriver.h"

namespace kv {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The list mixes the user card with the player and queue marks, so a session that comes back in
// the middle of a game or a queue also counts as logged in.
constexpr const char* kLoggedIn = "div.user-aid.wel-card__aid, .game-player, [class*='waiting-in-queue']";
// This is an element id, not a CSS selector like its neighbours, so it goes through
// find_element_by_id.
constexpr const char* kLoginFrame = "mihoyo-login-platform-iframe";
constexpr const char* kGamePlayer = ".game-player";
constexpr const char* kInQueue = "[class*='waiting-in-queue']";
constexpr const char* kQueueChoice = "[aria-labelledby*='请选择排队队列']";
constexpr const char* kGuideClose = "div.guide-close-btn__x";
constexpr const char* kEnterButton = "div.wel-card__content--start";
// Paid and free time sit in different wallet items with different inner spans, so each needs its
// own path. Both paths run step by step from #app, and a changed page layout makes the lookup find
// nothing instead of a wrong number.
constexpr const char* kPaidTime =
    "#app > div.home-wrapper > div.welcome > div.welcome-wrapper > div > div.wel-card__content > "
    "div.wel-card__content--wallet > div.wallet-item.coin > div.left > span:nth-child(1) > span.left__value > "
    "span:nth-child(1)";
constexpr const char* kFreeTime =
    "#app > div.home-wrapper > div.welcome > div.welcome-wrapper > div > div.wel-card__content > "
    "div.wel-card__content--wallet > div.wallet-item.ft > div.left > span > span:nth-child(2)";
constexpr const char* kQrButton = "div.qr-login-btn";
constexpr const char* kQrImage = "img.qr-loaded";
constexpr const char* kQrExpired = "div.qr-expired";
constexpr const char* kQrArea = "div.qr-wrap";

// The parentheses matter: with braces the string would hold two characters instead of sixty equal
// signs.
const std::string kRule(60, '=');

// Raised past the catch-all of the entry: no play time left is an error for the caller.
struct NoPlayTimeLeft : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A wait for a page element that ran out.
struct ElementTimeout : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Text of blanks alone gives an empty string. For "  42\n" the first kept index is 2 and the last
// is 3, so substr(2, 2) returns "42".
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Accepts digits alone, so "12h" throws, where std::stoi by itself would stop at the letter and
// return 12. A number too large for int throws as well, and get_remaining_time turns both cases
// into "unknown".
int parse_minutes(const std::string& text) {
    const std::string t = trim(text);
    // The lambda takes unsigned char because std::isdigit is undefined for negative values, which
    // the bytes of non-ASCII page text can be.
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); }))
        throw std::invalid_argument("invalid literal for int(): '" + t + "'");
    return std::stoi(t);
}

// rfind with position 0 can match at the start alone, so this is a prefix test that does not
// search the whole, possibly long, address.
bool is_data_image(const std::string& src) {
    return src.rfind("data:image", 0) == 0;
}

// What follows the first comma is the base64 payload: "data:image/png;base64,QUJD" decodes the
// part "QUJD".
std::string data_image_bytes(const std::string& src) {
    const auto comma = src.find(',');
    if (comma == std::string::npos) throw std::runtime_error("data address without a comma");
    return base64_decode(src.substr(comma + 1));
}

// The QR reader, loaded when the first code is read: only a QR login needs it, and linked into
// the program it would load (with what it depends on) at every start.
struct QrReader {
    // decltype takes each pointer type from the zbar header without using the function, so the
    // signatures match the header while the program needs no zbar symbol at link time.
    decltype(&zbar::zbar_image_scanner_create) scanner_create = nullptr;
    decltype(&zbar::zbar_image_scanner_destroy) scanner_destroy = nullptr;
    decltype(&zbar::zbar_image_scanner_set_config) scanner_set_config = nullptr;
    decltype(&zbar::zbar_image_create) image_create = nullptr;
    decltype(&zbar::zbar_image_destroy) image_destroy = nullptr;
    decltype(&zbar::zbar_image_set_format) image_set_format = nullptr;
    decltype(&zbar::zbar_image_set_size) image_set_size = nullptr;
    decltype(&zbar::zbar_image_set_data) image_set_data = nullptr;
    decltype(&zbar::zbar_scan_image) scan_image = nullptr;
    decltype(&zbar::zbar_image_first_symbol) first_symbol = nullptr;
    decltype(&zbar::zbar_symbol_next) symbol_next = nullptr;
    decltype(&zbar::zbar_symbol_get_type) symbol_get_type = nullptr;
    decltype(&zbar::zbar_symbol_get_data) symbol_get_data = nullptr;
    decltype(&zbar::zbar_symbol_get_data_length) symbol_get_data_length = nullptr;
};

// Each field is bound to the exported C name it was declared from. A further zbar call needs both
// a field above and a bind line here, since an unbound field stays null.
const QrReader& qr_reader() {
    return library_table<QrReader>(KV_SONAME_ZBAR, "QR reader", [](SharedLibrary& library, QrReader& table) {
        library.bind(table.scanner_create, "zbar_image_scanner_create");
        library.bind(table.scanner_destroy, "zbar_image_scanner_destroy");
        library.bind(table.scanner_set_config, "zbar_image_scanner_set_config");
        library.bind(table.image_create, "zbar_image_create");
        library.bind(table.image_destroy, "zbar_image_destroy");
        library.bind(table.image_set_format, "zbar_image_set_format");
        library.bind(table.image_set_size, "zbar_image_set_size");
        library.bind(table.image_set_data, "zbar_image_set_data");
        library.bind(table.scan_image, "zbar_scan_image");
        library.bind(table.first_symbol, "zbar_image_first_symbol");
        library.bind(table.symbol_next, "zbar_symbol_next");
        library.bind(table.symbol_get_type, "zbar_symbol_get_type");
        library.bind(table.symbol_get_data, "zbar_symbol_get_data");
        library.bind(table.symbol_get_data_length, "zbar_symbol_get_data_length");
    });
}

// The page replaced what a look held (the top page reloads once the phone confirms, the frame
// goes with it): the look is made again on the page as it is now. The driver names it in several
// ways: by the error's kind, or, when a DevTools command of its own lost the node or the script's
// context, as an "unknown error" whose message says so.
bool page_changed_under(const WebDriverError& e) {
    // These are compared whole with the error's kind, so a longer kind that merely contains one of
    // them does not match.
    static constexpr std::string_view kinds[] = {"stale element reference", "no such frame", "no such element",
                                                 "detached shadow root"};
    // Entries must be lower case, because the message is lowered before the search and a capital
    // letter here would never be found.
    static constexpr std::string_view words[] = {"does not belong to the document",
                                                 "no node with given id",
                                                 "could not find node with given id",
                                                 "node not found",
                                                 "no node found",
                                                 "execution context was destroyed",
                                                 "cannot find context with specified id",
                                                 "cannot find execution context",
                                                 "frame was detached",
                                                 "inspected target navigated or closed",
                                                 "stale element"};
    for (std::string_view kind : kinds)
        if (e.error() == kind) return true;
    // The message counts for these two broad kinds alone. Another kind, a timeout for instance, is
    // not a page change even if its text holds one of the words.
    if (e.error() != "unknown error" && e.error() != "javascript error") return false;
    std::string message = e.what();
    std::transform(message.begin(), message.end(), message.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view word : words)
        if (message.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

// Returns the text of the first QR symbol in the picture, or an empty string when there is none. A
// reader that cannot be loaded or set up is an exception, so callers can tell "no code" from "no
// reader".
std::string CloudGameController::decode_qr_image(const cv::Mat& gray) {
    const QrReader& qr = qr_reader();  // throws "QR reader unavailable: ..." without the library
    // A QR code needs a light margin to be found, and a tight crop may have none. The margin is a
    // tenth of the shorter side but at least 10 pixels: 300x240 gets 24, 60x60 gets 10.
    const int border = std::max(10, std::min(gray.rows, gray.cols) / 10);
    cv::Mat padded;
    cv::copyMakeBorder(gray, padded, border, border, border, border, cv::BORDER_CONSTANT, cv::Scalar(255));
    // zbar reads the code from the grey pixels; only QR symbols are looked for.
    zbar::zbar_image_scanner_t* scanner = qr.scanner_create();
    if (!scanner) throw std::runtime_error("QR reader unavailable");
    // ZBAR_NONE addresses all symbol kinds, so this turns everything off and the next line turns
    // QR back on. In the other order QR would end up off too.
    qr.scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    qr.scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_t* image = qr.image_create();
    if (!image) {
        // The scanner is a plain C handle that no destructor frees, so it has to be released
        // before the throw.
        qr.scanner_destroy(scanner);
        throw std::runtime_error("QR reader unavailable");
    }
    // This assignment shares the pixels of padded; a colour picture gets a buffer of its own from
    // cvtColor.
    cv::Mat grey = padded;
    if (grey.channels() == 3) cv::cvtColor(padded, grey, cv::COLOR_BGR2GRAY);
    if (grey.type() != CV_8UC1 || !grey.isContinuous()) grey.convertTo(grey, CV_8U);
    qr.image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    qr.image_set_size(image, static_cast<unsigned>(grey.cols), static_cast<unsigned>(grey.rows));
    // Y800 is one byte per pixel, so the pixel count is also the byte count: a 100x100 picture
    // with its 10 pixel margin is 120x120, or 14400 bytes. The null handler leaves the buffer with
    // grey, which must therefore outlive the image.
    qr.image_set_data(image, grey.data, grey.total(), nullptr);
    std::string text;
    if (qr.scan_image(scanner, image) > 0) {
        for (const zbar::zbar_symbol_t* s = qr.first_symbol(image); s; s = qr.symbol_next(s))
            if (qr.symbol_get_type(s) == zbar::ZBAR_QRCODE) {
                // The data belongs to the image, so it is copied, with its explicit length, before
                // the image is destroyed below.
                text.assign(qr.symbol_get_data(s), qr.symbol_get_data_length(s));
                break;
            }
    }
    qr.image_destroy(image);
    qr.scanner_destroy(scanner);
    return text;
}

// The answer has three states: true for logged in, false for the login frame on show, and empty
// when there is no driver or neither mark came up in time. enter_cloud_game treats empty like
// false.
std::optional<bool> CloudGameController::check_login(double timeout_s) {
    if (!driver_) return std::nullopt;
    std::optional<bool> state;
    wait_until(timeout_s, 0.5, [&] {
        try {
            // The logged-in marks are looked for first, so they win if the login frame is on the
            // page as well.
            if (driver_->find_element(kLoggedIn))
                state = true;
            else if (driver_->find_element_by_id(kLoginFrame))
                state = false;
        } catch (const WebDriverError& e) {
            // A page that reloads under the look is looked at again.
            if (!page_changed_under(e)) throw;
            logger_.debug(fmt::format("页面已变化，重新检测登录状态: {}", e.what()));
        }
        // After a page change the state is still empty, so the wait goes on within the same
        // timeout.
        return state.has_value();
    });
    if (!state) logger_.warning("检测登录状态超时：未出现登录或未登录标志元素");
    return state;
}

// Adds paid and free minutes. Empty means "could not be read" and must stay distinct from 0:
// enter_cloud_game stops at 0 but carries on when the time is unknown.
std::optional<int> CloudGameController::get_remaining_time() {
    if (!driver_) return std::nullopt;
    try {
        auto paid = driver_->find_element(kPaidTime);
        auto free = driver_->find_element(kFreeTime);
        // One missing wallet item counts as 0, so free time of 600 alone gives 600. With both
        // missing the page has told nothing, and 0 would wrongly stop the run.
        if (!paid && !free) return std::nullopt;
        int total = 0;
        if (paid) total += parse_minutes(driver_->text(*paid));
        if (free) total += parse_minutes(driver_->text(*free));
        return total;
    } catch (const std::exception& e) {
        // Logged at debug level because the caller reads again, up to five times, and gives its
        // own warning at the end.
        logger_.debug(fmt::format("获取剩余时长失败: {}", e.what()));
        return std::nullopt;
    }
}

// Does nothing when the player is already on the page. Otherwise it waits for the enter button and
// clicks it; a button that never shows is logged and thrown on to enter_cloud_game.
void CloudGameController::click_enter_game(double timeout_s) {
    if (!driver_) return;
    try {
        if (driver_->find_element(kGamePlayer)) {
            logger_.info("已在游戏中");
            return;
        }
        // The guide may lie over the page. A click from script reaches its element even when
        // something covers it, which an ordinary driver click would refuse.
        if (auto close = driver_->find_element(kGuideClose))
            driver_->execute_script("arguments[0].click();", json::array({WebDriver::element(*close)}));
        std::optional<std::string> button;
        const bool shown = wait_until(timeout_s, 0.25, [&] {
            // The button is looked up again on each try, so the click below uses the handle from
            // the last successful look.
            button = driver_->find_element(kEnterButton);
            return button && driver_->displayed(*button);
        });
        if (!shown) throw ElementTimeout("进入游戏按钮未出现");
        driver_->execute_script("arguments[0].click();", json::array({WebDriver::element(*button)}));
    } catch (const std::exception& e) {
        logger_.error(fmt::format("点击进入游戏按钮游戏异常: {}", e.what()));
        throw;
    }
}

// One script answers for all three marks, so they are judged on the same state of the page. A
// running game wins over a queue, and a queue over the queue choice; an empty string means none of
// them is there.
std::string CloudGameController::queue_status() {
    const json s = driver_->execute_script(
        "const [g, q, s] = arguments;"
        "if (document.querySelector(g)) return 'game_running';"
        "if (document.querySelector(q)) return 'in_queue';"
        "if (document.querySelector(s)) return 'select_queue';"
        "return null;",
        json::array({kGamePlayer, kInQueue, kQueueChoice}));
    return s.is_string() ? s.get<std::string>() : std::string();
}

// Prefers the ready-made time text and otherwise takes the first row that has a value, with all
// white space removed from it. An empty string means the page shows no waiting time.
std::string CloudGameController::queue_wait_text() {
    const json t = driver_->execute_script(
        "const a = document.querySelector('.time-hide__text');"
        "if (a && a.textContent.trim()) return a.textContent.trim();"
        "for (const row of document.querySelectorAll('.single-row')) {"
        "  const v = row.querySelector('.single-row__val');"
        "  if (v && v.textContent.trim()) return '预计等待时间: ' + v.textContent.replace(/\\s+/g, '');"
        "}"
        "return '';");
    return t.is_string() ? t.get<std::string>() : std::string();
}

// First gets past the queue choice, then waits until the queue mark disappears. Failures here are
// logged and returned as false, so the caller leaves without its page dump.
bool CloudGameController::wait_in_queue(double timeout_s) {
    try {
        std::string status;
        const auto evaluate = [&] {
            // Polls until one of the three states shows, for at most 10 seconds. The page can be
            // between states right after a click, so an empty status is retried before it becomes
            // an error.
            status.clear();
            if (!wait_until(10, 0.5, [&] { return !(status = queue_status()).empty(); }))
                throw ElementTimeout("未能识别排队状态");
        };
        evaluate();
        int attempts = 0;
        while (status == "select_queue") {
            // The counter rises before the test, so the choice is clicked at most four times;
            // seeing it a fifth time gives up.
            if (++attempts >= 5) {
                logger_.error("选择排队队列超时");
                return false;
            }
            logger_.info("检测到选择排队队列界面，选择普通队列");
            // Index 1 is the second entry, the ordinary queue according to the log line above.
            // With fewer than two entries nothing is clicked, and the loop looks again.
            driver_->execute_script(
                "const e = document.getElementsByClassName('coin-prior-choose-item-include-info');"
                "if (e.length > 1) e[1].click();");
            // Gives the page time to react, or evaluate could read the old choice again and use up
            // an attempt.
            clock_.sleep(2);
            evaluate();
        }
        if (status == "game_running") {
            logger_.info("游戏已启动，无需排队");
            return true;
        }
        logger_.info("正在排队...");
        const double start = clock_.monotonic();
        std::string last;
        platform::UntilWait queue;
        while (clock_.monotonic() - start < timeout_s) {
            // The queue counts as passed once its mark is gone. The look inside the pause below
            // only cuts the pause short; this one reports the end and returns.
            if (!driver_->find_element(kInQueue)) {
                queue.reached();
                logger_.info("排队成功，正在进入游戏");
                return true;
            }
            const std::string text = queue_wait_text();
            // Only a changed text is logged, so a long queue does not repeat the same line at
            // every read.
            if (!text.empty() && text != last) {
                logger_.info("当前状态: " + text);
                last = text;
            }
            queue.missed();
            // Between two reads of the wait the queue's end is looked at again every step.
            platform::pause_until(clock_, 5, platform::kLookAgainStep, [&] {
                if (!driver_->find_element(kInQueue)) return true;
                queue.missed();
                return false;
            });
        }
        logger_.error("排队超时");
        return false;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("等待排队异常: {}", e.what()));
        return false;
    }
}

// Runs the whole way in: login, remaining time, enter button, queue, viewport. An ordinary failure
// is logged and returned as false, while no play time left is thrown to the caller.
bool CloudGameController::enter_cloud_game() {
    try {
        // After a login the loop starts over instead of going on, so the login is confirmed in the
        // browser in use, which may have been restarted since.
        for (;;) {
            auto logged_in = check_login(5);
            if (logged_in && *logged_in) break;
            logger_.info("未登录");
            const bool headless = headless_setting();
            const bool restart_windowed = config_.get_bool("browser_headless_restart_on_not_logged_in", false);
            // There are three ways to log in: headless with the restart option opens a window for
            // the user, headless without it shows a QR code, and a browser that already has a
            // window just waits.
            if (headless && restart_windowed) {
                logger_.info("无窗口模式下检测到未登录，将以有窗口模式重启浏览器");
                restart(false);
            }
            // qr_login reports no result and may return after a failure or before the phone has
            // confirmed. The loop below decides whether the login took place.
            if (headless && !restart_windowed) qr_login();
            logger_.info("请在浏览器中完成登录操作");
            // Nobody may be there to log in: an unattended run gives up instead of hanging.
            const double start = clock_.monotonic();
            for (;;) {
                auto now_in = check_login(5);
                if (now_in && *now_in) break;
                // The limit is tested after a look, so a login that arrives at the last moment
                // still counts. An attended run waits without limit.
                if (unattended() && clock_.monotonic() - start >= UNATTENDED_LOGIN_TIMEOUT)
                    throw std::runtime_error("等待登录超时（10 分钟），已停止等待");
                clock_.sleep(2);
            }
            logger_.info("检测到登录成功");
            if (headless && restart_windowed) {
                // Saved before restart(true), while the browser the user logged in with is still
                // running.
                if (config_.get_bool("browser_dump_cookies_enable", false)) save_cookies();
                logger_.info("登录完成，将重启为无窗口模式");
                restart(true);
            }
        }
        if (config_.get_bool("browser_dump_cookies_enable", false)) save_cookies();

        logger_.info("正在检测云游戏剩余时长...");
        std::optional<int> minutes;
        // Up to five reads with one second between them; there is no pause before the first, so a
        // page that is ready costs no delay.
        for (int i = 0; i < 5 && !minutes; ++i) {
            if (i) clock_.sleep(1);
            minutes = get_remaining_time();
        }
        if (!minutes) {
            logger_.warning("无法识别剩余时长，将继续尝试进入游戏");
        } else if (*minutes == 0) {
            logger_.error("云游戏剩余时长为 0，停止运行");
            throw NoPlayTimeLeft("云游戏剩余时长为 0，停止运行");
        } else {
            logger_.info(fmt::format("云游戏剩余时长：{} 分钟", *minutes));
        }
        click_enter_game(5);
        // The setting is in minutes and the wait takes seconds: the default of 10 becomes 600.
        if (!wait_in_queue(static_cast<double>(config_.get_int("cloud_game_max_queue_time", 10)) * 60)) return false;
        set_viewport();
        logger_.info("进入云游戏成功");
        return true;
    } catch (const NoPlayTimeLeft&) {
        // NoPlayTimeLeft is itself a std::exception, so its handler has to stand before the
        // general one, which would turn it into false.
        throw;
    } catch (const std::exception& e) {
        // The dump has its own try so that a failing dump cannot hide the error that led here,
        // which is logged afterwards.
        try {
            try_dump_page();
        } catch (const std::exception& dump_error) {
            logger_.warning(fmt::format("尝试导出页面失败: {}", dump_error.what()));
        }
        logger_.error(fmt::format("进入云游戏失败: {}", e.what()));
        return false;
    }
}

// ---- QR code login ----

void CloudGameController::reset_qr_throttle() {
    // Called at the start of each QR login, so the limit counts per round. Clearing the link lets
    // a code sent in the last round go out again at once.
    qr_notify_count_ = 0;
    qr_last_link_.clear();
    qr_last_time_ = 0;
}

// Two brakes apply: a cap on messages per round, and a pause for an unchanged link. A new link
// passes the second at once, since the old picture is of no use after a refresh.
void CloudGameController::send_qr_notification(const std::string& image, const std::string& link) {
    if (qr_notify_count_ >= QR_NOTIFY_LIMIT) {
        logger_.info(fmt::format("二维码登录通知已达上限（{}次），本轮不再推送", QR_NOTIFY_LIMIT));
        return;
    }
    const double now = clock_.now();
    if (link == qr_last_link_ && now - qr_last_time_ < QR_REPEAT_INTERVAL) {
        logger_.debug("二维码链接短时间内重复，跳过本次通知");
        return;
    }
    // The link logs whoever opens it into the account: the notification carries the picture only.
    notifier_.notify("请使用米游社APP扫描二维码登录", NotifyImage::from_bytes(image), "all");
    // The counters move only after notify has returned, so a notification that threw uses up none
    // of the limit and the same link may be tried again.
    ++qr_notify_count_;
    qr_last_link_ = link;
    qr_last_time_ = now;
    logger_.info(fmt::format("二维码登录通知已发送（{}/{}）", qr_notify_count_, QR_NOTIFY_LIMIT));
}

// Stores the picture for the user and for qr_image_bytes. The source depends on src: embedded data
// is decoded, a web address is fetched, and anything else is taken as a screenshot of the element.
// A failure falls back to a screenshot, and only when that fails too does the error reach the
// caller.
void CloudGameController::save_qr_image(const std::string& element) {
    const fs::path path = qr_code_path();
    fs::create_directories(path.parent_path());
    try {
        const std::string src = driver_->attribute(element, "src").value_or("");
        std::string bytes;
        if (is_data_image(src)) {
            bytes = data_image_bytes(src);
        } else if (src.rfind("http://", 0) == 0 || src.rfind("https://", 0) == 0) {
            HttpRequest req;
            req.url = src;
            req.timeout_s = 10;
            req.connect_timeout_s = 10;
            const auto res = http_.send(req);
            // Any status outside 200 to 299 is an error, so an error page is never stored as the
            // picture. The address goes through redact_url because this message ends up in the
            // log.
            if (res.status < 200 || res.status >= 300)
                throw std::runtime_error(fmt::format("HTTP {} from {}", res.status, redact_url(src)));
            bytes = res.body;
        } else {
            bytes = driver_->element_screenshot_png(element);
        }
        // Mode 0600 leaves the file readable and writable for its owner alone, as the picture
        // carries the login link.
        platform::atomic_write(path, bytes, 0600);
    } catch (const std::exception& e) {
        logger_.warning(fmt::format("保存二维码失败，尝试截图保存: {}", e.what()));
        try {
            platform::atomic_write(path, driver_->element_screenshot_png(element), 0600);
        } catch (const std::exception& e2) {
            logger_.error(fmt::format("保存二维码失败: {}", e2.what()));
            throw;
        }
    }
}

// Embedded data is read straight from the page. Otherwise the bytes come from the file
// save_qr_image writes, so that method has to run first, as both callers do.
std::string CloudGameController::qr_image_bytes(const std::string& element) {
    const std::string src = driver_->attribute(element, "src").value_or("");
    if (is_data_image(src)) return data_image_bytes(src);
    return platform::try_read_file(qr_code_path()).value_or("");
}

// Reads the link from the picture and sends the picture on. Each problem is logged and ends here,
// because the code can still be scanned from the saved file and the wait for it must go on.
void CloudGameController::decode_and_notify(const std::string& element) {
    try {
        const std::string bytes = qr_image_bytes(element);
        if (bytes.empty()) {
            logger_.debug("二维码图片为空");
            return;
        }
        const cv::Mat gray = ImageCodec::decode(bytes, ImageCodec::kGrayscale);
        if (gray.empty()) {
            logger_.debug("二维码图片解码失败");
            return;
        }
        const std::string link = decode_qr_image(gray);
        if (link.empty()) {
            logger_.debug("未能解析二维码内容。");
            return;
        }
        // The link itself is a login credential: it stays out of the log.
        logger_.info("二维码内容已解析（登录链接不写入日志）");
        // A failed notification gets its own handler, so the log does not blame the decoding,
        // which has already succeeded.
        try {
            send_qr_notification(bytes, link);
        } catch (const std::exception& e) {
            logger_.warning(fmt::format("发送二维码登录通知失败: {}", e.what()));
        }
    } catch (const std::exception& e) {
        logger_.warning(fmt::format("解析二维码内容失败: {}", e.what()));
    }
}

// Gets a new code after the old one has expired. False makes wait_for_scan give up; a page change
// is thrown on so that the wait can look again.
bool CloudGameController::refresh_qr() {
    logger_.warning("二维码已过期，正在刷新...");
    std::string image;
    try {
        auto area = driver_->find_element(kQrArea);
        if (!area) throw std::runtime_error("二维码区域不存在");
        driver_->click(*area);
        // Gives the page a second to drop the old picture, which would otherwise satisfy the wait
        // below at once.
        clock_.sleep(1);
        std::optional<std::string> found;
        if (!wait_until(10, 0.25, [&] { return (found = driver_->find_element(kQrImage)).has_value(); }))
            throw ElementTimeout("新的二维码未加载");
        image = *found;
        logger_.info("二维码已刷新，请重新扫描");
    } catch (const WebDriverError& e) {
        // The page changed under the refresh: the scan wait looks at it again.
        if (page_changed_under(e)) throw;
        logger_.error(fmt::format("刷新二维码失败: {}", e.what()));
        return false;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("刷新二维码失败: {}", e.what()));
        return false;
    }
    // From here the new code is already on the page, so trouble with saving it is only a warning
    // and the result stays true.
    try {
        save_qr_image(image);
        logger_.info(kRule);
        logger_.info("请使用手机米游社 APP 扫描二维码登录");
        logger_.info("二维码图片位置: " + qr_code_path().string());
        decode_and_notify(image);
        logger_.info(kRule);
        logger_.info("等待扫码（二维码过期将自动刷新）...");
    } catch (const std::exception& e) {
        logger_.warning(fmt::format("保存刷新后的二维码失败: {}", e.what()));
    }
    return true;
}

// A scan confirmed on the phone between two looks reloads the page at once, so its notice never
// shows: the top document is looked at too, and the wait ends once it shows the login done. The
// frame is entered again while the login is still to come.
bool CloudGameController::logged_in_meanwhile() {
    // Lookups see only the document the driver is in, and the logged-in marks belong to the top
    // one, so the frame has to be left first.
    driver_->to_default_content();
    if (driver_->find_element(kLoggedIn)) return true;
    // Without a login frame the driver stays in the top document, and the answer is still false
    // until a logged-in mark appears.
    if (auto frame = driver_->find_element_by_id(kLoginFrame)) driver_->switch_to_frame(*frame);
    return false;
}

// Expects the driver inside the login frame. Each round looks for the scan notice, then for a
// finished login, then for an expired code. It ends on either of the first two, on a failed
// refresh or at the time limit, and qr_login switches back to the top document afterwards.
void CloudGameController::wait_for_scan() {
    const double start = clock_.monotonic();
    for (;;) {
        bool scanned = false;
        bool done = false;
        bool changed = false;
        try {
            // Node type 3 is text, so the notice is found by its wording wherever it stands in the
            // document, without relying on a class name.
            const json accepted = driver_->execute_script(
                "for (const el of document.querySelectorAll('*'))"
                "  for (const n of el.childNodes)"
                "    if (n.nodeType === 3 && n.textContent.includes('扫码成功')) return true;"
                "return false;");
            scanned = accepted == json(true);
            // With the notice seen, logged_in_meanwhile is not called. Otherwise it runs before
            // the lookup of the expired mark because it also enters the frame again, where that
            // mark is searched.
            done = scanned || logged_in_meanwhile();
            if (!done) {
                auto expired = driver_->find_element(kQrExpired);
                // A hidden mark does not count as expired, so the code is refreshed only when the
                // page actually shows the notice.
                if (expired && driver_->displayed(*expired) && !refresh_qr()) return;
            }
        } catch (const WebDriverError& e) {
            if (!page_changed_under(e)) throw;
            logger_.debug(fmt::format("页面已变化，重新检测扫码状态: {}", e.what()));
            // Only noted here and handled after the handler, because the switch to the top
            // document can throw the same kind of error and needs a try of its own.
            changed = true;
        }
        if (changed) {
            // The next look starts from the top document, which decides whether the login is done;
            // a page still loading may refuse even that, and is looked at again shortly.
            try {
                driver_->to_default_content();
            } catch (const WebDriverError& e) {
                if (!page_changed_under(e)) throw;
            }
        }
        if (done) {
            const fs::path path = qr_code_path();
            // With an error code remove does not throw. False with no error means the file was not
            // there, which needs no message.
            std::error_code ec;
            if (fs::remove(path, ec))
                logger_.debug("已删除二维码图片: " + path.string());
            else if (ec)
                logger_.warning(fmt::format("删除二维码图片失败: {}", ec.message()));
            // The notice means scanned, not logged in: the user still has to confirm on the phone,
            // and enter_cloud_game keeps checking for that.
            if (scanned)
                logger_.info("扫码成功！请在手机上点击【确认登录】");
            else
                logger_.debug("登录已在扫码提示出现前完成");
            return;
        }
        // The QR flow only runs headless: nobody may ever scan, so the wait has an end.
        if (clock_.monotonic() - start >= UNATTENDED_LOGIN_TIMEOUT) {
            logger_.error("等待扫码超时（10 分钟），已停止等待");
            return;
        }
        // After a page change the next look comes after a quarter of a second, as the login may
        // just have finished; otherwise every two seconds is enough.
        clock_.sleep(changed ? 0.25 : 2);
    }
}

// Opens the QR view in the login frame, saves and announces the code, then waits for the scan.
// Problems are logged and not reported back; enter_cloud_game finds out by checking the login.
void CloudGameController::qr_login() {
    logger_.info("正在切换到二维码登录...");
    reset_qr_throttle();
    try {
        std::optional<std::string> frame;
        if (!wait_until(10, 0.25, [&] { return (frame = driver_->find_element_by_id(kLoginFrame)).has_value(); }))
            throw ElementTimeout("登录框未出现");
        // The button, the picture and the expired mark are looked up inside this frame, so the
        // switch must come before them.
        driver_->switch_to_frame(*frame);

        // A failed click does not end the login: if the code is showing anyway, the wait for the
        // picture below succeeds, and if not, that wait reports it.
        try {
            std::optional<std::string> button;
            if (!wait_until(5, 0.25, [&] {
                    button = driver_->find_element(kQrButton);
                    return button && driver_->displayed(*button) && driver_->enabled(*button);
                }))
                throw ElementTimeout("二维码登录按钮不可点击");
            driver_->click(*button);
            clock_.sleep(0.5);
        } catch (const std::exception& e) {
            logger_.warning(fmt::format("点击二维码登录按钮失败: {}", e.what()));
        }

        logger_.debug("等待二维码加载...");
        std::optional<std::string> image;
        if (!wait_until(10, 0.25, [&] { return (image = driver_->find_element(kQrImage)).has_value(); }))
            throw ElementTimeout("二维码未加载");
        logger_.debug("二维码已加载");
        clock_.sleep(1);

        try {
            // A failed save is not the end either, since a picture embedded in the page can still
            // be decoded and sent without the file.
            save_qr_image(*image);
        } catch (const std::exception& e) {
            logger_.warning(fmt::format("保存二维码截图失败: {}", e.what()));
        }
        logger_.info(kRule);
        logger_.info("请使用手机米游社 APP 扫描二维码登录");
        logger_.info("二维码图片位置: " + qr_code_path().string());
        decode_and_notify(*image);
        logger_.info(kRule);
        logger_.info("等待扫码（二维码过期将自动刷新）...");
        wait_for_scan();
    } catch (const ElementTimeout&) {
        // A timeout gets a warning without a page dump; the handler must stand before the general
        // one, which would catch it as well.
        logger_.warning("等待二维码加载超时");
    } catch (const std::exception& e) {
        logger_.error(fmt::format("切换二维码登录失败: {}", e.what()));
        try {
            try_dump_page();
        } catch (const std::exception& dump_error) {
            logger_.warning(fmt::format("尝试导出页面失败: {}", dump_error.what()));
        }
    }
    try {
        // Stands outside the try above so that it runs after success and failure alike.
        // check_login searches for its marks in the top document and would miss them from inside
        // the frame.
        driver_->to_default_content();
        logger_.info("已切换回主文档");
    } catch (const std::exception& e) {
        logger_.warning(fmt::format("切回主文档失败: {}", e.what()));
    }
}

}  // namespace kv

/*
 * Gets the game from its login screens to the enter button. The two probes are single passes,
 * repeated by wait_until() from local_start() and cloud_start(): they look for the enter button
 * first, then click away whatever dialog they recognise and return false, so that the next pass
 * looks again. Within a pass most searches share one capture to save time. The local probe calls
 * auto_login() or auto_login_os() when a login form shows; these go through the form step by step
 * and throw at the first step that fails.
 */
#include <nlohmann/json.hpp>

#include "module/automation/game_facade.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "platform/clock.h"
#include "tasks/game/game.h"
#include "tasks/game/game_ports.h"

namespace kv {

namespace {

constexpr const char* kScreen = "./assets/images/screen/";

std::string screen_image(const std::string& name) {
    return kScreen + name;
}

// With `new_capture` false the search runs on the capture already held, so an earlier call must
// have taken one. More retries give a page time to appear.
FindOptions image(bool new_capture, int retries = 1, bool prefer_frame = true) {
    FindOptions o;
    o.threshold = 0.9;
    o.take_screenshot = new_capture;
    o.max_retries = retries;
    o.prefer_frame_screenshot = prefer_frame;
    return o;
}

FindOptions text(bool new_capture, bool include = false, bool prefer_frame = true) {
    FindOptions o;
    o.take_screenshot = new_capture;
    o.include = include;
    o.prefer_frame_screenshot = prefer_frame;
    return o;
}

// The foreground window's input language only matters to Windows input methods; the desktop
// input here types characters directly, so there is nothing to switch.
bool ensure_IME_lang_en() {
    return true;
}

}  // namespace

bool Game::local_login_probe() {
    GameFacade& eyes = ctx_.eyes;
    // Takes the capture that the image and text searches below reuse. Success here is the only way
    // the probe returns true.
    if (eyes.click_element(screen_image("click_enter.png"), "image", image(true))) return true;

    // There is no break after a hit: all five images are tried on the same capture, and a miss has
    // no effect.
    for (const std::string& path :
         {std::string("./assets/images/zh_CN/base/confirm.png"), std::string("./assets/images/zh_CN/base/restart.png"),
          screen_image("start_game.png"), screen_image("login_switch_account.png"), screen_image("agree_update.png")})
        eyes.click_element(path, "image", image(false));

    if (eyes.find_element(screen_image("account_and_password.png"), "image", image(false))) {
        auto [account, password] = ctx_.stored_credentials();
        // Without a saved login, waiting would not help. The exception passes through wait_until()
        // to start_game(), which logs it and stops the game.
        if (!account || !password) throw std::runtime_error(tr("账号登录过期"));
        ctx_.logger.info(tr("检测到登录过期，尝试自动登录"));
        auto_login();
    }
    if (eyes.find_element(screen_image("password_field.png"), "image", image(false))) {
        auto [account, password] = ctx_.stored_credentials();
        // Here a missing login is no error: the form is left as it is and the probe carries on.
        if (account && password) {
            ctx_.logger.info(tr("检测到登录过期，尝试自动登录"));
            auto_login_os();
        }
    }
    // Ends the login wait at once instead of letting it time out; start_game() can then run the
    // launcher update before its next attempt.
    if (eyes.find_element("前往启动器下载最新客户端", "text", text(false, true)))
        throw ClientTooOld(tr("检测到游戏客户端版本过低，请前往启动器下载最新客户端"));

    // Replaces the shared capture, so the searches below see the screen and those above the
    // window. Moving a search across this line changes what it looks at.
    eyes.take_screenshot({}, false);  // from the screen, not the window in the background
    if (eyes.find_element("bilibili游戏隐私政策提示", "text", text(false))) {
        eyes.click_element("同意", "text", text(false));
    } else if (eyes.find_element("登录记录", "text", text(false))) {
        eyes.click_element("登录", "text", text(false));
    } else {
        for (const char* name : {"bilibili_login.png", "bilibili_login_2.png", "bilibili_login_3.png",
                                 "bilibili_agree_update.png", "bilibili_agree_update_2.png"})
            eyes.click_element(screen_image(name), "image", image(false));
    }
    // A connection dialog holds the way to the door until confirmed.
    if (ctx_.close_connection_dialog) ctx_.close_connection_dialog();
    // False even after a login or a closed dialog: the enter button has yet to be found, by the
    // next pass.
    return false;
}

bool Game::cloud_login_probe() {
    GameFacade& eyes = ctx_.eyes;
    constexpr bool frame = false;  // the browser's frame capture may lag behind the page
    if (eyes.click_element(screen_image("click_enter.png"), "image", image(true, 1, frame))) return true;

    // The click opens a further prompt that the old capture cannot show, hence the pause and the
    // new capture for the second click.
    if (eyes.click_element(screen_image("cloud/agree_to_authorize.png"), "image", image(false, 1, frame))) {
        ctx_.clock.sleep(0.5);
        eyes.click_element("每次访问时都充许", "text", text(true, false, frame));
    }
    for (const char* name : {"cloud/close.png", "cloud/next_time.png", "cloud/accept.png", "agree_update.png"})
        eyes.click_element(screen_image(name), "image", image(false, 1, frame));

    // A chain of pages: each click changes what is shown, so each following search waits and
    // captures afresh. A later step that finds nothing is passed over.
    if (eyes.click_element("下一步", "text", text(false, true, frame))) {
        ctx_.clock.sleep(0.5);
        eyes.click_element("下一步", "text", text(true, true, frame));
        ctx_.clock.sleep(0.5);
        eyes.click_element("我知道了", "text", text(true, true, frame));
    }
    // An English label means that the interface is not in Chinese, which the other text searches
    // rely on. The steps switch it to Simplified Chinese and leave the settings with Esc.
    if (eyes.click_element("Settings", "text", text(false, false, frame))) {
        ctx_.clock.sleep(0.5);
        FindOptions region = text(true, false, frame);
        // Fractions of a 1920x1080 picture, as left, top, width and height: the region runs from
        // (1541, 198) to (1697, 256). It keeps the search to that spot, away from the same word
        // elsewhere.
        region.crop = Crop{1541.0 / 1920, 198.0 / 1080, 156.0 / 1920, 58.0 / 1080};
        eyes.click_element("English", "text", region);
        ctx_.clock.sleep(0.5);
        eyes.click_element("简体中文", "text", text(true, false, frame));
        ctx_.clock.sleep(0.5);
        eyes.press_key("esc");
    }
    // A connection dialog holds the way to the door until confirmed.
    if (ctx_.close_connection_dialog) ctx_.close_connection_dialog();
    return false;
}

// Every failure throws the same error, which does not tell the step. The login is checked here
// too, since the method is public and can be called without the probe.
void Game::auto_login() {
    GameFacade& eyes = ctx_.eyes;
    auto [account, password] = ctx_.stored_credentials();
    auto fail = [] { return std::runtime_error(tr("尝试自动登录失败")); };
    if (!account || !password) throw fail();
    // Opens the account and password form; the fields searched for next belong to it.
    if (!eyes.click_element(screen_image("account_and_password.png"), "image", image(true, 10))) throw fail();
    if (!eyes.click_element(screen_image("account_field.png"), "image", image(true, 10))) throw fail();
    ensure_IME_lang_en();
    if (!eyes.secretly_write(*account, 0.1)) throw fail();
    // Reuses the capture in which the account field was found, as both fields stand on the same
    // form.
    if (!eyes.click_element(screen_image("password_field.png"), "image", image(false))) throw fail();
    ctx_.clock.sleep(5);
    if (!eyes.secretly_write(*password, 0.1)) throw fail();
    // The conditions are accepted before the enter button is pressed; the login is not submitted
    // if that click fails.
    if (!eyes.click_element(screen_image("agree_conditions.png"), "image", image(true, 10))) throw fail();
    if (!eyes.click_element(screen_image("enter_game.png"), "image", image(true, 10))) throw fail();
    // The clicks alone do not prove a login; the welcome picture does, and without it the attempt
    // counts as failed.
    if (!eyes.find_element(screen_image("welcome.png"), "image", image(true, 10))) throw fail();
}

// The shorter form: it starts at its own account field, with no form to choose first and no
// conditions to accept. The rest follows auto_login(), including the password field taken from the
// earlier capture.
void Game::auto_login_os() {
    GameFacade& eyes = ctx_.eyes;
    auto [account, password] = ctx_.stored_credentials();
    auto fail = [] { return std::runtime_error(tr("尝试自动登录失败")); };
    if (!account || !password) throw fail();
    if (!eyes.click_element(screen_image("account_field_os.png"), "image", image(true, 10))) throw fail();
    ensure_IME_lang_en();
    ctx_.clock.sleep(1);
    if (!eyes.secretly_write(*account, 0.1)) throw fail();
    if (!eyes.click_element(screen_image("password_field.png"), "image", image(false))) throw fail();
    ctx_.clock.sleep(5);
    if (!eyes.secretly_write(*password, 0.1)) throw fail();
    if (!eyes.click_element(screen_image("enter_game.png"), "image", image(true, 10))) throw fail();
    if (!eyes.find_element(screen_image("welcome.png"), "image", image(true, 10))) throw fail();
}

}  // namespace kv

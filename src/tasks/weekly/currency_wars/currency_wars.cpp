// The match loop and its screens: entry operations, the planning turn, stage pop-ups, the reward
// sweep, automatic battle, continue and result screens, giving up and the return home.

#include "tasks/weekly/currency_wars/currency_wars.h"

#include <cmath>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/ocr/ocr.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "tasks/base/base.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"
#include "tasks/game/game_text.h"
#include "utils/date.h"
#include "utils/image_codec.h"

namespace kv {

using namespace currency_wars;

namespace {

const std::string kExit = "./assets/images/screen/currency_wars/exit.png";
const std::string kLevel1 = "./assets/images/screen/currency_wars/level_1.png";
const std::string kWarsNotAuto = "./assets/images/share/base/not_auto.png";
const std::string kWarsConfirm = "./assets/images/zh_CN/base/confirm.png";

// Rectangles are in pixels of a 1920 by 1080 picture, as x, y, width, height; finds::region turns
// them into the Crop form the facade takes.
const cv::Rect kExitRegion{3, 37, 104, 57};
const cv::Rect kLevel1Region{440, 892, 385, 137};
const cv::Rect kNotAutoRegion{0, 903, 144, 120};
const cv::Rect kOrigin{6, 5, 12, 14};
const cv::Rect kRewardRegion{1306, 154, 285, 329};

std::string str(long long v) {
    return std::to_string(v);
}

nlohmann::json crop_json(const Crop& c) {
    return nlohmann::json::array({c.x, c.y, c.w, c.h});
}

}  // namespace

// Gives the match fields defined values before any call. loop resets them again, because one
// object can play several matches.
CurrencyWars::CurrencyWars(TaskContext& ctx, Hooks hooks) : ctx_(ctx), hooks_(std::move(hooks)) {
    reset_match_state();
}

CurrencyWars::~CurrencyWars() = default;

// ---- small helpers ----

void CurrencyWars::reset_match_state() {
    // Drops what the previous match left behind. The picture and the result must go too, or a
    // match that ends without a readable result page would report the one before it.
    // last_run_started_ is not reset here, since it belongs to run and not to a single match.
    screenshot.reset();
    result.reset();
    peipei_count = diamond_count = current_level = 0;
    // A first reading such as "1-1" differs from this value and so counts as a change of stage.
    current_stage = "0-0";
    _stage_unchanged_count = 0;
    need_exit = need_restart = false;
    forward_characters.clear();
    backward_characters.clear();
    prepare_characters.clear();
    character_flags.clear();
    has_aglaea_three_star = allow_buy_experience = allow_equip_weapons = false;
    propeller_count = shoe_count = 0;
    has_seele = has_seele_three_star = allow_seele_equip_weapons = false;
    seele_firestorm_count = seele_chainsaw_count = 0;
    seele_missing_basic_equips.clear();
    backward_pos = backward_table(0, 0);
}

std::string CurrencyWars::strategy_text() const {
    return ctx_.config.get_string("currencywars_strategy", "default");
}

Strategy CurrencyWars::strategy() const {
    return strategy_from(strategy_text());
}

std::string CurrencyWars::war_type() const {
    return ctx_.config.get_string("currencywars_type", "normal");
}

void CurrencyWars::sleep(double seconds) {
    ctx_.clock.sleep(seconds);
}

bool CurrencyWars::click_region(const cv::Rect& r) {
    return ctx_.facade.click_element(crop_json(finds::region(r.x, r.y, r.width, r.height)), "crop", finds::text());
}

bool CurrencyWars::click_text(const nlohmann::json& targets, const cv::Rect& r, bool include, int attempts) {
    return ctx_.facade.click_element(targets, "text",
                                     finds::text(finds::region(r.x, r.y, r.width, r.height), attempts, include));
}

// The width of the characters is normalised here so that callers compare against one form. Nothing
// recognised stays nullopt, which callers must test before use.
std::optional<std::string> CurrencyWars::read_line(const cv::Rect& r,
                                                   const std::optional<std::vector<std::string>>& blacklist) {
    auto line = ctx_.facade.get_single_line_text(finds::region(r.x, r.y, r.width, r.height), blacklist, 3, 0.0);
    if (line) line = normalize_width(*line);
    return line;
}

void CurrencyWars::click_origin() {
    click_region(kOrigin);
    sleep(0.2);
}

// ---- entry operations ----

void CurrencyWars::start() {
    // One complete round: play, notify, claim the reward, look at the score, and optionally spend
    // on ornaments. A hook that is set takes the place of the built-in step, here and in the match
    // loop.
    ctx_.logger.hr(tr("准备货币战争"), 0);
    const bool won = run();
    // Copying a cv::Mat shares its pixels by reference count, so this picture stays valid when the
    // optional is reset below.
    const cv::Mat picture = screenshot ? *screenshot : cv::Mat();
    if (won) {
        if (picture.empty()) Base::send_notification_with_screenshot(ctx_, tr("货币战争已完成"), "all");
        else Base::send_notification_with_screenshot(ctx_, tr("货币战争已完成"), "all", picture);
    } else {
        if (picture.empty()) Base::send_notification_with_screenshot(ctx_, tr("货币战争未完成"), "error");
        else Base::send_notification_with_screenshot(ctx_, tr("货币战争未完成"), "error", picture);
    }
    screenshot.reset();
    const bool claimed = hooks_.get_reward ? hooks_.get_reward(*this) : get_reward();
    const double stamp = ctx_.config.get_double("currencywars_timestamp", 0);
    const int hour = static_cast<int>(ctx_.config.get_int("refresh_hour", 4));
    if (Date::is_next_mon_x_am(ctx_.clock, stamp, hour)) {
        if (hooks_.check_currency_wars_score) hooks_.check_currency_wars_score(*this);
        else check_currency_wars_score();
    }
    // Ornaments follow only when the reward was claimed in this round and the setting is on.
    if (claimed && ctx_.config.get_bool("currencywars_bonus_enable", false)) {
        if (hooks_.process_ornament) hooks_.process_ornament(*this);
        else process_ornament();
    }
    ctx_.logger.hr(tr("完成"), 2);
}

// Plays matches until one ends without asking for a restart. last_run_started_ becomes true once
// any match has begun and stays so if a later restart cannot begin; the endless task reads it to
// tell a lost match from one that never started.
bool CurrencyWars::run() {
    int restarts = 0;
    last_run_started_ = false;
    while (true) {
        if (!start_war(war_type())) return false;
        last_run_started_ = true;
        const bool won = loop();
        if (!need_restart) return won;
        // Counted before the comparison, so MAX_RESTARTS is also the largest number of matches
        // played: with a limit of 3, the third match that asks for a restart ends the run as not
        // won.
        if (++restarts >= MAX_RESTARTS) {
            ctx_.logger.warning(fill(tr("货币战争已连续重开 {n} 次，停止重开"), {{"n", str(restarts)}}));
            return false;
        }
    }
}

bool CurrencyWars::start_war(const std::string& type) {
    ctx_.logger.info(tr("开始「货币战争」"));
    ctx_.screen.change_to("currency_wars_mode_select");
    if (click_text("结束并结算", {1253, 915, 271, 95})) {
        ctx_.logger.warning(tr("检测到未结算的对局，放弃并结算中"));
        // The abandoned match still has its result pages to go through, and loop clicks them away
        // until the home page. Its outcome is dropped here, and the next loop clears the state it
        // leaves.
        if (click_text("放弃并结算", {761, 697, 399, 90}, false, 10)) loop();
    }
    // Any type other than "normal" selects overclock.
    if (type == "normal") {
        ctx_.logger.info(tr("选择标准博弈"));
        ctx_.screen.change_to("currency_wars_mode_select_normal");
    } else {
        ctx_.logger.info(tr("选择超频博弈"));
        ctx_.screen.change_to("currency_wars_mode_select_overclock");
    }
    if (!choose_level()) {
        ctx_.logger.error(tr("选择关卡失败，结束任务"));
        return false;
    }
    if (!ctx_.facade.click_element("开始对局", "text", finds::text({}, 10))) {
        ctx_.logger.error(tr("未找到开始对局按钮，结束任务"));
        return false;
    }
    ctx_.logger.info(tr("开始对局"));
    return true;
}

// Does nothing for "current" and climbs to the top for "highest"; any other value steps the
// difficulty until the level 1 picture shows. False makes start_war give up before the start
// button is pressed.
bool CurrencyWars::choose_level() {
    ctx_.logger.info(tr("选择关卡"));
    sleep(6);
    const std::string difficulty = ctx_.config.get_string("currencywars_rank_difficulty", "current");
    if (difficulty == "current") {
        ctx_.logger.info(tr("保持当前职级，不调整关卡难度"));
        return true;
    }
    if (difficulty == "highest") {
        // Clicks until the button is no longer found, ten times at most. A button that never
        // appears also counts as done.
        for (int i = 0; i < 10; ++i) {
            if (!click_text("返回最高职级", {1326, 947, 137, 37})) break;
            sleep(2);
        }
        return true;
    }
    // Located once, and the same box is clicked on each pass. Whether it was found is tested only
    // after the level check, so a missing button is no error when level 1 is already selected.
    const auto button =
        ctx_.facade.find_element(crop_json(finds::region(936, 830, 45, 31)), "crop", finds::text()).box;
    const Crop level_region = finds::region(kLevel1Region.x, kLevel1Region.y, kLevel1Region.width, kLevel1Region.height);
    for (int pass = 0; pass < 40; ++pass) {
        if (ctx_.facade.find_element(kLevel1, "image", finds::image(0.95, 1, level_region))) {
            ctx_.logger.info(tr("已选择敌人难度为1的关卡"));
            return true;
        }
        if (!button) {
            ctx_.logger.error(tr("未找到难度选择按钮，无法选择关卡难度"));
            return false;
        }
        ctx_.facade.click_element_with_pos(*button, {}, 10);
    }
    ctx_.logger.error(tr("选择敌人难度为1的关卡失败"));
    return false;
}

// Polls the screen instead of following a script: check_main_screen, check_click_continue and
// check_return_home do nothing unless their own screen shows, so they can be called in turn
// without knowing how far the match has got. Returns true only for a match read as won; a lost,
// unread or timed-out match gives false.
bool CurrencyWars::loop() {
    reset_match_state();
    const double started = ctx_.clock.monotonic();
    while (true) {
        const double elapsed = ctx_.clock.monotonic() - started;
        // Looked at between passes only, so a long pass can run beyond the limit before the match
        // is dropped.
        if (elapsed > LOOP_LIMIT_SECONDS) {
            ctx_.logger.error(tr("货币战争主循环超时（120分钟），强制退出"));
            return false;
        }
        // A connection dialog holds the match until confirmed; after a relogin the match is not ours any more.
        const ConnectionDialog dialog = ctx_.screen.close_connection_dialog();
        if (dialog == ConnectionDialog::relogin) {
            ctx_.logger.error(tr("登录状态已失效，货币战争本次对局未完成"));
            return false;
        }
        // Goes back to the top without the pause at the end of the pass. The time limit still
        // applies, since it is tested first.
        if (dialog == ConnectionDialog::retry) continue;
        // Only the planning turn is guarded. After a failure the match is abandoned and the
        // handlers below click through what follows; an exception from them, or from
        // give_up_and_settle here, leaves the loop.
        try {
            check_main_screen();
        } catch (const std::exception& e) {
            ctx_.logger.error(fill(tr("货币战争主循环出现异常：{error}，尝试退出"), {{"error", e.what()}}));
            save_debug_capture();
            give_up_and_settle();
        }
        if (hooks_.check_investment_environment) hooks_.check_investment_environment(*this);
        else check_investment_environment();
        check_auto_battle();
        check_click_continue();
        if (hooks_.check_supply_phase) hooks_.check_supply_phase(*this);
        else check_supply_phase();
        if (check_return_home()) {
            const long long seconds = static_cast<long long>(ctx_.clock.monotonic() - started);
            // 754 seconds are shown as 12 minutes and 34 seconds.
            ctx_.logger.info(fill(tr("本次货币战争用时：{m} 分钟 {s} 秒"), {{"m", str(seconds / 60)}, {"s", str(seconds % 60)}}));
            return result.value_or(false);
        }
        sleep(4);
    }
}

void CurrencyWars::save_debug_capture() {
    auto shot = ctx_.facade.take_screenshot({}, std::nullopt, true);
    const cv::Mat picture = shot ? shot->bgr_frame() : cv::Mat();
    const std::time_t t = static_cast<std::time_t>(ctx_.clock.now());
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
    // An empty picture and file errors are only logged, so the caller can still go on to give the
    // match up.
    try {
        std::filesystem::create_directories(debug_dir);
        std::filesystem::path path = debug_dir / (std::string("currency_wars_exception_") + stamp + ".png");
        // A second failure within the same second keeps the first capture.
        for (int n = 1; std::filesystem::exists(path); ++n)
            path = debug_dir / (std::string("currency_wars_exception_") + stamp + "_" + str(n) + ".png");
        if (picture.empty()) throw std::runtime_error(tr("截图为空"));
        const auto bytes = ImageCodec::encode_png(picture);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        // Tested after close, because a write error may show only when the buffered data is
        // flushed.
        if (!out) throw std::runtime_error(tr("写入文件失败"));
        ctx_.logger.error(fill(tr("已保存调试截图至 {path}，请将该截图和日志发送给开发者以便排查问题"),
                               {{"path", path.string()}}));
    } catch (const std::exception& e) {
        ctx_.logger.error(fill(tr("保存调试截图失败: {error}"), {{"error", e.what()}}));
    }
}

// ---- the planning turn ----

void CurrencyWars::check_main_screen() {
    // The exit icon is the sign of the planning screen; without it there is no turn to play.
    const Crop exit_region = finds::region(kExitRegion.x, kExitRegion.y, kExitRegion.width, kExitRegion.height);
    if (!ctx_.facade.find_element(kExit, "image", finds::image(0.9, 1, exit_region))) return;
    // Keeps clicking in the top left corner for 7 seconds. With pauses of 0.2 and 0.1 seconds per
    // round that is at most 24 clicks. The icon is then looked for again, because the screen may
    // have changed in the meantime.
    const double clear_until = ctx_.clock.monotonic() + 7;
    while (ctx_.clock.monotonic() < clear_until) {
        click_origin();
        sleep(0.1);
    }
    if (!ctx_.facade.find_element(kExit, "image", finds::image(0.9, 1, exit_region))) return;
    if (click_text("收起", {1593, 959, 60, 43})) sleep(2);
    check_festival_star_popup();
    identify_current_stage();
    // The request comes from identify_current_stage just above. It is cleared once acted on, but
    // the count of unchanged stages is not, so reading the same stage again next turn asks for the
    // exit anew.
    if (need_exit) {
        give_up_and_settle();
        need_exit = false;
        return;
    }
    collect_reward();
    if (hooks_.check_box) hooks_.check_box(*this);
    else check_box();
    check_character_status();
    ctx_.logger.info(fill(tr("当前关卡阶段: {stage}"), {{"stage", current_stage}}));

    const Strategy s = strategy();
    if (s == Strategy::Aglaea) {
        const auto keep = keep_set(Strategy::Aglaea, get_remembrance_trailblazer_name());
        // The first stage decides whether this strategy goes on: without the key character after
        // buying, the match is given up.
        if (current_stage == "1-1") {
            mark_tracked_characters(prepare_characters, "准备席");
            sell_characters_aglaea_strategy();
            buy_aglaea(!has_tracked_character("阿格莱雅"));
            if (!has_tracked_character("阿格莱雅")) {
                ctx_.logger.info(tr("未能获得阿格莱雅，尝试重开"));
                give_up_and_settle();
                need_exit = false;
                // The match is not over yet. loop keeps clicking through the result pages until
                // the home page, and only then does run see the flag and start another match.
                need_restart = true;
                return;
            }
        } else {
            sell_characters_aglaea_strategy();
            if (has_aglaea_three_star && has_tracked_character("风堇") && has_tracked_character("缇宝") &&
                has_tracked_character("藿藿"))
                buy_aglaea2();
            else
                buy_aglaea();
        }
    } else if (s == Strategy::Seele) {
        // All three areas are marked before has_seele is consulted for the first time in this
        // turn.
        mark_tracked_characters(prepare_characters, "准备席");
        mark_tracked_characters(forward_characters, "前台");
        mark_tracked_characters(backward_characters, "后台");
        if (has_seele) sell_characters_seele_strategy();
        // Remembered before buying, so that a first purchase is noticed and the surplus characters
        // are sold in this turn rather than the next.
        const bool had_seele = has_seele;
        buy_seele();
        if (!had_seele && has_seele) {
            ctx_.logger.info(tr("首次获得希儿，立即出售多余角色"));
            sell_characters_seele_strategy();
        }
    }

    // The Aglaea strategy holds back experience until allow_buy_experience is set; the others
    // always buy.
    if (!(s == Strategy::Aglaea && !allow_buy_experience)) buy_experience();
    deploy_and_optimize();
    run_strategy_equipment();
    sell_characters();
    // Two strategies hold weapons back until their own flag allows them; the default strategy
    // never does.
    const bool weapons_held = (s == Strategy::Aglaea && !allow_equip_weapons) ||
                              (s == Strategy::Seele && !allow_seele_equip_weapons);
    if (!weapons_held) equip_weapons();
    click_text(nlohmann::json::array({"出战", "跳过"}), {1740, 709, 177, 80}, true, 10);
    sleep(2);
    // The option has to be clicked before the confirmation below, which is looked for whether or
    // not the option was there.
    if (click_text("本局不再提示", {905, 571, 171, 50})) sleep(1);
    ctx_.facade.click_element(kWarsConfirm, "image", finds::image(0.9));
}

void CurrencyWars::run_strategy_equipment() {
    const Strategy s = strategy();
    if (s == Strategy::Aglaea) {
        if (hooks_.equip_aglaea) hooks_.equip_aglaea(*this);
        else equip_aglaea();
    } else if (s == Strategy::Seele) {
        if (hooks_.equip_seele) hooks_.equip_seele(*this);
        else equip_seele();
    }
}

// The title decides which of three pop-ups is open, and at most one is handled per call. An
// unreadable title means nothing is clicked.
void CurrencyWars::check_festival_star_popup() {
    const auto title = read_line({936, 52, 219, 53});
    if (!title || title->empty()) return;
    if (title->find("盛会之星") != std::string::npos) {
        click_region({816, 165, 222, 202});
        sleep(0.5);
        click_text("确认选择", {1428, 539, 124, 46});
        sleep(0.5);
    } else if (title->find("命运卜者") != std::string::npos) {
        click_region({850, 167, 395, 249});
        sleep(0.5);
        // Picks the first counter that reads exactly 0: with readings of 2, 0 and 0 the middle one
        // is clicked. The digit test keeps misread text away from the number parser. Without a
        // zero nothing is picked, but the confirmation is still clicked.
        for (const cv::Rect& r : {cv::Rect{800, 372, 25, 36}, cv::Rect{1208, 371, 25, 36}, cv::Rect{1617, 373, 24, 35}}) {
            const auto n = read_line(r);
            if (n && all_digits(*n) && parse_whole_number(*n) == 0) {
                click_region(r);
                sleep(0.5);
                break;
            }
        }
        click_text("确认选择", {1329, 572, 332, 55});
        sleep(0.5);
    } else if (title->find("我来当策划") != std::string::npos) {
        click_region({564, 191, 449, 225});
        sleep(0.5);
        click_text("确认选择", {1424, 573, 134, 51});
        sleep(0.5);
    }
}

void CurrencyWars::identify_current_stage() {
    const auto text = read_line({414, 56, 117, 44});
    // An unreadable label leaves both the stage and the count as they were, so it neither adds to
    // nor breaks a series of equal readings.
    if (!text || !is_stage_label(*text)) {
        ctx_.logger.warning(tr("未能识别当前货币战争阶段"));
        return;
    }
    ctx_.logger.hr(fill(tr("当前阶段：{stage}"), {{"stage", *text}}), 2);
    if (*text == current_stage) {
        ++_stage_unchanged_count;
        ctx_.logger.debug(fill(tr("当前阶段连续未变化次数：{n}"), {{"n", str(_stage_unchanged_count)}}));
    } else {
        _stage_unchanged_count = 0;
    }
    current_stage = *text;
    // The first reading of a stage sets the count to 0, so the sixth equal reading in a row is the
    // fifth without change and asks for the exit.
    if (_stage_unchanged_count >= 5) {
        ctx_.logger.warning(tr("检测到当前阶段连续5次未发生变化，判定为卡死"));
        need_exit = true;
    }
}

void CurrencyWars::collect_reward() {
    const Crop region = finds::region(kRewardRegion.x, kRewardRegion.y, kRewardRegion.width, kRewardRegion.height);
    // A reward area filled mostly by this one colour is taken as empty, which saves the whole
    // drag.
    if (ctx_.facade.is_rgb_ratio_above_threshold(region, nlohmann::json::array({66, 72, 185}), 0.8, 0.07, true)) {
        ctx_.logger.info(tr("没有检测到可领取的奖励，跳过滑动"));
        return;
    }
    ctx_.logger.info(tr("检测到存在可领取的奖励，开始滑动收集"));
    const auto path = reward_path();
    auto point_crop = [](const cv::Point2d& p) {
        // Path points are pixels of a 1920 by 1080 picture, so (960, 540) becomes 0.5, 0.5. The
        // tiny size makes the box practically a single point.
        return nlohmann::json::array({p.x / 1920.0, p.y / 1080.0, 0.001, 0.001});
    };
    const auto first = ctx_.facade.find_element(point_crop(path.front()), "crop", finds::text()).box;
    if (!first) throw std::runtime_error(tr("未找到奖励滑动起点"));
    ClickOptions down;
    down.action = "down";
    // The button is pressed in the screen corner and then moved to the first path point while
    // held, so the rest of the path is one continuous drag.
    if (!ctx_.facade.click_element(crop_json(finds::region(kOrigin.x, kOrigin.y, kOrigin.width, kOrigin.height)),
                                   "crop", finds::text(), down))
        throw std::runtime_error(tr("未找到奖励滑动起点"));
    Box last = *first;
    // The button goes up again whatever happens on the way.
    try {
        ClickOptions move;
        move.action = "move";
        ctx_.facade.click_element_with_pos(*first, move);
        FindOptions stored = finds::text();
        // The points are fixed positions, so the stored picture is enough to turn them into boxes
        // and the drag is not held up by a capture at each one.
        stored.take_screenshot = false;
        for (std::size_t i = 1; i < path.size(); ++i) {
            const auto box = ctx_.facade.find_element(point_crop(path[i]), "crop", stored).box;
            if (!box) throw std::runtime_error(tr("未找到奖励滑动路径点"));
            ctx_.facade._debug_clear();
            ctx_.facade.click_element_with_pos(*box, move);
            // Remembered so that the button is released where the path ends and not back at its
            // start.
            last = *box;
        }
    } catch (...) {
        ctx_.facade.mouse_up();
        // Passed on so that the handler in loop saves a capture and gives the match up.
        throw;
    }
    ClickOptions up;
    up.action = "up";
    ctx_.facade.click_element_with_pos(last, up);
    // Collecting can open this pop-up after check_festival_star_popup has already run in this
    // turn, so it is answered here as well. Its title is read from a different place than there.
    const auto title = read_line({972, 57, 151, 44});
    if (title && title->find("我来当策划") != std::string::npos) {
        click_region({564, 191, 449, 225});
        sleep(0.5);
        click_text("确认选择", {1424, 573, 134, 51});
        sleep(0.5);
    }
}

// ---- battle, continue and result screens ----

void CurrencyWars::check_auto_battle() {
    if (!ctx_.config.get_bool("auto_battle_detect_enable", false)) return;
    const Crop region = finds::region(kNotAutoRegion.x, kNotAutoRegion.y, kNotAutoRegion.width, kNotAutoRegion.height);
    // The key is pressed only while the "not automatic" picture shows, so a battle already running
    // automatically is left alone.
    if (!ctx_.facade.find_element(kWarsNotAuto, "image", finds::image(0.9, 1, region))) return;
    ctx_.logger.info(tr("尝试开启自动战斗"));
    ctx_.facade.press_key(ctx_.config.get_string("hotkey_auto_battle", "v"), 0.2);
}

void CurrencyWars::read_match_result() {
    // Goes through the text lines of the facade's last recognition without starting a new one, so
    // it has to be called right after the search that found the result page.
    for (const auto& line : ctx_.facade.ocr_result()) {
        ctx_.logger.debug(fill(tr("检查对局结果文本: {text}"), {{"text", line.text}}));
        const bool won = line.text.find("对局胜利") != std::string::npos;
        // The first line that holds either phrase decides. With neither, `result` stays unset,
        // which is logged as unknown and counted as not won.
        if (!won && line.text.find("对局未完成") == std::string::npos) continue;
        result = won;
        // Cloned so that the picture owns its pixels and later captures cannot change what start
        // sends.
        if (auto shot = ctx_.facade.screenshot()) screenshot = shot->bgr_frame().clone();
        return;
    }
}

void CurrencyWars::check_click_continue() {
    static const nlohmann::json targets =
        nlohmann::json::array({"点击空白处继续", "下一步", "继续挑战", "前往结算", "下一页", "确认选择"});
    const auto found = ctx_.facade.find_element(targets, "text", finds::containing());
    if (!found.box) return;
    // Tells which of the phrases was hit. It must be read before another search replaces it.
    const std::string target = ctx_.facade.matched_text().value_or("");
    ctx_.logger.info(fill(tr("检测到{target}按钮，尝试点击"), {{"target", target}}));
    if (target == "下一页") {
        // The page has to be read before the click below leaves it.
        read_match_result();
        ctx_.facade.click_element_with_pos(*found.box);
        return;
    }
    const Strategy s = strategy();
    // Boss tags are looked at only for a chosen strategy with the restart setting on. The button
    // is searched again after the wait instead of using the old box; if it is gone, the next pass
    // of loop deals with whatever is showing.
    if (s != Strategy::Default && ctx_.config.get_bool("currencywars_strategy_restart_on_special_tags", false) &&
        target == "下一步") {
        sleep(2);
        if (ctx_.facade.click_element("下一步", "text", finds::containing())) {
            if (hooks_.check_boss_tags) hooks_.check_boss_tags(*this);
            else _check_boss_tag();
        }
        return;
    }
    ctx_.facade.click_element_with_pos(*found.box);
}

// False means the match is not at its last page. Once the button has been clicked, the method
// either reaches the home page or throws, and since loop does not catch that, the exception ends
// the whole run.
bool CurrencyWars::check_return_home() {
    const cv::Rect region{674, 852, 569, 108};
    if (!click_text("返回货币战争", region)) return false;
    ctx_.logger.info(tr("检测到返回货币战争按钮，尝试点击"));
    sleep(3);
    const Crop crop = finds::region(region.x, region.y, region.width, region.height);
    if (ctx_.facade.find_element("返回货币战争", "text", finds::text(crop))) {
        ctx_.logger.warning(tr("返回货币战争按钮仍存在，尝试重新点击"));
        click_text("返回货币战争", region);
        sleep(3);
        if (ctx_.facade.find_element("返回货币战争", "text", finds::text(crop))) {
            ctx_.logger.error(tr("无法返回货币战争首页"));
            throw std::runtime_error(tr("无法返回货币战争首页"));
        }
    }
    if (!result) ctx_.logger.info(tr("本次对局结果：未知"));
    else ctx_.logger.info(fill(tr("本次对局结果：{result}"), {{"result", *result ? tr("胜利") : tr("失败")}}));
    ctx_.screen.wait_for_screen_change("currency_wars_homepage");
    ctx_.logger.info(tr("已返回货币战争首页"));
    return true;
}

// Opens the menu and chooses to abandon, with one more attempt after 5 seconds. It returns right
// after the click and leaves the result pages to loop. If both attempts fail during a planning
// turn, the handler in loop catches the exception and tries once more; a failure there ends the
// loop.
void CurrencyWars::give_up_and_settle() {
    ctx_.logger.info(tr("尝试放弃并结算当前对局"));
    ctx_.facade.press_key("esc", 0.2);
    sleep(2);
    if (ctx_.facade.click_element("放弃并结算", "text", finds::containing())) return;
    ctx_.logger.warning(tr("放弃并结算失败，等待一段时间后重试"));
    sleep(5);
    ctx_.facade.press_key("esc", 0.2);
    if (ctx_.facade.click_element("放弃并结算", "text", finds::containing())) return;
    ctx_.logger.error(tr("放弃并结算失败，请检查游戏状态"));
    throw std::runtime_error(tr("放弃并结算失败"));
}

// ---- the runner's tasks ----

void run_currency_wars(TaskContext& ctx, CurrencyWars::Hooks hooks) {
    CurrencyWars(ctx, std::move(hooks)).start();
}

// Never returns normally: it ends when an exception leaves it.
void run_currency_wars_endless(TaskContext& ctx, CurrencyWars::Hooks hooks) {
    CurrencyWars war(ctx, std::move(hooks));
    int unstarted = 0;
    while (true) {
        war.start();
        // Only rounds in a row without a started match count, and a lost match resets the number.
        // Fail, fail, start, fail gives 1, 2, 0, 1 and carries on.
        unstarted = war.last_run_started() ? 0 : unstarted + 1;
        if (unstarted >= 3) throw std::runtime_error(tr("连续3次无法开始货币战争对局，结束任务"));
    }
}

bool run_currency_wars_takeover(TaskContext& ctx, CurrencyWars::Hooks hooks) {
    // Enters the loop directly, so a match already on screen is played to its end without choosing
    // a level, sending the result or claiming rewards. A restart request has no effect here,
    // because only run acts on it.
    return CurrencyWars(ctx, std::move(hooks)).loop();
}

}  // namespace kv

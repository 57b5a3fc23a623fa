// The choice screens: the boxes of the planning screen (item box, hiring letter, expert
// invitation), investments and encounters, the supply phase, the boss tags and the special
// units an investment brings.

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"
#include "tasks/game/game_text.h"
#include "tasks/weekly/currency_wars/currency_wars.h"
#include "tasks/weekly/currency_wars/currency_wars_choice_rules.h"

namespace kv {

using namespace currency_wars;

namespace {

// Box screens.
const cv::Rect kOpenButton{376, 839, 1125, 148};
const cv::Rect kItemBoxTitle{1012, 27, 173, 56};
const cv::Rect kItemBoxNames{535, 268, 1129, 45};
const cv::Rect kItemBoxFirst{533, 135, 258, 181};
const cv::Rect kLetterTitle{923, 21, 168, 74};
const cv::Rect kLetterNames{501, 362, 1047, 42};
const cv::Rect kLetterFirst{486, 159, 240, 269};
const cv::Rect kInvitationTitle{949, 27, 153, 56};
const cv::Rect kInvitationNames{366, 363, 1318, 40};
const cv::Rect kInvitationPicks[] = {{769, 134, 245, 276}, {900, 135, 249, 275}};
constexpr double kBoxSeconds = 30;

// Investment and encounter screens, options in scan order: middle, left, right.
const cv::Rect kInvestmentTitle{850, 59, 223, 77};
const cv::Rect kOptionTexts[] = {{725, 196, 468, 670}, {202, 195, 470, 672}, {1247, 198, 465, 668}};
const cv::Rect kOptionClicks[] = {{765, 201, 394, 271}, {267, 200, 384, 269}, {1268, 204, 387, 265}};
const cv::Rect kInvestmentConfirm{738, 927, 457, 123};
const cv::Rect kEncounterFirst{470, 346, 392, 355};
const cv::Rect kEncounterChoose{891, 870, 381, 60};
const std::string kNewMark = "./assets/images/screen/currency_wars/new.png";

// Supply screen.
const cv::Rect kSupplyTitle{775, 109, 368, 98};
const cv::Rect kSupplyThird{1007, 347, 130, 246};
const cv::Rect kSupplyRefresh{1343, 959, 158, 46};
const cv::Rect kSupplyItemNames{84, 620, 1749, 164};
const cv::Rect kSupplyCharacterNames{87, 543, 1744, 45};
const cv::Rect kSupplySeeleNames{84, 400, 1749, 400};
const cv::Rect kSupplyConfirm{1490, 943, 403, 76};
constexpr int kSupplyPasses = 5;

Crop choices_crop_of(const cv::Rect& r) {
    return finds::region(r.x, r.y, r.width, r.height);
}

nlohmann::json targets_of(const std::vector<std::string>& names) {
    return nlohmann::json(names);
}

}  // namespace

std::optional<std::string> CurrencyWars::click_first_of(const std::vector<std::string>& names, const cv::Rect& region) {
    if (names.empty()) return std::nullopt;
    if (!click_text(targets_of(names), region)) return std::nullopt;
    return ctx_.facade.matched_text().value_or("");
}

bool CurrencyWars::tracked_or_seen(const std::string& name) const {
    return has_tracked_character(name);
}

std::vector<std::string> CurrencyWars::seele_picks() const {
    return seele_character_picks(has_seele, has_seele_three_star, get_remembrance_trailblazer_name(),
                                 [this](const std::string& n) { return tracked_or_seen(n); });
}

// ---- boxes ----

void CurrencyWars::check_box() {
    auto button = ctx_.facade.find_element("开启", "text", finds::containing(choices_crop_of(kOpenButton))).box;
    if (!button) return;
    const double started = ctx_.clock.monotonic();
    const Strategy s = strategy();
    while (button) {
        if (ctx_.clock.monotonic() - started > kBoxSeconds) {
            ctx_.logger.error(tr("开启宝箱操作超时，退出循环"));
            return;
        }
        ctx_.logger.info(tr("检测到开启按钮，尝试点击"));
        ClickOptions press;
        press.action = "down";
        ctx_.facade.click_element_with_pos(*button, press);
        try {
            sleep(0.2);
        } catch (...) {
            ctx_.facade.mouse_up();
            throw;
        }
        ClickOptions release;
        release.action = "up";
        ctx_.facade.click_element_with_pos(*button, release);
        sleep(4);

        bool seen = false;
        const nlohmann::json titles = nlohmann::json::array({"武装箱", "星徽秘典", "阿哈"});
        if (ctx_.facade.find_element(titles, "text", finds::containing(choices_crop_of(kItemBoxTitle)))) {
            seen = true;
            const std::string title = ctx_.facade.matched_text().value_or("");
            ctx_.logger.info(title == "阿哈" ? tr("检测到为「阿哈」选择装备，尝试点击")
                                             : fill(tr("检测到{title}，尝试点击"), {{"title", title}}));
            bool picked = false;
            if (s == Strategy::Aglaea && shoe_count < 4) {
                if (click_text("轮滑鞋", kItemBoxNames, true)) {
                    ctx_.logger.info(tr("检测到轮滑鞋选项，尝试点击"));
                    picked = true;
                }
            } else if (s == Strategy::Seele && !allow_seele_equip_weapons) {
                const auto wanted =
                    seele_basic_items(seele_missing_basic_equips, seele_firestorm_count, seele_chainsaw_count);
                if (const auto name = click_first_of(wanted, kItemBoxNames)) {
                    ctx_.logger.info(fill(tr("检测到{name}选项，尝试点击"), {{"name", *name}}));
                    picked = true;
                }
            }
            if (!picked) click_region(kItemBoxFirst);
            sleep(2);
        }

        if (ctx_.facade.find_element("聘用书", "text", finds::containing(choices_crop_of(kLetterTitle)))) {
            seen = true;
            ctx_.logger.info(tr("检测到聘用书选项，尝试点击"));
            std::optional<std::string> name;
            if (s == Strategy::Aglaea)
                name = click_first_of(aglaea_character_picks(get_remembrance_trailblazer_name()), kLetterNames);
            else if (s == Strategy::Seele)
                name = click_first_of(seele_picks(), kLetterNames);
            if (name)
                ctx_.logger.info(fill(tr("检测到{name}选项，优先点击"), {{"name", *name}}));
            else
                click_region(kLetterFirst);
            sleep(2);
        }

        if (ctx_.facade.find_element("专家邀请函", "text", finds::containing(choices_crop_of(kInvitationTitle)))) {
            seen = true;
            ctx_.logger.info(tr("检测到专家邀请函选项，尝试点击"));
            std::optional<std::string> name;
            if (s == Strategy::Aglaea)
                name = click_first_of({"银狼"}, kInvitationNames);
            else if (s == Strategy::Seele)
                name = click_first_of(seele_picks(), kInvitationNames);
            if (!name)
                for (const auto& pick : kInvitationPicks) click_region(pick);
            sleep(2);
        }

        if (!seen) {
            // The same button is pressed again; the time bound ends the repetition.
            ctx_.logger.warning(tr("未检测到可点击的选项"));
            continue;
        }
        button = ctx_.facade.find_element("开启", "text", finds::containing(choices_crop_of(kOpenButton))).box;
    }
}

// ---- investments and encounters ----

void CurrencyWars::check_special_characters(const std::vector<std::string>& texts) {
    const SpecialUnits units = special_units_of(texts);
    if (units.peipei > 0) {
        peipei_count += units.peipei;
        update_backward();
    }
    if (units.diamond > 0) {
        diamond_count += units.diamond;
        update_backward();
    }
}

void CurrencyWars::check_investment_environment() {
    const nlohmann::json titles = nlohmann::json::array({"投资环境", "请选择投资策略", "遭遇节点"});
    if (!ctx_.facade.find_element(titles, "text", finds::text(choices_crop_of(kInvestmentTitle)))) return;
    const std::string title = ctx_.facade.matched_text().value_or("");
    ctx_.logger.info(fill(tr("检测到{title}界面，尝试选择"), {{"title", title}}));
    sleep(2);
    if (title == "遭遇节点") {
        click_region(kEncounterFirst);
        sleep(1);
        click_text("选择", kEncounterChoose, true, 10);
        return;
    }

    std::vector<std::vector<std::string>> options;
    for (const auto& r : kOptionTexts) options.push_back(_get_ocr_texts_in_crop(r));

    bool taken = false;
    const auto& white = investment_white_list(strategy());
    if (!white.empty()) {
        for (std::size_t i = 0; i < options.size() && !taken; ++i) {
            const auto entry = first_listed_entry(options[i], white);
            if (!entry) continue;
            click_region(kOptionClicks[i]);
            ctx_.logger.info(fill(tr("检测到{entry}选项，尝试点击"), {{"entry", *entry}}));
            taken = true;
        }
    }

    std::vector<bool> refused(options.size(), false);
    for (std::size_t i = 0; i < options.size(); ++i) {
        const auto entry = first_listed_entry(options[i], investment_black_list());
        refused[i] = entry.has_value();
        if (entry && !taken)
            ctx_.logger.debug(
                fill(tr("第{n}个选项含有{entry}，跳过"), {{"n", std::to_string(i + 1)}, {"entry", *entry}}));
    }

    for (std::size_t i = 0; i < options.size() && !taken; ++i) {
        if (refused[i]) continue;
        const auto mark =
            ctx_.facade.find_element(kNewMark, "image", finds::image(0.9, 1, choices_crop_of(kOptionTexts[i]))).box;
        if (!mark) continue;
        ctx_.facade.click_element_with_pos(*mark);
        ctx_.logger.info(tr("检测到图鉴未收集选项，尝试点击"));
        check_special_characters(options[i]);
        taken = true;
    }

    for (std::size_t i = 0; i < options.size() && !taken; ++i) {
        if (refused[i]) continue;
        click_region(kOptionClicks[i]);
        ctx_.logger.info(fill(tr("未检测到图鉴未收集选项，选择第{n}个按钮"), {{"n", std::to_string(i + 1)}}));
        check_special_characters(options[i]);
        taken = true;
    }

    if (!taken) {
        ctx_.logger.error(tr("所有选项均不可选，尝试退出"));
        click_region(kOptionClicks[1]);
        need_exit = true;
    }
    sleep(1);
    click_text("确认", kInvestmentConfirm, true, 10);
}

// ---- supply phase ----

bool CurrencyWars::supply_refresh_left() {
    const nlohmann::json none = nlohmann::json::array({"剩余次数：0", "0"});
    return !ctx_.facade.find_element(none, "text", finds::text(choices_crop_of(kSupplyRefresh))).found();
}

void CurrencyWars::refresh_supply() {
    click_region(kSupplyRefresh);
    ctx_.logger.info(tr("刷新补给选项"));
    sleep(2);
}

bool CurrencyWars::take_supply_aglaea() {
    for (int pass = 0; pass < kSupplyPasses; ++pass) {
        if (shoe_count < 4 && click_text("轮滑鞋", kSupplyItemNames)) {
            ctx_.logger.info(tr("检测到轮滑鞋选项，尝试点击"));
            sleep(1);
            return true;
        }
        if (shoe_count < 4 && supply_refresh_left()) {
            refresh_supply();
            continue;
        }
        if (!has_aglaea_three_star && click_text("阿格莱雅", kSupplyCharacterNames)) {
            ctx_.logger.info(tr("检测到阿格莱雅选项，尝试点击"));
            sleep(1);
            return true;
        }
        if (has_aglaea_three_star) {
            if (const auto name =
                    click_first_of(aglaea_character_picks(get_remembrance_trailblazer_name()), kSupplyCharacterNames)) {
                ctx_.logger.info(fill(tr("检测到{name}选项，尝试点击"), {{"name", *name}}));
                sleep(1);
                return true;
            }
        }
        if (!supply_refresh_left()) return false;
        refresh_supply();
    }
    return false;
}

bool CurrencyWars::take_supply_seele() {
    const auto trailblazer = get_remembrance_trailblazer_name();
    auto tracked = [this](const std::string& n) { return tracked_or_seen(n); };
    for (int pass = 0; pass < kSupplyPasses; ++pass) {
        if (!seele_missing_basic_equips.empty() && !allow_seele_equip_weapons) {
            std::vector<std::string> missing;
            for (const auto& n : seele_basic_item_order())
                if (seele_missing_basic_equips.count(n)) missing.push_back(n);
            if (const auto name = click_first_of(missing, kSupplySeeleNames)) {
                ctx_.logger.info(fill(tr("检测到{name}缺失初级装备选项，尝试点击"), {{"name", *name}}));
                sleep(1);
                return true;
            }
        }
        if (!(has_seele && has_seele_three_star) && click_text("希儿", kSupplySeeleNames)) {
            ctx_.logger.info(tr("检测到希儿选项，尝试点击"));
            sleep(1);
            return true;
        }
        if (!allow_seele_equip_weapons) {
            if (const auto name = click_first_of(seele_advanced_items(seele_firestorm_count, seele_chainsaw_count),
                                                 kSupplySeeleNames)) {
                ctx_.logger.info(fill(tr("检测到{name}高级装备选项，尝试点击"), {{"name", *name}}));
                sleep(1);
                return true;
            }
        }
        if (const auto name = click_first_of(seele_supply_characters(trailblazer, tracked), kSupplySeeleNames)) {
            ctx_.logger.info(fill(tr("检测到{name}选项，尝试点击"), {{"name", *name}}));
            sleep(1);
            return true;
        }
        if (!allow_seele_equip_weapons) {
            const auto wanted =
                seele_basic_items(seele_missing_basic_equips, seele_firestorm_count, seele_chainsaw_count);
            if (const auto name = click_first_of(wanted, kSupplySeeleNames)) {
                ctx_.logger.info(fill(tr("检测到{name}初级装备选项，尝试点击"), {{"name", *name}}));
                sleep(1);
                return true;
            }
        }
        if (!supply_refresh_left()) return false;
        refresh_supply();
    }
    return false;
}

void CurrencyWars::check_supply_phase() {
    if (!text_shown("补给阶段", kSupplyTitle)) return;
    ctx_.logger.info(tr("检测到补给阶段界面，尝试选择"));
    sleep(2);
    const Strategy s = strategy();
    bool taken = false;
    if (s == Strategy::Aglaea)
        taken = take_supply_aglaea();
    else if (s == Strategy::Seele)
        taken = take_supply_seele();
    if (!taken) {
        click_region(kSupplyThird);
        ctx_.logger.info(tr("默认选择中间补给选项"));
        sleep(1);
    }
    click_text("确认", kSupplyConfirm, true, 10);
    sleep(2);
}

bool CurrencyWars::text_shown(const std::string& text, const cv::Rect& region) {
    return ctx_.facade.find_element(text, "text", finds::text(choices_crop_of(region))).found();
}

// ---- boss tags ----

void CurrencyWars::_check_boss_tag() {
    std::vector<std::string> lines;
    for (const auto& line : ctx_.facade.ocr_result()) lines.push_back(line.text);
    const Strategy s = strategy();
    const auto hit = restarting_boss_tag(s, lines);
    if (!hit) return;
    const std::string label = boss_tags(s).label;
    if (hit->second_kind)
        ctx_.logger.info(
            fill(tr("检测到{tag}等词条，当前策略为{label}，尝试重开"), {{"tag", hit->tag}, {"label", label}}));
    else
        ctx_.logger.info(
            fill(tr("检测到{tag}词条，当前策略为{label}，尝试重开"), {{"tag", hit->tag}, {"label", label}}));
    need_exit = true;
    need_restart = true;
}

}  // namespace kv

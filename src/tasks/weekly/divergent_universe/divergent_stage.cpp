// The divergent universe's stage check (the header at the top left, the stage key and the
// movement a new stage starts) and its choice screens, recognised by their titles.

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"
#include "tasks/game/game_text.h"
#include "tasks/weekly/divergent_universe/divergent_universe.h"
#include "tasks/weekly/divergent_universe/held_keys.h"
#include "tasks/weekly/divergent_universe/stage_header.h"
#include "tasks/weekly/divergent_universe/station_priority.h"

namespace kv {

using namespace divergent;

namespace {

const std::string kShow = "./assets/images/screen/divergent_universe/show.png";
const std::string kStageConfirm = "./assets/images/zh_CN/base/confirm.png";
const std::string kNewEquation = "./assets/images/screen/divergent_universe/new_equation.png";
const std::string kNewBlessing = "./assets/images/screen/divergent_universe/new_blessing.png";
const std::string kRecBlessing = "./assets/images/screen/divergent_universe/rec_blessing.png";
const std::string kNewRelic = "./assets/images/screen/divergent_universe/new_relic.png";
const std::string kNewWish = "./assets/images/screen/divergent_universe/new_wish.png";
const std::string kEventNext = "./assets/images/screen/divergent_universe/event_next.png";
const std::string kEventChoose = "./assets/images/screen/divergent_universe/event_choose.png";
const std::string kEventLeave = "./assets/images/screen/divergent_universe/event_leave.png";
const std::string kEventOption = "./assets/images/screen/divergent_universe/event_option.png";

const cv::Rect kShowRegion{383, 57, 71, 48};
const cv::Rect kHeader{57, 15, 260, 27};
const cv::Rect kTitle{96, 63, 142, 34};
const cv::Rect kTutorialClose{926, 869, 65, 38};
const cv::Rect kTutorialNext{1811, 461, 70, 94};
const cv::Rect kMasks{396, 519, 172, 485};
const cv::Rect kMiddleMask{411, 713, 144, 50};
const cv::Rect kDiscardLeft{517, 242, 409, 610};
const cv::Rect kDiscardMiddle{757, 242, 410, 610};
const cv::Rect kDiscardButton{1695, 948, 69, 50};
const cv::Rect kCardNotice{110, 136, 1226, 48};
const cv::Rect kCardList{59, 243, 1262, 786};
const cv::Rect kCardConfirm{1589, 919, 73, 38};
const cv::Rect kChaosBox{1105, 94, 702, 858};
// The three station cards from left to right. process_next_station uses the same index for a
// card's region and its tag.
const cv::Rect kStations[3] = {{570, 433, 252, 403}, {835, 432, 251, 405}, {1097, 432, 252, 405}};
const cv::Rect kRedraw{560, 940, 374, 56};
const cv::Rect kNoRedraw{880, 282, 157, 38};
const cv::Rect kStationConfirm{561, 937, 794, 60};

// The choice screens by title, in the order they are tried.
const std::vector<std::pair<std::string, void (DivergentUniverse::*)()>> kTitles = {
    {"欢愉假面", &DivergentUniverse::process_mask},
    {"选择方程", &DivergentUniverse::process_equation},
    {"选择祝福", &DivergentUniverse::process_blessing},
    {"选择奇物", &DivergentUniverse::process_relic_selection},
    {"丢弃奇物", &DivergentUniverse::process_relic_discard},
    {"愿力满盈", &DivergentUniverse::process_wish},
    {"选择下一站", &DivergentUniverse::process_next_station},
    {"事件", &DivergentUniverse::process_event},
    {"选择站点卡", &DivergentUniverse::process_station_card},
    {"存档管理", &DivergentUniverse::process_save_management},
    {"混沌药箱", &DivergentUniverse::process_chaos_box},
};

Crop stage_crop_of(const cv::Rect& r) {
    return finds::region(r.x, r.y, r.width, r.height);
}

// Compares bytes, which also works for UTF-8 endings. The length test comes first because the
// subtraction would wrap around for a shorter text.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Characters of a UTF-8 text (code points).
std::size_t characters(const std::string& s) {
    // Counts the bytes that do not continue a character, those not of the form 10xxxxxx: 面具 has 6
    // bytes and counts as 2.
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

// ---- the stage check ----

void DivergentUniverse::check_stage() {
    // Without the stage icon the header is not on screen, so nothing is read and the stored stage
    // stays as it is.
    if (!stage_icon_shown()) return;
    if (const auto show = find_image(kShow, 0.9, 1, kShowRegion)) {
        HeldKeys keys(ctx_.facade);
        // alt is held around the click so that the mouse can reach the button, and released before
        // the header is read.
        keys.hold("alt");
        sleep(1);
        ctx_.facade.click_element_with_pos(*show);
        sleep(1);
        keys.release("alt");
        sleep(2);
    }
    // Empty both when no line was read and when the line does not parse as a header; the check
    // then ends and a later call tries again.
    const auto read_header = [this]() -> std::optional<StageHeader> {
        const auto line = ctx_.facade.get_single_line_text(stage_crop_of(kHeader));
        if (!line) return std::nullopt;
        return parse_stage_header(*line);
    };
    const auto header = read_header();
    if (!header) return;
    std::string station = normalize_station(header->station);
    if (station == "未知") {
        // An unreadable station would change the stage key and start the stage's movement a second
        // time. If both numbers and the plane equal the stored ones, the stage has not changed and
        // its station is carried over.
        const auto previous = parse_stage_info(current_stage);
        if (previous && previous->current == header->current && previous->total == header->total &&
            previous->plane == header->plane) {
            station = previous->station;
            ctx_.logger.debug(fill(tr("区域识别为未知且关卡未变化，沿用上一阶段区域：{station}"), {{"station", station}}));
        }
    }
    // Up to three more readings, a second apart. Only the station is taken from them; the numbers
    // and the plane stay those of the first reading.
    for (int n = 1; station == "未知" && n <= 3; ++n) {
        sleep(1);
        const auto again = read_header();
        if (!again) continue;
        const std::string read = normalize_station(again->station);
        if (read == "未知") continue;
        station = read;
        ctx_.logger.debug(fill(tr("区域识别重试成功（第 {n} 次）：{station}"),
                               {{"n", std::to_string(n)}, {"station", station}}));
    }

    const std::string key = stage_key(header->current, header->total, header->plane, station);
    const StationKind kind = station_kind(station);
    // A changed key marks a new stage. The key is stored before the movement starts, so the next
    // check does not start the same movement again.
    if (key != current_stage) {
        stage_finish = false;
        current_stage = key;
        ctx_.logger.hr(fill(tr("当前阶段 {current}/{total}，第{plane}位面，区域：{station}"),
                            {{"current", std::to_string(header->current)},
                             {"total", std::to_string(header->total)},
                             {"plane", header->plane},
                             {"station", station}}),
                       2);
        // For these kinds a hook comes first, and the built-in movement runs when run_hook returns
        // false.
        switch (kind) {
        case StationKind::battle:
            if (!run_hook(hooks_.process_battle_stage)) process_battle_stage();
            return;
        case StationKind::free:
            // There is no fight to wait for here, so one attack and a walk lead straight into the
            // door search.
            attack_and_sweep();
            ctx_.facade.press_key("w", 2);
            if (!run_hook(hooks_.process_battle_stage_finish)) process_battle_stage_finish();
            return;
        case StationKind::event:
            if (!run_hook(hooks_.process_event_stage)) process_event_stage();
            return;
        case StationKind::other:
            break;
        }
        ctx_.logger.info(tr("检测到暂不支持的区域类型"));
        // Records that an area without a movement of its own was met; such a stage is left further
        // below.
        unsupported_area = true;
        if (station.find("冒险") != std::string::npos) {
            sleep(5);
            if (check_click_close()) {
                ctx_.logger.info(tr("检测到冒险区域且存在教学弹窗，尝试关闭"));
                sleep(2);
                bool closed = false;
                // Goes through the tutorial page by page: it clicks the close text when shown,
                // otherwise the region for the next page, at most ten times.
                for (int i = 0; i < 10 && !closed; ++i) {
                    if (click_text("关闭", kTutorialClose)) {
                        sleep(2);
                        closed = true;
                    } else {
                        click_region(kTutorialNext);
                        sleep(2);
                    }
                }
                // Not finding the close button is an error only if the stage icon is missing as
                // well; with the icon back, the tutorial is gone and the stage can be left.
                if (!closed && !stage_icon_shown()) {
                    ctx_.logger.error(tr("多次尝试关闭冒险教学弹窗失败"));
                    throw std::runtime_error(tr("多次尝试关闭冒险教学弹窗失败"));
                }
            }
        }
        process_leave();
        return;
    }
    // The door was taken, yet the header reads as before. The stage is entered again and the
    // stored key cleared, so the next check treats the header as new and runs its movement.
    if (stage_finish) {
        ctx_.logger.info(tr("发现阶段完成但区域未变化，可能存在区域类型显示错误"));
        process_re_enter();
        current_stage.clear();
        return;
    }
    // The fight or the events are done, and what remains is the door. Free areas are not listed
    // because they start this search on arrival.
    if (process_stage && (kind == StationKind::battle || kind == StationKind::event)) {
        if (!run_hook(hooks_.process_battle_stage_finish)) process_battle_stage_finish();
    }
}

// ---- choice screens ----

bool DivergentUniverse::check_title() {
    // One search covers all titles; the matched text then picks the handler. True means that a
    // handler ran, not that it found something to choose.
    nlohmann::json titles = nlohmann::json::array();
    for (const auto& [title, handler] : kTitles) titles.push_back(title);
    if (!find_text(titles, kTitle, true)) return false;
    const std::string matched = ctx_.facade.matched_text().value_or("");
    for (const auto& [title, handler] : kTitles) {
        if (title != matched) continue;
        ctx_.logger.info(fill(tr("检测到 “{title}” 界面"), {{"title", title}}));
        (this->*handler)();
        return true;
    }
    return false;
}

void DivergentUniverse::process_mask() {
    // Either text may be clicked, but the selection goes on only after the first; a click on 确定
    // already finishes the screen.
    if (!ctx_.facade.click_element(nlohmann::json::array({"选择一张面具", "确定"}), "text", finds::text())) return;
    if (ctx_.facade.matched_text().value_or("") != "选择一张面具") return;
    std::vector<std::string> names;
    if (find_text("面具", kMasks, true)) {
        for (const auto& line : ctx_.facade.ocr_result()) {
            // Keeps lines that end in 面具 and have something in front of it: a bare 面具 counts 2
            // characters and is dropped, a name of four characters passes.
            if (!ends_with(line.text, "面具") || characters(line.text) <= 2) continue;
            names.push_back(line.text);
            ctx_.logger.info(fill(tr("检测到面具：{text}"), {{"text", line.text}}));
        }
    }
    // The names come from the screen itself, so the first one that can still be found and clicked
    // is the choice. The middle region is the last resort.
    for (const auto& name : names) {
        ctx_.logger.info(fill(tr("尝试选择面具：{name}"), {{"name", name}}));
        if (click_text(name, kMasks, true)) {
            sleep(2);
            return;
        }
    }
    ctx_.logger.info(tr("默认选择中间的面具"));
    click_region(kMiddleMask);
    sleep(2);
}

// Describes one three-card screen as data, so that process_card_choice can run equations,
// blessings, relics and wishes with the same steps.
struct DivergentUniverse::CardChoice {
    struct Preference {
        std::string target;  // a template path, or a text equal to it
        bool image = true;
        std::string log;
    };
    cv::Rect cards[3];
    // In order of priority: an earlier entry on any card beats a later one.
    std::vector<Preference> preferences;
    // Clicked one after another when no preference matches, not as alternatives.
    std::vector<cv::Rect> fallback;
    std::string default_message;
    cv::Rect confirm;
};

void DivergentUniverse::process_card_choice(const CardChoice& choice) {
    sleep(2);
    bool clicked = false;
    // Preferences form the outer loop, so the first preference on the right card wins over the
    // second on the left card. On the same preference the leftmost card wins, and only one card is
    // clicked.
    for (const auto& preference : choice.preferences) {
        for (const cv::Rect& card : choice.cards) {
            const bool found = preference.image ? find_image(preference.target, 0.9, 1, card).has_value()
                                                : find_text(preference.target, card);
            if (!found) continue;
            ctx_.logger.info(preference.log);
            click_region(card);
            clicked = true;
            break;
        }
        if (clicked) break;
    }
    if (!clicked) {
        ctx_.logger.info(choice.default_message);
        for (const cv::Rect& r : choice.fallback) click_region(r);
    }
    sleep(1);
    click_text("确认", choice.confirm, true, 10);
    sleep(2);
}

namespace {

// Placed after CardChoice because returning its Preference by value needs the complete type.
DivergentUniverse::CardChoice::Preference new_badge(const std::string& path) {
    return {path, true, tr("检测到 “图鉴未收集” 选项，尝试点击")};
}

}  // namespace

// A card with the new badge comes first, then one whose text reads 已展开. The fallback region is the
// middle card itself.
void DivergentUniverse::process_equation() {
    process_card_choice({{{281, 244, 417, 607}, {753, 243, 418, 609}, {1222, 243, 418, 606}},
                         {new_badge(kNewEquation), {"已展开", false, tr("检测到 “已展开” 选项，尝试点击")}},
                         {{753, 243, 418, 609}},
                         tr("未检测到优先可选项，默认选择中间的方程"),
                         {1657, 948, 99, 49}});
}

// Here both preferences are images: the new badge comes before the recommendation. Without either,
// two regions are clicked, the middle card last.
void DivergentUniverse::process_blessing() {
    process_card_choice({{{280, 241, 409, 611}, {758, 242, 407, 608}, {1236, 242, 409, 610}},
                         {new_badge(kNewBlessing), {kRecBlessing, true, tr("检测到建议选项，尝试点击")}},
                         {{519, 241, 408, 610}, {758, 242, 407, 608}},
                         tr("未检测到优先可选项，默认选择中间的祝福"),
                         {1644, 934, 88, 48}});
}

void DivergentUniverse::process_relic_selection() {
    process_card_choice({{{281, 242, 407, 610}, {757, 242, 410, 610}, {1235, 242, 410, 610}},
                         {new_badge(kNewRelic)},
                         {{517, 242, 409, 610}, {757, 242, 410, 610}},
                         tr("未检测到优先可选项，默认选择中间的奇物"),
                         {1660, 948, 93, 49}});
}

void DivergentUniverse::process_wish() {
    process_card_choice({{{268, 244, 406, 627}, {756, 245, 408, 624}, {1246, 245, 406, 623}},
                         {new_badge(kNewWish)},
                         {{519, 257, 392, 599}, {756, 245, 408, 624}},
                         tr("未检测到优先可选项，默认选择中间的奇迹"),
                         {551, 942, 805, 62}});
}

// Picks by position without recognising any card: both regions are clicked in turn, then the
// discard is confirmed.
void DivergentUniverse::process_relic_discard() {
    ctx_.logger.info(tr("尝试丢弃中间的奇物"));
    click_region(kDiscardLeft);
    click_region(kDiscardMiddle);
    sleep(1);
    click_text("丢弃", kDiscardButton, true, 10);
    sleep(2);
}

void DivergentUniverse::process_event() {
    // Each round takes one step in the event's dialogue. The cap and the run's expiry keep a
    // screen that does not move on from holding the loop forever.
    for (int round = 0; round < MAX_SWEEP_ROUNDS && !run_expired(); ++round) {
        sleep(1);
        // Clicks at most one of the three buttons, as the first success skips the others, and the
        // next round looks at the screen afresh.
        if (click_image(kEventNext, 0.9) || click_image(kEventChoose, 0.9) || click_image(kEventLeave, 0.9)) continue;
        const auto options = ctx_.facade.find_element(kEventOption, "image_with_multiple_targets", finds::image(0.9));
        bool confirmed = false;
        // Options are tried from the last box to the first until one brings up 确定, which is
        // clicked. If none does, the event screen is considered finished.
        for (auto it = options.boxes.rbegin(); it != options.boxes.rend() && !confirmed; ++it) {
            ctx_.facade.click_element_with_pos(*it);
            sleep(0.5);
            ctx_.facade.mouse_scroll(20, -1, false);
            sleep(0.5);
            confirmed = ctx_.facade.click_element("确定", "text", finds::containing({}, 4));
        }
        if (!confirmed) return;
    }
}

void DivergentUniverse::process_station_card() {
    // When the notice speaks of deleting a card or turning it blank, a 冒险 or 铸造 card is given up
    // for it. With other notices no card is picked here and the screen is just confirmed.
    if (find_text(nlohmann::json::array({"删除", "使其变为【空白】区域"}), kCardNotice, true))
        click_text(nlohmann::json::array({"冒险", "铸造"}), kCardList, true);
    click_text("确定", kCardConfirm, true, 10);
    sleep(2);
}

// Nothing is chosen; the wait gives the screen time to pass, and check_title still reports it as
// handled.
void DivergentUniverse::process_save_management() {
    sleep(2);
}

void DivergentUniverse::process_chaos_box() {
    sleep(2);
    // Leaving is the alternative when there is nothing to obtain; the confirmation that follows
    // serves both paths.
    if (!click_text("获得", kChaosBox, true, 10)) click_text("离开", kChaosBox, false, 10);
    sleep(1);
    click_text("确定", kChaosBox, false, 10);
    sleep(2);
}

void DivergentUniverse::process_next_station() {
    std::vector<std::optional<std::string>> tags;
    StationPriorities priorities;
    // Up to five readings of the cards, with a re-draw after each one that shows no priority
    // station. The choice is then made from the tags read last.
    for (int pass = 1; pass <= 5; ++pass) {
        sleep(2);
        tags.clear();
        std::string shown;
        for (const cv::Rect& card : kStations) {
            // A card without a readable tag still takes its place in the list, so that tag i
            // belongs to region i.
            tags.push_back(station_tag(ocr_lines(card)));
            shown += (shown.empty() ? "" : ", ") + tags.back().value_or("-");
        }
        ctx_.logger.debug(fill(tr("站点卡标签: {tags}"), {{"tags", shown}}));
        bool any = false;
        for (const auto& t : tags) any = any || t.has_value();
        // With no tag readable at all there is nothing to compare, so the screen is left as it is.
        if (!any) return;
        priorities = station_priorities(ctx_.config, ctx_.logger);
        bool priority_station = false;
        for (const auto& t : tags) priority_station = priority_station || priorities.is_priority_station(t);
        // The fifth pass chooses from what it read: a re-draw there would aim at cards not read.
        if (priority_station || pass == 5) break;
        // A counter at 0 means no re-draws remain, so the choice is made from the current cards.
        if (find_text(nlohmann::json::array({"重抽0", "0"}), kRedraw)) break;
        click_region(kRedraw);
        sleep(0.5);
        // The click was refused, so the cards are unchanged and the tags just read still hold.
        if (find_text("当前无法重抽", kNoRedraw)) break;
        sleep(1);
        click_image(kStageConfirm, 0.9);
    }
    const auto chosen = choose_station(tags, priorities);
    if (!chosen) return;
    // Relies on the chosen index belonging to a card with a tag; the tag is then clicked inside
    // that card's region, as two cards can carry the same one.
    const std::string tag = *tags[*chosen];
    click_text(tag, kStations[*chosen], true, 10);
    ctx_.logger.info(fill(tr("选择 “{tag}” 站点卡"), {{"tag", tag}}));
    sleep(1);
    click_text("确定", kStationConfirm, true, 10);
    sleep(2);
}

}  // namespace kv

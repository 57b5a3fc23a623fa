/*
 * Turns the stored home page cards into clean records and those records into actions to run. Null
 * in the store stands for the default cards, which are built in the UI language. read_home_cards
 * drops entries and fields of the wrong kind, and build_card_action asks its caller for the action
 * behind each task id. On the way back, home_cards_to_store reduces an unchanged set to null
 * again.
 */
#include "app/card/home_cards.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "module/localization/localization.h"
#include "module/localization/per_language.h"
#include "module/localization/task_catalogue.h"
#include "module/logger/logger.h"

namespace kv {

namespace {

using nlohmann::json;

// Gives the same five fields as menu(), with an empty list, so default cards have one shape
// whatever their action type.
json single(const char* icon, const char* title, const char* task) {
    return {{"icon", icon},
            {"title", tr(title)},
            {"action_type", "single"},
            {"task_id", task},
            {"menu_items", json::array()}};
}

// The task id of the card itself is empty; the ids sit in the items. The labels arrive
// untranslated and are translated here, when the card is built.
json menu(const char* icon, const char* title, std::initializer_list<std::pair<const char*, const char*>> entries) {
    json items = json::array();
    for (const auto& [label, task] : entries) items.push_back({{"label", tr(label)}, {"task_id", task}});
    return {{"icon", icon}, {"title", tr(title)}, {"action_type", "menu"}, {"task_id", ""}, {"menu_items", items}};
}

// The record's fields with their kinds; anything else in a record is kept as it is.
bool field_has_its_kind(const std::string& key, const json& value) {
    if (key == "menu_items") return value.is_array();
    if (key == "icon" || key == "title" || key == "action_type" || key == "task_id") return value.is_string();
    return true;
}

}  // namespace

// Each of these is built in the UI language of its first use and again after a language change.
const TaskLabels& HOME_EXTRA_TASKS() {
    static PerLanguage<TaskLabels> tasks([] {
        return TaskLabels{
            {"_reset_universe_config", tr("重置模拟宇宙配置文件")},  {"_open_universe_dir", tr("打开模拟宇宙目录")},
            {"_open_universe_homepage", tr("打开模拟宇宙项目主页")}, {"_reset_fight_config", tr("重置锄大地配置文件")},
            {"_open_fight_dir", tr("打开锄大地程序目录")},           {"_open_fight_homepage", tr("打开锄大地项目主页")},
        };
    });
    return tasks.get();
}

// The labels are copied, so this list needs its own PerLanguage to follow a language change. The
// catalogue comes first, so for an id found in both lists task_label returns the catalogue's
// label.
const TaskLabels& ALL_TASKS() {
    static PerLanguage<TaskLabels> tasks([] {
        TaskLabels all(AVAILABLE_TASKS().begin(), AVAILABLE_TASKS().end());
        all.insert(all.end(), HOME_EXTRA_TASKS().begin(), HOME_EXTRA_TASKS().end());
        return all;
    });
    return tasks.get();
}

// An id starting with an underscore has to appear in HOME_EXTRA_TASKS too, or is_pseudo_task will
// not recognise it. Changing a card, its text or the order here also changes what
// home_cards_to_store treats as unchanged.
const json& DEFAULT_CARDS() {
    static PerLanguage<json> cards([] { return json::array({
        single("./assets/app/images/Korvell.jpg", tr_noop("完整运行"), "main"),
        menu("./assets/app/images/JingYuan.jpg", tr_noop("日常"),
             {{tr_noop("日常"), "routine"}, {tr_noop("每日实训"), "daily"}, {tr_noop("清体力"), "power"}}),
        menu("./assets/app/images/Yanqing.jpg", tr_noop("货币战争"),
             {{tr_noop("运行一次"), "currencywars"}, {tr_noop("循环运行"), "currencywarsloop"}}),
        menu("./assets/app/images/Herta.jpg", tr_noop("差分宇宙"),
             {{tr_noop("差分宇宙运行一次 ⭐"), "divergent"},
              {tr_noop("差分宇宙循环运行 ⭐"), "divergentloop"},
              {tr_noop("差分宇宙中途接管"), "divergenttemp"},
              {tr_noop("模拟宇宙快速启动（停止维护）"), "universe"},
              {tr_noop("模拟宇宙原版运行（停止维护）"), "universe_gui"},
              {tr_noop("更新模拟宇宙（停止维护）"), "universe_update"},
              {tr_noop("重置模拟宇宙配置文件（停止维护）"), "_reset_universe_config"},
              {tr_noop("打开模拟宇宙目录（停止维护）"), "_open_universe_dir"},
              {tr_noop("打开模拟宇宙项目主页（停止维护）"), "_open_universe_homepage"}}),
        menu("./assets/app/images/SilverWolf.jpg", tr_noop("锄大地"),
             {{tr_noop("快速启动 ⭐"), "fight"},
              {tr_noop("原版运行"), "fight_gui"},
              {tr_noop("更新锄大地"), "fight_update"},
              {tr_noop("重置配置文件"), "_reset_fight_config"},
              {tr_noop("打开程序目录"), "_open_fight_dir"},
              {tr_noop("打开项目主页"), "_open_fight_homepage"}}),
        menu("./assets/app/images/Bronya.jpg", tr_noop("逐光捡金"),
             {{tr_noop("混沌回忆"), "forgottenhall"},
              {tr_noop("虚构叙事"), "purefiction"},
              {tr_noop("末日幻影"), "apocalyptic"}}),
    }); });
    return cards.get();
}

bool is_pseudo_task(const std::string& id) {
    const auto& tasks = HOME_EXTRA_TASKS();
    return std::any_of(tasks.begin(), tasks.end(), [&](const auto& entry) { return entry.first == id; });
}

// An unknown id gives an empty string.
std::string task_label(const std::string& id) {
    for (const auto& [task, label] : ALL_TASKS())
        if (task == id) return label;
    return {};
}

// A record that is no object, a missing field and a field that is not a string all give an empty
// string, so callers cannot tell these cases apart.
std::string record_text(const json& record, const char* field) {
    if (!record.is_object()) return {};
    const auto it = record.find(field);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An empty list is valid and means no cards; only null or a value that is not a list brings the
// defaults. The result is a new document and the stored one is left alone. For example,
// {"icon":"a.jpg","title":5,"x":1} becomes {"icon":"a.jpg","x":1}: the bad title goes, the unknown
// x stays.
json read_home_cards(const json& stored, Logger* logger) {
    if (stored.is_null()) return DEFAULT_CARDS();
    if (!stored.is_array()) {
        if (logger) logger->warning("home_cards is neither a list nor null; the default cards are shown");
        return DEFAULT_CARDS();
    }
    json cards = json::array();
    bool repaired = false;
    for (const json& record : stored) {
        if (!record.is_object()) {
            repaired = true;
            continue;
        }
        json card = json::object();
        for (const auto& [key, value] : record.items()) {
            if (!field_has_its_kind(key, value)) {
                repaired = true;
                continue;
            }
            card[key] = value;
        }
        // The filter above lets menu_items through only as an array, so this loop sees real
        // entries. They get the same treatment: non-objects go, and a label or task_id that is not
        // a string is left out while the rest of the entry stays.
        if (card.contains("menu_items")) {
            json items = json::array();
            for (const json& entry : card["menu_items"]) {
                if (!entry.is_object()) {
                    repaired = true;
                    continue;
                }
                json item = json::object();
                for (const auto& [key, value] : entry.items()) {
                    if ((key == "label" || key == "task_id") && !value.is_string()) {
                        repaired = true;
                        continue;
                    }
                    item[key] = value;
                }
                items.push_back(std::move(item));
            }
            card["menu_items"] = std::move(items);
        }
        cards.push_back(std::move(card));
    }
    // One warning covers all repairs, however many there were; a null logger keeps the function
    // silent.
    if (repaired && logger)
        logger->warning("home_cards holds records or fields of the wrong kind; they are read as missing");
    return cards;
}

// Storing null lets untouched cards follow a later language change, since the defaults are built
// anew. One edited label is enough to store the whole list with the texts it has now. Field order
// does not affect the comparison, card order does.
json home_cards_to_store(const json& cards) {
    return cards == DEFAULT_CARDS() ? json(nullptr) : cards;
}

CardAction build_card_action(const json& record,
                             const std::function<CardAction::Action(const std::string&)>& actionFor) {
    CardAction result;
    if (record_text(record, "action_type") == "single") {
        result.single = true;
        const auto it = record.find("task_id");
        // A missing or non-string task_id falls back to "main". An empty string is passed on as it
        // is, and menu entries below have no such fallback: theirs becomes an empty id.
        result.action = actionFor(it != record.end() && it->is_string() ? it->get<std::string>() : "main");
        return result;
    }
    // Any action type other than "single", even a missing one, is read as a menu; without a list
    // of items the menu stays empty.
    const auto items = record.find("menu_items");
    if (items == record.end() || !items->is_array()) return result;
    for (const json& entry : *items) {
        const std::string label = record_text(entry, "label");
        CardAction::Action action = actionFor(record_text(entry, "task_id"));
        // Labels are unique in the menu. A repeated label keeps its first position but takes the
        // later action: A to x, B to y, A to z ends as A to z, B to y. Entries without a label
        // share the empty one and so merge as well.
        const auto same = std::find_if(result.menu.begin(), result.menu.end(),
                                       [&](const auto& existing) { return existing.first == label; });
        if (same != result.menu.end())
            same->second = std::move(action);
        else
            result.menu.emplace_back(label, std::move(action));
    }
    return result;
}

}  // namespace kv

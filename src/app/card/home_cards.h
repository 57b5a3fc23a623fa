#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kv {

class Config;
class Logger;

// A home card record is a map: `icon` (picture path), `title`, `action_type` ("single" or
// "menu"), `task_id` (single cards) and `menu_items` (menu cards: maps of `label` and `task_id`).
// `home_cards` holds the list in display order, or null for the default cards.

// Ordered id -> label lists; labels in the current UI language.
using TaskLabels = std::vector<std::pair<std::string, std::string>>;

// The six tasks the home page carries out itself (ids begin with an underscore).
const TaskLabels& HOME_EXTRA_TASKS();
// What the editor's task lists offer: the runner's tasks, then the home page's own.
const TaskLabels& ALL_TASKS();
// The six default cards in the current UI language.
const nlohmann::json& DEFAULT_CARDS();

bool is_pseudo_task(const std::string& id);
// The label of `id` in ALL_TASKS, empty when it is not there.
std::string task_label(const std::string& id);

// A text field of a record or menu entry; empty when missing or not a text.
std::string record_text(const nlohmann::json& record, const char* field);

// The cards to show for a stored `home_cards` value: null gives a copy of the defaults; a value
// that is not a list gives the defaults too; records that are not maps are skipped, fields of the
// wrong type are dropped (read as missing). Any such repair is logged once as a warning.
nlohmann::json read_home_cards(const nlohmann::json& stored, Logger* logger = nullptr);
// The value to store for an edited list: null when it equals the defaults.
nlohmann::json home_cards_to_store(const nlohmann::json& cards);

// What a click on a card does: one action, or a menu of labelled actions.
struct CardAction {
    // Carries out the action; false when it was refused (nothing was done).
    using Action = std::function<bool()>;
    bool single = false;
    Action action;
    // Menu entries in the order of `menu_items`; a repeated label keeps the place of its first
    // entry and the action of its last.
    std::vector<std::pair<std::string, Action>> menu;
};
// `actionFor(task id)` gives the action of one task (a pseudo task's or a runner start).
CardAction build_card_action(const nlohmann::json& record,
                             const std::function<CardAction::Action(const std::string&)>& actionFor);

}  // namespace kv

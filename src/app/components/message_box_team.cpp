/*
 * Edits stored lineups in two dialogs and turns such lineups into readable text. Each constructor
 * fills its rows from the JSON content, validate() compares the texts on screen with the table,
 * and team() or friends() then maps those texts back to keys. The widgets hold display names and
 * not keys, so template_, and tech_map for the actions, must stay as they were when the rows were
 * filled. Where two characters share a name, the first one in table order is what comes back.
 */
#include "app/components/message_box_team.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QSize>
#include <QLabel>
#include <QStringList>

#include "app/card/card_config.h"
#include "app/components/completer_setup.h"
#include "app/components/infobar_cleanup.h"
#include "app/components/message_box_challenge_count.h"
#include "fluent/combo_box.h"
#include "fluent/editable_combo_box.h"
#include "fluent/info_bar.h"
#include "fluent/line_edit.h"
#include "module/localization/localization.h"
#include "module/notification/notify_text.h"
#include "utils/literal.h"

namespace kv {

namespace {

// Keeps the table's order, the same in which add_characters fills a combo, so a position in this
// list is also a row of the combo. The constructors pass names.indexOf() straight to
// setCurrentIndex() and rely on this.
QStringList display_names(const CharacterTable& table) {
    QStringList names;
    for (const auto& entry : table) names << qs(entry.second);
    return names;
}

// Every character of the table with its portrait (none for "None" or a key without a picture),
// drawn 32 px in the list and `field` px beside the chosen name (none when 0).
void add_characters(QComboBox* combo, const CharacterTable& table, int field = 32) {
    combo->setIconSize(QSize(field, field));
    // The popup list has an icon size of its own, so its portraits stay even when `field` is 0 and
    // the closed field shows none.
    combo->view()->setIconSize(QSize(32, 32));
    for (const auto& [key, name] : table)
        combo->addItem(QIcon(qs("./assets/images/share/character/" + key + ".png")), qs(name));
}

// An unknown key gives an empty string, which the callers read as "not in the table".
QString display_of(const std::string& key, const CharacterTable& table) {
    for (const auto& entry : table)
        if (entry.first == key) return qs(entry.second);
    return {};
}

QLabel* small_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(11);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

void input_error(QWidget* box, const std::string& content) {
    fluent::InfoBar::error(qs(kv::tr("输入错误")), qs(content), box, 3000, true);
}

}  // namespace

// Compares the whole name exactly. For a name that is not found, team() puts an empty key in place
// of the nullopt and friends() puts "None".
std::optional<std::string> get_key_from_value(const std::string& value, const CharacterTable& table) {
    for (const auto& entry : table)
        if (entry.second == value) return entry.first;
    return std::nullopt;
}

// Built anew on each call. MessageBoxTeam keeps one result in tech_map, so the labels in its
// combos and the labels that validate() and team() compare are the same strings.
std::vector<std::pair<int, QString>> technique_actions() {
    return {{-1, qs(kv::tr("秘技 / 开怪"))},
            {0, qs(kv::tr("无操作"))},
            {1, qs(kv::tr("秘技 1 次"))},
            {2, qs(kv::tr("秘技 2 次"))}};
}

// Handles both kinds of list by the type of each slot's second element: an integer means a team
// action, a string a friend's name. For example, the action 2 puts "秘技 2 次" in brackets after the
// name, and the action 0 leaves the name alone.
QString lineup_text(const nlohmann::json& list, const CharacterTable& characters) {
    // A value that is no list at all is shown whole, as it is stored.
    if (!list.is_array()) return qs(format_literal(list));
    std::vector<std::string> parts;
    for (const nlohmann::json& slot : list) {
        // A slot the dialogs did not write is shown as it is stored.
        if (!slot.is_array() || slot.size() < 2 || !slot[0].is_string()) {
            parts.push_back(format_literal(slot));
            continue;
        }
        const std::string key = slot[0].get<std::string>();
        const QString known = display_of(key, characters);
        // The name falls back in steps: the table's name, then "无" for the key "None", then the
        // raw key, so a character the table lacks can still be recognised.
        std::string name = known.isEmpty() ? (key == "None" ? kv::tr("无") : key) : known.toStdString();
        std::string note;
        if (slot[1].is_number_integer()) {
            // A team: the technique action beside the name, none for "无操作".
            const auto action = slot[1].get<long long>();
            if (action != 0) {
                // The number itself is the default note and is replaced when the action is known:
                // -1 becomes "秘技 / 开怪", while 7 stays "7".
                note = std::to_string(action);
                for (const auto& [value, text] : technique_actions())
                    if (value == action) note = text.toStdString();
            }
        } else if (slot[1].is_string()) {
            // A support list: the friend's name beside the character; an empty row is left out.
            note = qs(slot[1].get<std::string>()).trimmed().toStdString();
            if (key == "None" && note.empty()) continue;
        } else {
            note = format_literal(slot[1]);
        }
        parts.push_back(note.empty() ? name
                                     : trf("{name}（{note}）", fmt::arg("name", name), fmt::arg("note", note)));
    }
    // Reached with an empty list, and also when every row was an empty support row skipped above.
    if (parts.empty()) return qs(kv::tr("未配置"));
    std::string text;
    const std::string separator = kv::tr("、");
    for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
    return qs(text);
}

// `characters` is moved into template_ before the body runs, so the body must read template_ and
// not the parameter. Stored values that fit no choice leave their field unselected instead of
// failing.
MessageBoxTeam::MessageBoxTeam(const QString& title, const nlohmann::json& content, CharacterTable characters,
                               QWidget* parent)
    : InfoBarClearingMessageBox(title, QString(), parent),
      template_(std::move(characters)),
      tech_map(technique_actions()) {
    setup_value_dialog(*this, 400);
    const QStringList names = display_names(template_);
    QStringList techs;
    for (const auto& tech : tech_map) techs << tech.second;
    for (int i = 0; i < 4; ++i) {
        auto* row = new QHBoxLayout();
        auto* label = small_label(qs(kv::trf("{}号位", i + 1)), widget());
        auto* character = new fluent::EditableComboBox(widget());
        add_characters(character, template_);
        character->setMinimumWidth(130);
        setup_completer(character, names);
        auto* tech = new fluent::ComboBox(widget());
        for (const QString& t : techs) tech->addItem(t);
        tech->setMinimumWidth(130);
        // QComboBox selects the first item added to an empty box, so the selection is cleared
        // again; otherwise an unset slot would look like the table's first character.
        character->setCurrentIndex(-1);
        character->setCurrentText(QString());
        tech->setCurrentIndex(-1);
        // A shorter list leaves the later rows blank. Slots after the fourth are not read, so they
        // are also missing from what team() returns.
        if (content.is_array() && static_cast<int>(content.size()) > i && content[i].is_array() &&
            content[i].size() >= 2) {
            const nlohmann::json& slot = content[i];
            if (slot[0].is_string()) {
                const QString shown = display_of(slot[0].get<std::string>(), template_);
                // A key the table lacks gives an empty name, indexOf() gives -1 for it, and
                // nothing is selected.
                character->setCurrentIndex(names.indexOf(shown));
                if (shown.isEmpty()) character->setCurrentText(QString());
            }
            // An action that is not in tech_map matches no entry and leaves this combo unselected.
            if (slot[1].is_number_integer())
                for (std::size_t t = 0; t < tech_map.size(); ++t)
                    if (tech_map[t].first == slot[1].get<int>()) tech->setCurrentIndex(static_cast<int>(t));
        }
        row->addWidget(label, 0, Qt::AlignVCenter);
        row->addWidget(character);
        row->addWidget(tech);
        textLayout()->addLayout(row);
        // The order of this list is the slot order, which validate() uses for its messages and
        // team() for its output.
        comboBox_list.emplace_back(character, tech);
    }
    textLayout()->addWidget(small_label(qs(kv::tr("每个队伍只允许一名角色配置为“秘技 / 开怪”")), widget()));
}

// Checks the text and not the selected index, because the character field is editable and can hold
// typed text that belongs to no row. It stops at the first bad slot, so one attempt raises at most
// one error bar.
bool MessageBoxTeam::validate() {
    const QStringList names = display_names(template_);
    for (std::size_t i = 0; i < comboBox_list.size(); ++i) {
        const QString character = comboBox_list[i].first->currentText();
        // The match is exact and covers the whole name, so a blank field or just the beginning of
        // a name is refused.
        if (!names.contains(character)) {
            input_error(this, kv::trf("第{i}号位角色\"{char_text}\"不在可选项中，请重新选择", fmt::arg("i", i + 1),
                                      fmt::arg("char_text", character.toStdString())));
            return false;
        }
        const QString tech = comboBox_list[i].second->currentText();
        bool known = false;
        for (const auto& t : tech_map) known = known || t.second == tech;
        if (!known) {
            input_error(this, kv::trf("第{i}号位秘技\"{tech_text}\"不在可选项中，请重新选择", fmt::arg("i", i + 1),
                                      fmt::arg("tech_text", tech.toStdString())));
            return false;
        }
    }
    return true;
}

nlohmann::json MessageBoxTeam::team() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [character, tech] : comboBox_list) {
        const auto key = get_key_from_value(character->currentText().toStdString(), template_);
        // Without a prior successful validate(), an unknown technique text would come out as 0,
        // the same as a chosen "无操作".
        int action = 0;
        for (const auto& t : tech_map)
            if (t.second == tech->currentText()) action = t.first;
        // As `list` is an array, the braces append one nested array such as ["None", 0]; on an
        // object the same call would add a member instead.
        list.push_back({key.value_or(std::string()), action});
    }
    return list;
}

// Fills the rows as the team dialog does, with six rows and a free text field in place of the
// technique combo.
MessageBoxFriends::MessageBoxFriends(const QString& title, const nlohmann::json& content, CharacterTable characters,
                                     QWidget* parent)
    : InfoBarClearingMessageBox(title, QString(), parent), template_(std::move(characters)) {
    setup_value_dialog(*this, 400);
    const QStringList names = display_names(template_);
    for (int i = 0; i < 6; ++i) {
        auto* row = new QHBoxLayout();
        auto* character = new fluent::EditableComboBox(widget());
        // The chosen name alone in its field: in at most 150 px the longest names fit only so.
        add_characters(character, template_, 0);
        character->setMaximumWidth(150);
        setup_completer(character, names);
        auto* name = new fluent::LineEdit(widget());
        name->setMaximumWidth(150);
        character->setCurrentIndex(-1);
        character->setCurrentText(QString());
        // Missing entries leave their rows blank, and entries after the sixth are not read.
        if (content.is_array() && static_cast<int>(content.size()) > i && content[i].is_array() &&
            content[i].size() >= 2) {
            const nlohmann::json& entry = content[i];
            if (entry[0].is_string())
                character->setCurrentIndex(names.indexOf(display_of(entry[0].get<std::string>(), template_)));
            if (entry[1].is_string()) name->setText(qs(entry[1].get<std::string>()));
        }
        row->addWidget(character);
        row->addWidget(name);
        textLayout()->addLayout(row);
        comboBox_list.emplace_back(character, name);
    }
    textLayout()->addWidget(small_label(
        qs(kv::tr(
            "左侧选择角色，右侧填写好友的游戏名\n名字只写一部分也可以匹配，例如名字的开头\n名字留空时只按角色查找")),
        widget()));
}

// Only the character column is checked, since a friend's name may be empty or partial. An unused
// row still needs a name from the table, such as the one for "None"; a blank character field is
// refused.
bool MessageBoxFriends::validate() {
    const QStringList names = display_names(template_);
    for (std::size_t i = 0; i < comboBox_list.size(); ++i) {
        const QString character = comboBox_list[i].first->currentText();
        if (!names.contains(character)) {
            input_error(this, kv::trf("第{i}个好友角色\"{char_text}\"不在可选项中，请重新选择", fmt::arg("i", i + 1),
                                      fmt::arg("char_text", character.toStdString())));
            return false;
        }
    }
    return true;
}

nlohmann::json MessageBoxFriends::friends() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [character, name] : comboBox_list) {
        const auto key = get_key_from_value(character->currentText().toStdString(), template_);
        // The friend's name is returned exactly as typed, surrounding spaces included;
        // lineup_text() trims it for display only.
        list.push_back({key.value_or(std::string("None")), name->text().toStdString()});
    }
    return list;
}

}  // namespace kv

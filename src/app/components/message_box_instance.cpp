/*
 * Builds two dialogs that let the user pick instances by display name while the stored settings
 * use raw names. The first has one combo box per instance type and looks up the stored raw name
 * among the shown entries. The second keeps an ordered list of rules, each a name and a team
 * number, and get_rules() turns the shown text back into raw names. Both allow free typing, so
 * validate() checks the text and shows an info bar at the first bad entry; the base class clears
 * these bars on closing.
 */
#include "app/components/message_box_instance.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/card/card_config.h"
#include "app/components/completer_setup.h"
#include "app/components/infobar_cleanup.h"
#include "app/components/message_box_challenge_count.h"
#include "fluent/editable_combo_box.h"
#include "fluent/info_bar.h"
#include "fluent/push_button.h"
#include "fluent/spin_box.h"
#include "module/localization/localization.h"
#include "module/notification/notify_text.h"

namespace kv {

namespace {

const QString kOpen = QStringLiteral("（");
const QString kClose = QStringLiteral("）");

// The parentheses around an instance's drops in its entry, in the UI language's own form.
QString entry_open() {
    return qs(kv::tr("（||paren"));
}
QString entry_close() {
    return qs(kv::tr("）||paren"));
}

// An absent type, or one whose value is not an object, gives an empty list. A value that is not a
// string leaves the parentheses empty, so the entry still has the opening mark that
// is_entry_or_bare_name() looks for.
QStringList entries_of(const nlohmann::ordered_json& table, const std::string& type) {
    QStringList entries;
    if (!table.contains(type) || !table[type].is_object()) return entries;
    for (const auto& item : table[type].items())
        entries << qs(item.key()) + entry_open() +
                       (item.value().is_string() ? qs(item.value().get<std::string>()) : QString()) + entry_close();
    return entries;
}

// For an entry "A（B）" both "A（B）" and "A" are accepted, but not "A（". The bare name is the part
// before the first opening mark.
bool is_entry_or_bare_name(const QString& text, const QStringList& entries) {
    const QString open = entry_open();
    for (const QString& entry : entries)
        if (entry == text || entry.left(entry.indexOf(open)) == text) return true;
    return false;
}

QLabel* hint(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(11);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// A bracket at the joint already separates the parts, so the space on that side is left out: "A"
// and "B" give "A - B", while "A" and "「B」" give "A -「B」".
QString instance_rule_text(const QString& display_type, const QString& display_name) {
    QString type = display_type;
    if (!type.endsWith(kClose) && !type.endsWith(QStringLiteral("」"))) type += QLatin1Char(' ');
    QString name = display_name;
    if (!name.startsWith(kOpen) && !name.startsWith(QStringLiteral("「"))) name.prepend(QLatin1Char(' '));
    return type + QLatin1Char('-') + name;
}

MessageBoxInstance::MessageBoxInstance(const QString& title, const nlohmann::json& content, QWidget* parent)
    : InfoBarClearingMessageBox(title, QString(), parent), template_(localization().get_instance_names()) {
    setup_value_dialog(*this, 480);
    for (const auto& item : template_.items()) {
        const QString type = qs(item.key());
        const QStringList entries = entries_of(template_, item.key());
        auto* row = new QHBoxLayout();
        auto* combo = new fluent::EditableComboBox(widget());
        combo->addItems(entries);
        setup_completer(combo, entries);
        // Settings are keyed by the raw type, while the table and the combo entries carry display
        // names.
        const std::string raw_type = localization().instance_display_to_raw(item.key());
        std::string stored;
        if (content.is_object() && content.contains(raw_type) && content[raw_type].is_string())
            stored = content[raw_type].get<std::string>();
        int selected = -1;
        // Each entry is translated back until type and name both match the stored pair. With
        // nothing stored the loop does not run and selected stays -1.
        for (qsizetype i = 0; i < entries.size() && !stored.empty(); ++i) {
            const auto raw = localization().instance_display_to_raw(item.key(), entries[i].toStdString());
            if (raw.first == raw_type && raw.second == stored) {
                selected = static_cast<int>(i);
                break;
            }
        }
        combo->setCurrentIndex(selected);
        if (selected < 0) combo->setCurrentText(type);
        row->addWidget(new QLabel(type, widget()));
        row->addWidget(combo, 1);
        textLayout()->addLayout(row);
        comboBox_dict.emplace_back(type, combo);
    }
    textLayout()->addWidget(
        hint(qs(kv::tr("说明：清体力是根据选择的副本类型来判断，副本名称也会用于双倍活动")), widget()));
}

bool MessageBoxInstance::validate() {
    for (const auto& [type, combo] : comboBox_dict) {
        const QString text = combo->currentText();
        if (!is_entry_or_bare_name(text, entries_of(template_, type.toStdString()))) {
            fluent::InfoBar::error(
                qs(kv::tr("输入错误")),
                qs(kv::trf("\"{type}\"的输入\"{input_text}\"不在可选项中，请重新选择",
                           fmt::arg("type", type.toStdString()), fmt::arg("input_text", text.toStdString()))),
                this, 3000, true);
            return false;
        }
    }
    return true;
}

// entries_ is filled first because addRule() reads it for each row, including those made below
// from the stored rules. rulesLayout_ must also exist by then.
MessageBoxInstanceTeam::MessageBoxInstanceTeam(const QString& title, int default_team, const nlohmann::json& teams,
                                               QWidget* parent)
    : InfoBarClearingMessageBox(title, QString(), parent) {
    setup_value_dialog(*this, 600);
    const nlohmann::ordered_json& raw = localization().get_raw_instance_names();
    for (const auto& type : raw.items()) {
        if (!type.value().is_object()) continue;
        for (const auto& name : type.value().items()) {
            // The raw key is compared, so the test does not depend on the UI language.
            if (name.key() == "无") continue;
            entries_.emplace_back(instance_rule_text(qs(kv::tr(type.key())), qs(kv::tr(name.key()))), qs(name.key()));
        }
    }

    auto* defaultCard = new QFrame(widget());
    auto* defaultRow = new QHBoxLayout(defaultCard);
    defaultRow->addWidget(new QLabel(qs(kv::tr("当没有匹配到任何规则时，默认出战队伍：")), defaultCard));
    defaultRow->addStretch(1);
    defaultSpin_ = new fluent::SpinBox(defaultCard);
    defaultSpin_->setRange(1, 12);
    defaultSpin_->setMinimumWidth(120);
    defaultSpin_->setValue(default_team);
    defaultRow->addWidget(defaultSpin_);
    textLayout()->addWidget(defaultCard);

    auto* rulesCard = new QFrame(widget());
    auto* rulesColumn = new QVBoxLayout(rulesCard);
    rulesLayout_ = new QVBoxLayout();
    rulesColumn->addLayout(rulesLayout_);
    addButton_ = new fluent::PushButton(qs(kv::tr("添加")), rulesCard);
    rulesColumn->addWidget(addButton_, 0, Qt::AlignHCenter);
    textLayout()->addWidget(rulesCard);
    connect(addButton_, &QPushButton::clicked, this, [this] { addRule(); });

    if (teams.is_array()) {
        for (const auto& rule : teams) {
            // Elements that are not objects are dropped. An object without a string name still
            // gets a row, with an empty name.
            if (!rule.is_object()) continue;
            const QString name = rule.contains("instance_name") && rule["instance_name"].is_string()
                                     ? qs(rule["instance_name"].get<std::string>())
                                     : QString();
            int team = default_team;
            if (rule.contains("team_number") && rule["team_number"].is_number_integer())
                team = rule["team_number"].get<int>();
            // A missing or non-integer team number falls back to default_team, and 0 becomes 3:
            // with default_team 5, a rule without a number shows 5 and a stored 0 shows 3.
            addRule(name, team == 0 ? 3 : team);
        }
    }
}

void MessageBoxInstanceTeam::addRule(const QString& raw_name, int team) {
    Rule rule{};
    rule.row = new QWidget(widget());
    auto* layout = new QHBoxLayout(rule.row);
    layout->setContentsMargins(0, 0, 0, 0);
    rule.nameCombo = new fluent::EditableComboBox(rule.row);
    rule.nameCombo->setMinimumWidth(280);
    QStringList shown;
    for (const auto& entry : entries_) shown << entry.first;
    rule.nameCombo->addItems(shown);
    setup_completer(rule.nameCombo, shown);
    // The row starts blank. validate() accepts blank rows and get_rules() leaves them out, so an
    // added row may stay unfilled.
    rule.nameCombo->setCurrentIndex(-1);
    rule.nameCombo->setCurrentText(QString());
    if (!raw_name.isEmpty()) {
        int found = -1;
        // The first entry with this raw name wins. If two types share a name the row may show the
        // other type, but get_rules() gives back the same raw name.
        for (std::size_t i = 0; i < entries_.size() && found < 0; ++i)
            if (entries_[i].second == raw_name) found = static_cast<int>(i);
        if (found >= 0) {
            rule.nameCombo->setCurrentIndex(found);
        } else {
            // A name absent from the table is remembered and shown as it is, so that opening and
            // confirming the dialog does not lose the rule.
            rule.keptName = raw_name;
            rule.nameCombo->setCurrentText(raw_name);
        }
    }
    rule.teamSpin = new fluent::SpinBox(rule.row);
    rule.teamSpin->setRange(1, 12);
    rule.teamSpin->setMinimumWidth(120);
    rule.teamSpin->setValue(team);
    rule.deleteButton = new fluent::PushButton(qs(kv::tr("删除")), rule.row);
    rule.deleteButton->setMaximumWidth(60);
    layout->addWidget(new QLabel(qs(kv::tr("名称:")), rule.row));
    layout->addWidget(rule.nameCombo, 1);
    layout->addWidget(new QLabel(qs(kv::tr("队伍:")), rule.row));
    layout->addWidget(rule.teamSpin);
    layout->addWidget(rule.deleteButton);
    rulesLayout_->addWidget(rule.row);
    // The button pointer identifies the rule, since its index shifts when an earlier row is
    // removed.
    connect(rule.deleteButton, &QPushButton::clicked, this, [this, button = rule.deleteButton] {
        for (std::size_t i = 0; i < rules_.size(); ++i)
            if (rules_[i].deleteButton == button) {
                removeRule(static_cast<int>(i));
                return;
            }
    });
    rules_.push_back(rule);
}

void MessageBoxInstanceTeam::removeRule(int index) {
    if (index < 0 || index >= static_cast<int>(rules_.size())) return;
    QWidget* row = rules_[static_cast<std::size_t>(index)].row;
    rules_.erase(rules_.begin() + index);
    rulesLayout_->removeWidget(row);
    // The click comes from a button inside this row, so the row may only be destroyed once control
    // is back in the event loop.
    row->deleteLater();
}

// An empty result means that nothing matches. The kept name counts only while the text is
// unchanged; once edited, the text must match an entry.
QString MessageBoxInstanceTeam::rawNameOf(const Rule& rule) const {
    const QString text = rule.nameCombo->currentText();
    if (!rule.keptName.isEmpty() && text == rule.keptName) return rule.keptName;
    for (const auto& entry : entries_)
        if (entry.first == text) return entry.second;
    return {};
}

bool MessageBoxInstanceTeam::validate() {
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const QString text = rules_[i].nameCombo->currentText();
        if (!text.isEmpty() && rawNameOf(rules_[i]).isEmpty()) {
            // The number in the message counts from 1, so rules_[0] is reported as rule 1.
            fluent::InfoBar::error(qs(kv::tr("输入错误")),
                                   qs(kv::trf("第{i}个规则的副本名称\"{input_text}\"不在可选项中，请重新选择",
                                              fmt::arg("i", i + 1), fmt::arg("input_text", text.toStdString()))),
                                   this, 3000, true);
            return false;
        }
    }
    return true;
}

int MessageBoxInstanceTeam::get_default_team() const {
    return defaultSpin_ ? defaultSpin_->value() : 3;
}

nlohmann::json MessageBoxInstanceTeam::get_rules() const {
    nlohmann::json rules = nlohmann::json::array();
    for (const auto& rule : rules_) {
        const QString name = rawNameOf(rule);
        const int team = rule.teamSpin->value();
        // Rows keep their order, and the objects have the two keys the constructor reads. The spin
        // box range of 1 to 12 already keeps team above 0.
        if (!name.isEmpty() && team > 0)
            rules.push_back({{"instance_name", name.toStdString()}, {"team_number", team}});
    }
    return rules;
}

}  // namespace kv

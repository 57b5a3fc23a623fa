/*
 * Turns a stored list of planned runs into editable rows and back. The constructor measures a
 * trial row, then translates each stored triple and hands it to addRow, which builds the widgets
 * and connects their signals. rows_ and rowsLayout_ hold the rows in the same order, so a change
 * to one must be matched in the other, as moveUp and removeRow do. entriesOf supplies a type's
 * names to both the combos and validate, and get_plans leads from shown text back to raw names.
 */
#include "app/components/message_box_power_plan.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>

#include "app/card/card_config.h"
#include "app/components/completer_setup.h"
#include "app/components/infobar_cleanup.h"
#include "app/components/message_box_challenge_count.h"
#include "fluent/combo_box.h"
#include "fluent/editable_combo_box.h"
#include "fluent/info_bar.h"
#include "fluent/push_button.h"
#include "fluent/spin_box.h"
#include "module/localization/localization.h"
#include "module/notification/notify_text.h"

namespace kv {

namespace {

// The parentheses around an instance's drops in its entry, in the UI language's own form.
QString planOpen() {
    // Entries are built with this mark and later searched and cut at it, so their texts compare
    // equal only if each place takes it from here.
    return qs(kv::tr("（||paren"));
}
QString planClose() {
    return qs(kv::tr("）||paren"));
}

QLabel* plan_label(const QString& text, QWidget* parent, int point_size = 0) {
    auto* l = new QLabel(text, parent);
    if (point_size > 0) {
        QFont font = l->font();
        font.setPointSize(point_size);
        l->setFont(font);
    }
    return l;
}

}  // namespace

MessageBoxPowerPlan::MessageBoxPowerPlan(const QString& title, const nlohmann::json& content, QWidget* parent)
    : InfoBarClearingMessageBox(title, QString(), parent), template_(localization().get_instance_names()) {
    setup_value_dialog(*this, 500);
    const std::string echo = kv::tr("历战余响");
    // types_ keeps the table's order and must be filled before the first addRow, which loads its
    // type combo from it.
    for (const auto& item : template_.items())
        if (item.key() != echo) types_ << qs(item.key());
    auto* hint = plan_label(qs(kv::tr("体力计划会在清体力前优先执行，完成后自动从列表中删除")), widget(), 11);
    hint->setWordWrap(true);
    textLayout()->addWidget(hint);
    rowsLayout_ = new QVBoxLayout();
    textLayout()->addLayout(rowsLayout_);
    addButton_ = new fluent::PushButton(qs(kv::tr("添加计划")), widget());
    textLayout()->addWidget(addButton_, 0, Qt::AlignLeft);
    connect(addButton_, &QPushButton::clicked, this, [this] { addRow(); });
    // Runs before the stored plans load, because their rows take the name field's width from
    // nameLeast_, which is set here.
    reserveRowWidth();

    if (content.is_array()) {
        for (const auto& entry : content) {
            // A type or name that is no string becomes empty, and addRow then picks its default. A
            // fractional count is cut: 2.7 gives 2, and 0.5 gives 0, which addRow raises to 1.
            if (!entry.is_array() || entry.size() != 3) continue;
            const QString type = entry[0].is_string() ? qs(kv::tr(entry[0].get<std::string>())) : QString();
            const QString name = entry[1].is_string() ? qs(kv::tr(entry[1].get<std::string>())) : QString();
            const int count = entry[2].is_number() ? static_cast<int>(entry[2].get<double>()) : 0;
            // addRow fails only at the row limit, so no later entry could be added either;
            // stopping also shows the warning once, not per leftover entry.
            if (!addRow(type, name, count)) break;
        }
    }
}

void MessageBoxPowerPlan::reserveRowWidth() {
    // A row's width measured on a row built and dropped again: the dialog takes it from the
    // start, so it keeps its width when the first row comes or the last one goes.
    if (!addRow()) return;
    const Row probe = rows_.back();
    rows_.pop_back();
    const int rowWidth = probe.layout->sizeHint().width();
    const int rowLeast = probe.layout->minimumSize().width();
    rowsLayout_->removeItem(probe.layout);
    while (QLayoutItem* item = probe.layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    delete probe.layout;
    const QMargins margins = textLayout()->contentsMargins();
    const int side = margins.left() + margins.right();
    int width = rowWidth + side;
    if (const QWidget* window = parentWidget()) {
        // Within its window (12 px from each edge, and room for the text block's scroll bar): a
        // row too wide for it gives up some of its name field, which then shows less of a long entry.
        const int room = std::max(window->width() - 24, 500);
        width = std::min(width, room);
        // rowLeast was measured with a name field of 320, so the room a row lacks comes off that.
        // With rowLeast 700, side 48 and room 664 the excess is 700 + 48 + 16 - 664 = 100, leaving
        // 220; a row that fits has no excess and keeps 320.
        nameLeast_ = std::clamp(320 - (rowLeast + side + 16 - room), 160, 320);
    }
    buttonGroup()->setMinimumWidth(std::max(buttonGroup()->minimumWidth(), width));
}

// An instance X with the text Y becomes "X（Y）"; a value that is no string leaves the brackets
// empty. An unknown type gives an empty list.
QStringList MessageBoxPowerPlan::entriesOf(const QString& type) const {
    QStringList entries;
    const std::string key = type.toStdString();
    if (!template_.contains(key) || !template_[key].is_object()) return entries;
    for (const auto& item : template_[key].items()) {
        const QString info = item.value().is_string() ? qs(item.value().get<std::string>()) : QString();
        entries << qs(item.key()) + planOpen() + info + planClose();
    }
    return entries;
}

void MessageBoxPowerPlan::fillNames(Row& row) {
    const QStringList entries = entriesOf(row.typeCombo->currentText());
    row.nameCombo->clear();
    row.nameCombo->addItems(entries);
    setup_completer(row.nameCombo, entries);
    // Adding items may select the first one. Clearing index and text leaves the field blank, so no
    // name of the former type stays under the new one.
    row.nameCombo->setCurrentIndex(-1);
    row.nameCombo->setCurrentText(QString());
}

// Signals are connected after the fields are filled and the row joins rows_ last, so setting the
// starting values triggers no refill.
bool MessageBoxPowerPlan::addRow(const QString& type, const QString& name, int count) {
    if (static_cast<int>(rows_.size()) >= kMaxPlans) {
        fluent::InfoBar::warning(qs(kv::tr("无法添加")), qs(kv::tr("已达到最大计划数量")), this, 3000, true);
        return false;
    }
    Row row{};
    row.layout = new QHBoxLayout();
    row.typeCombo = new fluent::ComboBox(widget());
    for (const QString& t : types_) row.typeCombo->addItem(t);
    // Every type shows whole (140 px where that holds them); the name field gives up room first.
    row.typeCombo->ensurePolished();
    row.typeCombo->setMinimumWidth(std::max(140, row.typeCombo->sizeHint().width()));
    // A type not in types_ falls back to the first one, and a given name is then looked up under
    // that type.
    row.typeCombo->setCurrentIndex(types_.contains(type) ? static_cast<int>(types_.indexOf(type)) : 0);
    row.nameCombo = new fluent::EditableComboBox(widget());
    row.nameCombo->setMinimumWidth(nameLeast_);
    row.countSpin = new fluent::SpinBox(widget());
    // The range comes before the value because setValue is bounded by it: a stored 1500 shows as
    // 999.
    row.countSpin->setRange(1, 999);
    row.countSpin->setMinimumWidth(120);
    row.countSpin->setValue(count <= 0 ? 1 : count);
    row.upButton = new fluent::PushButton(qs(kv::tr("上移")), widget());
    row.deleteButton = new fluent::PushButton(qs(kv::tr("删除")), widget());
    // As wide as their texts need, never stretched by the row.
    for (QPushButton* button : {row.upButton, row.deleteButton})
        button->setSizePolicy(QSizePolicy::Fixed, button->sizePolicy().verticalPolicy());
    // Must come before the name is set below, as it blanks the field.
    fillNames(row);

    if (name.isEmpty()) {
        // A new row starts on its type's first instance (not on "无", which no plan may name), so
        // it shows a plan that can be confirmed as it is.
        const QString none = qs(kv::tr("无")) + planOpen();
        // The prefix includes the opening mark, so an instance whose name merely begins with "无"
        // still qualifies. With no other entry the field stays blank.
        for (int i = 0; i < row.nameCombo->count(); ++i)
            if (!row.nameCombo->itemText(i).startsWith(none)) {
                row.nameCombo->setCurrentIndex(i);
                break;
            }
    } else {
        const QString current = row.typeCombo->currentText();
        const std::string bare = name.toStdString();
        // A name with both marks is taken as a whole entry. A bare X is completed from the table
        // to "X（Y）". The contains tests matter because operator[] on this non-const json would add
        // a null entry for a missing key.
        if (name.contains(planOpen()) && name.contains(planClose())) {
            row.nameCombo->setCurrentText(name);
        } else if (template_.contains(current.toStdString()) && template_[current.toStdString()].contains(bare)) {
            const auto& info = template_[current.toStdString()][bare];
            row.nameCombo->setCurrentText(name + planOpen() +
                                          (info.is_string() ? qs(info.get<std::string>()) : QString()) + planClose());
        } else {
            // An unknown name stays visible instead of being dropped, and validate judges it on
            // confirming.
            row.nameCombo->setCurrentText(name);
            std::cout << "Warning: Could not find description for instance name '" << bare << "' under type '"
                      << current.toStdString() << "'" << std::endl;
        }
    }

    // A name longer than its field shows from its start.
    if (QLineEdit* edit = row.nameCombo->lineEdit()) edit->setCursorPosition(0);

    row.layout->addWidget(plan_label(qs(kv::tr("类型:")), widget()));
    row.layout->addWidget(row.typeCombo);
    row.layout->addWidget(plan_label(qs(kv::tr("名称:")), widget()));
    row.layout->addWidget(row.nameCombo);
    row.layout->addWidget(plan_label(qs(kv::tr("次数:")), widget()));
    row.layout->addWidget(row.countSpin);
    row.layout->addWidget(row.upButton);
    row.layout->addWidget(row.deleteButton);
    rowsLayout_->addLayout(row.layout);

    // The row is found by its combo at signal time, since a captured index or reference would go
    // stale when rows move or the vector grows.
    connect(row.typeCombo, &QComboBox::currentIndexChanged, this, [this, combo = row.typeCombo] {
        for (auto& r : rows_)
            if (r.typeCombo == combo) fillNames(r);
    });
    connect(row.upButton, &QPushButton::clicked, this, [this, button = row.upButton] { moveUp(indexOf(button)); });
    connect(row.deleteButton, &QPushButton::clicked, this,
            [this, button = row.deleteButton] { removeRow(indexOf(button)); });
    rows_.push_back(row);
    updateMoveButtons();
    return true;
}

// Gives -1 for a button of no row, which moveUp and removeRow both ignore.
int MessageBoxPowerPlan::indexOf(QObject* button) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].upButton == button || rows_[i].deleteButton == button) return static_cast<int>(i);
    return -1;
}

void MessageBoxPowerPlan::moveUp(int index) {
    if (index <= 0 || index >= static_cast<int>(rows_.size())) return;
    std::swap(rows_[static_cast<std::size_t>(index)], rows_[static_cast<std::size_t>(index - 1)]);
    // The layout index equals the row index because rowsLayout_ holds nothing but rows. takeAt
    // releases the item without deleting it, so the same one goes back in.
    QLayoutItem* item = rowsLayout_->takeAt(index);
    rowsLayout_->insertItem(index - 1, item);
    updateMoveButtons();
}

void MessageBoxPowerPlan::removeRow(int index) {
    if (index < 0 || index >= static_cast<int>(rows_.size())) return;
    Row row = rows_[static_cast<std::size_t>(index)];
    rows_.erase(rows_.begin() + index);
    rowsLayout_->removeItem(row.layout);
    while (QLayoutItem* item = row.layout->takeAt(0)) {
        // This runs inside the delete button's own click, so its widgets must outlive the call;
        // deleteLater destroys them once the event loop is back in control. reserveRowWidth
        // handles no such signal and deletes at once.
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    delete row.layout;
    updateMoveButtons();
}

// Has to follow each change of order or number, or a row moved to or from the top keeps the wrong
// button state.
void MessageBoxPowerPlan::updateMoveButtons() {
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].upButton->setEnabled(i > 0);
}

// An empty list passes, so the queue can be cleared by confirming with no rows.
bool MessageBoxPowerPlan::validate() {
    const QString none_bare = qs(kv::tr("无"));
    const QString none_entry = none_bare + planOpen() + qs(kv::tr("跳过")) + planClose();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const QString type = rows_[i].typeCombo->currentText();
        if (type.isEmpty() || !types_.contains(type)) {
            fluent::InfoBar::error(qs(kv::tr("输入错误")),
                                   qs(kv::trf("第{i}个计划的副本类型无效", fmt::arg("i", i + 1))), this, 3000, true);
            return false;
        }
        const QString text = rows_[i].nameCombo->currentText();
        const QStringList entries = entriesOf(type);
        bool valid = entries.contains(text);
        if (!valid) {
            // The name alone is accepted too: the part of "X（Y）" before its first opening mark is
            // "X", so "X" and "X（Y）" both pass while "X（" does not.
            for (const QString& entry : entries) valid = valid || entry.left(entry.indexOf(planOpen())) == text;
        }
        // Comes after the matching because the table may list this entry, which would otherwise
        // count as valid.
        if (text == none_bare || text == none_entry) valid = false;
        if (!valid) {
            fluent::InfoBar::error(qs(kv::tr("输入错误")),
                                   qs(kv::trf("第{i}个计划的副本名称\"{input_text}\"不在可选项中，请重新选择",
                                              fmt::arg("i", i + 1), fmt::arg("input_text", text.toStdString()))),
                                   this, 3000, true);
            return false;
        }
    }
    return true;
}

nlohmann::json MessageBoxPowerPlan::get_plans() const {
    // The order follows rows_, so moving a row up changes its place in the result. Without rows
    // this stays an empty array, not null.
    nlohmann::json plans = nlohmann::json::array();
    for (const auto& row : rows_) {
        const auto [type, name] = localization().instance_display_to_raw(row.typeCombo->currentText().toStdString(),
                                                                         row.nameCombo->currentText().toStdString());
        const int count = row.countSpin->value();
        if (!type.empty() && !name.empty() && count > 0) plans.push_back({type, name, count});
    }
    return plans;
}

}  // namespace kv

/*
 * Builds an editable row from a label field, a task combo and a remove button, and turns it back
 * into a JSON record. The combo shows labels but carries task ids, and the helpers work on those
 * ids. The row does not remove itself: it sends its own pointer and leaves the removal to the
 * receiver.
 */
#include "app/card/menu_item_row.h"

#include <QHBoxLayout>
#include <QLabel>

#include <nlohmann/json.hpp>

#include "app/card/home_cards.h"
#include "app/common/qt_text.h"
#include "fluent/combo_box.h"
#include "fluent/line_edit.h"
#include "fluent/push_button.h"
#include "module/localization/localization.h"

namespace kv {

void fill_task_combo(fluent::ComboBox& combo, const std::string& taskId) {
    for (const auto& [id, label] : ALL_TASKS()) combo.addItem(q(label), q(id));
    // Needed for an unknown id too: Qt selects the first item added to an empty combo, so the row
    // would show a task that was not asked for.
    combo.setCurrentIndex(combo.findValue(q(taskId)));
}

std::string chosen_task(const fluent::ComboBox& combo) {
    return combo.currentIndex() < 0 ? std::string() : combo.currentValue().toString().toStdString();
}

MenuItemRow::MenuItemRow(const std::string& label, const std::string& taskId, QWidget* parent)
    : QWidget(parent), followsTask_(label.empty()) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 2, 0, 2);
    labelEdit_ = new fluent::LineEdit(this);
    labelEdit_->setPlaceholderText(q(kv::tr("菜单项名称")));
    labelEdit_->setText(q(label));
    taskCombo_ = new fluent::ComboBox(this);
    fill_task_combo(*taskCombo_, taskId);
    removeButton_ = new fluent::PushButton(QStringLiteral("×"), this);
    removeButton_->setFixedWidth(36);
    fluent::setButtonPadding(removeButton_, QStringLiteral("5px 0px 6px 0px"));
    row->addWidget(new QLabel(q(kv::tr("名称：")), this));
    row->addWidget(labelEdit_, 1);
    row->addWidget(new QLabel(q(kv::tr("任务：")), this));
    row->addWidget(taskCombo_, 1);
    row->addWidget(removeButton_);

    // The combo was filled before the connection below, so its first choice sent nothing and the
    // label is set once here.
    if (followsTask_) labelEdit_->setText(q(task_label(chosen_task(*taskCombo_))));
    connect(taskCombo_, &QComboBox::currentIndexChanged, this, [this] {
        if (followsTask_) labelEdit_->setText(q(task_label(chosen_task(*taskCombo_))));
    });
    // Only the user's own edits end the following (textEdited is not sent for setText).
    connect(labelEdit_, &QLineEdit::textEdited, this, [this] { followsTask_ = false; });
    connect(removeButton_, &QPushButton::clicked, this, [this] { emit removeRequested(this); });
}

nlohmann::json MenuItemRow::get_data() const {
    return {{"label", labelEdit_->text().toStdString()}, {"task_id", chosen_task(*taskCombo_)}};
}

}  // namespace kv

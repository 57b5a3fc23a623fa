/*
 * Shows one card record as editable fields and turns the fields back into a record. The
 * constructor fills the widgets from the record, and from then on they hold the state, apart from
 * the picture's path, which is kept in iconPath_. The action type decides whether the task box or
 * the menu rows are visible and which of them get_data reports. Moving and removing the card is
 * left to the owner, which is asked through signals.
 */
#include "app/card/card_editor_widget.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/card/home_cards.h"
#include "app/card/menu_item_row.h"
#include "app/common/file_chooser.h"
#include "app/common/qt_text.h"
#include "fluent/combo_box.h"
#include "fluent/icon.h"
#include "fluent/line_edit.h"
#include "fluent/push_button.h"
#include "fluent/style_sheet.h"
#include "module/localization/localization.h"

namespace kv {

namespace {

// The sideways padding is taken away so that a single sign fits into the fixed width of 36 pixels.
fluent::PushButton* narrowButton(const QString& text, QWidget* parent) {
    auto* button = new fluent::PushButton(text, parent);
    button->setFixedWidth(36);
    fluent::setButtonPadding(button, QStringLiteral("5px 0px 6px 0px"));
    return button;
}

}  // namespace

CardEditorWidget::CardEditorWidget(const nlohmann::json& record, QWidget* parent) : QFrame(parent) {
    // A card's box in the kit's colours (Qt's raised panel draws a light border in dark theme).
    setObjectName(QStringLiteral("cardEditor"));
    setAttribute(Qt::WA_StyledBackground);
    // The selector uses the object name set above, so border and background apply to this frame
    // and not to the labels and fields inside it. Renaming the object without changing both sheets
    // would lose the box.
    fluent::setCustomStyleSheet(
        this,
        QStringLiteral("#cardEditor{border: 1px solid rgba(0, 0, 0, 0.1); border-radius: 6px;"
                       " background-color: rgba(255, 255, 255, 0.7);}"),
        QStringLiteral("#cardEditor{border: 1px solid rgba(255, 255, 255, 0.08); border-radius: 6px;"
                       " background-color: rgba(255, 255, 255, 0.04);}"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);

    // Picture, title and the card's own buttons.
    auto* top = new QHBoxLayout();
    auto* pictureColumn = new QVBoxLayout();
    preview_ = new QLabel(this);
    preview_->setObjectName(QStringLiteral("iconPreview"));
    // The same 60 by 60 to which updatePreview scales the picture.
    preview_->setFixedSize(60, 60);
    preview_->setAlignment(Qt::AlignCenter);
    iconButton_ = new fluent::PushButton(q(kv::tr("图标")), this);
    iconButton_->setFixedWidth(60);
    pictureColumn->addWidget(preview_);
    pictureColumn->addWidget(iconButton_);
    auto* titleColumn = new QVBoxLayout();
    titleEdit_ = new fluent::LineEdit(this);
    titleEdit_->setPlaceholderText(q(kv::tr("卡片标题")));
    titleColumn->addWidget(new QLabel(q(kv::tr("标题：")), this));
    titleColumn->addWidget(titleEdit_);
    upButton_ = narrowButton(QStringLiteral("↑"), this);
    downButton_ = narrowButton(QStringLiteral("↓"), this);
    removeButton_ = narrowButton(QStringLiteral("×"), this);
    top->addLayout(pictureColumn);
    top->addLayout(titleColumn, 1);
    top->addWidget(upButton_);
    top->addWidget(downButton_);
    top->addWidget(removeButton_);
    column->addLayout(top);

    // Action type and the single card's task.
    auto* actionRow = new QHBoxLayout();
    actionCombo_ = new fluent::ComboBox(this);
    // The order of these two entries matters: isMenu and the initial selection below go by index,
    // 0 for a single task and 1 for a menu, not by the attached data.
    actionCombo_->addItem(q(kv::tr("单个任务")), QStringLiteral("single"));
    actionCombo_->addItem(q(kv::tr("任务菜单")), QStringLiteral("menu"));
    taskLabel_ = new QLabel(q(kv::tr("任务：")), this);
    taskCombo_ = new fluent::ComboBox(this);
    fill_task_combo(*taskCombo_, record_text(record, "task_id"));
    actionRow->addWidget(new QLabel(q(kv::tr("操作类型：")), this));
    actionRow->addWidget(actionCombo_);
    actionRow->addWidget(taskLabel_);
    actionRow->addWidget(taskCombo_, 1);
    // With the task hidden (a menu card) the type stays beside its label.
    actionRow->addStretch(0);
    column->addLayout(actionRow);

    // The menu entries.
    menuArea_ = new QWidget(this);
    auto* menuColumn = new QVBoxLayout(menuArea_);
    menuColumn->setContentsMargins(0, 0, 0, 0);
    rowsLayout_ = new QVBoxLayout();
    rowsLayout_->setSpacing(2);
    menuColumn->addLayout(rowsLayout_);
    addMenuItemButton_ = new fluent::PushButton(fluent::FluentIcon::Add, q(kv::tr("添加菜单项")), menuArea_);
    menuColumn->addWidget(addMenuItemButton_, 0, Qt::AlignLeft);
    column->addWidget(menuArea_);

    // The fields are filled before the signals are connected further down, so loading a record
    // triggers no handlers. That is why applyVisibility has to be called by hand once the type is
    // set.
    iconPath_ = q(record_text(record, "icon"));
    updatePreview();
    titleEdit_->setText(q(record_text(record, "title")));
    // Any type other than "menu" is shown as a single task.
    actionCombo_->setCurrentIndex(record_text(record, "action_type") == "menu" ? 1 : 0);
    // A record without menu entries, or with something other than an array there, simply gives no
    // rows.
    if (const auto items = record.find("menu_items"); items != record.end() && items->is_array())
        for (const auto& entry : *items) addMenuItem(record_text(entry, "label"), record_text(entry, "task_id"));
    applyVisibility();

    connect(actionCombo_, &QComboBox::currentIndexChanged, this, [this] { applyVisibility(); });
    connect(iconButton_, &QPushButton::clicked, this, [this] { chooseIcon(); });
    // Direction -1 means one place up and 1 one place down. The editor does not know its position,
    // so the owner decides whether the move is possible.
    connect(upButton_, &QPushButton::clicked, this, [this] { emit moveRequested(this, -1); });
    connect(downButton_, &QPushButton::clicked, this, [this] { emit moveRequested(this, 1); });
    connect(removeButton_, &QPushButton::clicked, this, [this] { emit removeRequested(this); });
    // The lambda drops the checked flag that clicked carries and lets addMenuItem use its default
    // label and task.
    connect(addMenuItemButton_, &QPushButton::clicked, this, [this] { addMenuItem(); });
}

bool CardEditorWidget::isMenu() const {
    return actionCombo_->currentIndex() == 1;
}

// Hidden widgets keep their contents, so switching the type back and forth loses neither the
// chosen task nor the menu rows while the editor is open.
void CardEditorWidget::applyVisibility() {
    const bool menu = isMenu();
    taskLabel_->setVisible(!menu);
    taskCombo_->setVisible(!menu);
    menuArea_->setVisible(menu);
}

void CardEditorWidget::updatePreview() {
    // A relative path is looked up from the process's working directory, which is also where
    // chooseIcon opens.
    if (!iconPath_.isEmpty() && QFileInfo::exists(iconPath_)) {
        // The proportions are kept, so a 120 by 80 picture becomes 60 by 40 and is centred in the
        // label.
        preview_->setPixmap(QPixmap(iconPath_).scaled(60, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        // Clears the dashed frame and large font that an earlier placeholder may have left on the
        // label.
        preview_->setStyleSheet(QString());
    } else {
        preview_->setPixmap(QPixmap());
        preview_->setText(QStringLiteral("?"));
        preview_->setStyleSheet(QStringLiteral("border: 1px dashed gray; font-size: 24px;"));
    }
}

// The path is stored even when no such file exists; the preview then shows the question mark, and
// get_data still returns the path.
void CardEditorWidget::setIconPath(const QString& path) {
    iconPath_ = path;
    updatePreview();
}

void CardEditorWidget::chooseIcon() {
    const QString chosen = choose_file(this, q(kv::tr("选择图标")), QDir::currentPath(),
                                       q(kv::tr("图片文件")) + QStringLiteral(" (*.png *.jpg *.jpeg *.bmp);;") + q(kv::tr("所有文件")) + QStringLiteral(" (*)"));
    if (!chosen.isEmpty()) setIconPath(chosen);
}

// Rows stand in rows_ and in the layout in the same order, the order in which get_data writes
// them.
MenuItemRow* CardEditorWidget::addMenuItem(const std::string& label, const std::string& taskId) {
    auto* row = new MenuItemRow(label, taskId, menuArea_);
    rowsLayout_->addWidget(row);
    rows_.push_back(row);
    // The row is taken out of rows_ first, so get_data stops reporting it at once. Its deletion is
    // deferred because the row is still in the middle of emitting this signal.
    connect(row, &MenuItemRow::removeRequested, this, [this](MenuItemRow* gone) {
        rows_.erase(std::remove(rows_.begin(), rows_.end(), gone), rows_.end());
        rowsLayout_->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    });
    return row;
}

// Writes only what fits the chosen type: a menu card gets an empty task_id, a single card an empty
// menu_items. With two rows entered and the type set back to single, the record holds no entries
// although the rows still exist in the editor.
nlohmann::json CardEditorWidget::get_data() const {
    const bool menu = isMenu();
    nlohmann::json items = nlohmann::json::array();
    if (menu)
        for (const MenuItemRow* row : rows_) items.push_back(row->get_data());
    return {{"icon", iconPath_.toStdString()},
            {"title", titleEdit_->text().toStdString()},
            {"action_type", menu ? "menu" : "single"},
            {"task_id", menu ? std::string() : chosen_task(*taskCombo_)},
            {"menu_items", items}};
}

}  // namespace kv

/*
 * Edits a list of card records in a modal dialog and hands the new list back in result_cards. Each
 * record becomes a CardEditorWidget; the order of editors_ is the order of the cards, and the
 * layout is made to follow it. The editors' signals lead to move_card and remove_card. Nothing
 * leaves the dialog until confirm collects the data from the editors, checks it and accepts.
 */
#include "app/card/card_edit_dialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "app/card/card_editor_widget.h"
#include "app/card/home_cards.h"
#include "app/common/qt_text.h"
#include "fluent/icon.h"
#include "fluent/info_bar.h"
#include "fluent/push_button.h"
#include "module/localization/localization.h"

namespace kv {

namespace {

// Whitespace counts as blank, including the full-width space common in Chinese input, because
// QString's trimming covers Unicode spaces.
bool blank(const std::string& text) {
    return QString::fromStdString(text).trimmed().isEmpty();
}

}  // namespace

CardEditDialog::CardEditDialog(const nlohmann::json& cards, QWidget* parent) : fluent::MessageBoxBase(parent) {
    setWindowTitle(q(kv::tr("编辑主页卡片")));
    setTitle(q(kv::tr("编辑主页卡片")));
    removeContentLabel();

    cardsLayout_ = new QVBoxLayout();
    cardsLayout_->setSpacing(8);
    textLayout()->addLayout(cardsLayout_);

    // The bar: add and restore on the left, confirm and cancel on the right.
    addButton_ = new fluent::PushButton(fluent::FluentIcon::Add, q(kv::tr("添加卡片")), buttonGroup());
    restoreButton_ = new fluent::PushButton(fluent::FluentIcon::Refresh, q(kv::tr("恢复默认")), buttonGroup());
    okButton_ = yesButton();
    okButton_->setText(q(kv::tr("确定")));
    cancelButton_ = MessageBoxBase::cancelButton();
    cancelButton_->setText(q(kv::tr("取消")));
    // Add and restore take places 0 and 1 and the stretch place 2, which pushes the kit's own two
    // buttons to the right. Their stretch factors are set to 0 below so that the spare width goes
    // to the stretch alone.
    buttonLayout()->insertWidget(0, addButton_);
    buttonLayout()->insertWidget(1, restoreButton_);
    buttonLayout()->insertStretch(2, 1);
    buttonLayout()->setStretchFactor(okButton_, 0);
    buttonLayout()->setStretchFactor(cancelButton_, 0);
    // Room for an editor's fields side by side.
    buttonGroup()->setMinimumWidth(700);

    // Anything but an array opens the dialog with no editors.
    if (cards.is_array())
        for (const auto& record : cards) editors_.push_back(makeEditor(record));
    relayout();

    connect(addButton_, &QPushButton::clicked, this, [this] {
        // The new card starts with an empty title, so confirm refuses it until one is typed.
        add_card({{"icon", "./assets/app/images/Korvell.jpg"},
                  {"title", ""},
                  {"action_type", "single"},
                  {"task_id", "main"},
                  {"menu_items", nlohmann::json::array()}});
    });
    connect(restoreButton_, &QPushButton::clicked, this, [this] { restore_defaults(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { result_cards.reset(); });
}

// Only creates and connects the editor; the caller must put it into editors_ and call relayout
// before it has a place in the dialog.
CardEditorWidget* CardEditDialog::makeEditor(const nlohmann::json& record) {
    auto* editor = new CardEditorWidget(record, widget());
    connect(editor, &CardEditorWidget::moveRequested, this, &CardEditDialog::move_card);
    connect(editor, &CardEditorWidget::removeRequested, this, &CardEditDialog::remove_card);
    return editor;
}

// Taking an item out and deleting it frees just the layout's wrapper, not the editor inside, so
// the same widgets can be added again in their new order.
void CardEditDialog::relayout() {
    while (cardsLayout_->count() > 0) delete cardsLayout_->takeAt(0);
    for (CardEditorWidget* editor : editors_) cardsLayout_->addWidget(editor);
}

CardEditorWidget* CardEditDialog::add_card(const nlohmann::json& record) {
    CardEditorWidget* editor = makeEditor(record);
    editors_.push_back(editor);
    relayout();
    return editor;
}

void CardEditDialog::move_card(CardEditorWidget* editor, int direction) {
    const auto it = std::find(editors_.begin(), editors_.end(), editor);
    if (it == editors_.end()) return;
    const auto index = static_cast<long>(it - editors_.begin());
    // Signed arithmetic keeps a move past the top visible as a negative number: index 0 with
    // direction -1 gives -1 and is ignored. With three cards, index 2 with direction 1 gives 3 and
    // is ignored too.
    const long target = index + direction;
    if (target < 0 || target >= static_cast<long>(editors_.size())) return;
    std::swap(editors_[static_cast<std::size_t>(index)], editors_[static_cast<std::size_t>(target)]);
    relayout();
}

void CardEditDialog::remove_card(CardEditorWidget* editor) {
    const auto it = std::find(editors_.begin(), editors_.end(), editor);
    if (it == editors_.end()) return;
    // Leaves the list at once, so confirm no longer sees the card even though the widget lives a
    // little longer.
    editors_.erase(it);
    cardsLayout_->removeWidget(editor);
    editor->hide();
    // Deletion waits for the event loop because this slot runs from a signal of the very editor
    // being removed. Hiding it first makes it disappear immediately.
    editor->deleteLater();
}

// Replaces the editors only; the defaults take effect for the caller once they are confirmed, and
// cancelling drops them.
void CardEditDialog::restore_defaults() {
    for (CardEditorWidget* editor : editors_) {
        cardsLayout_->removeWidget(editor);
        editor->hide();
        editor->deleteLater();
    }
    editors_.clear();
    for (const auto& record : DEFAULT_CARDS()) editors_.push_back(makeEditor(record));
    relayout();
}

void CardEditDialog::confirm() {
    nlohmann::json cards = nlohmann::json::array();
    for (const CardEditorWidget* editor : editors_) cards.push_back(editor->get_data());
    std::string failure;
    // Checks in list order and stops at the first faulty card, its title before its menu labels.
    // Labels are checked for menu cards only.
    for (const auto& card : cards) {
        if (blank(card["title"].get<std::string>())) {
            failure = kv::tr("卡片标题不能为空");
            break;
        }
        if (card["action_type"] == "menu") {
            for (const auto& item : card["menu_items"])
                if (blank(item["label"].get<std::string>())) failure = kv::tr("任务菜单中的菜单项名称不能为空");
            if (!failure.empty()) break;
        }
    }
    if (!failure.empty()) {
        result_cards.reset();
        fluent::InfoBar::error(q(kv::tr("保存失败")), q(failure), this, 3000);
        return;
    }
    // Set before accepting, so the result is in place when the dialog reports that it was
    // accepted.
    result_cards = std::move(cards);
    accept();
}

}  // namespace kv

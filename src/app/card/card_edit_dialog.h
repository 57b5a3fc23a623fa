#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "fluent/message_box_base.h"

class QVBoxLayout;

namespace kv {

namespace fluent {
class PushButton;
class PrimaryPushButton;
}  // namespace fluent

class CardEditorWidget;

// The modal editor of the home cards, drawn inside its parent window over the kit's mask: one
// editor per card, add, restore the defaults, confirm (every title and every menu label must be
// non-blank) or cancel. Taller than the window, the cards scroll.
class CardEditDialog : public fluent::MessageBoxBase {
    Q_OBJECT
public:
    explicit CardEditDialog(const nlohmann::json& cards, QWidget* parent = nullptr);

    // The edited list after an accepted run; no value otherwise.
    std::optional<nlohmann::json> result_cards;

    void move_card(CardEditorWidget* editor, int direction);
    void remove_card(CardEditorWidget* editor);
    CardEditorWidget* add_card(const nlohmann::json& record);
    void restore_defaults();
    // "确定": checks the cards and accepts, or shows the "保存失败" bar and stays open.
    void confirm();

    const std::vector<CardEditorWidget*>& editors() const { return editors_; }
    fluent::PushButton* addButton() const { return addButton_; }
    fluent::PushButton* restoreButton() const { return restoreButton_; }
    fluent::PrimaryPushButton* okButton() const { return okButton_; }
    fluent::PushButton* cancelButton() const { return cancelButton_; }

protected:
    // "确定" (also Enter) confirms.
    void onYes() override { confirm(); }

private:
    CardEditorWidget* makeEditor(const nlohmann::json& record);
    // Lays the editors out again in list order.
    void relayout();

    QVBoxLayout* cardsLayout_;
    std::vector<CardEditorWidget*> editors_;
    fluent::PushButton* addButton_;
    fluent::PushButton* restoreButton_;
    fluent::PrimaryPushButton* okButton_;
    fluent::PushButton* cancelButton_;
};

}  // namespace kv

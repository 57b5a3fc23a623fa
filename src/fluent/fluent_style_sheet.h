#pragma once

#include "fluent/style_sheet.h"

class QAbstractScrollArea;

namespace kv::fluent {

// The kit's own sheets, compiled in under ":/kv_fluent/qss/{light|dark}/{name}.qss".
// Each kit widget applies its sheet itself; the application applies Views to pages holding plain
// Qt tables and trees, and SettingCard to a plain frame that should look like a setting card.
class FluentStyleSheet : public StyleSheetBase {
public:
    enum Kind {
        Controls,      // all of the control sheets below in one (for a container of many controls)
        Button,        // PushButton, PrimaryPushButton, ToolButton
        SwitchButton,  // SwitchButton (its text)
        CheckBox,      // CheckBox
        Label,         // SubtitleLabel, BodyLabel
        ComboBox,      // ComboBox, EditableComboBox
        ComboPopup,    // the drop-down list of a kit combo box (a window of its own, see combo_popup.h)
        SpinBox,       // SpinBox, DoubleSpinBox
        LineEdit,      // LineEdit
        Slider,        // Slider
        TextView,      // PlainTextEdit, TextBrowser, ListWidget and their scroll bars
        Views,         // plain QTableView / QTreeView / QListView / headers / scroll bars
        InfoBar,       // info bars
        TeachingTip,   // teaching tip labels and close button
        StateToolTip,  // state tooltip labels and close button
        Menu,          // rounded and tray menus
        Dialog,        // message-box base: mask, panel, labels, button bar
        SettingCard,   // card frame (the widget it is applied to), titleLabel, contentLabel
        ScrollBar,     // the thin scroll bar without arrow buttons (see setKitScrollBars)
    };

    explicit FluentStyleSheet(Kind kind) : name_(nameOf(kind)) {}
    // A kit sheet by file name, for kit widgets whose sheet is not in the list above.
    explicit FluentStyleSheet(QString name) : name_(std::move(name)) {}

    QString name() const override { return name_; }
    QString path(Theme theme) const override;
    QString content(Theme theme) const override;
    std::shared_ptr<const StyleSheetBase> clone() const override;
    void prepare(QWidget* widget) const override;

    static QString nameOf(Kind kind);

private:
    QString name_;
};

// Gives both scroll bars of a scroll area (a scroll area, a table, a tree, a text view) the kit's
// thin scroll bar in the theme in effect, following theme changes.
void setKitScrollBars(QAbstractScrollArea* area);

}  // namespace kv::fluent

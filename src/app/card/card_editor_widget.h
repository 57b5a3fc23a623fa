#pragma once

#include <QFrame>
#include <QString>

#include <vector>

#include <nlohmann/json_fwd.hpp>

class QLabel;
class QVBoxLayout;

namespace kv {

namespace fluent {
class ComboBox;
class LineEdit;
class PushButton;
}  // namespace fluent

class MenuItemRow;

// The editor of one home card: picture, title, moves and removal, the action type, the task of a
// single card and the menu entries of a menu card.
class CardEditorWidget : public QFrame {
    Q_OBJECT
public:
    explicit CardEditorWidget(const nlohmann::json& record, QWidget* parent = nullptr);

    // The card's record as edited (see CardEditDialog).
    nlohmann::json get_data() const;

    const QString& iconPath() const { return iconPath_; }
    void setIconPath(const QString& path);
    // Opens the picture chooser; a cancelled choice changes nothing.
    void chooseIcon();
    // Adds a menu entry with an empty label and the task main.
    MenuItemRow* addMenuItem(const std::string& label = {}, const std::string& taskId = "main");
    const std::vector<MenuItemRow*>& rows() const { return rows_; }

    QLabel* preview() const { return preview_; }
    fluent::PushButton* iconButton() const { return iconButton_; }
    fluent::LineEdit* titleEdit() const { return titleEdit_; }
    fluent::PushButton* upButton() const { return upButton_; }
    fluent::PushButton* downButton() const { return downButton_; }
    fluent::PushButton* removeButton() const { return removeButton_; }
    fluent::ComboBox* actionCombo() const { return actionCombo_; }
    QLabel* taskLabel() const { return taskLabel_; }
    fluent::ComboBox* taskCombo() const { return taskCombo_; }
    QWidget* menuArea() const { return menuArea_; }
    fluent::PushButton* addMenuItemButton() const { return addMenuItemButton_; }

signals:
    void moveRequested(kv::CardEditorWidget* editor, int direction);
    void removeRequested(kv::CardEditorWidget* editor);

private:
    bool isMenu() const;
    void applyVisibility();
    void updatePreview();

    QString iconPath_;
    QLabel* preview_;
    fluent::PushButton* iconButton_;
    fluent::LineEdit* titleEdit_;
    fluent::PushButton* upButton_;
    fluent::PushButton* downButton_;
    fluent::PushButton* removeButton_;
    fluent::ComboBox* actionCombo_;
    QLabel* taskLabel_;
    fluent::ComboBox* taskCombo_;
    QWidget* menuArea_;
    QVBoxLayout* rowsLayout_;
    fluent::PushButton* addMenuItemButton_;
    std::vector<MenuItemRow*> rows_;
};

}  // namespace kv

#pragma once

#include <QFrame>
#include <QIcon>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace kv::fluent {

class CardIcon;

// One row of a settings page: an icon, a title with an optional content line under it, and a
// horizontal layout whose right end is open: cards append their controls to `hBoxLayout()` and
// set their own gaps and trailing margin. Styled by the kit's setting-card sheet.
class SettingCard : public QFrame {
    Q_OBJECT
public:
    SettingCard(const QIcon& icon, const QString& title, const QString& content = {}, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // An empty content hides the content line.
    void setContent(const QString& content);
    void setIconSize(int width, int height);
    void setIcon(const QIcon& icon);

    CardIcon* iconLabel() const { return iconLabel_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* contentLabel() const { return contentLabel_; }
    QHBoxLayout* hBoxLayout() const { return hBoxLayout_; }
    QVBoxLayout* vBoxLayout() const { return vBoxLayout_; }

private:
    CardIcon* iconLabel_;
    QLabel* titleLabel_;
    QLabel* contentLabel_;
    QHBoxLayout* hBoxLayout_;
    QVBoxLayout* vBoxLayout_;
};

// Sets a label's text colour through its palette, so a page's style sheet can still override it.
void setLabelColor(QLabel* label, const QColor& color);

// Makes `child` a child of `parent` that counts in layouts at once: a reparented widget is hidden
// until its new parent shows it, so sizes computed right after adding would leave it out. A
// widget its caller hid on purpose stays hidden.
void adoptChild(QWidget* parent, QWidget* child);

}  // namespace kv::fluent

#pragma once

#include <QFrame>
#include <QIcon>
#include <QList>

class QHBoxLayout;
class QVariantAnimation;
class QVBoxLayout;

namespace kv::fluent {

class ExpandArrow;
class SettingCard;

// A setting card whose header (icon, title, content, controls at the right end and an arrow)
// folds out an area of child cards in a vertical column. A click on the header, outside its
// controls, or on the arrow calls the virtual `setExpand(!isExpand())`; the fold-out opens and
// closes with `expandAni()`, whose `finished` comes once per call, after the last height change.
class ExpandSettingCard : public QFrame {
    Q_OBJECT
public:
    ExpandSettingCard(const QIcon& icon, const QString& title, const QString& content = {}, QWidget* parent = nullptr);

    // Puts a control into the header, left of the arrow, followed by `spacingAfter` pixels.
    void addWidget(QWidget* widget, int spacingAfter = 16);
    SettingCard* card() const;
    QHBoxLayout* headerLayout() const;
    void setTitle(const QString& title);
    void setContent(const QString& content);

    // The fold-out and its column; its size hint is the fold-out's full height.
    QWidget* view() const { return view_; }
    QVBoxLayout* viewLayout() const { return viewLayout_; }
    void addSettingCard(QWidget* card);
    void addSettingCards(const QList<QWidget*>& cards);
    // Recomputes the fold-out's height from `viewLayout()` (after changing its content, margins
    // or spacing).
    void adjustViewSize();

    // Opens (true) or closes (false) the fold-out with the animation. Always animates, also to
    // the state it is in, so `expandAni()->finished` follows every call.
    virtual void setExpand(bool isExpand);
    bool isExpand() const { return expanded_; }
    void toggleExpand();
    QVariantAnimation* expandAni() const { return expandAni_; }
    // Height of the fold-out now shown (0 while closed).
    int foldHeight() const { return foldHeight_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setFoldHeight(int height);
    // The header's and the fold-out's heights at the card's width.
    int headerHeight() const;
    int viewHeight() const;
    void layoutChildren();

    SettingCard* header_;
    ExpandArrow* arrow_;
    QFrame* view_;
    QVBoxLayout* viewLayout_;
    QVariantAnimation* expandAni_;
    bool expanded_ = false;
    int foldHeight_ = 0;
};

}  // namespace kv::fluent

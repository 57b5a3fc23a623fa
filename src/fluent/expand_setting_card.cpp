/*
 * Builds a card from a header and a fold-out of child cards below it, and drives the card's
 * height. Clicks on the header or the arrow reach toggleExpand and so setExpand, which starts an
 * animation whose values go to setFoldHeight. foldHeight_ is the part of the fold-out now shown,
 * while view_ itself keeps its full height. New content is measured through adjustViewSize and a
 * new width through resizeEvent; both may change the card's fixed height.
 */
#include "fluent/expand_setting_card.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "fluent/kit_colors.h"
#include "fluent/setting_card.h"

namespace kv::fluent {

// The chevron at the header's right end; points down while closed, up while open.
class ExpandArrow : public QAbstractButton {
public:
    explicit ExpandArrow(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    void setOpen(bool open) {
        open_ = open;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(colors::subtleHover());
            p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 4, 4);
        }
        p.setPen(QPen(colors::text(), 1.2));
        const QPointF c = QRectF(rect()).center();
        // Half the chevron's height, with a sign. As y grows downwards, 2.5 puts the middle point
        // below the centre and the ends above it, which points down; -2.5 turns it over.
        const double d = open_ ? -2.5 : 2.5;
        p.drawPolyline(
            QPolygonF({QPointF(c.x() - 5, c.y() - d), QPointF(c.x(), c.y() + d), QPointF(c.x() + 5, c.y() - d)}));
    }

private:
    bool open_ = false;
};

namespace {

// The header: a setting card that toggles its expandable card when clicked outside its controls
// (controls take their own clicks, so only the card's free area and its labels reach here).
class ExpandHeader : public SettingCard {
public:
    ExpandHeader(ExpandSettingCard* owner, const QIcon& icon, const QString& title, const QString& content)
        : SettingCard(icon, title, content, owner), owner_(owner) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        pressed_ = event->button() == Qt::LeftButton;
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A click needs a left press and a left release inside the header, so dragging off before
        // letting go cancels it.
        const bool click =
            pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
        pressed_ = false;
        event->accept();
        if (click) owner_->toggleExpand();
    }

private:
    ExpandSettingCard* owner_;
    bool pressed_ = false;
};

class FoldOut : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(colors::cardBorder());
        p.setBrush(colors::cardBackground());
        // The top edge lies half a pixel above the widget, so its line falls outside and just the
        // sides and the bottom show a border.
        p.drawRect(QRectF(rect()).adjusted(0.5, -0.5, -0.5, -0.5));
    }
};

}  // namespace

// The arrow is created with header_ as its parent and the layout with view_, so the members must
// stay declared in this order.
ExpandSettingCard::ExpandSettingCard(const QIcon& icon, const QString& title, const QString& content, QWidget* parent)
    : QFrame(parent),
      header_(new ExpandHeader(this, icon, title, content)),
      arrow_(new ExpandArrow(header_)),
      view_(new FoldOut(this)),
      viewLayout_(new QVBoxLayout(view_)),
      expandAni_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("expandSettingCard"));
    view_->setObjectName(QStringLiteral("expandView"));
    header_->hBoxLayout()->addWidget(arrow_, 0, Qt::AlignRight | Qt::AlignVCenter);
    header_->hBoxLayout()->addSpacing(8);
    viewLayout_->setContentsMargins(0, 0, 0, 0);
    viewLayout_->setSpacing(0);
    viewLayout_->setAlignment(Qt::AlignTop);

    expandAni_->setDuration(200);
    expandAni_->setEasingCurve(QEasingCurve::OutQuad);
    connect(expandAni_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setFoldHeight(v.toInt()); });
    connect(arrow_, &QAbstractButton::clicked, this, &ExpandSettingCard::toggleExpand);

    view_->hide();
    // foldHeight_ is still 0, so this sizes the new card to its header alone.
    adjustViewSize();
}

SettingCard* ExpandSettingCard::card() const {
    return header_;
}

QHBoxLayout* ExpandSettingCard::headerLayout() const {
    return header_->hBoxLayout();
}

void ExpandSettingCard::addWidget(QWidget* widget, int spacingAfter) {
    QHBoxLayout* row = header_->hBoxLayout();
    // The arrow and its trailing margin are the last two items of the row.
    const int at = row->indexOf(arrow_);
    row->insertWidget(at, widget, 0, Qt::AlignRight | Qt::AlignVCenter);
    // With the arrow at index 3, the control takes 3 and the arrow moves to 4; the spacing then
    // takes 4 and the arrow ends at 5. Later controls therefore stand to the right of earlier
    // ones.
    if (spacingAfter > 0) row->insertSpacing(at + 1, spacingAfter);
}

void ExpandSettingCard::setTitle(const QString& title) {
    header_->setTitle(title);
}

void ExpandSettingCard::setContent(const QString& content) {
    header_->setContent(content);
    // New content may wrap to another number of lines, and the fixed height has to follow the
    // header.
    adjustViewSize();
}

void ExpandSettingCard::addSettingCard(QWidget* card) {
    adoptChild(view_, card);
    viewLayout_->addWidget(card);
    adjustViewSize();
}

// Measures once after the last card rather than once for each.
void ExpandSettingCard::addSettingCards(const QList<QWidget*>& cards) {
    for (QWidget* card : cards) {
        adoptChild(view_, card);
        viewLayout_->addWidget(card);
    }
    adjustViewSize();
}

int ExpandSettingCard::headerHeight() const {
    // The header's wrapped title and content need more height as the card gets narrower.
    const int wrapped = width() > 0 && header_->hasHeightForWidth() ? header_->heightForWidth(width())
                                                                     : header_->sizeHint().height();
    return std::max(header_->minimumHeight(), wrapped);
}

int ExpandSettingCard::viewHeight() const {
    // Drops the layout's cached sizes, so that changes in the child cards are measured.
    viewLayout_->invalidate();
    if (width() > 0 && viewLayout_->hasHeightForWidth()) return viewLayout_->totalHeightForWidth(width());
    return viewLayout_->sizeHint().height();
}

void ExpandSettingCard::adjustViewSize() {
    view_->setFixedHeight(viewHeight());
    // An open card at rest takes the new full height at once. Otherwise the shown part stays as it
    // is, and the call just refreshes the header's share of the height.
    if (expanded_ && expandAni_->state() != QAbstractAnimation::Running)
        setFoldHeight(view_->height());
    else
        setFoldHeight(foldHeight_);
}

void ExpandSettingCard::setExpand(bool isExpand) {
    expandAni_->stop();
    expanded_ = isExpand;
    arrow_->setOpen(isExpand);
    adjustViewSize();
    expandAni_->setStartValue(foldHeight_);
    // Closing runs from the height now shown down to 0, where setFoldHeight hides the fold-out.
    expandAni_->setEndValue(isExpand ? view_->height() : 0);
    expandAni_->start();
}

void ExpandSettingCard::toggleExpand() {
    setExpand(!expanded_);
}

// Every change of foldHeight_ passes through here. A header of 70 with 120 shown gives a card of
// 190. The field is set before the resize because the size hints and resizeEvent read it.
void ExpandSettingCard::setFoldHeight(int height) {
    foldHeight_ = height;
    view_->setVisible(height > 0);
    setFixedHeight(headerHeight() + height);
    layoutChildren();
}

QSize ExpandSettingCard::sizeHint() const {
    return {header_->sizeHint().width(), headerHeight() + foldHeight_};
}

QSize ExpandSettingCard::minimumSizeHint() const {
    return {header_->minimumSizeHint().width(), headerHeight() + foldHeight_};
}

void ExpandSettingCard::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // Changes of height alone come from setFoldHeight among others, and skipping them keeps the
    // two from calling each other without end.
    if (event->size().width() != event->oldSize().width()) {
        // Another width wraps the texts of the header and of the fold-out's cards anew.
        const int fold = viewHeight();
        if (fold != view_->height()) view_->setFixedHeight(fold);
        const bool settled = expandAni_->state() != QAbstractAnimation::Running;
        const int shown = settled ? (expanded_ ? fold : 0) : foldHeight_;
        // If the header of a closed card wraps from 70 to 90, then 90 + 0 differs from the height
        // of 70 and the card grows. With no difference, a further resize is avoided.
        if (headerHeight() + shown != height() || shown != foldHeight_) setFoldHeight(shown);
    }
    layoutChildren();
}

void ExpandSettingCard::layoutChildren() {
    const int h = headerHeight();
    header_->setGeometry(0, 0, width(), h);
    // The fold-out keeps its full height here, and what reaches below the card's edge is clipped
    // by Qt, so a partly open card shows its upper part.
    view_->setGeometry(0, h, width(), view_->height());
}

}  // namespace kv::fluent

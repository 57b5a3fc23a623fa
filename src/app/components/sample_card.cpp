/*
 * Shows a picture over a title and runs an action when the mouse is released on it. A release
 * leads either straight to runAction() or to a menu whose entries call it, and runAction() decides
 * between the success tip, the error tip and silence. The success path may first run the
 * disclaimer through a runner shared by all cards. Title size is settled when the card is shown,
 * together with the other cards if it sits in a section.
 */
#include "app/components/sample_card.h"

#include <QAction>
#include <QCursor>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "app/common/disclaimer.h"
#include "app/common/launcher_exit.h"
#include "app/components/sample_card_view.h"
#include "fluent/round_menu.h"
#include "fluent/teaching_tip.h"
#include "module/config/config.h"
#include "module/logger/logger.h"

namespace kv {

namespace {

// The function-local static is shared by all cards, and returning a reference lets
// setDisclaimerRunner() replace it in place.
std::function<void(QWidget&)>& disclaimerRunner() {
    static std::function<void(QWidget&)> runner = [](QWidget& window) { disclaimer(window); };
    return runner;
}

constexpr int kCardWidth = 130;
constexpr int kTitlePixelSize = 16;
constexpr int kSmallestTitlePixelSize = 12;

QString titleStyle(int pixelSize) {
    return QStringLiteral("font-size: %1px; font-weight: 500;").arg(pixelSize);
}

}  // namespace

void SampleCard::setDisclaimerRunner(std::function<void(QWidget& window)> runner) {
    // An empty runner restores the default, so the stored function can be called without a check.
    disclaimerRunner() = runner ? std::move(runner) : [](QWidget& window) { disclaimer(window); };
}

SampleCard::SampleCard(const QString& icon, const QString& title, CardAction action, QWidget* parent)
    : fluent::CardWidget(parent), action_(std::move(action)) {
    setFixedSize(kCardWidth, 160);
    iconWidget_ = new QLabel(this);
    iconWidget_->setFixedSize(110, 110);
    iconWidget_->setScaledContents(true);
    iconWidget_->setPixmap(QPixmap(icon));  // a missing file leaves the area empty
    titleLabel_ = new QLabel(title, this);
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    titleLabel_->setStyleSheet(titleStyle(kTitlePixelSize));
    title_ = title;

    auto* column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignVCenter);
    column->addWidget(iconWidget_, 0, Qt::AlignHCenter);
    auto* textColumn = new QVBoxLayout();
    textColumn->setAlignment(Qt::AlignVCenter);
    textColumn->addStretch(1);
    textColumn->addWidget(titleLabel_, 0, Qt::AlignHCenter);
    textColumn->addStretch(1);
    textColumn->addSpacing(2);
    column->addLayout(textColumn);
}

// Fits again on each show, so a card that appears later makes its whole section settle on a common
// size again.
void SampleCard::showEvent(QShowEvent* event) {
    fluent::CardWidget::showEvent(event);
    // In a card section every title takes the section's one size.
    if (auto* view = qobject_cast<SampleCardView1*>(parentWidget()))
        view->fitTitles();
    else
        fitTitle(kTitlePixelSize);
}

// Tries sizes downwards one pixel at a time and measures title_, not the label's text, with the
// label's real font.
int SampleCard::fitTitle(int largest) {
    const QMargins margins = layout()->contentsMargins();
    // An earlier call may have widened the card, so it starts again from the normal width.
    setFixedWidth(kCardWidth);
    const int available = kCardWidth - margins.left() - margins.right();
    for (int size = qMin(largest, kTitlePixelSize); size >= kSmallestTitlePixelSize; --size) {
        titleLabel_->setStyleSheet(titleStyle(size));
        // Applies the style sheet just set; without it font() could still report the previous size
        // and the measurement would be wrong.
        titleLabel_->ensurePolished();
        const QFontMetrics metrics(titleLabel_->font());
        if (metrics.horizontalAdvance(title_) <= available) {
            titleLabel_->setText(title_);
            titleLabel_->setToolTip(QString());
            return size;
        }
        if (size == kSmallestTitlePixelSize) {
            // Too long even at the smallest size: the card grows to show the whole title.
            setFixedWidth(metrics.horizontalAdvance(title_) + margins.left() + margins.right() + 2);
            titleLabel_->setText(title_);
            titleLabel_->setToolTip(QString());
        }
    }
    // Reached after the card was widened, or when `largest` is below 12 and the loop never ran.
    return kSmallestTitlePixelSize;
}

bool SampleCard::hoverEffectsOn() const {
    // The installed effect itself is the state, so there is no separate flag to keep in step with
    // setHoverEffects().
    return iconWidget_->graphicsEffect() != nullptr;
}

void SampleCard::setHoverEffects(bool on) {
    if (on) {
        for (QWidget* part : {static_cast<QWidget*>(iconWidget_), static_cast<QWidget*>(titleLabel_)}) {
            // Each part needs its own effect, because Qt allows an effect on one widget only. The
            // widget owns it and deletes it when another effect or nullptr is set.
            auto* effect = new QGraphicsOpacityEffect(part);
            effect->setOpacity(0.75);
            part->setGraphicsEffect(effect);
        }
        setCursor(Qt::PointingHandCursor);
    } else {
        iconWidget_->setGraphicsEffect(nullptr);
        titleLabel_->setGraphicsEffect(nullptr);
        setCursor(Qt::ArrowCursor);
    }
}

void SampleCard::enterEvent(QEnterEvent* event) {
    fluent::CardWidget::enterEvent(event);
    setHoverEffects(true);
}

void SampleCard::leaveEvent(QEvent* event) {
    fluent::CardWidget::leaveEvent(event);
    setHoverEffects(false);
}

void SampleCard::mouseReleaseEvent(QMouseEvent* event) {
    fluent::CardWidget::mouseReleaseEvent(event);
    if (action_.single) {
        setHoverEffects(false);
        runAction(action_.action);
    } else {
        openMenu(event->globalPosition().toPoint());
    }
}

fluent::RoundMenu* SampleCard::openMenu(const QPoint& globalPos) {
    auto* menu = new fluent::RoundMenu(this);
    menu->setObjectName(QStringLiteral("cardMenu"));
    // The menu deletes itself on closing, so the returned pointer must not be kept beyond that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (std::size_t i = 0; i < action_.menu.size(); ++i) {
        const auto& [label, run] = action_.menu[i];
        QAction* entry = menu->addAction(QString::fromStdString(label));
        // `run` is captured by copy, as the slot fires long after this loop has ended. With the
        // card as context object, the connection ends when the card is destroyed.
        connect(entry, &QAction::triggered, this, [this, run] { runAction(run); });
        if (i + 1 < action_.menu.size()) menu->addSeparator();
    }
    menu->popup(globalPos, true);
    return menu;
}

void SampleCard::runAction(const CardAction::Action& action) {
    try {
        // A refused start (a task already runs) has told the user why; no success tip then.
        if (action && !action()) return;
    } catch (const std::exception& e) {
        // Only exceptions derived from std::exception become a tip; others pass through to the
        // caller.
        log().warning(std::string("执行失败：") + e.what());
        showErrorTip(QString::fromStdString(e.what()));
        return;
    }
    // An empty action also gets here and counts as a success.
    showSuccessTip();
}

void SampleCard::showSuccessTip() {
    // Anything but a stored JSON true, a missing entry included, counts as not acknowledged.
    if (cfg().get_value(disclaimer_flag_key(), false) != nlohmann::json(true)) disclaimerRunner()(*window());
    // Asked after the disclaimer has run, so an exit requested during it also suppresses the tip.
    if (requested_launcher_exit()) return;
    fluent::TeachingTip::create(iconWidget_, QStringLiteral("执行完成(＾∀＾●)"), QString(), fluent::FluentIcon::Success,
                                false, 1000);
}

void SampleCard::showErrorTip(const QString& error) {
    fluent::TeachingTip::create(iconWidget_, QStringLiteral("执行出错"), error, fluent::FluentIcon::Error, false, 5000);
}

}  // namespace kv

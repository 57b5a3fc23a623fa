#pragma once

#include <QString>

#include <functional>

#include "app/card/home_cards.h"
#include "fluent/card_widget.h"

class QLabel;

namespace kv {

namespace fluent {
class RoundMenu;
}

// One home card: a picture over a title. A release runs its single action or opens its menu at
// the pointer; the outcome shows in a teaching tip on the picture.
class SampleCard : public fluent::CardWidget {
    Q_OBJECT
public:
    SampleCard(const QString& icon, const QString& title, CardAction action, QWidget* parent = nullptr);

    // Runs the disclaimer (when not yet acknowledged), then the tip "执行完成(＾∀＾●)".
    void showSuccessTip();
    void showErrorTip(const QString& error);
    // Runs one action and shows its outcome: the success tip, the error tip, or nothing when the
    // action was refused.
    void runAction(const CardAction::Action& action);
    // The menu of a menu card, built and shown at `globalPos` (not waited for).
    fluent::RoundMenu* openMenu(const QPoint& globalPos);

    const CardAction& action() const { return action_; }
    QLabel* iconWidget() const { return iconWidget_; }
    QLabel* titleLabel() const { return titleLabel_; }
    // The title as given; the label may show it smaller, never cut.
    const QString& title() const { return title_; }
    bool hoverEffectsOn() const;
    // Fits the title into the card's width at `largest` px or smaller, down to 12 px, else widens
    // the card to the whole title at 12 px; returns the size taken.
    int fitTitle(int largest);

    // What runs the first-run disclaimer over the card's window (tests replace it).
    static void setDisclaimerRunner(std::function<void(QWidget& window)> runner);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setHoverEffects(bool on);

    CardAction action_;
    QLabel* iconWidget_;
    QLabel* titleLabel_;
    QString title_;
};

}  // namespace kv

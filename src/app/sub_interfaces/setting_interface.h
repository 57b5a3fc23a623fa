#pragma once

#include <QHash>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include "fluent/scroll_area.h"

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace kv {

namespace fluent {
class SettingCardGroup;
class PushSettingCard;
class PrimaryPushSettingCard;
}  // namespace fluent

class ComboBoxSettingCard2;
class DualPushSettingCard;
class ExpandableComboBoxSettingCard;
class ExpandableSwitchSettingCard;
class PivotArrowButton;
class PivotScrollFilter;
class PushSettingCardAction;
class SettingPivot;
class SwitchSettingCard1;

// The settings page: one card per configuration key, grouped into tabs under a sideways
// scrolling tab row. It reads every key once, while it is built; the main window builds a new
// page when the configuration file changes on disk or the UI language changes. Cards write their
// keys themselves; the page handles what is more than one write: the path pickers, the two
// confirmations, the divergent-universe run counter, the currency-wars presets, the links and
// the release check.
class SettingInterface : public fluent::ScrollArea {
    Q_OBJECT
public:
    // `parent` is the main window: its width sets the tab row's first width and the release
    // check reports to it.
    explicit SettingInterface(QWidget* parent = nullptr);

    // The card that edits `key` (for key-less cards their name: "run_counter",
    // "currencywars_preset", "logon", "link_homepage", "link_bilibili", "link_qq", "about"), or
    // nullptr when the page has none. Builds the cards of the tabs not shown yet.
    QWidget* card(const QString& key) const;
    // Builds the cards of `group` (a tab's card group) unless they are built: each tab's cards are
    // built when the tab is first shown, so the page's first show builds one tab only.
    void ensureCards(QWidget* group) const;
    // Builds the cards of every tab.
    void ensureAllCards() const;

    // The tab shown (its card group's name) and showing a tab by that name; false for no such tab.
    QString currentTab() const;
    bool showTab(const QString& objectName);

    // Makes a card group a tab under `objectName`.
    void addSubInterface(fluent::SettingCardGroup* widget, const QString& objectName, const QString& text);
    void onCurrentIndexChanged(int index);
    void onExpandableCardStateChanged(bool is_expanding);

    // The run counter card's text and reset.
    QString getDivergentUniverseRunCountText() const;
    void resetDivergentUniverseRunCount();

    void onGamePathCardClicked();
    void onLauncherPathCardClicked();
    void onScriptPathCardClicked();
    // Opens the web address stored under `key` in the desktop's browser (http and https only).
    void openUrl(const char* key);

    // Selects the combo entry stored as `value` (the card writes it) or, when it is shown
    // already or no entry has it, writes the key directly.
    void setComboBoxCardValue(ComboBoxSettingCard2* card, const nlohmann::json& value);
    void setComboBoxCardValue(ExpandableComboBoxSettingCard* card, const nlohmann::json& value);
    // Sets the switch (the card writes it) or, when it shows `value` already, writes the key.
    void setSwitchCardValue(SwitchSettingCard1* card, bool value);
    void applyCurrencywarsPromotionPreset();
    void applyCurrencywarsRankPreset();

    // Asked before the universe switch writes true and before the update-check switch writes
    // false; false keeps the switch where it was, unwritten.
    bool confirmUniverseEnable();
    bool confirmCheckUpdateOff();

    SettingPivot* pivot = nullptr;
    QScrollArea* pivotScrollArea = nullptr;
    // Shown beside the tab row while it is wider than its area; each scrolls it by most of a width.
    PivotArrowButton* pivotLeftButton = nullptr;
    PivotArrowButton* pivotRightButton = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    QWidget* scrollWidget = nullptr;
    QVBoxLayout* vBoxLayout = nullptr;
    QLabel* settingLabel = nullptr;

    fluent::SettingCardGroup* PowerGroup = nullptr;
    fluent::SettingCardGroup* DailyGroup = nullptr;
    fluent::SettingCardGroup* CurrencywarsGroup = nullptr;
    fluent::SettingCardGroup* UniverseGroup = nullptr;
    fluent::SettingCardGroup* FightGroup = nullptr;
    fluent::SettingCardGroup* ImmortalGameGroup = nullptr;
    fluent::SettingCardGroup* ProgramGroup = nullptr;
    fluent::SettingCardGroup* CloudGameGroup = nullptr;
    fluent::SettingCardGroup* NotifyGroup = nullptr;
    fluent::SettingCardGroup* MiscGroup = nullptr;
    fluent::SettingCardGroup* AccountsGroup = nullptr;
    fluent::SettingCardGroup* AboutGroup = nullptr;

    ExpandableSwitchSettingCard* universeEnableCard = nullptr;
    PushSettingCardAction* universeRunCountCard = nullptr;
    DualPushSettingCard* currencywarsPresetCard = nullptr;
    ComboBoxSettingCard2* currencywarsTypeCard = nullptr;
    ComboBoxSettingCard2* currencywarsRankDifficultyCard = nullptr;
    ExpandableComboBoxSettingCard* currencywarsStrategyCard = nullptr;
    SwitchSettingCard1* currencywarsFastModeCard = nullptr;
    fluent::PushSettingCard* gamePathCard = nullptr;
    fluent::PushSettingCard* launcherPathCard = nullptr;
    fluent::PushSettingCard* scriptPathCard = nullptr;
    SwitchSettingCard1* checkUpdateCard = nullptr;
    fluent::PrimaryPushSettingCard* aboutCard = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void initWidget();
    void initCard();
    void initGameCards();
    void initProgramCards();
    // The cards of one tab, with their connections.
    void buildPowerCards();
    void buildDailyCards();
    void buildCurrencywarsCards();
    void buildUniverseCards();
    void buildFightCards();
    void buildImmortalGameCards();
    void buildProgramCards();
    void buildCloudGameCards();
    void buildMiscCards();
    void buildNotifyCards();
    void buildAboutCards();
    void initLayout();
    void connectSignalToSlot();
    // Remembers a card under its key (or name) and returns it.
    template <typename Card>
    Card* keep(const QString& key, Card* card) {
        cards_.insert(key, card);
        return card;
    }
    void pickPath(fluent::PushSettingCard* card, const char* key, const QString& title);
    void showPresetBar(const QString& content);
    int currentGroupHeight(bool invalidate = true) const;
    // Gives the stack the shown group's height at the page's width, once the events in flight are done.
    void refitGroupSoon();
    // Fits the tab row's area to the page and shows the arrows where the row runs past it.
    void placePivotRow();
    void updatePivotArrows();

    bool refitPending_ = false;

    QWidget* parent_;
    PivotScrollFilter* _pivot_scroll_filter = nullptr;
    QHash<QString, QWidget*> cards_;
    // The groups whose cards are not built yet, with what builds them.
    QHash<QWidget*, void (SettingInterface::*)()> pendingCards_;
};

}  // namespace kv

// The settings page's frame: title, tab row in its own scroll area, the stack of card groups
// whose height follows the shown group and its fold-outs, and the handlers that do more than
// write one key.
#include "app/sub_interfaces/setting_interface.h"

#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLayoutItem>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QScrollerProperties>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/card/card_config.h"
#include "app/card/combo_box_setting_card.h"
#include "app/card/expandable_setting_card.h"
#include "app/card/push_setting_card.h"
#include "app/card/switch_setting_card.h"
#include "app/common/desktop_opener.h"
#include "app/common/file_chooser.h"
#include "app/common/style_sheet.h"
#include "app/components/pivot_arrow_button.h"
#include "app/components/setting_pivot.h"
#include "app/sub_interfaces/pivot_scroll_filter.h"
#include "fluent/combo_box.h"
#include "fluent/info_bar.h"
#include "fluent/message_box.h"
#include "fluent/push_button.h"
#include "fluent/push_setting_card.h"
#include "fluent/setting_card_group.h"
#include "fluent/switch_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "platform/clock.h"
#include "tasks/weekly/divergent_universe/divergent_universe.h"

namespace kv {

namespace {

// Stands in for a window width that is not known yet, while the layout is first made.
constexpr int kDefaultWindowWidth = 960;

// The stored value's text, or empty when the key holds no text.
QString stored_path(const char* key) {
    // A value of another type reads as empty, so pickPath takes any chosen path as a change.
    const nlohmann::json value = card_config().get_value(key);
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

}  // namespace

// The order matters: initLayout places the widgets made by initWidget and puts the card groups
// into the stack, so both must exist by then.
SettingInterface::SettingInterface(QWidget* parent) : fluent::ScrollArea(parent), parent_(parent) {
    initWidget();
    initCard();
    initLayout();
    connectSignalToSlot();
}

void SettingInterface::initWidget() {
    scrollWidget = new QWidget();
    vBoxLayout = new QVBoxLayout(scrollWidget);
    vBoxLayout->setContentsMargins(36, 0, 36, 0);
    // The title, the tab row and its arrows are children of the page, not of scrollWidget, so they
    // stay in place while the cards scroll beneath them.
    settingLabel = new QLabel(qs(kv::tr("设置")), this);

    pivotScrollArea = new QScrollArea(this);
    pivotScrollArea->setObjectName(QStringLiteral("pivotScrollArea"));
    pivotScrollArea->setFrameShape(QFrame::NoFrame);
    // Hidden, but still in use: this bar's value and range carry the row's position for the
    // arrows, the wheel and the drag.
    pivotScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pivotScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row keeps its own width instead of being squeezed into the area, which is what makes it
    // scrollable. In return, its size has to be set by hand once the tabs are in.
    pivotScrollArea->setWidgetResizable(false);
    pivotScrollArea->viewport()->setAutoFillBackground(false);
    pivot = new SettingPivot();
    pivotScrollArea->setWidget(pivot);
    // QScrollArea fills its widget with the palette's window colour: the row shows the page instead.
    pivot->setAutoFillBackground(false);
    pivotLeftButton = new PivotArrowButton(Qt::LeftArrow, this);
    pivotRightButton = new PivotArrowButton(Qt::RightArrow, this);
    pivotLeftButton->setObjectName(QStringLiteral("pivotLeftButton"));
    pivotRightButton->setObjectName(QStringLiteral("pivotRightButton"));
    pivotLeftButton->hide();
    pivotRightButton->hide();

    stackedWidget = new QStackedWidget(scrollWidget);

    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The top margin makes room for the fixed header: the tab row starts at 80 and is 46 high, so
    // it ends at 126, above the cards at 140.
    setViewportMargins(0, 140, 0, 5);
    setWidget(scrollWidget);
    setWidgetResizable(true);
    setObjectName(QStringLiteral("settingInterface"));
    scrollWidget->setObjectName(QStringLiteral("scrollWidget"));
    settingLabel->setObjectName(QStringLiteral("settingLabel"));
    StyleSheet(StyleSheet::SETTING_INTERFACE).apply(this);

    // Lets the page be dragged with the left button as on a touch screen. The two overshoot
    // factors are shares of the viewport's size: at 600 pixels high, the page can be pulled about
    // 30 pixels past its end.
    QScroller::grabGesture(viewport(), QScroller::LeftMouseButtonGesture);
    QScroller* scroller = QScroller::scroller(viewport());
    QScrollerProperties props = scroller->scrollerProperties();
    props.setScrollMetric(QScrollerProperties::OvershootDragDistanceFactor, 0.05);
    props.setScrollMetric(QScrollerProperties::OvershootScrollDistanceFactor, 0.05);
    props.setScrollMetric(QScrollerProperties::DecelerationFactor, 0.5);
    scroller->setScrollerProperties(props);
}

void SettingInterface::initCard() {
    initGameCards();
    initProgramCards();
}

void SettingInterface::initLayout() {
    settingLabel->move(36, 30);
    pivotScrollArea->move(40, 80);
    pivotScrollArea->setFixedHeight(46);
    // A first guess, taken from the parent because the page itself has no real size yet. Without a
    // usable parent width it is 960, which gives a row of 920 pixels; placePivotRow sets it again
    // afterwards and on each resize.
    const int windowWidth = parent_ && parent_->width() > 0 ? parent_->width() : kDefaultWindowWidth;
    pivotScrollArea->setFixedWidth(std::max(windowWidth - 40, 400));
    QScrollBar* pivotBar = pivotScrollArea->horizontalScrollBar();
    // Both signals are needed: the value moves with wheel, drag and arrows, while the range
    // changes when the row or its area gets a new size.
    connect(pivotBar, &QScrollBar::valueChanged, this, &SettingInterface::updatePivotArrows);
    connect(pivotBar, &QScrollBar::rangeChanged, this, &SettingInterface::updatePivotArrows);
    auto step = [this](int sign) {
        QScrollBar* bar = pivotScrollArea->horizontalScrollBar();
        // One click moves by two thirds of the visible row, so some tabs stay in sight for
        // orientation: 920 pixels give a step of 613. setValue stops at the ends of the range.
        bar->setValue(bar->value() + sign * std::max(80, pivotScrollArea->width() * 2 / 3));
    };
    connect(pivotLeftButton, &QAbstractButton::clicked, this, [step] { step(-1); });
    connect(pivotRightButton, &QAbstractButton::clicked, this, [step] { step(1); });
    // The chosen tab is scrolled into the row's view, however it was chosen (a click on a tab half
    // under the edge, or a program choosing one scrolled out of view).
    connect(pivot, &fluent::Pivot::currentItemChanged, this, [this](const QString& key) {
        if (QWidget* tab = pivot->item(key)) pivotScrollArea->ensureWidgetVisible(tab, 0, 0);
    });

    vBoxLayout->addWidget(stackedWidget, 0, Qt::AlignTop);

#ifdef _WIN32
    constexpr bool kFightTab = true;
#else
    // The runner refuses the overworld-farming tool here: its tab is built but not offered.
    constexpr bool kFightTab = false;
#endif

    addSubInterface(PowerGroup, QStringLiteral("PowerInterface"), qs(kv::tr("体力")));
    addSubInterface(DailyGroup, QStringLiteral("DailyInterface"), qs(kv::tr("日常")));
    addSubInterface(CurrencywarsGroup, QStringLiteral("CurrencywarsInterface"), qs(kv::tr("货币战争")));
    addSubInterface(UniverseGroup, QStringLiteral("UniverseInterface"), qs(kv::tr("差分宇宙")));
    if (kFightTab) {
        addSubInterface(FightGroup, QStringLiteral("FightInterface"), qs(kv::tr("锄大地")));
    } else {
        // The group is not in the stack, so it needs a parent to own it and must be hidden, or it
        // would show over the page. showTab searches the stack and therefore returns false for
        // this name.
        FightGroup->setObjectName(QStringLiteral("FightInterface"));
        FightGroup->setParent(scrollWidget);
        FightGroup->hide();
    }
    addSubInterface(ImmortalGameGroup, QStringLiteral("ImmortalGameInterface"), qs(kv::tr("逐光捡金")));
    // The divider is a tab like the others to the pivot and can be clicked. Its handler shows no
    // group but puts the selection back on the tab of the group in view.
    pivot->addItem(QStringLiteral("verticalBar"), QStringLiteral("|"), [this] {
        if (QWidget* shown = stackedWidget->currentWidget()) pivot->setCurrentItem(shown->objectName());
    });
    addSubInterface(ProgramGroup, QStringLiteral("programInterface"), qs(kv::tr("程序")));
    addSubInterface(CloudGameGroup, QStringLiteral("cloudGameInterface"), qs(kv::tr("云游戏")));
    addSubInterface(NotifyGroup, QStringLiteral("NotifyInterface"), qs(kv::tr("推送")));
    addSubInterface(MiscGroup, QStringLiteral("KeybindingInterface"), qs(kv::tr("杂项")));
    // The account store runs on the platform layer's registry store: built here too.
    addSubInterface(AccountsGroup, QStringLiteral("AccountsInterface"), qs(kv::tr("账号")));
    addSubInterface(AboutGroup, QStringLiteral("AboutInterface"), qs(kv::tr("关于")));

    // Connected after the groups are in, because a stack reports a change of its current widget as
    // soon as the first one is added. The steps of onCurrentIndexChanged are therefore done by
    // hand for the first tab: build its cards, select it and set the height.
    connect(stackedWidget, &QStackedWidget::currentChanged, this, &SettingInterface::onCurrentIndexChanged);
    ensureCards(PowerGroup);
    stackedWidget->setCurrentWidget(PowerGroup);
    pivot->setCurrentItem(PowerGroup->objectName());
    stackedWidget->setFixedHeight(currentGroupHeight());
    // The scroll area does not size the row, so it gets its full width here, after the last tab.
    // placePivotRow compares that width with the page and has to come after it.
    pivot->resize(pivot->sizeHint());
    placePivotRow();

    _pivot_scroll_filter = new PivotScrollFilter(pivotScrollArea, pivot);
    pivot->installEventFilter(_pivot_scroll_filter);
    // The mouse events go to the tabs, not to the row beneath them, so every child gets the filter
    // too. This must follow the last addItem: a tab added later would not be covered.
    for (QWidget* child : pivot->findChildren<QWidget*>()) child->installEventFilter(_pivot_scroll_filter);
}

void SettingInterface::addSubInterface(fluent::SettingCardGroup* widget, const QString& objectName,
                                       const QString& text) {
    // Takes the first spacer out of the group's own layout. takeAt hands the item over, so it has
    // to be deleted here, and the loop ends at once because the indices have shifted.
    QVBoxLayout* own = widget->vBoxLayout();
    for (int i = 0; i < own->count(); ++i) {
        if (own->itemAt(i)->spacerItem()) {
            delete own->takeAt(i);
            break;
        }
    }
    // The tab already carries the group's name.
    widget->titleLabel()->hide();
    widget->setObjectName(objectName);
    // Lets eventFilter see the layout requests and width changes of the group, from which the
    // stack's height is kept up to date.
    widget->installEventFilter(this);
    stackedWidget->addWidget(widget);
    pivot->addItem(objectName, text, [this, widget] {
        // The cards come before the switch, so the group is complete when onCurrentIndexChanged
        // measures it.
        ensureCards(widget);
        stackedWidget->setCurrentWidget(widget);
    });
}

QString SettingInterface::currentTab() const {
    const QWidget* shown = stackedWidget->currentWidget();
    return shown ? shown->objectName() : QString();
}

bool SettingInterface::showTab(const QString& objectName) {
    // Searches the stack and not the tab row, so the divider's name, which belongs to no group,
    // gives false and leaves the page as it is.
    for (int i = 0; i < stackedWidget->count(); ++i) {
        QWidget* group = stackedWidget->widget(i);
        if (group->objectName() != objectName) continue;
        ensureCards(group);
        stackedWidget->setCurrentWidget(group);
        pivot->setCurrentItem(objectName);
        return true;
    }
    return false;
}

// Builds a group's cards the first time they are needed; a group that is not waiting, or a null
// pointer, is left alone. It is const so that const lookups such as card() can trigger the
// building, hence the cast.
void SettingInterface::ensureCards(QWidget* group) const {
    const auto build = pendingCards_.constFind(group);
    if (build == pendingCards_.constEnd()) return;
    auto* self = const_cast<SettingInterface*>(this);
    // The builder is copied because erasing ends the iterator. The entry goes before the builder
    // runs, so a lookup made while building cannot start the same group again.
    const auto builder = build.value();
    self->pendingCards_.erase(build);
    (self->*builder)();
    // The fold-out cards exist just now, so they are connected here and not in
    // connectSignalToSlot. The unique connection keeps a card from being wired to the same slot
    // twice.
    for (auto* expandable : group->findChildren<ExpandableSettingCard*>())
        connect(expandable, &ExpandableSettingCard::expandStateChanged, self,
                &SettingInterface::onExpandableCardStateChanged, Qt::UniqueConnection);
}

// Starts from the first entry again on each turn, since ensureCards erases the one it handles.
// That erasing is also what ends the loop.
void SettingInterface::ensureAllCards() const {
    while (!pendingCards_.isEmpty()) ensureCards(pendingCards_.constBegin().key());
}

QWidget* SettingInterface::card(const QString& key) const {
    // The key does not tell which group holds its card, so a miss builds all waiting groups and
    // looks again. A key that no card has gives null, after everything has been built.
    if (!cards_.contains(key)) ensureAllCards();
    return cards_.value(key);
}

namespace {

// Drops the cached size hints of a layout and of the layouts nested in it: a card that has just
// changed its height has told only the layout right above it.
void invalidate_layouts(QLayout* layout) {
    // An item that holds a widget or a spacer has no layout, so this test also ends the recursion.
    if (!layout) return;
    layout->invalidate();
    for (int i = 0; i < layout->count(); ++i) invalidate_layouts(layout->itemAt(i)->layout());
}

}  // namespace

int SettingInterface::currentGroupHeight(bool invalidate) const {
    QWidget* shown = stackedWidget->currentWidget();
    // With no group shown there is nothing to measure, and the height is 0.
    if (!shown) return 0;
    // Dropping the caches posts a layout request to the group, which asks for a refit in turn:
    // the refit that answers a layout request reads the caches its activation has just renewed.
    if (invalidate) invalidate_layouts(shown->layout());
    // The cards' wrapped texts need the height they take at the width the group is given.
    const QMargins margins = vBoxLayout->contentsMargins();
    // The width left for the group: a viewport of 900 less margins of 36 on both sides gives 828.
    // Before the page has a size this can be zero or less, and the plain size hint is used
    // instead.
    const int width = viewport()->width() - margins.left() - margins.right();
    // The height at this width, but never less than the group's minimum, so cards are not squeezed
    // when the first figure comes out smaller.
    if (width > 0 && shown->hasHeightForWidth())
        return std::max(shown->heightForWidth(width), shown->minimumSizeHint().height());
    return shown->sizeHint().height();
}

void SettingInterface::refitGroupSoon() {
    // Merges requests: several cards changing in one go lead to a single refit, run from the event
    // loop after the present events have been handled.
    if (refitPending_) return;
    refitPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the height is set, so a change caused by this refit can ask for
            // another one.
            refitPending_ = false;
            // Measures without dropping the caches. Dropping them would post a new layout request,
            // which would queue the next refit, and so on without end.
            const int height = currentGroupHeight(false);
            // An unchanged height is not set again, which lets the exchange between refit and
            // layout come to rest.
            if (height != stackedWidget->height()) stackedWidget->setFixedHeight(height);
        },
        Qt::QueuedConnection);
}

bool SettingInterface::eventFilter(QObject* watched, QEvent* event) {
    // A card of the shown group changed its height (a fold-out, a new text), or the group its width.
    if (watched == stackedWidget->currentWidget()) {
        // Hidden groups are ignored by the test above; their height is taken when they are shown.
        if (event->type() == QEvent::LayoutRequest)
            refitGroupSoon();
        else if (event->type() == QEvent::Resize) {
            auto* resize = static_cast<QResizeEvent*>(event);
            // The height changes through the refit itself and must not ask for another. A new
            // width does, because texts wrap differently.
            if (resize->size().width() != resize->oldSize().width()) refitGroupSoon();
        }
    }
    // The event is observed, not consumed: the base class still decides what becomes of it.
    return fluent::ScrollArea::eventFilter(watched, event);
}

void SettingInterface::onCurrentIndexChanged(int index) {
    // For switches that did not go through a tab or showTab; otherwise the cards are there already
    // and this does nothing. It has to come before the height is measured below.
    ensureCards(stackedWidget->widget(index));
    if (QWidget* shown = stackedWidget->widget(index)) pivot->setCurrentItem(shown->objectName());
    // The new group starts at its top instead of at the position where the last one was left.
    verticalScrollBar()->setValue(0);
    stackedWidget->setFixedHeight(currentGroupHeight());
}

void SettingInterface::onExpandableCardStateChanged(bool is_expanding) {
    // Stays 0 when the slot is not called through a card's signal, as there is then no sender to
    // ask.
    int foldHeight = 0;
    if (auto* card = qobject_cast<fluent::ExpandSettingCard*>(sender()))
        foldHeight = card->viewLayout()->sizeHint().height();
    // Opening reserves the fold-out's whole height at once: a group of 600 with a fold-out of 200
    // gets 800. Closing adds nothing. Later layout requests of the group lead to a refit that
    // corrects the figure.
    stackedWidget->setFixedHeight(currentGroupHeight() + (is_expanding ? foldHeight : 0));
}

void SettingInterface::resizeEvent(QResizeEvent* event) {
    // The base class goes first, so the viewport has its new size when the refit reads its width.
    fluent::ScrollArea::resizeEvent(event);
    placePivotRow();
    refitGroupSoon();
}

void SettingInterface::placePivotRow() {
    const int pageWidth = width() > 0 ? width() : kDefaultWindowWidth;
    // A row wider than its area: the right arrow takes the area's last pixels, the left one sits
    // in the page's margin before the row, so no tab lies under an arrow. The area is never
    // narrower than 400 pixels.
    const bool overflow = pivot->width() > std::max(pageWidth - 40, 400);
    // With a page of 960, a row of 1000 and arrows 30 wide, the row exceeds 920, so the area
    // becomes 920 - 34 = 886. It starts at 40, which puts the right arrow at 930, ending exactly
    // at the page's edge.
    const int areaWidth = std::max(pageWidth - 40 - (overflow ? pivotRightButton->width() + 4 : 0), 400);
    pivotScrollArea->setFixedWidth(areaWidth);
    // Centres the arrows on the row: at 80 with a height of 46, an arrow 30 high sits at 88.
    const int arrowY = pivotScrollArea->y() + (pivotScrollArea->height() - pivotRightButton->height()) / 2;
    pivotLeftButton->move(pivotScrollArea->x() - pivotLeftButton->width() - 4, arrowY);
    pivotRightButton->move(pivotScrollArea->x() + areaWidth + 4, arrowY);
    // Called directly as well, because the bar sends no signal when its value and range stay the
    // same.
    updatePivotArrows();
}

void SettingInterface::updatePivotArrows() {
    const QScrollBar* bar = pivotScrollArea->horizontalScrollBar();
    // A maximum of 0 means the whole row fits, and both arrows disappear. Otherwise both stay
    // visible, and the one pointing to an end already reached is disabled, so the layout does not
    // jump.
    const bool overflow = bar->maximum() > 0;
    pivotLeftButton->setVisible(overflow);
    pivotRightButton->setVisible(overflow);
    pivotLeftButton->setEnabled(bar->value() > bar->minimum());
    pivotRightButton->setEnabled(bar->value() < bar->maximum());
    pivotLeftButton->raise();
    pivotRightButton->raise();
}

// ---- the run counter ----------------------------------------------------------------------

QString SettingInterface::getDivergentUniverseRunCountText() const {
    Config& config = card_config();
    const int daily = DivergentUniverse::get_recorded_run_count(config, log(), platform::clock(), "daily");
    const int weekly = DivergentUniverse::get_recorded_run_count(config, log(), platform::clock(), "weekly");
    // The key ending in "||one" is a text of its own for a count of exactly 1; 0 and higher counts
    // use the plain key. Day and week choose separately, so 1 today and 5 this week mix both
    // forms.
    const QString today =
        qs(with_count(daily == 1 ? kv::tr("今日已完成 {n} 次||one") : kv::tr("今日已完成 {n} 次"), daily));
    const QString week =
        qs(with_count(weekly == 1 ? kv::tr("本周已完成 {n} 次||one") : kv::tr("本周已完成 {n} 次"), weekly));
    return today + qs(kv::comma()) + week;
}

void SettingInterface::resetDivergentUniverseRunCount() {
    // Resets the stored counts and nothing on the page: a text fetched earlier stays until
    // getDivergentUniverseRunCountText is asked again.
    DivergentUniverse::reset_recorded_run_count(card_config());
}

// ---- path pickers -------------------------------------------------------------------------

void SettingInterface::pickPath(fluent::PushSettingCard* card, const char* key, const QString& title) {
    // Linux programs and scripts must be choosable too, hence "*.sh" and all files.
    const QString filter = qs(kv::tr("脚本或可执行文件")) + QStringLiteral(" (*.exe *.bat *.cmd *.ps1 *.sh);;") +
                           qs(kv::tr("所有文件")) + QStringLiteral(" (*)");
    const QString path = choose_file(this, title, QString(), filter);
    // No path was chosen, or it is the stored one: nothing is written and the card stays as it is.
    if (path.isEmpty() || path == stored_path(key)) return;
    // The card shows the new path after the write has succeeded, so it does not display a value
    // that was not stored.
    if (write_setting(card, key, path.toStdString())) card->setContent(path);
}

void SettingInterface::onGamePathCardClicked() {
    pickPath(gamePathCard, "game_path", qs(kv::tr("选择游戏路径")));
}

void SettingInterface::onLauncherPathCardClicked() {
    pickPath(launcherPathCard, "launcher_path", qs(kv::tr("选择米哈游启动器路径")));
}

void SettingInterface::onScriptPathCardClicked() {
    pickPath(scriptPathCard, "script_path", qs(kv::tr("脚本或程序路径")));
}

// ---- currency-wars presets ----------------------------------------------------------------

namespace {

// Brings a combo box card and its key to a value together. If the value is in the list but not
// selected, selecting it is enough. If it is already selected, the box would send no change
// signal, and if it is not in the list there is nothing to select; in both cases the key is
// written directly.
template <typename Card>
void select_or_write(Card* card, const ComboEntries& entries, const nlohmann::json& value) {
    int index = -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Compared as JSON values, so the type counts: the text "1" does not match the number 1.
        // The first match is used.
        if (entries[i].second == value) {
            index = static_cast<int>(i);
            break;
        }
    }
    if (index >= 0 && card->comboBox->currentIndex() != index) {
        card->comboBox->setCurrentIndex(index);  // the card writes the key
        return;
    }
    write_setting(card, card->configname.toStdString(), value);
}

}  // namespace

void SettingInterface::setComboBoxCardValue(ComboBoxSettingCard2* card, const nlohmann::json& value) {
    select_or_write(card, card->comboEntries(), value);
}

void SettingInterface::setComboBoxCardValue(ExpandableComboBoxSettingCard* card, const nlohmann::json& value) {
    select_or_write(card, card->comboEntries(), value);
}

void SettingInterface::setSwitchCardValue(SwitchSettingCard1* card, bool value) {
    // Setting a switch to the state it already has sends no signal, so the card would not write.
    // The lines below therefore write the key themselves, which also corrects a stored value that
    // differs from the switch.
    if (card->switchButton->isChecked() != value) {
        card->switchButton->setChecked(value);  // the card writes the key
        return;
    }
    card->setValue(value);
    write_setting(card, card->configname.toStdString(), value);
}

void SettingInterface::showPresetBar(const QString& content) {
    fluent::InfoBar::success(qs(kv::tr("已应用快捷配置")), content, this, 2000, true);
}

void SettingInterface::applyCurrencywarsPromotionPreset() {
    // The cards of a group are built on first need, so a preset applied before the tab was opened
    // would find no cards to set.
    ensureCards(CurrencywarsGroup);
    setComboBoxCardValue(currencywarsTypeCard, "overclock");
    setComboBoxCardValue(currencywarsRankDifficultyCard, "lowest");
    setComboBoxCardValue(currencywarsStrategyCard, "default");
    setSwitchCardValue(currencywarsFastModeCard, true);
    showPresetBar(qs(kv::tr("当前为“提升晋升等级”模式")));
}

void SettingInterface::applyCurrencywarsRankPreset() {
    // Same precondition as in the other preset. All four keys that one sets are set here too, so
    // switching between the presets leaves nothing over from the previous one.
    ensureCards(CurrencywarsGroup);
    setComboBoxCardValue(currencywarsTypeCard, "normal");
    setComboBoxCardValue(currencywarsRankDifficultyCard, "highest");
    setComboBoxCardValue(currencywarsStrategyCard, "aglaea");
    setSwitchCardValue(currencywarsFastModeCard, false);
    showPresetBar(qs(kv::tr("当前为“提升职级等级”模式")));
}

// ---- confirmations ------------------------------------------------------------------------

namespace {

bool ask_over(QWidget* over, const QString& title, const QString& text, const QString& yes) {
    // Placed over the top-level window and not just the page, so the whole window is covered while
    // the question is open.
    fluent::MessageBox box(title, text, over->window());
    box.setYesText(yes);
    box.setCancelText(qs(kv::tr("取消")));
    // Blocks until answered. Cancelling or closing the box counts as a no.
    return box.exec() == QDialog::Accepted;
}

}  // namespace

bool SettingInterface::confirmUniverseEnable() {
    const QString text = qs(kv::tr("此选项及其子选项用于配置反复刷取遗器经验和灵之珠泪，直到达到每周上限。")) +
                         QStringLiteral("\n") + qs(kv::tr("默认运行次数为每周 34 次。")) + QStringLiteral("\n") +
                         qs(kv::tr("请确认你已经清楚了解这个功能的作用，并确保知道自己在做什么后再开启。"));
    // Reports the answer and writes no setting; acting on a refusal is up to the caller.
    return ask_over(this, qs(kv::tr("启用前请确认用途")), text, qs(kv::tr("我已了解，继续开启")));
}

bool SettingInterface::confirmCheckUpdateOff() {
    // Joined with an empty line between them, each paragraph being a translation key of its own.
    const QStringList paragraphs{
        qs(kv::tr("仍然建议保留“启动时检测更新”。")),
        qs(kv::tr("它不会在后台偷偷自动更新软件。开启后，仅会在你手动启动软件时检查一次更新，并在发现新版本后提醒你，"
                  "不会自行安装，也不会影响循环运行。")),
        qs(kv::tr("这类基于图像识别的工具对游戏界面变化非常敏感。游戏更新后，界面、按钮或布局只要发生变化，"
                  "旧版本就更容易出现识别失败、流程异常等问题。")),
        qs(kv::tr(
            "很多看似“突然不能用了”的情况，本质上都是版本过旧导致的。若你已经了解这些影响，再继续关闭更新检测。")),
    };
    return ask_over(this, qs(kv::tr("关闭更新检测前请确认")), paragraphs.join(QStringLiteral("\n\n")),
                    qs(kv::tr("我已了解，继续关闭")));
}

}  // namespace kv

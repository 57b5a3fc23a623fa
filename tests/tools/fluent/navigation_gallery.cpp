/*
 * Builds a navigation window with three pages and a page-less button, and prints positions and
 * events as text lines. The page builders return finished widgets whose object names later serve
 * as navigation keys and as the names in the output. runNavigationGallery first shows the window
 * under a splash, adds the pages, removes the splash and only then connects the handlers that
 * report page changes and folding. Timers delay the measurements until layouts have settled. The
 * settings page also hands back its expandable card and a marker, which those handlers read for as
 * long as the event loop runs.
 */
#include "navigation_gallery.h"

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cstdio>

#include "fluent/card_widget.h"
#include "fluent/expand_setting_card.h"
#include "fluent/flow_layout.h"
#include "fluent/icon.h"
#include "fluent/navigation_item.h"
#include "fluent/navigation_window.h"
#include "fluent/pivot.h"
#include "fluent/push_setting_card.h"
#include "fluent/scroll_area.h"
#include "fluent/setting_card.h"
#include "fluent/setting_card_group.h"
#include "fluent/splash_screen.h"
#include "fluent/switch_button.h"
#include "fluent/theme.h"
#include "fluent/title_bar.h"

using namespace kv::fluent;

namespace {

// One flushed line per call, so a reader on a pipe gets each event when it happens and can use the
// lines for timing.
void say(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// "x y w h" of `w` in `window`'s coordinates.
QString box(const QWidget* w, const QWidget* window) {
    // mapTo climbs the parent chain, so `window` must be an ancestor of `w`. The splash qualifies
    // because it is created as a child of the window.
    const QPoint tl = w->mapTo(window, QPoint(0, 0));
    return QStringLiteral("%1 %2 %3 %4").arg(tl.x()).arg(tl.y()).arg(w->width()).arg(w->height());
}

// The text colour is chosen once, from the theme in force at this moment, and does not follow a
// later change. The theme therefore has to be set before the pages are built.
QLabel* pageTitle(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("pageTitle"));
    QFont f = label->font();
    f.setPixelSize(28);
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, isDarkTheme() ? Qt::white : QColor(27, 27, 27));
    label->setPalette(pal);
    return label;
}

QWidget* homePage() {
    auto* page = new QWidget;
    // The same string is used further down to find this page's navigation item and appears in the
    // "page" lines, so renaming it means changing those places too.
    page->setObjectName(QStringLiteral("homeInterface"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(36, 30, 36, 30);
    column->addWidget(pageTitle(QString::fromUtf8("主页页面"), page));
    column->addStretch(1);
    return page;
}

// A settings page: a pivot over a group holding an expandable card, then a marker whose position
// shows how far the group grew.
QWidget* settingsPage(ExpandSettingCard** expandOut, QWidget** markerOut) {
    auto* page = new ScrollArea;
    page->setObjectName(QStringLiteral("settingInterface"));
    // The view takes the viewport's width, which suits the disabled horizontal bar, while its
    // height may exceed the viewport and scroll once the card is unfolded.
    page->setWidgetResizable(true);
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("scrollWidget"));
    page->setWidget(view);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(36, 30, 36, 30);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignTop);
    column->addWidget(pageTitle(QString::fromUtf8("设置页面"), view));

    auto* pivot = new Pivot(view);
    // Text and key are the same string for each entry, which is why the current item can be chosen
    // by its visible text.
    for (const char* text : {"体力", "日常", "关于"}) pivot->addItem(QString::fromUtf8(text), QString::fromUtf8(text));
    pivot->setCurrentItem(QString::fromUtf8("日常"));
    column->addWidget(pivot, 0, Qt::AlignLeft);

    auto* group = new SettingCardGroup(QString::fromUtf8("卡片组"), view);
    auto* expand = new ExpandSettingCard(icon(FluentIcon::Mail), QString::fromUtf8("展开卡片"),
                                         QString::fromUtf8("点击展开三张子卡片"));
    auto* sw = new SwitchButton;
    sw->setText(QString::fromUtf8("关"));
    expand->addWidget(sw);
    for (int i = 1; i <= 3; ++i)
        expand->addSettingCard(new SettingCard(icon(FluentIcon::Setting), QString::fromUtf8("子卡片 %1").arg(i)));
    group->addSettingCard(expand);
    group->addSettingCard(new PrimaryPushSettingCard(QString::fromUtf8("检查更新"), icon(FluentIcon::Info),
                                                     QString::fromUtf8("关于"), QString::fromUtf8("当前版本")));
    column->addWidget(group);

    // The marker sits directly below the group in the column, so its y moves by as much as the
    // group's height: a group that grows by 180 pixels pushes it down by 180. A plain child widget
    // paints no background by itself, hence the auto-fill with a solid green that stands out in a
    // captured picture.
    auto* marker = new QWidget(view);
    marker->setObjectName(QStringLiteral("marker"));
    marker->setFixedSize(120, 12);
    marker->setAutoFillBackground(true);
    QPalette pal = marker->palette();
    pal.setColor(QPalette::Window, QColor(0, 200, 0));
    marker->setPalette(pal);
    column->addWidget(marker);
    column->addStretch(1);
    *expandOut = expand;
    *markerOut = marker;
    return page;
}

QWidget* cardsPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("cardsInterface"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(36, 30, 36, 30);
    column->setSpacing(10);
    column->addWidget(pageTitle(QString::fromUtf8("卡片页面"), page));
    auto* flow = new FlowLayout;
    flow->setContentsMargins(0, 0, 0, 0);
    flow->setHorizontalSpacing(12);
    flow->setVerticalSpacing(12);
    // Seven cards force the flow onto more than one row. In one row they need 7 * 130 + 6 * 12 =
    // 982 pixels, while a window 1000 wide leaves at most 1000 - 72 = 928 after the page margins,
    // even before the navigation bar takes its share.
    for (int i = 1; i <= 7; ++i) {
        auto* card = new CardWidget(page);
        card->setFixedSize(130, 160);
        auto* inner = new QVBoxLayout(card);
        auto* label = new QLabel(QString::fromUtf8("任务%1").arg(i), card);
        label->setAlignment(Qt::AlignCenter);
        inner->addWidget(label);
        flow->addWidget(card);
    }
    // The stretch of 1 gives the flow all the height left below the title, so wrapped rows have
    // room.
    column->addLayout(flow, 1);
    return page;
}

}  // namespace

int runNavigationGallery(QApplication& app) {
    NavigationWindow window;
    window.setMicaEffectEnabled(true);
    window.setWindowTitle(QStringLiteral("Korvell Gallery v1.2.3"));
    window.setWindowIcon(icon(FluentIcon::Heart));
    window.resize(1000, 760);
    window.move(100, 80);

    auto* splash = new SplashScreen(window.windowIcon(), &window);
    splash->setIconSize(QSize(128, 128));
    splash->titleBar()->maxBtn()->hide();
    // Keeps the splash above its sibling widgets inside the window, so it covers them while the
    // pages are added.
    splash->raise();
    window.show();
    // The application's event loop is not running yet, so pending show, layout and paint events
    // are handled here by hand. Without this the splash would be measured before it had its real
    // geometry.
    QApplication::processEvents();
    say(QStringLiteral("splash %1 icon %2x%3")
            .arg(box(splash, &window))
            .arg(splash->iconRect().width())
            .arg(splash->iconRect().height()));

    // Filled in by settingsPage below. The handlers capture these pointers by reference, which
    // works because this function does not return before the event loop ends.
    ExpandSettingCard* expand = nullptr;
    QWidget* marker = nullptr;
    window.addSubInterface(homePage(), icon(FluentIcon::Home), QString::fromUtf8("主页"));
    window.addSubInterface(cardsPage(), icon(FluentIcon::BookShelf), QString::fromUtf8("卡片"));
    // This entry has no page behind it: a click runs the callback, which prints its own line
    // instead of a "page" line.
    window.addNavigationButton(QStringLiteral("avatar"), icon(FluentIcon::Heart), QString::fromUtf8("赞赏"),
                               [] { say(QStringLiteral("button avatar")); });
    window.addSubInterface(settingsPage(&expand, &marker), icon(FluentIcon::Setting), QString::fromUtf8("设置"),
                           NavigationPosition::Bottom);
    splash->finish();
    // Lets the events caused by finish() run before the line that announces it.
    QApplication::processEvents();
    say(QStringLiteral("splash finished"));

    // Connected after the pages are added, so a change of page during the setup prints nothing and
    // each "page" line belongs to something that happened afterwards.
    QObject::connect(&window, &NavigationWindow::currentInterfaceChanged,
                     [&](QWidget* page) { say(QStringLiteral("page %1").arg(page->objectName())); });
    // Waits for the end of the animation, because the marker moves while the card's height changes
    // and a position read midway would be of no use to a test.
    QObject::connect(expand->expandAni(), &QAbstractAnimation::finished, [&] {
        say(QStringLiteral("fold %1 marker %2").arg(expand->foldHeight()).arg(box(marker, &window)));
    });

    // Where everything is, once the window has its final geometry.
    QTimer::singleShot(300, &window, [&] {
        NavigationBar* bar = window.navigationInterface();
        // The keys are the pages' object names plus the key given to the page-less button. "ready"
        // comes last, so whoever reads it already has every position above it.
        for (const QString& key : {QStringLiteral("homeInterface"), QStringLiteral("cardsInterface"),
                                   QStringLiteral("avatar"), QStringLiteral("settingInterface")})
            say(QStringLiteral("nav %1 %2").arg(key, box(bar->item(key), &window)));
        TitleBar* title = window.titleBar();
        say(QStringLiteral("titlebar %1").arg(box(title, &window)));
        say(QStringLiteral("title %1").arg(box(title->titleLabel(), &window)));
        say(QStringLiteral("close %1").arg(box(title->closeBtn(), &window)));
        say(QStringLiteral("view %1").arg(expand->viewLayout()->sizeHint().height()));
        say(QStringLiteral("ready"));
    });
    // The card and marker are measured after the settings page has become current, since a page
    // that was never shown may not have its final layout. The further 300 ms let the page change
    // settle; other pages are ignored.
    QObject::connect(window.stackedWidget(), &QStackedWidget::currentChanged, [&] {
        if (window.currentInterface()->objectName() != QLatin1String("settingInterface")) return;
        QTimer::singleShot(300, &window, [&] {
            say(QStringLiteral("header %1 marker %2").arg(box(expand->card(), &window), box(marker, &window)));
        });
    });
    return app.exec();
}

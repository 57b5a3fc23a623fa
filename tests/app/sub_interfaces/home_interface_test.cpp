// The home page: banner sizes and crops, the banner's picture and menu, the cards from
// `home_cards`, card clicks and menus, the outcome tips, the edit flow and the home tasks on
// temporary folders with a recording opener.
#include "app/sub_interfaces/home_interface.h"

#include "../qt_wait.h"
#include "app/card/card_edit_dialog.h"
#include "app/card/card_editor_widget.h"
#include "app/card/pseudo_tasks.h"
#include "app/common/desktop_opener.h"
#include "app/common/file_chooser.h"
#include "app/common/signal_bus.h"
#include "app/components/banner_widget.h"
#include "app/components/sample_card.h"
#include "app/components/sample_card_view.h"
#include "app/ui_language.h"
#include "fluent/line_edit.h"
#include "fluent/push_button.h"
#include "fluent/round_menu.h"
#include "fluent/teaching_tip.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "support/temp_dir.h"

#include <QAction>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <set>

#include <gtest/gtest.h>

namespace kv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::qt_wait_until;

// Checks the banner's arithmetic without any widget, one table for each of three functions: the
// height guessed from the window size, the height from the area really visible, and the part of
// the picture that is shown. The banner tests further down rely on the same numbers.
TEST(BannerSizes, HeightsAndCropsOverWindowAndPictureSizes) {
    struct Height {
        QSize window, picture;
        int expected;
    };
    // The height is the smaller of the window height less 320 and the picture scaled to the window
    // width less 73. For 960x640 that width is 887, so the limits are 320 and 369 and the first
    // one wins; for 1400x1000 they are 680 and 552, and the picture wins.
    const Height initial[] = {
        {{960, 640}, {1920, 800}, 320},    // min(640 - 320, 887 * 800 / 1920 = 369)
        {{1400, 1000}, {1920, 800}, 552},  // (1400 - 73) * 800 / 1920 = 552.9, rounded down
        {{960, 300}, {1920, 800}, 0},      // negative becomes 0
        {{960, 640}, {0, 0}, 0},           // an undecodable picture
    };
    for (const Height& c : initial)
        EXPECT_EQ(banner_initial_height(c.window, c.picture), c.expected)
            << c.window.width() << "x" << c.window.height();

    struct Visible {
        QSize visible;
        int width;
        QSize picture;
        int expected;
    };
    // Here the limit is the visible height less 271, and the banner's real width is used. At 640
    // both limits give 369; at 500 the area wins with 229; at 200 the result would be negative and
    // becomes 0. The square picture scaled to 887 would be 887 high, so 900 - 271 = 629 caps it.
    const Visible visible[] = {
        {{887, 640}, 887, {1920, 800}, 369}, {{887, 500}, 887, {1920, 800}, 229},  // capped at visible height - 271
        {{887, 200}, 887, {1920, 800}, 0},   {{887, 640}, 0, {1920, 800}, 0},      // a banner of width 0
        {{887, 640}, 887, {0, 0}, 0},        {{887, 900}, 887, {300, 300}, 629},   // a small square picture
    };
    for (const Visible& c : visible)
        EXPECT_EQ(banner_height(c.visible, c.width, c.picture), c.expected) << c.visible.height() << " " << c.width;

    struct Crop {
        QSize picture, banner;
        QRect expected;
    };
    // The crop keeps the full picture width and starts at the top; its height follows the banner's
    // proportions, rounded down: 1920 * 229 / 887 = 495.7 gives 495. In the last row 300 * 400 /
    // 600 = 200 exceeds the picture's height and is cut to 100. A zero size on either side gives
    // an empty rectangle.
    const Crop crops[] = {
        {{1920, 800}, {887, 369}, {0, 0, 1920, 798}},  // 1920 * 369 / 887 = 798.7
        {{1920, 800}, {887, 229}, {0, 0, 1920, 495}},
        {{1920, 800}, {0, 229}, {}},
        {{1920, 800}, {887, 0}, {}},
        {{0, 0}, {887, 229}, {}},
        {{300, 100}, {600, 400}, {0, 0, 300, 100}},  // never below the picture
    };
    for (const Crop& c : crops) EXPECT_EQ(banner_crop(c.picture, c.banner), c.expected) << c.banner.width();
}

// Gives each test a temporary folder, a recording opener in place of the desktop's, and Chinese
// texts. The configuration, the opener, the file chooser and the disclaimer runner are shared by
// the whole process, so they are saved or cleared around each test.
class HomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These are the settings the tests of this fixture write. A test that sets another one has
        // to add it here, or its value leaks into the tests that follow.
        for (const char* key : {"banner_path", "home_cards", "auto_update", "universe_path", "fight_path",
                                "universe_github_owner", "fight_github_owner", "tool_source_host"})
            saved_[key] = cfg().get_value(key);
        // Keeps the disclaimer out of the ordinary tests; the test about the disclaimer turns this
        // off itself.
        cfg().set_value("auto_update", true);
        load_language("zh_CN");
        ui_language_now() = "zh_CN";
        // Captures the fixture, so TearDown has to remove it before the object goes away.
        // openerWorks is read at each call, which lets a test make later calls fail.
        set_desktop_opener([this](const QString& address) {
            opened << address;
            return openerWorks;
        });
    }
    void TearDown() override {
        set_desktop_opener({});
        // The chooser of the banner test refers to a local variable of that test, which no longer
        // exists at this point.
        set_file_chooser({});
        SampleCard::setDisclaimerRunner({});
        for (const auto& [key, value] : saved_.items()) cfg().set_value(key, value);
        ui_language_now() = "zh_CN";
    }
    // Writes a plain one-colour picture of the given size and returns its path. The suffix of the
    // name decides the file format, so it must be one that Qt can write.
    std::string picture(const std::string& name, QSize size) {
        const fs::path path = dir.path() / name;
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.save(QString::fromStdString(path.string()));
        return path.string();
    }
    // Lists the entries in order with "-" for a separator, so that one comparison covers texts,
    // order and separators.
    static QStringList actionTexts(QWidget* menu) {
        QStringList texts;
        for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QString("-") : a->text());
        return texts;
    }

    test::TempDir dir;
    QStringList opened;
    bool openerWorks = true;
    json saved_ = json::object();
};

TEST_F(HomeTest, BannerPictureMenuAndLabel) {
    const std::string other = picture("other.png", {800, 400});
    // Exists and has a picture's suffix, but holds text, so loading fails at decoding and not at
    // finding the file.
    const std::string broken = (dir.path() / "broken.jpg").string();
    std::ofstream(broken) << "not a picture";
    struct Case {
        const char* name;
        std::string configured;
        std::string language;
        QString path;  // the picture in use
        bool restoreEntry;
        QString label;
    };
    const QString def = BannerWidget::kDefaultPath;
    // The first three rows must end at the default picture, with the two-line label and no restore
    // entry, whatever was configured. A picture of the user's own gives the restore entry and a
    // one-line name, which is in Latin letters for English only.
    const Case cases[] = {
        {"default", BannerWidget::kDefaultPath, "zh_CN", def, false, "珂薇vud\nKorvellRurodavir"},
        {"missing file", (dir.path() / "gone.png").string(), "zh_TW", def, false, "珂薇vud\nKorvellRurodavir"},
        {"undecodable", broken, "", def, false, "珂薇vud\nKorvellRurodavir"},
        {"other picture", other, "ja_JP", QString::fromStdString(other), true, "珂薇vud"},
        {"other picture, English", other, "en_US", QString::fromStdString(other), true, "Korvell Rurodavir"},
    };
    for (const Case& c : cases) {
        cfg().set_value("banner_path", c.configured);
        ui_language_now() = c.language;
        // For the empty language the loaded texts stay those of the row before, zh_TW. The tr()
        // lookup below uses the same texts, so the comparison still holds.
        if (!c.language.empty()) load_language(c.language);
        // Declared before the banner, so it is destroyed after it; the banner is given its
        // address.
        QWidget area;
        area.resize(887, 640);
        BannerWidget banner(&area, QSize(960, 640));
        EXPECT_EQ(banner.picturePath(), c.path) << c.name;
        EXPECT_FALSE(banner.picture().isNull()) << c.name;
        EXPECT_EQ(actionTexts(banner.menu()).contains(QString::fromStdString(tr("恢复默认图片"))), c.restoreEntry)
            << c.name;
        EXPECT_EQ(banner.galleryLabel()->text(), c.label) << c.name;
        EXPECT_EQ(banner.galleryLabel()->objectName(), "galleryLabel");
        // The configuration is not changed by a fallback.
        EXPECT_EQ(cfg().get_string("banner_path"), c.configured) << c.name;
    }
    load_language("zh_CN");
}

TEST_F(HomeTest, BannerChangeAndRestore) {
    const std::string first = picture("first.png", {800, 400});
    const std::string second = picture("second.png", {1000, 500});
    const std::string broken = (dir.path() / "broken.png").string();
    std::ofstream(broken) << "not a picture";
    cfg().set_value("banner_path", BannerWidget::kDefaultPath);
    // What the next file choice returns. The chooser reads it by reference, so assigning it is
    // enough to steer the next call; while it is empty, the choice counts as cancelled.
    QString answer;
    set_file_chooser([&](QWidget*, const QString& title, const QString&, const QString& filter) {
        EXPECT_EQ(title, "选择图片");
        EXPECT_EQ(filter, "图片文件 (*.png *.jpg *.jpeg *.bmp *.gif);;所有文件 (*)");
        return answer;
    });
    QWidget area;
    area.resize(887, 640);
    BannerWidget banner(&area, QSize(960, 640));
    const QString restore = QString::fromStdString(tr("恢复默认图片"));
    const QString change = QString::fromStdString(tr("更换背景图片"));
    // With the default picture there is nothing to restore, so the menu has one entry.
    EXPECT_EQ(actionTexts(banner.menu()), QStringList{change});

    banner.changeBackground();  // cancelled
    EXPECT_EQ(actionTexts(banner.menu()), QStringList{change});
    // Given as an absolute path. Picking the default must not bring up the restore entry, however
    // the path is spelled.
    answer = QFileInfo(BannerWidget::kDefaultPath).absoluteFilePath();  // the default itself
    banner.changeBackground();
    EXPECT_EQ(actionTexts(banner.menu()), QStringList{change});
    // The second round goes from one own picture to another: the restore entry must still be there
    // exactly once.
    for (const std::string& path : {first, second}) {
        answer = QString::fromStdString(path);
        banner.changeBackground();
        EXPECT_EQ(actionTexts(banner.menu()), (QStringList{change, restore}));
        EXPECT_EQ(cfg().get_string("banner_path"), path);
        EXPECT_EQ(banner.picturePath(), answer);
    }
    // A picked file that cannot be opened keeps the stored picture.
    answer = QString::fromStdString(broken);
    banner.changeBackground();
    EXPECT_EQ(cfg().get_string("banner_path"), second);
    // The size tells which picture is loaded: second.png is the one with 1000x500.
    EXPECT_EQ(banner.picture().size(), QSize(1000, 500));

    // Entry 0 changes the picture and entry 1 restores the default, in the order checked above.
    // trigger() acts at once, so no event loop is needed before the checks.
    banner.menu()->actions().at(1)->trigger();  // "恢复默认图片"
    EXPECT_EQ(cfg().get_string("banner_path"), BannerWidget::kDefaultPath);
    EXPECT_EQ(actionTexts(banner.menu()), QStringList{change});
    EXPECT_EQ(banner.picturePath(), BannerWidget::kDefaultPath);
}

TEST_F(HomeTest, BannerCacheFollowsTheVisibleArea) {
    cfg().set_value("banner_path", picture("wide.png", {1920, 800}));
    QWidget area;
    area.resize(887, 640);
    BannerWidget banner(&area, QSize(960, 640));
    // No layout runs in this test, so the width has to be set by hand for the height to be worked
    // out from it.
    banner.setFixedWidth(887);
    // Called directly, without a paint event. It sets the banner's height as well as the image:
    // 640 - 271 = 369.
    banner.ensureCache();
    EXPECT_EQ(banner.height(), 369);
    // The top of the picture, kept at the banner's size in the screen's format.
    EXPECT_EQ(banner.cachedImage().size(), QSize(887, 369));
    EXPECT_EQ(banner.cachedImage().format(), QImage::Format_RGB32);
    EXPECT_EQ(banner.cachedVisibleSize(), QSize(887, 640));
    // The clip reaches the last pixel at the bottom right, so that corner is square; only a point
    // at the top left is outside.
    EXPECT_TRUE(banner.clipPath().contains(QPointF(886, 368)));
    EXPECT_FALSE(banner.clipPath().contains(QPointF(0.5, 0.5)));  // the rounded top-left corner
    area.resize(887, 500);
    banner.ensureCache();
    // The width is unchanged, but the lower area now sets the limit: 500 - 271 = 229. A cache kept
    // from the earlier size would still be 369 high.
    EXPECT_EQ(banner.height(), 229);
    EXPECT_EQ(banner.cachedImage().size(), QSize(887, 229));
    // A banner of width 0 keeps no cache.
    banner.setFixedWidth(0);
    area.resize(887, 600);
    banner.ensureCache();
    EXPECT_TRUE(banner.cachedImage().isNull());
}

// The page is first painted as it stays: the banner has its lasting height before the first
// paint, so the cards below it do not move afterwards. The page sits in a window as in the
// launcher, beside a 200 px navigation bar and under a 48 px title bar.
TEST_F(HomeTest, TheCardsStayWhereTheyAreFirstPainted) {
    cfg().set_value("banner_path", picture("wide.png", {1920, 800}));
    cfg().set_value("home_cards", nullptr);
    // Beside the navigation and under the title bar the page gets 760x592 in the small window and
    // 1720x1032 in the large one. Both are smaller than the window, so a height guessed from the
    // window alone could differ from the lasting one.
    for (const QSize size : {QSize(960, 640), QSize(1920, 1080)}) {
        SCOPED_TRACE(size.width());
        QWidget window;
        window.resize(size);
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 48, 0, 0);
        row->setSpacing(0);
        auto* navigation = new QWidget(&window);
        navigation->setFixedWidth(200);
        row->addWidget(navigation);
        auto* page = new HomeInterface(&window);
        row->addWidget(page);

        // Where the cards are when they are painted the first time.
        struct FirstPaint : QObject {
            // Empty until the first paint event and never overwritten after it, so later repaints
            // cannot hide a move.
            std::optional<int> cardsAt;
            bool eventFilter(QObject* watched, QEvent* event) override {
                if (event->type() == QEvent::Paint && !cardsAt)
                    cardsAt = static_cast<QWidget*>(watched)->mapTo(static_cast<QWidget*>(watched)->window(),
                                                                    QPoint(0, 0)).y();
                // Returning false passes the event on, so the watched widget is still painted as
                // usual.
                return false;
            }
        } first;
        page->cardView()->installEventFilter(&first);
        window.show();
        // Has to be an ASSERT: the value is read below, and reading an empty optional is
        // undefined.
        ASSERT_TRUE(QTest::qWaitFor([&] { return first.cardsAt.has_value(); }, 5000));
        // Everything that was still to be laid out or painted.
        for (int i = 0; i < 5; ++i) {
            // Handling one layout request can post another, so a single round might stop before
            // the layout has settled.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        // Measured in window coordinates, as in the event filter, so that the two numbers can be
        // compared.
        const int cardsAt = page->cardView()->mapTo(&window, QPoint(0, 0)).y();
        EXPECT_EQ(*first.cardsAt, cardsAt) << "banner " << page->banner()->height();
        // The filter is declared after the window and therefore destroyed before it; it is
        // detached while both still exist.
        page->cardView()->removeEventFilter(&first);
    }
}

TEST_F(HomeTest, CardsFromTheStoredListAndTheirClicks) {
    std::vector<QString> started;
    // Ties the connection to this test. It is destroyed before "started", which was declared
    // earlier, and its end disconnects the lambda, so a later signal cannot reach the vector.
    QObject receiver;
    QObject::connect(&signalBus(), &SignalBus::startTaskSignal, &receiver,
                     [&](const QString& task) { started.push_back(task); });
    // Null stands for the built-in cards; an empty list would mean a page without cards.
    cfg().set_value("home_cards", nullptr);
    HomeInterface page;
    page.resize(960, 640);
    page.show();
    EXPECT_EQ(page.objectName(), "homeInterface");
    QStringList titles;
    for (SampleCard* card : page.cardView()->cards()) titles << card->titleLabel()->text();
    EXPECT_EQ(titles, (QStringList{"完整运行", "日常", "货币战争", "差分宇宙", "锄大地", "逐光捡金"}));
    EXPECT_EQ(page.cardView()->titleLabel()->text(), "任务 >");
    EXPECT_EQ(page.cardView()->cards()[0]->size(), QSize(130, 160));

    // A single card starts its task on release; the success tip points at its picture.
    SampleCard* full = page.cardView()->cards()[0];
    QTest::mouseClick(full, Qt::LeftButton, {}, QPoint(60, 60));
    // An ASSERT because the comparison further down builds on this entry: "main" has to be the
    // only task started so far.
    ASSERT_EQ(started, std::vector<QString>{"main"});
    auto* tip = page.window()->findChild<fluent::TeachingTip*>();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->title(), "执行完成(＾∀＾●)");
    EXPECT_EQ(tip->target(), full->iconWidget());

    // A menu card opens its menu with separators between the entries; an entry starts its task.
    SampleCard* daily = page.cardView()->cards()[1];
    // This click only opens the menu. No task may start from it, which the later check shows by
    // finding "daily" directly after "main".
    QTest::mouseClick(daily, Qt::LeftButton, {}, QPoint(60, 60));
    auto* menu = daily->findChild<fluent::RoundMenu*>("cardMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(actionTexts(menu), (QStringList{"日常", "-", "每日实训", "-", "清体力"}));
    // Separators count as actions too, so the entries sit at 0, 2 and 4; index 2 is the one after
    // the first separator.
    menu->actions().at(2)->trigger();
    EXPECT_EQ(started, (std::vector<QString>{"main", "daily"}));
    menu->close();
}

// Every card's title is shown whole in its card in every UI language: smaller, or in a card grown
// for it, never cut.
TEST_F(HomeTest, CardTitlesFitTheirCardsInEveryLanguage) {
    cfg().set_value("home_cards", nullptr);
    // Counts titles that needed a smaller font or a wider card, over all the languages together.
    int shortened = 0;
    for (const char* lang : {"en_US", "ja_JP", "ko_KR", "zh_TW", "zh_CN"}) {
        SCOPED_TRACE(lang);
        // Both the texts and the UI language have to change before the page is built, since the
        // cards get their titles at that time. A new page is made for each language.
        load_language(lang);
        ui_language_now() = lang;
        HomeInterface page;
        page.resize(960, 640);
        page.show();
        // A set holds equal sizes once, so a size of 1 means that all titles share one font size.
        std::set<int> sizes;
        for (SampleCard* card : page.cardView()->cards()) sizes.insert(card->titleLabel()->font().pixelSize());
        // One size for the whole row: a long title does not make its card's title smaller alone.
        EXPECT_EQ(sizes.size(), 1u) << "title sizes from " << *sizes.begin() << " to " << *sizes.rbegin() << " px";
        for (SampleCard* card : page.cardView()->cards()) {
            QLabel* label = card->titleLabel();
            const QString shown = label->text();
            SCOPED_TRACE(card->title().toStdString());
            ASSERT_FALSE(card->title().isEmpty());
            // Measures with the label's current font, so a reduced size is taken into account.
            const int advance = QFontMetrics(label->font()).horizontalAdvance(shown);
            EXPECT_LE(advance, label->contentsRect().width()) << shown.toStdString();
            // The width alone would not notice a label that reaches beyond its card, so its
            // rectangle is checked as well.
            EXPECT_TRUE(card->rect().contains(label->geometry())) << shown.toStdString();
            // A shortened text would fit too, so the label must show the card's full title.
            EXPECT_EQ(shown, card->title()) << "cut";
            EXPECT_TRUE(label->toolTip().isEmpty());
            // 16 px and 130 px are the ordinary title size and card width. If no language went
            // beyond them, the checks above would say nothing about long titles, and the final
            // EXPECT_GT fails.
            if (label->font().pixelSize() < 16 || card->width() > 130) ++shortened;
        }
    }
    // The English titles are the long ones that needed it.
    EXPECT_GT(shortened, 0);
    load_language("zh_CN");
}

TEST_F(HomeTest, AFailedActionShowsTheErrorTipAndTheDisclaimerPrecedesSuccess) {
    // With no folder set, the first card's reset task fails, and the error names the setting. The
    // tip has to pass that text on to the user.
    cfg().set_value("fight_path", "");
    cfg().set_value(
        "home_cards",
        json::array({{{"icon", ""}, {"title", "F"}, {"action_type", "single"}, {"task_id", "_reset_fight_config"}},
                     {{"icon", ""}, {"title", "G"}, {"action_type", "single"}, {"task_id", "_open_fight_homepage"}}}));
    std::vector<std::string> order;
    // Replaces the real notice, which would wait for an answer, and records that it was asked for.
    SampleCard::setDisclaimerRunner([&](QWidget&) { order.push_back("disclaimer"); });
    HomeInterface page;
    page.show();
    ASSERT_EQ(page.cardView()->cards().size(), 2);
    // Without a position QTest clicks the centre of the card.
    QTest::mouseClick(page.cardView()->cards()[0], Qt::LeftButton);
    auto* tip = page.window()->findChild<fluent::TeachingTip*>();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->title(), "执行出错");
    EXPECT_TRUE(tip->content().contains("fight_path")) << tip->content().toStdString();
    // A failed action ends at the error tip and does not bring up the disclaimer.
    EXPECT_TRUE(order.empty());

    // Success while the notice is not acknowledged: the disclaimer runs first.
    cfg().set_value("auto_update", false);
    // Ends with a slash, yet the address checked below has only one between host and owner. The
    // folder test uses a host without the slash and expects the same form.
    cfg().set_value("tool_source_host", "https://code.example.org/");
    cfg().set_value("fight_github_owner", "someone");
    QTest::mouseClick(page.cardView()->cards()[1], Qt::LeftButton);
    EXPECT_EQ(order, std::vector<std::string>{"disclaimer"});
    EXPECT_EQ(opened, QStringList{"https://code.example.org/someone/Fhoe-Rail"});
}

// Runs the editor several times on one page. The steps depend on their order, since each dialog
// opens with the cards the step before has left: "cancelled" must keep the card that was just
// added, and "restored" must replace it.
TEST_F(HomeTest, EditingStoresTheResultOrNullForTheDefaults) {
    cfg().set_value("home_cards", nullptr);
    HomeInterface page;
    page.show();
    // What is done in the dialog, then the value of home_cards and the number of cards on the page
    // afterwards.
    struct Step {
        const char* name;
        std::function<void(CardEditDialog&)> edit;
        json stored;
        int cards;
    };
    const Step steps[] = {
        {"unchanged defaults", [](CardEditDialog& d) { d.okButton()->click(); }, nullptr, 6},
        {"all removed",
         [](CardEditDialog& d) {
             while (!d.editors().empty()) d.editors().front()->removeButton()->click();
             d.okButton()->click();
         },
         json::array(), 0},
        {"one card added",
         [](CardEditDialog& d) {
             // Only the title is filled in. The icon, the "single" action and the "main" task in
             // the expected JSON are what a new card starts with.
             d.addButton()->click();
             d.editors().back()->titleEdit()->setText("推送");
             d.okButton()->click();
         },
         json::array({{{"icon", "./assets/app/images/Korvell.jpg"},
                       {"title", "推送"},
                       {"action_type", "single"},
                       {"task_id", "main"},
                       {"menu_items", json::array()}}}),
         1},
        {"cancelled", [](CardEditDialog& d) { d.cancelButton()->click(); },
         json::array({{{"icon", "./assets/app/images/Korvell.jpg"},
                       {"title", "推送"},
                       {"action_type", "single"},
                       {"task_id", "main"},
                       {"menu_items", json::array()}}}),
         1},
        {"restored",
         [](CardEditDialog& d) {
             // Restoring and accepting stores null, not a copy of the default cards, just as
             // accepting the unchanged defaults does in the first step.
             d.restoreButton()->click();
             d.okButton()->click();
         },
         nullptr, 6},
    };
    for (const Step& step : steps) {
        bool handled = false;
        // Set up before the click, because the click does not return until the dialog has closed.
        // The timer fires in the event loop that runs meanwhile and works the dialog from there.
        QTimer::singleShot(0, [&] {
            // The editor is drawn inside the page's window.
            auto* dialog = page.window()->findChild<CardEditDialog*>();
            // Requires a visible dialog that is a child widget and not a window of its own.
            // Otherwise "handled" stays false and the step is reported by name.
            if (!dialog || !dialog->isVisible() || dialog->isWindow()) return;
            handled = true;
            step.edit(*dialog);
        });
        page.editButton()->click();
        EXPECT_TRUE(handled) << step.name;
        // Checked before any further events are processed: the new value must be stored by the
        // time the click returns.
        EXPECT_EQ(cfg().get_value("home_cards"), step.stored) << step.name;
        // Lets posted events run before the cards are counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(page.cardView()->cards().size(), step.cards) << step.name;
    }
}

TEST_F(HomeTest, HomeTasksOnTemporaryFolders) {
    const fs::path universe = dir.path() / "universe";
    const fs::path fight = dir.path() / "fight";
    fs::create_directories(universe);
    fs::create_directories(fight);
    // The reset task has to delete the first two files and leave the third alone, so it must go by
    // name and not clear the folder.
    std::ofstream(universe / "info.yml") << "a";
    std::ofstream(universe / "info_old.yml") << "b";
    std::ofstream(universe / "keep.yml") << "c";
    std::ofstream(fight / "config.json") << "{}";
    cfg().set_value("universe_path", universe.string());
    cfg().set_value("fight_path", fight.string());
    cfg().set_value("tool_source_host", "https://code.example.org");
    cfg().set_value("universe_github_owner", "u");
    cfg().set_value("fight_github_owner", "f");

    // Runs the tasks directly, without a card, so a failure arrives here as an exception and not
    // as a tip.
    run_pseudo_task("_reset_universe_config", cfg());
    EXPECT_FALSE(fs::exists(universe / "info.yml"));
    EXPECT_FALSE(fs::exists(universe / "info_old.yml"));
    EXPECT_TRUE(fs::exists(universe / "keep.yml"));
    run_pseudo_task("_reset_universe_config", cfg());  // nothing left to delete: no failure
    run_pseudo_task("_reset_fight_config", cfg());
    EXPECT_FALSE(fs::exists(fight / "config.json"));
    run_pseudo_task("_open_universe_dir", cfg());
    run_pseudo_task("_open_fight_dir", cfg());
    run_pseudo_task("_open_universe_homepage", cfg());
    run_pseudo_task("_open_fight_homepage", cfg());
    // The four calls in their order: the two folders as plain paths, then the addresses made of
    // host, owner and project name.
    EXPECT_EQ(opened, (QStringList{QString::fromStdString(universe.string()), QString::fromStdString(fight.string()),
                                   "https://code.example.org/u/Auto_Simulated_Universe",
                                   "https://code.example.org/f/Fhoe-Rail"}));

    // Failures: nothing deleted or opened, the reason names what is wrong.
    struct Failure {
        const char* name;
        std::string id;
        std::string universePath;
        bool opener;
        const char* reason;
    };
    // The reset above removed this file, so it is written again. It shows in each case below that
    // a failed task has deleted nothing.
    std::ofstream(universe / "info.yml") << "a";
    const Failure failures[] = {
        {"empty setting", "_reset_universe_config", "", true, "universe_path"},
        {"empty setting, open", "_open_universe_dir", "", true, "universe_path"},
        {"missing folder", "_open_universe_dir", (dir.path() / "gone").string(), true, "does not exist"},
        {"opener fails", "_open_universe_dir", universe.string(), false, "cannot open"},
        {"unknown id", "_nothing", universe.string(), true, "unknown"},
    };
    for (const Failure& f : failures) {
        // Sets up the case completely, so nothing carries over from the one before, such as a
        // failing opener or addresses already recorded.
        cfg().set_value("universe_path", f.universePath);
        openerWorks = f.opener;
        opened.clear();
        try {
            run_pseudo_task(f.id, cfg());
            // Reached only when the task returns normally, which is wrong for every row of this
            // table.
            ADD_FAILURE() << f.name << ": no failure";
        } catch (const std::runtime_error& e) {
            // Looks for a part of the message only, so the wording around it can change as long as
            // it still names the cause.
            EXPECT_NE(std::string(e.what()).find(f.reason), std::string::npos) << f.name << ": " << e.what();
        }
        EXPECT_TRUE(fs::exists(universe / "info.yml")) << f.name;
        // A failing opener still records the address before it returns false, so the list can be
        // empty only in the cases that stop before opening.
        if (f.opener) {
            EXPECT_TRUE(opened.isEmpty()) << f.name;
        }
    }
}

}  // namespace
}  // namespace kv

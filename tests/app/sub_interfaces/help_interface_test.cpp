// The help page on fixture documents (offscreen): the language's documents and table, the tabs,
// the theme change, a missing document and the link handling.
#include "app/sub_interfaces/help_interface.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/common/desktop_opener.h"
#include "app/ui_language.h"
#include "fluent/pivot.h"
#include "fluent/theme.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Reads the HTML the page keeps in its "sourceHtml" property. QTextBrowser::toHtml() would return
// Qt's own rewriting of the markup, in which exact fragments could not be searched. A browser
// without the property gives an empty string, so an EXPECT_FALSE on contains() needs a positive
// check beside it.
QString source(QTextBrowser* browser) {
    return browser->property("sourceHtml").toString();
}

// Runs each test inside a temporary folder that holds a small set of documents, since the page
// looks them up below the current folder. The folder, theme, language, documentation site and
// opener are global to the process, so TearDown has to put back whatever a test or SetUp changes.
class HelpInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = fs::current_path();
        fs::create_directories(dir / "assets/docs");
        fs::current_path(dir.path());
        // Two second-level headings, a link and a table. The English version below has neither
        // link nor table, so checks on those need a Chinese page.
        write("Tutorial.md",
              "# 教程\n## 第一节\n[docker](/assets/docs/Docker.md)\n## 第二节\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");
        write("Tutorial_en.md", "# Tutorial\n## English first\n");
        write("Workflow.md", "## 流程\n[docker](/assets/docs/Docker.md)\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");
        write("FAQ.md", "# 问题\n\n## 分组\n### 问一\n### 问二\n");
        write("Changelog.md", "# 日志\n## v1.0.0\n");
        // Kept as JSON, so that TearDown writes back the same type, null included.
        savedSite = cfg().get_value("help_docs_site");
        cfg().set_value("help_docs_site", "https://docs.test");
        fluent::setTheme(fluent::Theme::Light);
    }
    void TearDown() override {
        // The page goes first, so that no living page reacts to the theme, folder and language
        // changes below.
        page.reset();
        fluent::setTheme(fluent::Theme::Light);
        fs::current_path(previous);
        ui_language_now() = "zh_CN";
        load_language("zh_CN");
        cfg().set_value("help_docs_site", savedSite);
        // The link test's opener captures a local list by reference; that list is gone by now, so
        // the function must not stay installed.
        set_desktop_opener({});
    }
    void write(const std::string& name, const std::string& text) {
        platform::atomic_write(dir / ("assets/docs/" + name), text);
    }
    // Builds the page for a language, which must be in place before the constructor runs. The
    // previous page is destroyed first, so a reference returned by an earlier call is dangling
    // afterwards.
    HelpInterface& build(const std::string& language) {
        page.reset();
        ui_language_now() = language;
        load_language(language);
        page = std::make_unique<HelpInterface>();
        return *page;
    }

    test::TempDir dir;
    fs::path previous;
    nlohmann::json savedSite;
    std::unique_ptr<HelpInterface> page;
};

// Every decorated heading's rule is drawn in the page's own style, light and dark: the space it
// takes under the heading holds a line across the page.
TEST_F(HelpInterfaceTest, HeadingRulesAreDrawnInBothThemes) {
    // The fixture folder only has assets/docs; the link makes the source tree's assets/app
    // reachable under the same relative path.
    fs::create_directory_symlink(test::source_dir() / "assets/app", dir / "assets/app");
    for (fluent::Theme theme : {fluent::Theme::Light, fluent::Theme::Dark}) {
        SCOPED_TRACE(theme == fluent::Theme::Dark ? "dark" : "light");
        fluent::setTheme(theme);
        HelpInterface& help = build("zh_CN");
        help.resize(900, 700);
        help.show();
        QTextBrowser* browser = help.tutorialLabel;
        ASSERT_NE(browser, nullptr);
        help.stackedWidget()->setCurrentWidget(browser);
        browser->resize(800, 600);
        // Document coordinates are used below as pixel positions in this image. That holds while
        // the view is unscrolled and grabbed at a scale of 1.
        const QImage image = browser->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        int rules = 0;
        for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
            // Qt turns an <hr> into a block of its own that carries this property; the other
            // blocks are skipped.
            if (!block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) continue;
            ++rules;
            const QRect area = browser->document()->documentLayout()->blockBoundingRect(block).toAlignedRect();
            // The page's own colour: right of the (short) heading just above the rule's block.
            const QRgb background = image.pixel(image.width() * 85 / 100, std::max(0, area.top() - 2));
            bool line = false;
            // One matching row is enough. A block below the grabbed area is never scanned, so it
            // counts as not drawn.
            for (int y = area.top(); y <= area.bottom() && y < image.height() && !line; ++y) {
                int differing = 0, counted = 0;
                // Looks at the middle four fifths of the row, leaving out the margins: in an image
                // 800 wide, x runs from 80 to 719, which is 640 columns.
                for (int x = image.width() / 10; x < image.width() * 9 / 10; ++x, ++counted) {
                    const QRgb p = image.pixel(x, y);
                    // Sums the differences of the four channels. A #d0d0d0 pixel on white gives 3
                    // * 47 = 141, well over the limit of 30, while slight shading stays below it.
                    const int d = std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
                                  std::abs(qBlue(p) - qBlue(background)) + std::abs(qAlpha(p) - qAlpha(background));
                    if (d > 30) ++differing;
                }
                // At least 80 percent of the columns must differ, in whole numbers: 512 of 640.
                // Without the test for counted, an empty row would pass as 0 >= 0.
                line = counted > 0 && differing * 10 >= counted * 8;
            }
            EXPECT_TRUE(line) << "no rule drawn in the block at y " << area.top();
        }
        // One rule for each "##" heading of Tutorial.md and none for its "#" title. The count also
        // keeps the test from passing when no rule block was found at all.
        EXPECT_EQ(rules, 2);
    }
}

TEST_F(HelpInterfaceTest, TabsFollowTheUiLanguage) {
    HelpInterface& en = build("en_US");
    EXPECT_EQ(en.objectName(), "helpInterface");
    EXPECT_EQ(en.pivot()->routeKeys(),
              (QStringList{"tutorialLabel", "workflowLabel", "faqLabel", "tasksLabel", "changelogLabel"}));
    EXPECT_EQ(en.pivot()->item("faqLabel")->text(), "FAQ");
    EXPECT_EQ(en.pivot()->currentRouteKey(), "tutorialLabel");
    EXPECT_EQ(en.stackedWidget()->currentWidget(), en.tutorialLabel);
    EXPECT_TRUE(source(en.tutorialLabel).contains("English first"));
    // The fixture writes no document for this tab; its text is the page's own table in the UI
    // language.
    EXPECT_TRUE(source(en.tasksLabel).contains("Task Description"));
    // Without the English tutorial the Chinese one stands in.
    fs::remove(dir / "assets/docs/Tutorial_en.md");
    // This build destroys the page behind "en", which must not be used from here on.
    EXPECT_TRUE(source(build("en_US").tutorialLabel).contains("第一节"));

    // Traditional Chinese gets the same documents and the same Simplified table text as zh_CN.
    HelpInterface& tw = build("zh_TW");
    EXPECT_TRUE(source(tw.tutorialLabel).contains("第一节"));
    EXPECT_TRUE(source(tw.faqLabel).contains("问一"));
    EXPECT_TRUE(source(tw.tasksLabel).contains("任务描述"));
    EXPECT_TRUE(source(tw.tasksLabel).contains("已移除"));

    // The tab bar and the stack follow each other; a tab opens at its top.
    tw.pivot()->item("faqLabel")->click();
    EXPECT_EQ(tw.stackedWidget()->currentWidget(), tw.faqLabel);
    tw.stackedWidget()->setCurrentWidget(tw.changelogLabel);
    EXPECT_EQ(tw.pivot()->currentRouteKey(), "changelogLabel");
}

TEST_F(HelpInterfaceTest, HeadingsLinksAndTheDarkTheme) {
    HelpInterface& p = build("zh_CN");
    const QString tutorial = source(p.tutorialLabel);
    // The "<h2>" follows the style block directly: the document's "#" title is dropped and the
    // first heading gets no "<br>" before it, unlike the second one below.
    EXPECT_TRUE(tutorial.contains("</style><h2>第一节</h2><hr style=\"background-color: #d0d0d0;\">"))
        << tutorial.toStdString();
    EXPECT_TRUE(tutorial.contains("<br><h2>第二节</h2><hr style=\"background-color: #d0d0d0;\">"));
    // The site, "/#" and the path without ".md" make the address. Only the tutorial's links are
    // rewritten; the workflow page keeps the path as written.
    EXPECT_TRUE(tutorial.contains("href=\"https://docs.test/#/assets/docs/Docker\""));
    EXPECT_TRUE(source(p.workflowLabel).contains("href=\"/assets/docs/Docker.md\""));
    const QString faq = source(p.faqLabel);
    EXPECT_TRUE(faq.contains("<h2>分组</h2>")) << faq.toStdString();
    // In the FAQ the third-level headings carry the rules, and the second-level one stays plain.
    EXPECT_TRUE(faq.contains("<h3>问一</h3><hr style=\"background-color: #d0d0d0;\">"));
    EXPECT_TRUE(faq.contains("<br><h3>问二</h3><hr style=\"background-color: #d0d0d0;\">"));

    const QString faqBefore = faq, changelogBefore = source(p.changelogLabel);
    fluent::setTheme(fluent::Theme::Dark);
    for (QTextBrowser* b : {p.tutorialLabel, p.workflowLabel, p.tasksLabel}) {
        EXPECT_TRUE(source(b).contains("border: 1px solid white;")) << b->objectName().toStdString();
        EXPECT_FALSE(source(b).contains("solid black")) << b->objectName().toStdString();
    }
    // These two have no table in the fixture, and their HTML stays identical through the switch,
    // the inline rule colour included.
    EXPECT_EQ(source(p.faqLabel), faqBefore);
    EXPECT_EQ(source(p.changelogLabel), changelogBefore);
    fluent::setTheme(fluent::Theme::Light);
    // Going to dark and back must give the stored light HTML exactly, with no replaced border left
    // behind.
    EXPECT_EQ(source(p.tutorialLabel), p.tutorial_content);

    // Links reach the desktop's opener unchanged.
    QStringList opened;
    set_desktop_opener([&](const QString& address) {
        opened << address;
        return true;
    });
    // Emitting the signal replaces a click, which would need the link's position on screen.
    emit p.tutorialLabel->anchorClicked(QUrl("https://docs.test/#/assets/docs/Docker"));
    emit p.faqLabel->anchorClicked(QUrl("#anchor"));
    EXPECT_EQ(opened, (QStringList{"https://docs.test/#/assets/docs/Docker", "#anchor"}));
}

TEST_F(HelpInterfaceTest, MissingOrBrokenDocumentShowsAPlaceholder) {
    fs::remove(dir / "assets/docs/FAQ.md");
    // The byte E9 starts a longer UTF-8 sequence that the line break cuts off, so the file exists
    // but is not valid text. It gets the same placeholder as a missing one.
    write("Changelog.md", "caf\xE9\n");
    HelpInterface& p = build("zh_CN");
    EXPECT_TRUE(source(p.faqLabel).contains("文档缺失：assets/docs/FAQ.md")) << source(p.faqLabel).toStdString();
    EXPECT_TRUE(source(p.changelogLabel).contains("文档缺失：assets/docs/Changelog.md"));
    EXPECT_TRUE(source(p.tutorialLabel).contains("第一节"));
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The documents shipped in assets/docs load in both written languages, tables and all.
TEST(HelpInterfaceShipped, DocumentsLoadInChineseAndEnglish) {
    // There is no fixture here, so the test restores the folder and language itself. The checks
    // are EXPECTs, which let it run on to those lines after a mismatch.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(kv::test::source_dir());
    for (const char* language : {"zh_CN", "en_US"}) {
        SCOPED_TRACE(language);
        ui_language_now() = language;
        HelpInterface page;
        for (QTextBrowser* b : {page.tutorialLabel, page.workflowLabel, page.faqLabel, page.changelogLabel}) {
            EXPECT_FALSE(source(b).contains(QString::fromStdString(kv::tr("文档缺失："))))
                << b->objectName().toStdString();
            // Also gives the check above its meaning: an empty page would contain no placeholder
            // either.
            EXPECT_TRUE(source(b).contains("<h2>")) << b->objectName().toStdString();
        }
        EXPECT_TRUE(source(page.tutorialLabel).contains("<table>"));
        EXPECT_TRUE(source(page.workflowLabel).contains("<table>"));
        EXPECT_TRUE(source(page.faqLabel).contains("<h3>"));
        const bool english = std::string(language) == "en_US";
        // Comparing with the flag checks both ways: the phrase must be there in English and absent
        // in Chinese.
        EXPECT_EQ(source(page.tutorialLabel).contains("What it does"), english);
        // Only the end of the address is compared, because the site in front of it comes from the
        // configuration.
        EXPECT_TRUE(source(page.tutorialLabel).contains("/#/assets/docs/Docker\""));
    }
    ui_language_now() = "zh_CN";
    std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace kv

// The help page's documents without Qt: the language's file, the link rewrite, the dropped lines,
// the heading decoration, the dark variant and the daily-training table.
#include "app/common/help_documents.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Counts without overlaps, since each search resumes after the previous match: "aa" occurs twice
// in "aaaa". `what` must not be empty, or the position would never advance and the loop would not
// end.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

TEST(HelpDocuments, LocalizedPathFallsBackToTheChineseDocument) {
    test::TempDir dir;
    platform::atomic_write(dir / "Tutorial.md", "zh");
    platform::atomic_write(dir / "Tutorial_en.md", "en");
    platform::atomic_write(dir / "FAQ_ja.md", "ja");
    struct Case {
        const char* base;
        const char* language;
        const char* file;
    };
    // A language's file is chosen only if it exists: the tutorial has an English file but no
    // Japanese one, so ja_JP gets Tutorial.md. The fallback itself is not checked for existence,
    // as FAQ.md and Workflow.md are returned although neither was written.
    for (const Case& c : {Case{"Tutorial", "en_US", "Tutorial_en.md"}, Case{"Tutorial", "zh_CN", "Tutorial.md"},
                          Case{"Tutorial", "zh_TW", "Tutorial.md"}, Case{"Tutorial", "ja_JP", "Tutorial.md"},
                          Case{"FAQ", "ja_JP", "FAQ_ja.md"}, Case{"FAQ", "en_US", "FAQ.md"},
                          Case{"Workflow", "ko_KR", "Workflow.md"}}) {
        EXPECT_EQ(localized_doc_path(c.base, c.language, dir.path()), dir / c.file) << c.base << " " << c.language;
    }
}

TEST(HelpDocuments, ReadsOnlyUtf8Text) {
    test::TempDir dir;
    // The three leading bytes are the UTF-8 byte order mark, which must be gone from the text that
    // is read.
    platform::atomic_write(dir / "ok.md", "\xEF\xBB\xBF# 标题\n");
    // The invalid files each break UTF-8 differently: a lead byte with no continuation, a sequence
    // cut off by the end of the file, and a character encoded in more bytes than it needs.
    platform::atomic_write(dir / "latin1.md", "caf\xE9\n");
    platform::atomic_write(dir / "cut.md", "\xE6\xA0");
    platform::atomic_write(dir / "overlong.md", "\xC0\xAF");
    EXPECT_EQ(read_help_document(dir / "ok.md"), "# 标题\n");
    // A missing file gives the same empty result as undecodable bytes, so a caller handles both in
    // one way.
    for (const char* bad : {"latin1.md", "cut.md", "overlong.md", "missing.md"})
        EXPECT_EQ(read_help_document(dir / bad), std::nullopt) << bad;
}

TEST(HelpDocuments, DropsLinesAfterAnyLineBreak) {
    // A carriage return with a line feed counts as one break and a lone carriage return as
    // another, so dropping two lines of "a\r\nb\rc\nd" leaves "c\nd". Breaks come out as "\n" even
    // when nothing is dropped.
    EXPECT_EQ(drop_first_lines("a\r\nb\rc\nd", 1), "b\nc\nd");
    EXPECT_EQ(drop_first_lines("a\r\nb\rc\nd", 2), "c\nd");
    EXPECT_EQ(drop_first_lines("a\r\nb", 0), "a\nb");
    EXPECT_EQ(drop_first_lines("only", 1), "");
}

TEST(HelpDocuments, DecoratesOnlyTheTabsHeadingLevel) {
    const std::string md = "# Title\n\n## One\n\ntext\n\n### Sub\n\n## Two\n";
    // Tutorial: the first line (the title) is dropped, h2 decorated, h3 not.
    const std::string tutorial = help_document_html(HelpDocument::Tutorial, md, "https://docs.test");
    // The first decorated heading follows the style block directly; only later ones get a break
    // before them.
    EXPECT_NE(tutorial.find("</style><h2>One</h2><hr style=\"background-color: #d0d0d0;\">"), std::string::npos)
        << tutorial;
    EXPECT_NE(tutorial.find("<br><h2>Two</h2><hr style=\"background-color: #d0d0d0;\">"), std::string::npos)
        << tutorial;
    EXPECT_EQ(count(tutorial, "<hr style=\"background-color: #d0d0d0;\">"), 2u);
    EXPECT_EQ(count(tutorial, "<br>"), 2u) << "one before the second h2, one at the end";
    EXPECT_EQ(tutorial.find("<h1>"), std::string::npos);
    EXPECT_EQ(tutorial.substr(tutorial.size() - 4), "<br>");
    // FAQ: two lines dropped, only h3 decorated.
    const std::string faq = help_document_html(HelpDocument::Faq, "x\ny\n## Group\n\n### Q1\n\n### Q2\n", "");
    EXPECT_NE(faq.find("<h2>Group</h2>\n<h3>Q1</h3><hr style=\"background-color: #d0d0d0;\">"), std::string::npos)
        << faq;
    EXPECT_NE(faq.find("<br><h3>Q2</h3><hr style=\"background-color: #d0d0d0;\">"), std::string::npos) << faq;
    EXPECT_EQ(count(faq, "<hr style=\"background-color: #d0d0d0;\">"), 2u);
    // The tag name has to match as a whole: decorating level 2 must not touch <h20>, although it
    // begins with the same characters.
    EXPECT_EQ(decorate_headings("<h2>a</h2><h20>b</h20>", 2),
              "<h2>a</h2><hr style=\"background-color: #d0d0d0;\"><h20>b</h20>");
}

TEST(HelpDocuments, TablesAndStylesByTab) {
    // The table is preceded by two lines that may go, "t" and an empty one. Whether a tab drops
    // one line, as the tutorial does, or two, as the FAQ does, the table stays whole, so its
    // absence there comes from the tab and not from the cut.
    const std::string md = "t\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
    struct Case {
        HelpDocument doc;
        bool table;
    };
    for (const Case& c : {Case{HelpDocument::Tutorial, true}, Case{HelpDocument::Workflow, true},
                          Case{HelpDocument::Faq, false}, Case{HelpDocument::Changelog, false}}) {
        const std::string html = help_document_html(c.doc, md + "\n\n\n", "");
        SCOPED_TRACE(help_document_base(c.doc));
        // rfind() with position 0 can match only at the very start, so this tests for a prefix.
        EXPECT_EQ(html.rfind(kHelpLinkStyle, 0), 0u);
        EXPECT_EQ(html.find("<table>") != std::string::npos, c.table);
        EXPECT_EQ(html.find(kHelpTableStyle) != std::string::npos, c.table);
        // The dark variant changes exactly the tabs with the table style.
        EXPECT_EQ(dark_variant(html) != html, c.table);
    }
    EXPECT_EQ(dark_variant(std::string(kHelpTableStyle)).find("black"), std::string::npos);
}

TEST(HelpDocuments, TutorialLinksPointAtTheDocumentationSite) {
    const std::string md =
        "title\n[a](/assets/docs/Docker.md) [b](/assets/docs/Background.md) [c](/assets/docs/Workflow.md) "
        "[d](/assets/docs/FAQ.md)\n";
    const std::string tutorial = help_document_html(HelpDocument::Tutorial, md, "https://docs.test/");
    for (const char* target : {"https://docs.test/#/assets/docs/Docker", "https://docs.test/#/assets/docs/Background",
                               "https://docs.test/#/assets/docs/Workflow", "/assets/docs/FAQ.md"})
        EXPECT_NE(tutorial.find(std::string("href=\"") + target + "\""), std::string::npos) << target;
    // The same text in another tab keeps its links, so the rewrite belongs to the tutorial alone.
    const std::string workflow = help_document_html(HelpDocument::Workflow, md, "https://docs.test/");
    EXPECT_NE(workflow.find("href=\"/assets/docs/Docker.md\""), std::string::npos);
    EXPECT_EQ(workflow.find("docs.test"), std::string::npos);
}

TEST(HelpDocuments, DailyTrainingTableInFourLanguages) {
    struct Case {
        const char* language;
        const char* header;
        const char* removed;
        const char* first;
    };
    // An empty language and zh_TW both give the Chinese table.
    for (const Case& c : {Case{"zh_CN", "| 任务描述 | 活跃度 | 支持情况 |", "已移除", "登录游戏"},
                          Case{"zh_TW", "| 任务描述 | 活跃度 | 支持情况 |", "已移除", "登录游戏"},
                          Case{"", "| 任务描述 | 活跃度 | 支持情况 |", "已移除", "登录游戏"},
                          Case{"ja_JP", "| タスク内容 | 活躍度 | 対応状況 |", "削除済み", "ゲームにログイン"},
                          Case{"ko_KR", "| 작업 설명 | 활성도 | 지원 상태 |", "삭제됨", "게임 로그인"},
                          Case{"en_US", "| Task Description | Activity | Support |", "Removed", "Log in to game"}}) {
        SCOPED_TRACE(c.language);
        const std::string md = daily_training_markdown(c.language);
        EXPECT_EQ(md.rfind(c.header, 0), 0u);
        EXPECT_NE(md.find(std::string("| ") + c.first + " | +100 | ✅ |"), std::string::npos);
        // The three states add up to the whole table: 22 removed, 7 supported and 1 unsupported
        // make 30 tasks, which with the header row gives the 31 rows counted in the HTML. Adding
        // or removing a task means changing these numbers together.
        EXPECT_EQ(count(md, "| " + std::string(c.removed) + " |"), 22u);
        EXPECT_EQ(count(md, "| ✅ |"), 7u);
        EXPECT_EQ(count(md, "| ❌ |"), 1u);
        const std::string html = daily_training_html(c.language);
        // Unlike the document tabs, which begin with the link style, this page begins with the
        // table style.
        EXPECT_EQ(html.rfind(kHelpTableStyle, 0), 0u);
        EXPECT_EQ(count(html, "<tr>"), 31u) << "a header row and 30 tasks";
        EXPECT_EQ(html.find("<br>"), std::string::npos);
    }
    EXPECT_NE(daily_training_markdown("en_US").find("| Complete Divergent Universe or Currency Wars | +500 | ✅ |"),
              std::string::npos);
    EXPECT_NE(daily_training_markdown("en_US").find("| Level up any Relic 1 time | +100 | ❌ |"), std::string::npos);
}

}  // namespace
}  // namespace kv

// Every text the launcher shows can be drawn: laid out in the kit's font, with the fallbacks that
// Qt finds through fontconfig, no character comes out as the missing glyph (a box). Covers the
// program's texts in every UI language, the help page's documents and daily table, the support
// dialog and the start-game bars.
#include "app/common/game_launch.h"
#include "app/common/help_documents.h"
#include "fluent/font.h"
#include "module/localization/localization.h"
#include "support/test_paths.h"

#include <QGlyphRun>
#include <QRawFont>
#include <QRegularExpression>
#include <QStringList>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kv {
namespace {

namespace fs = std::filesystem;

const char* const kLanguages[] = {"zh_CN", "zh_TW", "en_US", "ja_JP", "ko_KR"};

// A run holds glyphs of a single font, so text that needed fallbacks comes as several runs and
// each must be searched. Without runs the answer is false.
bool has_missing_glyph(const QList<QGlyphRun>& runs) {
    for (const QGlyphRun& run : runs)
        for (quint32 glyph : run.glyphIndexes())
            if (glyph == 0) return true;
    return false;
}

// The characters of `text` that come out as glyph 0 (the box) in `font` with its fallbacks.
std::set<std::string> missing_glyphs(const QString& text, const QFont& font) {
    std::set<std::string> missing;
    // Cut at breaks and tabs first: each piece is laid out as one line, and a control character is
    // never looked up as a glyph. Empty pieces are dropped, so "a\n\nb" gives two layouts.
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("[\\r\\n\\t]")), Qt::SkipEmptyParts)) {
        QTextLayout layout(line, font);
        layout.beginLayout();
        // glyphRuns() returns only what has been laid out in a line, so one must be created
        // between begin and end. No width is set, so the piece does not wrap.
        layout.createLine();
        layout.endLayout();
        if (!has_missing_glyph(layout.glyphRuns())) continue;
        // Which characters: one code point at a time.
        for (qsizetype i = 0; i < line.size(); ++i) {
            // QString counts UTF-16 units: 🥰 (U+1F970) is the pair D83E DD70 and takes length 2. A
            // high surrogate at the very end has no partner and is taken alone.
            const qsizetype length = line.at(i).isHighSurrogate() && i + 1 < line.size() ? 2 : 1;
            const char32_t ch = line.mid(i, length).toUcs4().value(0);
            // Asks the layout of the whole line, not a new one for the character, so the fonts and
            // shaping are the ones the line really got.
            const bool blank = has_missing_glyph(layout.glyphRuns(static_cast<int>(i), static_cast<int>(length)));
            // Steps to the last unit of the character, and the loop's ++i goes on to the next: a
            // pair at 4 gives 5, then 6. It has to stand before the `continue` below, or a skipped
            // pair would be visited again at its second half.
            i += length - 1;
            // Joiners and variation selectors have no glyph of their own.
            if (!blank || ch == 0x200D || ch == 0x200B || (ch >= 0xFE00 && ch <= 0xFE0F)) continue;
            std::ostringstream out;
            out << "U+" << std::hex << std::uppercase << static_cast<unsigned>(ch) << " '"
                << QString::fromUcs4(&ch, 1).toStdString() << "' in \"" << line.left(40).toStdString() << "\"";
            // The set reports a character once for equal line beginnings; in a line that starts
            // differently it is a separate entry.
            missing.insert(out.str());
        }
    }
    return missing;
}

class TextGlyphs : public ::testing::Test {
protected:
    void TearDown() override { load_language("zh_CN"); }
    // Only collects, so one run shows the gaps of all texts together. A test that does not end
    // with report() cannot fail on a missing glyph.
    void check(const std::string& where, const QString& text) {
        for (const auto& m : missing_glyphs(text, font_)) failures_.push_back(where + ": " + m);
    }
    void report() {
        std::string all;
        // Lists the first 40 entries at most; the number in the message is still the full count.
        for (std::size_t i = 0; i < failures_.size() && i < 40; ++i) all += failures_[i] + "\n";
        EXPECT_TRUE(failures_.empty()) << failures_.size() << " characters without a glyph:\n" << all;
    }
    QFont font_ = fluent::getFont(14);
    std::vector<std::string> failures_;
};

TEST_F(TextGlyphs, ProgramTextsInEveryLanguage) {
    const fs::path locales = test::source_dir() / "assets/locales";
    for (const char* lang : kLanguages) {
        std::ifstream in(locales / (std::string(lang) + ".json"));
        ASSERT_TRUE(in) << lang;
        const nlohmann::json texts = nlohmann::json::parse(in);
        // An almost empty locale file would otherwise pass with next to nothing checked.
        ASSERT_GT(texts.size(), 100u) << lang;
        for (const auto& [source, translated] : texts.items()) {
            check(lang, QString::fromStdString(source));
            if (translated.is_string()) check(lang, QString::fromStdString(translated.get<std::string>()));
        }
    }
    report();
}

TEST_F(TextGlyphs, HelpDocumentsDailyTableSupportDialogAndStartBars) {
    for (const auto& entry : fs::directory_iterator(test::source_dir() / "assets/docs")) {
        if (entry.path().extension() != ".md") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        check(entry.path().filename().string(), QString::fromStdString(text.str()));
    }
    for (const char* lang : kLanguages) {
        load_language(lang);
        const QString table = QString::fromStdString(daily_training_markdown(lang));
        // Makes sure the table really carries this mark; without it the glyph check would pass and
        // never have tried the character.
        ASSERT_TRUE(table.contains(QString::fromUtf8("✅"))) << lang;
        check(std::string(lang) + " daily table", table);
        check(std::string(lang) + " support dialog",
              QString::fromStdString(tr("支持作者🥰")) + "\n" +
                  QString::fromStdString(tr("此程序为免费开源项目，如果你付了钱请立刻退款\n"
                                            "如果喜欢本项目，可以微信赞赏送作者一杯咖啡☕\n"
                                            "您的支持就是作者开发和维护项目的动力🚀")));
        // Tries all four flag combinations; those for which no bar comes back have no text to
        // check.
        for (bool downloads : {true, false})
            for (bool downloaded : {true, false})
                if (auto bar = launch_start_bar(true, "integrated", downloaded, downloads))
                    check(std::string(lang) + " start bar", bar->title + "\n" + bar->content);
        for (GameStartStatus status : {GameStartStatus::SUCCESS, GameStartStatus::BROWSER_DOWNLOAD_FAIL,
                                       GameStartStatus::BROWSER_LAUNCH_FAIL, GameStartStatus::LOCAL_LAUNCH_FAIL}) {
            const LaunchResultBar bar = launch_result_bar(status, QString());
            check(std::string(lang) + " result bar", bar.title + "\n" + bar.content);
        }
    }
    report();
}

}  // namespace
}  // namespace kv

// The gacha record page (offscreen) on a temporary working folder: rendering, import, the two
// export formats, the spreadsheet read back from its XML, copy link after a fetch through the
// loopback record service, the theme and the clear.
#include "app/sub_interfaces/warp_interface.h"

#include "../qt_wait.h"
#include "../tools/warp_fake_service.h"
#include "app/common/desktop_opener.h"
#include "app/tools/warp_file.h"
#include "app/tools/warp_thread.h"
#include "fluent/info_bar.h"
#include "fluent/push_button.h"
#include "fluent/state_tool_tip.h"
#include "fluent/theme.h"
#include "module/localization/localization.h"
#include "platform/fake_clock.h"
#include "platform/files.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QXmlStreamReader>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>

namespace kv {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Checks a gacha record page against a real store file in a temporary folder, with its dialogs,
// link opener and fetch environment replaced by hooks. Small builders make the records as JSON,
// the fixture stores them in warp.json, and the tests call the page's handlers directly. Imports
// and fetches run on worker threads, so the tests spin the event loop until the page has let go of
// its thread pointer. Outcomes are read from the files on disk, the page's info bars, the label's
// text and the dialog texts the hooks noted.
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The time is the same in every record, so only the id can put records in order.
ordered_json srgfRecord(const std::string& type, const std::string& id, const std::string& rank,
                        const std::string& name = "item") {
    return ordered_json{
        {"gacha_id", "1"}, {"gacha_type", type},  {"item_id", "2"},    {"count", "1"}, {"time", "2026-01-02 03:04:05"},
        {"name", name},    {"item_type", "角色"}, {"rank_type", rank}, {"id", id}};
}

// The list has to stay the last member: ordered_json keeps insertion order, and writeLargeFile
// cuts the dumped text open at its end.
ordered_json srgf(const std::string& uid, const std::vector<ordered_json>& records) {
    return ordered_json{{"info",
                         {{"uid", uid},
                          {"lang", "zh-cn"},
                          {"region_time_zone", 8},
                          {"export_timestamp", 1},
                          {"export_app", "x"},
                          {"export_app_version", "1"},
                          {"srgf_version", "v1.0"}}},
                        {"list", records}};
}

// The files of an XLSX workbook by name.
std::map<std::string, std::string> unzip(const fs::path& file) {
    // The archive reads straight from this buffer, so it has to live until the archive is freed.
    const std::string bytes = platform::read_file(file);
    std::map<std::string, std::string> out;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    // Bytes that cannot be opened as an archive give an empty map instead of an error, and the
    // sheet read from it is then empty too.
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            std::string content;
            char buffer[8192];
            // archive_read_data returns 0 at the end of an entry and a negative value on an error;
            // both end the loop.
            for (la_ssize_t n; (n = archive_read_data(a, buffer, sizeof buffer)) > 0;)
                content.append(buffer, static_cast<std::size_t>(n));
            out[archive_entry_pathname(entry)] = content;
        }
    }
    archive_read_free(a);
    return out;
}

// The first sheet of a workbook: cell texts by "A1" reference, each cell's font colour (empty when
// none) and the column widths.
struct ReadSheet {
    // Holds only cells that have a value, while colours has an entry for each cell element.
    // Looking up a cell without a value through at() therefore throws and fails the test.
    std::map<QString, QString> cells;
    std::map<QString, QString> colours;
    // Index 0 is column A.
    std::vector<double> widths;
    bool formulas = false;
};

// Reads the three parts in the order they depend on each other: the shared strings and the styles
// first, because the cells of the sheet refer to both by index.
ReadSheet readXlsx(const fs::path& file) {
    const auto parts = unzip(file);
    ReadSheet sheet;
    std::vector<QString> shared;
    QXmlStreamReader strings(
        QByteArray::fromStdString(parts.count("xl/sharedStrings.xml") ? parts.at("xl/sharedStrings.xml") : ""));
    // Adds one entry per t element. The positions match the table's indexes only while no string
    // is split into several rich-text runs.
    while (!strings.atEnd())
        if (strings.readNext() == QXmlStreamReader::StartElement && strings.name() == QLatin1String("t"))
            shared.push_back(strings.readElementText());

    // A cell reaches its colour in two hops: its s attribute picks an entry of cellXfs, whose
    // fontId picks a font. Both lists are filled in document order, so a position in the vector is
    // the index used in the file.
    std::vector<QString> fontColours;
    std::vector<int> xfFonts;
    QXmlStreamReader styles(QByteArray::fromStdString(parts.count("xl/styles.xml") ? parts.at("xl/styles.xml") : ""));
    // Elements named xf also occur under cellStyleXfs, and color also under borders. Taking those
    // in would shift the indexes or overwrite a font's colour, hence the flags for the enclosing
    // element.
    bool inFonts = false, inXfs = false;
    while (!styles.atEnd()) {
        const auto token = styles.readNext();
        const auto name = styles.name();
        if (token == QXmlStreamReader::StartElement) {
            if (name == QLatin1String("fonts")) inFonts = true;
            if (name == QLatin1String("cellXfs")) inXfs = true;
            if (inFonts && name == QLatin1String("font")) fontColours.emplace_back();
            // A colour given without an rgb attribute, such as a theme colour, leaves the text
            // empty, the same as no colour.
            if (inFonts && name == QLatin1String("color") && !fontColours.empty())
                fontColours.back() = styles.attributes().value("rgb").toString();
            if (inXfs && name == QLatin1String("xf")) xfFonts.push_back(styles.attributes().value("fontId").toInt());
        } else if (token == QXmlStreamReader::EndElement) {
            if (name == QLatin1String("fonts")) inFonts = false;
            if (name == QLatin1String("cellXfs")) inXfs = false;
        }
    }

    QXmlStreamReader xml(
        QByteArray::fromStdString(parts.count("xl/worksheets/sheet1.xml") ? parts.at("xl/worksheets/sheet1.xml") : ""));
    // Kept across iterations: the v element arrives after its c element and needs that cell's
    // reference and type.
    QString ref, type;
    int style = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto name = xml.name();
        if (name == QLatin1String("col")) {
            const int min = xml.attributes().value("min").toInt();
            const int max = xml.attributes().value("max").toInt();
            // One col element can cover a run of columns, counted from 1. With min 2 and max 4 it
            // sets widths[1] to widths[3].
            for (int c = min; c <= max; ++c) {
                // Columns skipped by the file stay at width 0.
                if (static_cast<int>(sheet.widths.size()) < c) sheet.widths.resize(static_cast<std::size_t>(c));
                sheet.widths[static_cast<std::size_t>(c - 1)] = xml.attributes().value("width").toDouble();
            }
        } else if (name == QLatin1String("c")) {
            ref = xml.attributes().value("r").toString();
            type = xml.attributes().value("t").toString();
            // A cell without an s attribute converts to 0, which is the default style.
            style = xml.attributes().value("s").toInt();
            // A style beyond the list falls back to font 0, and a font beyond its list to no
            // colour.
            const int font = style < static_cast<int>(xfFonts.size()) ? xfFonts[static_cast<std::size_t>(style)] : 0;
            sheet.colours[ref] =
                font < static_cast<int>(fontColours.size()) ? fontColours[static_cast<std::size_t>(font)] : "";
        } else if (name == QLatin1String("f")) {
            sheet.formulas = true;
        } else if (name == QLatin1String("v")) {
            const QString value = xml.readElementText();
            // Type "s" marks the value as an index into the shared strings; other values are kept
            // as the text in the file. An index out of range throws instead of returning a wrong
            // string.
            sheet.cells[ref] = type == QLatin1String("s") ? shared.at(static_cast<std::size_t>(value.toInt())) : value;
        }
    }
    return sheet;
}

// Each test gets its own folder and its own record of dialogs and opened addresses. The page
// receives hooks_ when it is built, so a test that needs fetchEnv fills it in before it makes the
// page.
class WarpPageTest : public ::testing::Test {
protected:
    // Language and theme are global to the process, and some tests change them, so both are set
    // before and after each test.
    void SetUp() override {
        load_language("zh_CN");
        fluent::setTheme(fluent::Theme::Light);
        // The import writes this version into the stored file as export_app_version.
        dir_.write("assets/config/version.txt", "v2.0.0");
        // Global as well, and it captures the fixture, so TearDown has to remove it before the
        // fixture goes.
        set_desktop_opener([this](const QString& address) {
            opened_ << address;
            return true;
        });
        hooks_.folder = dir_.path();
        // Notes "title|filter" and answers with nextFile_ at once, so no real dialog opens.
        hooks_.openFile = [this](QWidget*, const QString& title, const QString&, const QString& filter) {
            dialogs_ << title + "|" + filter;
            return nextFile_;
        };
        // Notes three parts, with the proposed file name in the middle.
        hooks_.saveFile = [this](QWidget*, const QString& title, const QString& proposed, const QString& filter) {
            dialogs_ << title + "|" + proposed + "|" + filter;
            return nextFile_;
        };
        hooks_.confirm = [this](QWidget*, const QString& title, const QString& text) {
            dialogs_ << title + "|" + text;
            return confirm_;
        };
    }
    void TearDown() override {
        set_desktop_opener({});
        load_language("zh_CN");
        fluent::setTheme(fluent::Theme::Light);
    }

    // Made without a parent, so the returned pointer is the page's only owner.
    std::unique_ptr<WarpInterface> page() {
        auto page = std::make_unique<WarpInterface>(nullptr, hooks_);
        page->resize(960, 640);
        return page;
    }
    fs::path warpFile() const { return dir_ / "warp.json"; }
    // A missing file gives a marker that equals no stored text, so a comparison fails with a
    // readable message.
    std::string warpText() const { return platform::try_read_file(warpFile()).value_or("<missing>"); }
    // Stored as the program stores it (sorted by id).
    void storeRecords(const ordered_json& data) { write_warp_file(warpFile(), WarpExport(&data)); }
    // The titles of the page's bars of one kind, oldest first; the bars are removed.
    static QStringList takeBars(QWidget* page, fluent::InfoBarKind kind) {
        QStringList titles;
        for (auto* bar : page->findChildren<fluent::InfoBar*>()) {
            if (bar->kind() == kind) titles << bar->title();
            // Bars of the other kinds go too, so a later call or an emptiness check sees only what
            // was raised since. The loop runs over the list findChildren returned, which the
            // deletion does not change.
            delete bar;
        }
        return titles;
    }
    // Translates the title with the language in force at the call; it serves for failure titles as
    // well.
    static QStringList ok(const char* title) { return {q(tr(title))}; }
    // An import runs on its worker: asks for the file, then waits for the worker's report.
    static void importAndWait(WarpInterface* page) {
        page->onImport();
        // A failed ASSERT leaves only this helper, and the calling test goes on to its own checks.
        ASSERT_TRUE(test::qt_wait_until([&] { return !page->import_thread; }, 60000));
    }
    // An SRGF file of `count` records of the character pool, every hundredth a 5-star.
    fs::path writeLargeFile(const std::string& name, std::size_t count) {
        // The text is joined by hand from one empty document and separately dumped records, so no
        // large JSON tree is built. Cut by two characters it ends in an open list, ready for the
        // records.
        std::string text = srgf("555", {}).dump();
        text.resize(text.size() - 2);  // drops "]}"
        for (std::size_t i = 0; i < count; ++i) {
            if (i) text += ',';
            // The ids all have seven digits for the counts used here (1000000 to 1039999) and rise
            // with i, so sorting by id keeps the order of the file.
            text += srgfRecord("11", std::to_string(1000000 + i), i % 100 == 99 ? "5" : "3", "item " + std::to_string(i))
                        .dump();
        }
        text += "]}";
        return dir_.write("in/" + name, text);
    }

    test::TempDir dir_{"kv-warp-page"};
    WarpPageHooks hooks_;
    // The path the next file dialog returns; empty stands for a dialog that was cancelled.
    QString nextFile_;
    bool confirm_ = true;
    // Both lists grow during a test, so the checks look at the last entry, at the size or at the
    // whole list.
    QStringList dialogs_, opened_;
};

// With no warp.json in the folder, only the import can bring records in, so it is the one button
// that is enabled on each platform.
TEST_F(WarpPageTest, FirstStartShowsTheEmptyTextWithTheFileButtonsOff) {
    auto p = page();
    EXPECT_EQ(p->objectName(), "warpInterface");
    EXPECT_EQ(p->titleLabel->objectName(), "warpLabel");
    EXPECT_EQ(p->titleLabel->pos(), QPoint(36, 30));
    EXPECT_EQ(p->contentLabel->textFormat(), Qt::PlainText);
    // The empty page asks for the fetch only where the fetch can run; elsewhere it says why it cannot,
    // and so do the buttons that stay off.
    const QString empty = p->contentLabel->text();
    // Whether a fetch can run depends on the platform, so the test accepts two texts, each with
    // its own requirements.
    if (WarpInterface::fetchAvailable()) {
        EXPECT_EQ(empty.toStdString(),
                  tr("抽卡记录为空，请先打开游戏内抽卡记录，再点击更新数据即可。\n\n"
                     "你也可以从其他支持 UIGF/SRGF 数据格式的应用导入数据，例如 StarRail Warp Export 或 Starward 等。\n\n"
                     "复制链接功能可用于小程序或其他软件。"));
    } else {
        EXPECT_FALSE(empty.contains(QStringLiteral("点击更新数据"))) << empty.toStdString();
        EXPECT_TRUE(empty.contains(QStringLiteral("Windows"))) << empty.toStdString();
        EXPECT_TRUE(empty.contains(QStringLiteral("UIGF/SRGF"))) << "the import stays the way in";
        for (QPushButton* off : {static_cast<QPushButton*>(p->updateBtn), static_cast<QPushButton*>(p->updateFullBtn),
                                 static_cast<QPushButton*>(p->copyLinkBtn)})
            EXPECT_TRUE(off->toolTip().contains(QStringLiteral("Windows"))) << off->text().toStdString();
    }
    EXPECT_TRUE(p->importBtn->isEnabled());
    // The copy button is off on every platform here, because no fetch has delivered a link yet.
    for (QPushButton* off : {static_cast<QPushButton*>(p->exportBtn), static_cast<QPushButton*>(p->exportExcelBtn),
                             static_cast<QPushButton*>(p->clearBtn), static_cast<QPushButton*>(p->copyLinkBtn)})
        EXPECT_FALSE(off->isEnabled()) << off->text().toStdString();
    // The game's files the fetch reads exist only beside the Windows client.
    EXPECT_EQ(p->updateBtn->isEnabled(), WarpInterface::fetchAvailable());
    EXPECT_EQ(p->updateFullBtn->isEnabled(), WarpInterface::fetchAvailable());

    // A damaged file renders the same way.
    dir_.write("warp.json", R"({"info":{},"list":[{"gacha_type":"99","id":"1"}]})");
    // The file was written behind the page's back, so the page has to be told to render again.
    p->setContent();
    EXPECT_EQ(p->contentLabel->textFormat(), Qt::PlainText);
    EXPECT_FALSE(p->clearBtn->isEnabled());
}

// Imports a file with two accounts over an existing store, then tries a series of files that have
// to be refused.
TEST_F(WarpPageTest, ImportTakesTheFirstAccountAndKeepsTheFormerFile) {
    // Account 111 is the former content that should turn up in warp.json.bak.
    storeRecords(srgf("111", {srgfRecord("11", "5", "3")}));
    const std::string former = warpText();
    // The first account lists id 10 before id 9. The two tell a numeric sort from a sort by text,
    // which would leave "10" in front.
    auto uigf = ordered_json{
        {"info", {{"export_timestamp", 1}, {"version", "v4.1"}}},
        {"hkrpg",
         {{{"uid", "222"},
           {"timezone", 8},
           {"lang", "zh-cn"},
           {"list", {srgfRecord("1", "10", "5", "first"), srgfRecord("11", "9", "4")}}},
          {{"uid", "333"}, {"timezone", 8}, {"lang", "zh-cn"}, {"list", {srgfRecord("1", "77", "5", "second")}}}}}};
    nextFile_ = q(dir_.write("in/uigf.json", uigf.dump()).string());
    auto p = page();
    importAndWait(p.get());

    EXPECT_EQ(takeBars(p.get(), fluent::InfoBarKind::Success), ok("导入成功(＾∀＾●)"));
    EXPECT_EQ(dialogs_.last().toStdString(), tr("导入抽卡记录") + "|" + tr("UIGF / SRGF 格式 (*.json)"));
    const auto stored = ordered_json::parse(warpText());
    EXPECT_EQ(stored["info"]["uid"], "222");
    EXPECT_EQ(stored["info"]["export_app"], "KorvellRurodavir");
    EXPECT_EQ(stored["info"]["export_app_version"], "v2.0.0");
    // Two records mean that the second account's record 77 was left out and the former record 5
    // was replaced, not merged.
    ASSERT_EQ(stored["list"].size(), 2u);
    // Id 9 now comes before 10, so the ids were compared as numbers.
    EXPECT_EQ(stored["list"][0]["id"], "9");
    EXPECT_EQ(stored["list"][1]["name"], "first");
    EXPECT_EQ(platform::read_file(dir_ / "warp.json.bak"), former);
    EXPECT_EQ(p->contentLabel->textFormat(), Qt::RichText);
    EXPECT_TRUE(p->exportBtn->isEnabled());
    EXPECT_TRUE(p->clearBtn->isEnabled());

    // Files that do not import leave warp.json byte-equal.
    const std::string imported = warpText();
    // In turn: no JSON, JSON without a known layout, a versionless file holding another game's
    // key, a pool type that is not accepted, and an id that is not a number.
    for (const std::string& bad :
         {std::string("not json"), std::string(R"({"a":1})"),
          std::string(R"({"info":{},"hk4e":[{"uid":"1","list":[]}]})"), srgf("1", {srgfRecord("99", "1", "3")}).dump(),
          srgf("1", {srgfRecord("11", "x1", "3")}).dump()}) {
        nextFile_ = q(dir_.write("in/bad.json", bad).string());
        importAndWait(p.get());
        EXPECT_EQ(takeBars(p.get(), fluent::InfoBarKind::Error), ok("导入失败(╥╯﹏╰╥)")) << bad;
        EXPECT_EQ(warpText(), imported) << bad;
    }
}

// Uses a file large enough for the import to be caught at work, and a timer to show that the event
// loop kept turning meanwhile.
TEST_F(WarpPageTest, ImportRunsOnAWorkerWhileThePageStaysResponsive) {
    storeRecords(srgf("111", {srgfRecord("11", "5", "3")}));
    constexpr std::size_t kCount = 40000;  // about 7 MB: within the bounds, and some hundred ms of work
    nextFile_ = q(writeLargeFile("large.json", kCount).string());
    auto p = page();
    // The timer fires only when the event loop runs, so the count measures how responsive this
    // thread was.
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();

    p->onImport();
    // Back at once, the import still running: the page is free and says so.
    ASSERT_TRUE(p->import_thread);
    ASSERT_TRUE(p->importTooltip);
    EXPECT_EQ(p->importTooltip->content().toStdString(), tr("正在导入抽卡记录..."));
    EXPECT_EQ(p->importTooltip->title().toStdString(), tr("抽卡记录"));
    for (QPushButton* off : {static_cast<QPushButton*>(p->importBtn), static_cast<QPushButton*>(p->clearBtn),
                             static_cast<QPushButton*>(p->updateBtn), static_cast<QPushButton*>(p->updateFullBtn)})
        EXPECT_FALSE(off->isEnabled()) << off->text().toStdString();
    EXPECT_TRUE(p->findChildren<fluent::InfoBar*>().isEmpty());
    // A second import or a fetch waits for this one.
    const int dialogs = dialogs_.size();
    p->onImport();
    // A fetch that started would have created stateTooltip, so its absence below shows that the
    // call was turned away.
    warpExport(p.get(), "normal");
    EXPECT_EQ(dialogs_.size(), dialogs);
    EXPECT_FALSE(p->stateTooltip);

    // The tooltip goes when the page takes the worker's report, on this thread.
    int ticksAtReport = -1;
    // The page clears its own pointer, so the test watches the object through one of its own.
    QPointer<fluent::StateToolTip> tip = p->importTooltip.data();
    // Takes the tick count at the moment the tooltip goes, so ticks that come after the import are
    // not credited to it.
    QObject::connect(tip.data(), &QObject::destroyed, [&] { ticksAtReport = ticks; });
    ASSERT_TRUE(test::qt_wait_until([&] { return !p->import_thread; }, 60000));
    // The event loop ran the timer while the worker read, checked, wrote and rendered the file.
    EXPECT_GE(ticksAtReport, 3);
    EXPECT_FALSE(tip);
    EXPECT_EQ(takeBars(p.get(), fluent::InfoBarKind::Success), ok("导入成功(＾∀＾●)"));
    EXPECT_TRUE(p->importBtn->isEnabled());
    EXPECT_TRUE(p->clearBtn->isEnabled());
    EXPECT_TRUE(p->exportBtn->isEnabled());

    // The same outcome as a render of the file: every record stored, the statistics shown.
    const auto stored = ordered_json::parse(warpText());
    EXPECT_EQ(stored["info"]["uid"], "555");
    EXPECT_EQ(stored["info"]["export_app"], "KorvellRurodavir");
    ASSERT_EQ(stored["list"].size(), kCount);
    // The ids rise with the index, so the last record of the file, number 39999, also has to be
    // the last one stored.
    EXPECT_EQ(stored["list"][kCount - 1]["name"], "item " + std::to_string(kCount - 1));
    EXPECT_EQ(ordered_json::parse(platform::read_file(dir_ / "warp.json.bak"))["info"]["uid"], "111");
    EXPECT_EQ(p->contentLabel->textFormat(), Qt::RichText);
    // The 5-star names take colours drawn at random at every render: compared without them.
    const auto uncoloured = [](QString html) {
        return html.replace(QRegularExpression("<font color='[^']*'>"), "<font>");
    };
    const QString shown = p->contentLabel->text();
    EXPECT_TRUE(shown.contains("'DeepSkyBlue'>40000<"));  // "一共 40000 抽"
    // Renders afresh from warp.json, so equal text means that the import showed what the file
    // holds.
    p->setContent();
    EXPECT_EQ(uncoloured(p->contentLabel->text()), uncoloured(shown));
}

// Each refusal has to leave the store untouched, raise exactly one error bar and give the buttons
// back. The two bounds explain themselves in the bar's text; the other failures leave it empty.
TEST_F(WarpPageTest, RefusedImportsShowTheirBarAndKeepTheFile) {
    storeRecords(srgf("111", {srgfRecord("11", "5", "3")}));
    const std::string former = warpText();
    const fs::path huge = dir_.write("in/huge.json", "{");
    // One megabyte over the limit the message names: 34603008 bytes against 33554432.
    fs::resize_file(huge, 33u * 1024 * 1024);  // sparse: never read
    std::string many = R"({"info": {"uid": "1"}, "list": [)";
    // The <= makes one record more than the bound. At some 34 bytes each they come to about 3.4
    // MB, far below the size limit, so it is the record count that refuses the file.
    for (std::size_t i = 0; i <= MAX_WARP_RECORDS; ++i)
        many += std::string(i ? "," : "") + R"({"gacha_type":"11","id":")" + std::to_string(i + 1) + "\"}";
    many += "]}";
    struct Case {
        const char* name;
        fs::path file;
        std::string content;  // the bar's text: the bound, or none for a file that does not import
    } cases[] = {
        {"33 MB", huge, tr("文件过大（上限 32 MB）")},
        {"one record too many", dir_.write("in/many.json", many), tr("抽卡记录过多（上限 100000 条）")},
        {"no JSON", dir_.write("in/bad.json", "{\"info\": "), ""},
        {"missing", dir_ / "in" / "absent.json", ""},
    };
    auto p = page();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nextFile_ = q(c.file.string());
        importAndWait(p.get());
        const auto bars = p->findChildren<fluent::InfoBar*>();
        // An ASSERT, because the lines below read bars[0].
        ASSERT_EQ(bars.size(), 1);
        EXPECT_EQ(bars[0]->kind(), fluent::InfoBarKind::Error);
        EXPECT_EQ(bars[0]->title().toStdString(), tr("导入失败(╥╯﹏╰╥)"));
        EXPECT_EQ(bars[0]->content().toStdString(), c.content);
        // Removed so that the next case can again expect exactly one bar.
        delete bars[0];
        EXPECT_EQ(warpText(), former);
        // Without a backup, the import cannot have got as far as replacing the file.
        EXPECT_FALSE(fs::exists(dir_ / "warp.json.bak"));
        EXPECT_TRUE(p->importBtn->isEnabled());
        EXPECT_TRUE(p->clearBtn->isEnabled());
        EXPECT_FALSE(p->importTooltip);
    }
}

// Deletes the page while its worker is busy. The worker has to end on its own, and the store has
// to hold either the old or the new records in full.
TEST_F(WarpPageTest, APageDestroyedDuringAnImportLeavesTheRecordsWhole) {
    storeRecords(srgf("111", {srgfRecord("11", "5", "3")}));
    const std::string former = warpText();
    constexpr std::size_t kCount = 40000;
    nextFile_ = q(writeLargeFile("large.json", kCount).string());
    QWidget window;
    // A child of the window but deleted by hand below, so the window survives the page and can be
    // searched for leftovers.
    auto* p = new WarpInterface(&window, hooks_);
    p->onImport();
    // These pointers turn null when their objects are deleted, which lets the test follow both
    // after the page that held them is gone.
    QPointer<WarpImportThread> thread = p->import_thread.data();
    QPointer<fluent::StateToolTip> tip = p->importTooltip.data();
    ASSERT_TRUE(thread);
    ASSERT_TRUE(tip);
    // The tooltip belongs to the window, so deleting the page does not remove it through Qt's
    // ownership; the page has to do that itself.
    ASSERT_EQ(tip->parent(), &window);
    delete p;  // the window closed, or the page rebuilt after a change of the UI language
    EXPECT_FALSE(tip);
    ASSERT_TRUE(test::qt_wait_until([&] { return !thread; }, 60000));
    // Dropped before its write, or written whole: never a part of either file.
    const std::string now = warpText();
    // Timing decides which of the two outcomes occurs, so both are accepted and only a mixture or
    // a cut file fails.
    if (now != former) {
        EXPECT_EQ(ordered_json::parse(now)["list"].size(), kCount);
    }
    // A leftover .tmp file would mean that a write was abandoned halfway.
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    EXPECT_TRUE(window.findChildren<fluent::StateToolTip*>().isEmpty());
}

// The ending of the chosen name selects the format: ".srgf.json", in capitals here, gives SRGF,
// and a plain ".json" gives UIGF.
TEST_F(WarpPageTest, ExportWritesSrgfOrUigfAndEitherImportsBack) {
    storeRecords(srgf("100", {srgfRecord("11", "1000", "4", "甲"), srgfRecord("1", "999", "5", "乙"),
                              srgfRecord("12", "1001", "3", "丙")}));
    // Read back after storing, so this is the list in its sorted order: 999, 1000, 1001.
    const auto records = ordered_json::parse(warpText())["list"];
    auto p = page();

    nextFile_ = q((dir_ / "out" / "X.SRGF.JSON").string());
    fs::create_directories(dir_ / "out");
    p->onExport();
    EXPECT_EQ(takeBars(p.get(), fluent::InfoBarKind::Success), ok("导出成功(＾∀＾●)"));
    // The proposed name carries the uid of the stored account.
    EXPECT_EQ(dialogs_.last().toStdString(), tr("导出抽卡记录") + "|UIGF_100.json|" + tr("UIGF 格式 (*.json)"));
    // The folder that holds the file is opened, not the file.
    EXPECT_EQ(opened_, QStringList{q((dir_ / "out").string())});
    const auto asSrgf = ordered_json::parse(platform::read_file(dir_ / "out" / "X.SRGF.JSON"));
    EXPECT_EQ(asSrgf["info"]["srgf_version"], "v1.0");
    EXPECT_EQ(asSrgf["list"], records);

    nextFile_ = q((dir_ / "out" / "X.json").string());
    p->onExport();
    const auto asUigf = ordered_json::parse(platform::read_file(dir_ / "out" / "X.json"));
    EXPECT_EQ(asUigf["info"]["version"], "v4.1");
    ASSERT_EQ(asUigf["hkrpg"].size(), 1u);
    EXPECT_EQ(asUigf["hkrpg"][0]["uid"], "100");

    for (const char* name : {"X.SRGF.JSON", "X.json"}) {
        nextFile_ = q((dir_ / "out" / name).string());
        importAndWait(p.get());
        EXPECT_EQ(ordered_json::parse(warpText())["list"], records) << name;
    }

    // No target, an unwritable one, and a store without records.
    takeBars(p.get(), fluent::InfoBarKind::Success);
    nextFile_.clear();
    p->onExport();
    EXPECT_TRUE(p->findChildren<fluent::InfoBar*>().isEmpty());
    // The parent folder does not exist and the export does not create it, so the write fails.
    nextFile_ = q((dir_ / "absent" / "X.json").string());
    p->onExport();
    EXPECT_EQ(takeBars(p.get(), fluent::InfoBarKind::Error), ok("导出失败(╥╯﹏╰╥)"));
    storeRecords(srgf("100", {}));
    nextFile_ = q((dir_ / "out" / "empty.json").string());
    p->onExport();
    p->onExportExcel();
    // One error bar for each of the two exports.
    EXPECT_EQ(takeBars(p.get(), fluent::InfoBarKind::Error).size(), 2);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "empty.json"));
}

// Exports a workbook and reads it back from its XML, so values, colours and widths are checked as
// stored in the file.
TEST_F(WarpPageTest, SpreadsheetCountsPityPerPoolAndColoursTheRows) {
    // Set before the records are exported, because five headers and the pool names are translated.
    // The last two headers stay Chinese in this language too.
    load_language("en_US");
    // Character pool: rarities 3, 4, 5, 3 (pity 1, 2, 3, 1); the standard pool counts on its own.
    storeRecords(srgf("", {srgfRecord("11", "1", "3", "=1+1"), srgfRecord("1", "2", "4", "Std A"),
                           srgfRecord("11", "3", "4", "希儿"), srgfRecord("11", "4", "5", "Long name of a star"),
                           srgfRecord("1", "5", "3", "Std B"), srgfRecord("11", "6", "3", "c")}));
    nextFile_ = q((dir_ / "records.xlsx").string());
    auto p = page();
    p->onExportExcel();
    EXPECT_EQ(takeBars(p.get(), fluent::InfoBarKind::Success), ok("导出成功(＾∀＾●)"));
    // The store has no uid, so the proposed name has the word for "unknown" in its place.
    EXPECT_EQ(dialogs_.last().toStdString(),
              tr("导出为 Excel 文件") + "|" + tr("抽卡记录") + "_" + tr("未知") + ".xlsx|" + tr("Excel 文件 (*.xlsx)"));
    EXPECT_EQ(opened_, QStringList{q(dir_.path().string())});

    const ReadSheet sheet = readXlsx(dir_ / "records.xlsx");
    const QStringList headers = {"Time", "Name", "Type", "Rarity", "Pool", "总次数", "保底内"};
    // 'A' + c gives the references A1 to G1.
    for (int c = 0; c < headers.size(); ++c) EXPECT_EQ(sheet.cells.at(QString(QChar('A' + c)) + "1"), headers[c]);
    const QString character = q(tr("角色活动跃迁")), standard = q(tr("常驻跃迁"));
    EXPECT_NE(character, QString::fromUtf8("角色活动跃迁"));  // the pool names follow the UI language
    // The total runs over both pools in id order, from 1 to 6, while pity is counted per pool and
    // starts again after a 5-star. So Std B is fifth in total but second in the standard pool, and
    // the last row has total 6 and pity 1. Colours are ARGB with the alpha first: purple for
    // rarity 4, orange for rarity 5.
    struct Row {
        QString name, rarity, pool, total, pity, colour;
    } rows[] = {
        {"=1+1", "3", character, "1", "1", ""},         {"Std A", "4", standard, "2", "1", "FF800080"},
        {"希儿", "4", character, "3", "2", "FF800080"}, {"Long name of a star", "5", character, "4", "3", "FFFFA500"},
        {"Std B", "3", standard, "5", "2", ""},         {"c", "3", character, "6", "1", ""},
    };
    for (int r = 0; r < 6; ++r) {
        // Row 1 holds the headers, so the first record is in row 2.
        const QString n = QString::number(r + 2);
        SCOPED_TRACE(n.toStdString());
        EXPECT_EQ(sheet.cells.at("A" + n), "2026-01-02 03:04:05");
        EXPECT_EQ(sheet.cells.at("B" + n), rows[r].name);
        EXPECT_EQ(sheet.cells.at("C" + n), QString::fromUtf8("角色"));
        EXPECT_EQ(sheet.cells.at("D" + n), rows[r].rarity);
        EXPECT_EQ(sheet.cells.at("E" + n), rows[r].pool);
        EXPECT_EQ(sheet.cells.at("F" + n), rows[r].total);
        EXPECT_EQ(sheet.cells.at("G" + n), rows[r].pity);
        // The colour belongs to the whole row, not only to the name or the rarity.
        for (const char* column : {"A", "B", "C", "D", "E", "F", "G"})
            EXPECT_EQ(sheet.colours.at(column + n), rows[r].colour) << column;
    }
    EXPECT_EQ(sheet.colours.at("A1"), "");
    // The name "=1+1" has to be stored as text; a formula element would mean that the spreadsheet
    // program computes it.
    EXPECT_FALSE(sheet.formulas);
    // Widest cell + 2; CJK characters count twice ("角色" 4, "总次数" 6).
    const double pools = std::max({4, static_cast<int>(character.size()), static_cast<int>(standard.size())});
    // 19 is the length of the time text and also of "Long name of a star", the longest name.
    const std::vector<double> widths = {19 + 2, 19 + 2, 4 + 2, 6 + 2, pools + 2, 6 + 2, 6 + 2};
    // The file stores a width with the cell padding added (5 pixels of 7 per character).
    std::vector<double> stored;
    // Five sevenths of a character are about 0.71, so a width of 21 is stored as roughly 21.71 and
    // rounding down brings 21 back.
    for (const double w : sheet.widths) stored.push_back(std::floor(w));
    EXPECT_EQ(stored, widths);
}

// Follows a fetch from start to finish: copying fails without a link, the page locks its buttons
// while the worker runs, and the link can be copied afterwards.
TEST_F(WarpPageTest, CopyLinkAfterAFetchThroughTheLoopbackService) {
    test::CwdGuard cwd(dir_.path());  // the game's log names a data folder "C:/…", relative here
    // Needs the assets folder in place, which SetUp made when it wrote version.txt.
    fs::create_directory_symlink(kv::test::source_dir() / "assets" / "app", dir_ / "assets" / "app");
    test::LoopbackServer server;
    test::FakeWarpService service(server);
    service.pools["11"] = test::warp_pool("11", 1003, 1001);
    // Shared with the hook, which holds its own reference, so the flag stays valid for as long as
    // the service may still call it.
    const auto gate = std::make_shared<std::atomic<bool>>(false);
    service.hook = [gate](const test::RecordedRequest&, int n) -> std::optional<test::ScriptedResponse> {
        // Holds back only the first request until the gate opens. After 1000 waits of 5 ms, about
        // five seconds, it lets go anyway, so a failed assertion cannot block the server for good.
        for (int i = 0; n == 1 && i < 1000 && !*gate; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::nullopt;
    };
    platform::FakeClock clock;
    const fs::path profile = test::WarpGameFiles::write(dir_.path(), "webstatic.mihoyo.com", "KEY123");
    // Captures the server, the clock and the profile path by reference; they are declared before
    // the page and so outlive it.
    hooks_.fetchEnv = [&] {
        WarpFetchEnv env;
        env.folder = dir_.path();
        env.profile = profile;
        env.service = {server.url(), server.url(), {"hoyoverse.com"}};
        env.clock = &clock;
        return env;
    };
    storeRecords(srgf("100000001", {srgfRecord("11", "900", "3")}));
    auto p = page();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("before");

    // Called directly, since the button is still disabled: without a link it has to report an
    // error and leave the clipboard alone.
    p->onCopyLink();
    EXPECT_EQ(takeBars(p.get(), fluent::InfoBarKind::Error), ok("复制失败(╥╯﹏╰╥)"));
    EXPECT_EQ(clipboard->text(), "before");

    warpExport(p.get(), "normal");
    ASSERT_TRUE(p->warp_thread);
    QSignalSpy statuses(p->warp_thread.data(), &WarpThread::warpSignal);
    // Once a request has arrived, the fetch is certain to be under way and held at the gate, so
    // the checks below see the page in the middle of it.
    ASSERT_TRUE(server.wait_for_requests(1));
    ASSERT_TRUE(p->stateTooltip);
    EXPECT_EQ(p->stateTooltip->title().toStdString(), tr("抽卡记录"));
    EXPECT_FALSE(p->importBtn->isEnabled());
    EXPECT_FALSE(p->clearBtn->isEnabled());
    EXPECT_FALSE(p->updateBtn->isEnabled());
    // Exporting only reads the store and stays possible during a fetch.
    EXPECT_TRUE(p->exportBtn->isEnabled());
    *gate = true;

    // Both have to be gone: the tooltip and the thread pointer are cleared as the page handles the
    // worker's signals in this event loop.
    ASSERT_TRUE(test::qt_wait_until([&] { return !p->stateTooltip && !p->warp_thread; }, 15000));
    std::vector<WarpStatus> order;
    for (const auto& args : statuses) order.push_back(args.at(0).value<WarpStatus>());
    EXPECT_EQ(order, (std::vector<WarpStatus>{WarpStatus::UPDATE, WarpStatus::COPY, WarpStatus::SUCCESS}));
    EXPECT_TRUE(p->warplink.startsWith(q(server.url("/common/hkrpg_gacha_record/api/getGachaLog?"))));
    EXPECT_TRUE(p->warplink.contains("authkey=KEY123"));
    // The service's records 1001 to 1003 joined the stored record 900, so the fetch merged and did
    // not replace.
    EXPECT_EQ(ordered_json::parse(warpText())["list"].size(), 4u);
    EXPECT_TRUE(p->contentLabel->text().contains("'DeepSkyBlue'>4<"));  // "一共 4 抽"
    EXPECT_TRUE(p->importBtn->isEnabled());
    EXPECT_TRUE(p->clearBtn->isEnabled());
    // Even with a link at hand the button stays off where a fetch cannot run, so the handler is
    // called directly below.
    EXPECT_EQ(p->copyLinkBtn->isEnabled(), WarpInterface::fetchAvailable());

    p->onCopyLink();
    EXPECT_EQ(takeBars(p.get(), fluent::InfoBarKind::Success), ok("复制成功(＾∀＾●)"));
    EXPECT_EQ(clipboard->text(), p->warplink);
}

// The service answers with an expired key. The page has to show why, keep the file as it was and
// keep no link.
TEST_F(WarpPageTest, AFailedFetchLeavesItsMessageTheFileAndNoLink) {
    test::CwdGuard cwd(dir_.path());
    test::LoopbackServer server;
    test::FakeWarpService service(server);
    const auto gate = std::make_shared<std::atomic<bool>>(false);
    // Holds each request, not just the first, so the tooltip and the spy below are in place before
    // a refusal can arrive.
    service.hook = [gate](const test::RecordedRequest&, int) -> std::optional<test::ScriptedResponse> {
        for (int i = 0; i < 1000 && !*gate; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return test::warp_service_answer(-101, "authkey timeout");
    };
    platform::FakeClock clock;
    const fs::path profile = test::WarpGameFiles::write(dir_.path(), "webstatic.mihoyo.com", "KEY123");
    hooks_.fetchEnv = [&] {
        WarpFetchEnv env;
        env.folder = dir_.path();
        env.profile = profile;
        env.service = {server.url(), server.url(), {}};
        env.clock = &clock;
        return env;
    };
    storeRecords(srgf("100000001", {srgfRecord("11", "900", "3")}));
    const std::string before = warpText();
    auto p = page();
    warpExport(p.get(), "full");
    // The page drops its pointer on failure while the tooltip lingers with the message, so the
    // test needs its own to read it.
    QPointer<fluent::StateToolTip> tip = p->stateTooltip.data();
    QSignalSpy statuses(p->warp_thread.data(), &WarpThread::warpSignal);
    *gate = true;
    ASSERT_TRUE(test::qt_wait_until([&] { return !p->warp_thread; }, 15000));
    // The failure is the only status, so no update was announced before it.
    ASSERT_EQ(statuses.size(), 1);
    EXPECT_EQ(statuses.at(0).at(0).value<WarpStatus>(), WarpStatus::FAILURE);
    ASSERT_TRUE(tip);  // done, leaving after its delay with the last message in place
    EXPECT_TRUE(tip->isDone());
    EXPECT_EQ(tip->content().toStdString(), tr("请重新打开游戏抽卡记录"));
    EXPECT_EQ(tip->title().toStdString(), tr("身份认证已过期"));
    EXPECT_FALSE(p->stateTooltip);
    EXPECT_EQ(warpText(), before);
    EXPECT_TRUE(p->warplink.isEmpty());
    EXPECT_TRUE(p->importBtn->isEnabled());
    EXPECT_EQ(server.requests().at(0).param("gacha_type"), "11");
}

// Deletes the page while its fetch waits at the gate. The tooltip has to go and the worker has to
// finish its work without the page.
TEST_F(WarpPageTest, APageRebuiltDuringAFetchLeavesNoTooltipAndTheFetchEnds) {
    test::CwdGuard cwd(dir_.path());
    test::LoopbackServer server;
    test::FakeWarpService service(server);
    service.pools["11"] = test::warp_pool("11", 1002, 1001);
    const auto gate = std::make_shared<std::atomic<bool>>(false);
    service.hook = [gate](const test::RecordedRequest&, int) -> std::optional<test::ScriptedResponse> {
        for (int i = 0; i < 1000 && !*gate; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::nullopt;
    };
    platform::FakeClock clock;
    const fs::path profile = test::WarpGameFiles::write(dir_.path(), "webstatic.mihoyo.com", "KEY123");
    hooks_.fetchEnv = [&] {
        WarpFetchEnv env;
        env.folder = dir_.path();
        env.profile = profile;
        env.service = {server.url(), server.url(), {}};
        env.clock = &clock;
        return env;
    };
    QWidget window;
    auto* p = new WarpInterface(&window, hooks_);
    warpExport(p, "normal");
    QPointer<fluent::StateToolTip> tip = p->stateTooltip.data();
    // Lets the test see the worker end after the page that held it is gone.
    QPointer<WarpThread> thread = p->warp_thread.data();
    ASSERT_TRUE(tip);
    // As a child of the window the tooltip would outlive the page unless it is removed on purpose.
    ASSERT_EQ(tip->parent(), &window);
    delete p;  // as after a change of the UI language
    *gate = true;
    EXPECT_TRUE(test::qt_wait_until([&] { return !tip && !thread; }, 15000));
    // The store did not exist before, so the two records 1001 and 1002 show that the fetch still
    // wrote its result.
    EXPECT_EQ(ordered_json::parse(warpText())["list"].size(), 2u);
}

// The name colours are drawn at random, so the test asks only that at least one comes from the
// palette in use and none from the other.
TEST_F(WarpPageTest, ThemeChangeRendersWithTheOtherPalette) {
    storeRecords(srgf("1", {srgfRecord("11", "1", "5", "star one"), srgfRecord("11", "2", "5", "star two")}));
    auto p = page();
    const auto uses = [&](const std::vector<const char*>& palette) {
        int found = 0;
        // The quotes belong to the search text: without them "Red" would also be found in
        // "DarkRed".
        for (const char* colour : palette) found += p->contentLabel->text().contains(QString("'%1'").arg(colour));
        return found;
    };
    const std::vector<const char*> light = {"DarkRed",  "DarkOrange", "DarkKhaki",  "DarkGreen",
                                            "DarkCyan", "DarkBlue",   "DarkMagenta"};
    const std::vector<const char*> dark = {"Red", "Orange", "Yellow", "Lime", "Turquoise", "Cyan", "Fuchsia"};
    EXPECT_GE(uses(light), 1);
    EXPECT_EQ(uses(dark), 0);
    // Nothing calls setContent here, so the page has to render again by itself when the theme
    // changes.
    fluent::setTheme(fluent::Theme::Dark);
    EXPECT_GE(uses(dark), 1);
    EXPECT_EQ(uses(light), 0);
}

TEST_F(WarpPageTest, ClearAsksThenDeletesTheFile) {
    storeRecords(srgf("1", {srgfRecord("11", "1", "3")}));
    auto p = page();
    // A refused confirmation must leave the file in place.
    confirm_ = false;
    p->onClear();
    EXPECT_TRUE(fs::exists(warpFile()));
    EXPECT_EQ(dialogs_.last().toStdString(), tr("清空抽卡记录") + "|" + tr("确定要清空抽卡记录吗？此操作不可撤销。"));

    confirm_ = true;
    p->onClear();
    EXPECT_FALSE(fs::exists(warpFile()));
    EXPECT_EQ(takeBars(p.get(), fluent::InfoBarKind::Success), ok("清空完成(＾∀＾●)"));
    // The page falls back to the plain text it shows when there are no records.
    EXPECT_EQ(p->contentLabel->textFormat(), Qt::PlainText);
    EXPECT_FALSE(p->clearBtn->isEnabled());

    // The file is already gone, so a confirmed second clear ends in the error bar.
    p->onClear();
    EXPECT_EQ(takeBars(p.get(), fluent::InfoBarKind::Error), ok("清空失败(╥╯﹏╰╥)"));
}

}  // namespace
}  // namespace kv

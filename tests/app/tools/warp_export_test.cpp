/*
 * Checks the warp record store from loading to rendering: JSON records are grouped by pool,
 * exported as one list ordered by numeric id, dumped as text and turned into an HTML summary.
 * Small builders make the input files, so each test states only the fields it depends on. The
 * rendering tests share a fixture that loads the Chinese texts they search for. Where colours
 * matter, they fix the random draw before rendering, because the colour picked depends on the one
 * used before it.
 */
#include "app/tools/warp_export.h"

#include "module/localization/localization.h"

#include <gtest/gtest.h>

#include <regex>

namespace kv {
namespace {

using nlohmann::ordered_json;

// Every value is a JSON string, ids and counts included, because the loader refuses a numeric id.
// The defaults give a three-star pull on a fixed date.
ordered_json record(std::string type, std::string id, std::string rank = "3", std::string name = "Item",
                    std::string time = "2024-01-02 03:04:05") {
    ordered_json r = ordered_json::object();
    r["gacha_id"] = "1001";
    r["gacha_type"] = std::move(type);
    r["item_id"] = "20000";
    r["count"] = "1";
    r["time"] = std::move(time);
    r["name"] = std::move(name);
    r["item_type"] = "光锥";
    r["rank_type"] = std::move(rank);
    r["id"] = std::move(id);
    return r;
}

ordered_json file_of(std::vector<ordered_json> records) {
    ordered_json f = ordered_json::object();
    f["info"] = {{"uid", "100200300"}, {"lang", "zh-cn"}};
    f["list"] = records;
    return f;
}

class WarpStats : public ::testing::Test {
protected:
    // The rendered headings and labels come from the language table, and the expectations below
    // are written in Chinese.
    void SetUp() override { load_language("zh_CN"); }
};

// Drops everything up to the closing style tag, whose length is the 8 added here; HTML without
// that tag comes back whole.
std::string strip_style(const std::string& html) {
    const auto end = html.find("</style>");
    return end == std::string::npos ? html : html.substr(end + 8);
}

// Covers the pairs where text order is wrong: "999" sorts after "1000" as text, and "01001" before
// "1000". Leading zeros don't count, and the last pair differs by one at a size where a double
// would see both as equal.
TEST(WarpIds, CompareAsDecimalNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"999", "1000", -1},
        {"1000", "999", 1},
        {"01001", "1000", 1},
        {"01001", "1001", 0},
        {"0", "000", 0},
        {"12", "13", -1},
        {"1700000000000000001", "1700000000000000000", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_decimal_ids(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Leading zeros are allowed; an empty text, a letter or a sign is not.
    EXPECT_TRUE(is_decimal_id("0012"));
    EXPECT_FALSE(is_decimal_id(""));
    EXPECT_FALSE(is_decimal_id("12a"));
    EXPECT_FALSE(is_decimal_id("-1"));
}

TEST(WarpStore, NewStoreHeaderInOrder) {
    WarpExport store;
    // The dump is compared as one text so that the order of the keys is checked along with their
    // defaults.
    EXPECT_EQ(
        store.info.dump(),
        R"({"uid":"","lang":"","region_time_zone":null,"export_timestamp":0,"export_app":"","export_app_version":"","srgf_version":""})");
    EXPECT_FALSE(store.has_records());
    // Stops the test on a wrong size, because the next line indexes the table.
    ASSERT_EQ(store.gacha_data.size(), 6u);
    EXPECT_EQ(store.gacha_data[2].first, "21");
    EXPECT_EQ(store.get_uid(), "");
}

TEST(WarpStore, LoadGroupsByPoolKeepsHeaderWholeAndSavesSortedById) {
    ordered_json f = file_of({record("1", "1000"), record("11", "999"), record("1", "01001"), record("11", "1001"),
                              record("12", "1001"), record("2", "5")});
    // A header key the store does not know must survive loading.
    f["info"]["extra"] = "kept";
    const WarpExport store(&f);
    EXPECT_EQ(store.get_uid(), "100200300");
    EXPECT_EQ(store.info["extra"], "kept");
    // Index 0 holds the ids 999 and 1001, index 4 the ids 1000 and 01001: pools have fixed places
    // in the table, whatever order the records arrive in.
    EXPECT_EQ(store.gacha_data[0].second.size(), 2u);  // "11"
    EXPECT_EQ(store.gacha_data[4].second.size(), 2u);  // "1"

    const ordered_json out = store.export_data();
    EXPECT_EQ(out.begin().key(), "info");
    std::vector<std::string> order;
    // Joining pool and id makes the order of equal ids visible, and shows that "01001" is saved
    // with its zero.
    for (const auto& r : out["list"])
        order.push_back(r["gacha_type"].get<std::string>() + ":" + r["id"].get<std::string>());
    // Numeric order ("999" < "1000" < "1001" == "01001"); equal ids keep the pool table order.
    const std::vector<std::string> expected = {"2:5", "11:999", "1:1000", "11:1001", "12:1001", "1:01001"};
    EXPECT_EQ(order, expected);
}

// Each fault must surface as std::runtime_error. The JSON library's own exceptions do not derive
// from it, so one that slipped through unconverted would fail the test.
TEST(WarpStore, LoadFailures) {
    struct Case {
        const char* what;
        ordered_json file;
    } cases[] = {
        {"unknown pool", file_of({record("11", "1"), record("99", "2")})},
        {"non-numeric id", file_of({record("11", "12a")})},
        {"numeric id not text", file_of({[] {
             auto r = record("11", "1");
             // A JSON number is refused even though its digits would make a valid id.
             r["id"] = 5;
             return r;
         }()})},
        {"no info", ordered_json{{"list", ordered_json::array()}}},
        {"list not array", ordered_json{{"info", ordered_json::object()}, {"list", "x"}}},
        {"not object", ordered_json::array()},
    };
    for (const auto& c : cases) EXPECT_THROW(WarpExport(&c.file), std::runtime_error) << c.what;
}

TEST(WarpStore, DumpIsIndentedByFourWithNonAsciiAsIs) {
    const ordered_json f = file_of({record("11", "1", "5", "希儿")});
    const std::string text = dump_warp_json(WarpExport(&f).export_data());
    // Four spaces before "info" and eight before "uid" show the step of four per level.
    EXPECT_NE(text.find("\n    \"info\": {\n        \"uid\": \"100200300\""), std::string::npos) << text;
    EXPECT_NE(text.find("希儿"), std::string::npos);
    EXPECT_EQ(text.find("\\u"), std::string::npos);
}

// With no records there are no pool headings at all, just the style line and its line break.
TEST_F(WarpStats, EmptyStoreIsTheStyleAlone) {
    WarpExport store;
    const std::string html = store.data_to_html("light");
    EXPECT_EQ(html, "<style>p { font-size: 15px; font-weight: 500; }</style>\n");
}

TEST_F(WarpStats, CountsRaritiesHistoryAndAverage) {
    // Character pool: five-stars after 10, 80 and 75 pulls; ends on a five-star.
    std::vector<ordered_json> records;
    long id = 1;
    // Adds n records: n-1 fillers, then one with the given rank, name and later date. Each tenth
    // filler is a four-star, and ids keep rising across calls, so the order of the calls is the
    // order of the pulls.
    const auto pulls = [&](const std::string& type, int n, const std::string& last_rank, const std::string& name) {
        for (int i = 1; i < n; ++i) records.push_back(record(type, std::to_string(id++), i % 10 == 0 ? "4" : "3"));
        records.push_back(record(type, std::to_string(id++), last_rank, name, "2024-03-04 05:06:07"));
    };
    pulls("11", 10, "5", "Alpha");
    pulls("11", 80, "5", "Beta");
    pulls("11", 75, "5", "Gamma");
    // Standard pool: 4 pulls, no five-star.
    pulls("1", 4, "3", "Plain");
    const ordered_json f = file_of(records);
    WarpExport store(&f);
    // Fixing the draw makes the history colours below predictable.
    store.set_draw([](std::size_t) { return std::size_t{0}; });  // the first colour allowed
    const std::string html = strip_style(store.data_to_html("light"));

    EXPECT_NE(html.find("<h2><font color='#f18cb9'>角色活动跃迁</font></h2>"), std::string::npos) << html;
    // The range runs from the fillers' date to that of the closing pulls, with slashes and without
    // the time.
    EXPECT_NE(html.find("<p>2024/01/02  -  2024/03/04</p>"), std::string::npos) << html;
    EXPECT_NE(
        html.find("一共 <font color='DeepSkyBlue'>165</font> 抽 已累计 <font color='LimeGreen'>0</font> 抽未出5星"),
        std::string::npos)
        << html;
    // 3 of 165 pulls is 1.818 percent, shown as 1.82.
    EXPECT_NE(html.find("<font color='Goldenrod'>5星: 3    1.82%</font>"), std::string::npos) << html;
    // The runs of 80 and 75 have four-stars at positions 10 to 70, seven each, and the run of 10
    // has none: 14 of 165 is 8.48 percent.
    EXPECT_NE(html.find("<font color='darkorchid'>4星: 14   8.48%</font>"), std::string::npos) << html;
    // (10 + 80 + 75) / 3 = 55.
    EXPECT_NE(html.find("五星平均出货次数为: <font color='green'>55.00</font>"), std::string::npos) << html;
    // Each number in brackets counts the pulls since the previous five-star. Beta can't repeat
    // Alpha's colour, so it takes the second one; for Gamma the first is allowed again.
    EXPECT_NE(html.find("5星历史记录: <font color='DarkRed'>Alpha[10]</font> <font color='DarkOrange'>Beta[80]</font> "
                        "<font color='DarkRed'>Gamma[75]</font>"),
              std::string::npos)
        << html;

    // The standard pool: no history, no average, its rule only; counts left over; a zero rarity.
    const auto standard = html.find("常驻跃迁");
    // Without this stop, substr below would throw on a missing heading.
    ASSERT_NE(standard, std::string::npos);
    // The standard pool is the last one rendered, so the absence checks on this tail can't be
    // upset by the character pool's history and average.
    const std::string tail = html.substr(standard);
    EXPECT_NE(tail.find("已累计 <font color='LimeGreen'>4</font>"), std::string::npos) << tail;
    EXPECT_NE(tail.find("<font color='Goldenrod'>5星: 0    0.00%</font>"), std::string::npos) << tail;
    EXPECT_EQ(tail.find("5星历史记录"), std::string::npos);
    EXPECT_EQ(tail.find("五星平均出货次数为"), std::string::npos);
    EXPECT_NE(tail.find("<hr>"), std::string::npos);
    // The character pool comes first (table order), each pool ends in a rule.
    EXPECT_LT(html.find("角色活动跃迁"), standard);
    const std::regex rule("<hr>");
    // Two pools with records give two rules; the pools without records add none.
    EXPECT_EQ(std::distance(std::sregex_iterator(html.begin(), html.end(), rule), std::sregex_iterator()), 2);
}

TEST_F(WarpStats, OtherRaritiesFollowInFirstAppearanceOrder) {
    // Rank 6 appears before rank 2, so the expected order 3, 6, 2 is neither rising nor falling.
    const ordered_json f = file_of({record("2", "1", "3"), record("2", "2", "6"), record("2", "3", "2")});
    WarpExport store(&f);
    const std::string html = store.data_to_html("dark");
    const auto r6 = html.find("<font color='DodgerBlue'>6星");
    const auto r2 = html.find("<font color='DodgerBlue'>2星");
    ASSERT_NE(r6, std::string::npos) << html;
    ASSERT_NE(r2, std::string::npos) << html;
    EXPECT_LT(html.find("3星"), r6);
    EXPECT_LT(r6, r2);
}

TEST_F(WarpStats, NoColourTwiceInARowEvenAcrossRendersAndPalettePerTheme) {
    std::vector<ordered_json> records;
    // Each five-star directly follows another, so every history entry reads N[1] and takes a
    // colour of its own.
    for (int i = 1; i <= 40; ++i) records.push_back(record("12", std::to_string(i), "5", "N"));
    const ordered_json f = file_of(records);
    WarpExport store(&f);
    store.set_draw([](std::size_t) { return std::size_t{0}; });  // always the first allowed colour
    std::vector<std::string> colours;
    // Two dark renders in a row put a seam between entries 39 and 40, which shows that the last
    // colour is remembered between calls.
    for (const char* theme : {"dark", "dark", "light"}) {
        const std::string html = store.data_to_html(theme);
        const std::regex entry("<font color='([A-Za-z]+)'>N\\[1\\]</font>");
        for (auto it = std::sregex_iterator(html.begin(), html.end(), entry); it != std::sregex_iterator(); ++it)
            colours.push_back((*it)[1]);
    }
    // Three renders of 40 entries; the loops below index up to 119.
    ASSERT_EQ(colours.size(), 120u);
    for (std::size_t i = 1; i < colours.size(); ++i) EXPECT_NE(colours[i], colours[i - 1]) << i;
    const std::vector<std::string> dark = {"Red", "Orange", "Yellow", "Lime", "Turquoise", "Cyan", "Fuchsia"};
    const std::vector<std::string> light = {"DarkRed",  "DarkOrange", "DarkKhaki",  "DarkGreen",
                                            "DarkCyan", "DarkBlue",   "DarkMagenta"};
    // Only membership is checked: the first 80 colours must come from the dark list and the last
    // 40 from the light one, with no demand that each name occurs.
    for (std::size_t i = 0; i < 80; ++i)
        EXPECT_NE(std::find(dark.begin(), dark.end(), colours[i]), dark.end()) << colours[i];
    for (std::size_t i = 80; i < 120; ++i)
        EXPECT_NE(std::find(light.begin(), light.end(), colours[i]), light.end()) << colours[i];
}

// Names, ranks and times come from outside and must appear literally. The records try HTML tags,
// Markdown marks, a line break followed by a heading mark, and tags in the rank and the time.
TEST_F(WarpStats, OutsideTextsShowAsText) {
    const ordered_json f =
        file_of({record("11", "1", "5", "<img src=x onerror=alert(1)>", "2024-01-01 00:00:00"),
                 record("11", "2", "5", "[x](file:///etc/passwd) **b** `c`"), record("11", "3", "5", "line\n# heading"),
                 record("11", "4", "<script>", "s", "<b>2024-05-06 00:00:00")});
    WarpExport store(&f);
    store.set_draw([](std::size_t) { return std::size_t{0}; });
    const std::string html = strip_style(store.data_to_html("light"));
    EXPECT_EQ(html.find("<img"), std::string::npos) << html;
    EXPECT_EQ(html.find("<a "), std::string::npos) << html;
    EXPECT_EQ(html.find("<strong>"), std::string::npos) << html;
    EXPECT_EQ(html.find("<code>"), std::string::npos) << html;
    EXPECT_EQ(html.find("<h1>"), std::string::npos) << html;
    EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
    EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
    EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;[1]"), std::string::npos) << html;
    // Markdown marks must stay visible as typed, neither interpreted nor dropped.
    EXPECT_NE(html.find("[x](file:///etc/passwd) **b** `c`[1]"), std::string::npos) << html;
    // An unknown rank still gets its own rarity line, with the rank's text escaped.
    EXPECT_NE(html.find("&lt;script&gt;星: 1"), std::string::npos) << html;
}

}  // namespace
}  // namespace kv

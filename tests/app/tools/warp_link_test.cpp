#include "app/tools/warp_link.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace kv {
namespace {

namespace fs = std::filesystem;

TEST(WarpLink, DataFoldersFromThePlayerLog) {
    const std::string log =
        "Loading C:/Games/Star Rail/Game/StarRail_Data/Plugins/x.dll\n"
        "again C:/Games/Star Rail/Game/StarRail_Data/other and D:/B/StarRail_Data/\n"
        "split C:/x\n/StarRail_Data/\n"
        "no drive /home/StarRail_Data/\n";
    const std::vector<std::string> expected = {"C:/Games/Star Rail/Game/StarRail_Data/", "D:/B/StarRail_Data/"};
    EXPECT_EQ(find_data_folders(log), expected);
    EXPECT_TRUE(find_data_folders("").empty());
}

TEST(WarpLink, LastLinkOfTheText) {
    const std::string a = "https://host.example/log?x=1&auth_appid=webview_gacha&y=2&authkey=AAA%2B&game_biz=hkrpg_";
    const std::string b =
        "https://host.example/log?auth_appid=no&z=1&auth_appid=webview_gacha&authkey=BBB&game_biz=hkrpg_";
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    } cases[] = {
        {"\x01\x02junk" + a + "cn&more\n" + b + "global\x7f", b},
        {a + "\n" + "https://h/?&auth_appid=webview_gacha&authkey=C", a},  // the second one never ends
        {"https://h/?&auth_appid=webview_gacha&\nauthkey=X&game_biz=hkrpg_", std::nullopt},  // across lines
        {"https://one https://two?q&auth_appid=webview_gacha&authkey=K&game_biz=hkrpg_cn",
         "https://two?q&auth_appid=webview_gacha&authkey=K&game_biz=hkrpg_"},  // the shortest
        {"nothing here", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_last_gacha_link(c.text), c.expected) << c.text;
}

TEST(WarpLink, LossyUtf8DropsInvalidBytes) {
    EXPECT_EQ(decode_utf8_lossy("a\xff"
                                "b\xe4\xb8"
                                "c\xe4\xb8\xad\xc0\xaf"),
              "abc\xe4\xb8\xad");
    EXPECT_EQ(decode_utf8_lossy("\xed\xa0\x80ok"), "ok");  // a surrogate is no UTF-8
}

TEST(WarpLink, QueryWithoutPagingKeys) {
    const WarpServiceSettings settings{"https://main.test", "https://over.test", {"over-marker", "hoyoverse"}};
    struct Case {
        std::string link;
        std::string base;
        std::string query;
    } cases[] = {
        {"https://webstatic.cn/x/"
         "index.html?authkey_ver=1&authkey=a%2Bb%2F%3D&lang=zh-cn&page=3&size=5&gacha_type=11&end_id=9&empty=&game_biz="
         "hkrpg_cn",
         "https://main.test", "authkey_ver=1&authkey=a%2Bb%2F%3D&lang=zh-cn&game_biz=hkrpg_cn"},
        {"https://gs.hoyoverse.com/x?a=1&b=x+y&a=2#frag", "https://over.test", "a=1&a=2&b=x+y"},
        {"https://www.over-marker.io/?k=%E4%B8%AD", "https://over.test", "k=%E4%B8%AD"},
        {"https://plain.cn/path?novalue&k=v", "https://main.test", "k=v"},
        {"https://plain.cn/path?x=hoyoverse", "https://main.test", "x=hoyoverse"},  // only the host counts
    };
    for (const auto& c : cases) {
        const auto r = remove_query_params(c.link, settings);
        EXPECT_EQ(r.base, c.base) << c.link;
        EXPECT_EQ(r.query, c.query) << c.link;
    }
}

class WarpLinkFolders : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("kv_warp_link_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    static void put(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    fs::path root_;
};

TEST_F(WarpLinkFolders, ProfileLogsAndNewestCache) {
    const fs::path profile = root_ / "profile";
    put(profile / "AppData/LocalLow" / fs::u8path("miHoYo/崩坏：星穹铁道") / "Player.log",
        "Loading C:/G/StarRail_Data/a\n");
    put(profile / "AppData/LocalLow/Cognosphere/Star Rail/Player.log",
        "and D:/H/StarRail_Data/b C:/G/StarRail_Data/c\n");
    const auto folders = detect_game_locale(profile);
    const std::vector<std::string> expected = {"C:/G/StarRail_Data/", "D:/H/StarRail_Data/"};
    EXPECT_EQ(folders, expected);
    EXPECT_TRUE(detect_game_locale(root_ / "nobody").empty());

    const fs::path data = root_ / "data";
    const std::string old_link = "https://h/?&auth_appid=webview_gacha&authkey=OLD&game_biz=hkrpg_";
    const std::string new_link = "https://h/?&auth_appid=webview_gacha&authkey=NEW&game_biz=hkrpg_";
    put(data / "webCaches/2.1.0/Cache/Cache_Data/data_2", std::string("\x00\xff", 2) + new_link);
    put(data / "webCaches/2.0.0/Cache/Cache_Data/data_2", old_link);
    fs::last_write_time(data / "webCaches/2.0.0/Cache/Cache_Data/data_2",
                        fs::last_write_time(data / "webCaches/2.1.0/Cache/Cache_Data/data_2") - std::chrono::hours(1));
    EXPECT_EQ(get_url_from_cache_text(data), new_link);
    EXPECT_EQ(get_url({(root_ / "absent").string(), data.string()}), new_link);
    EXPECT_EQ(get_url_from_cache_text(root_ / "absent"), std::nullopt);
}

}  // namespace
}  // namespace kv

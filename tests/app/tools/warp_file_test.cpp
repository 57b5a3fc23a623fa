#include "app/tools/warp_file.h"

#include "app/tools/warp_formats.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

class WarpFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kv_warp_file_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = dir_ / "warp.json";
    }
    void TearDown() override { fs::remove_all(dir_); }
    void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

    fs::path dir_;
    fs::path path_;
};

const char kSrgf[] = R"({"info": {"uid": "42", "lang": "zh-cn", "region_time_zone": 8, "extra": "x"},
    "list": [{"gacha_type": "11", "id": "1000", "name": "甲", "rank_type": "5", "time": "2024-01-01 00:00:00"},
             {"gacha_type": "1", "id": "999", "name": "乙", "rank_type": "3", "time": "2024-01-01 00:00:00"}]})";

TEST_F(WarpFile, ReadMissingLoadedAndDamaged) {
    EXPECT_EQ(read_warp_file(path_).status, WarpFileRead::Status::Missing);
    put(path_, kSrgf);
    const auto loaded = read_warp_file(path_);
    ASSERT_EQ(loaded.status, WarpFileRead::Status::Loaded);
    EXPECT_EQ(loaded.store->get_uid(), "42");
    for (const char* damaged : {"{not json", R"({"info": {}, "list": [{"gacha_type": "7", "id": "1"}]})", "[]"}) {
        put(path_, damaged);
        const auto read = read_warp_file(path_);
        EXPECT_EQ(read.status, WarpFileRead::Status::Damaged) << damaged;
        EXPECT_FALSE(read.store.has_value());
        EXPECT_FALSE(read.error.empty());
    }
}

TEST_F(WarpFile, DamagedFileIsSetAsideNotLost) {
    put(path_, "{broken");
    const fs::path aside = set_aside_damaged_warp_file(path_, 1700000000);  // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(aside.filename(), "warp.json.broken-20231114-221320");
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(platform::read_file(aside), "{broken");
    put(path_, "{broken again");
    const fs::path second = set_aside_damaged_warp_file(path_, 1700000000);
    EXPECT_EQ(second.filename(), "warp.json.broken-20231114-221320-2");
    EXPECT_EQ(platform::read_file(aside), "{broken");
    EXPECT_THROW(set_aside_damaged_warp_file(dir_ / "absent.json", 1700000000), std::runtime_error);
}

TEST_F(WarpFile, ImportStampsExportKeysAndReplaceKeepsOneBackup) {
    const WarpExport store = import_warp_text(kSrgf, 1700000123, "v9.9\n");
    EXPECT_EQ(store.info["export_timestamp"], 1700000123);
    EXPECT_EQ(store.info["export_app"], "KorvellRurodavir");
    EXPECT_EQ(store.info["export_app_version"], "v9.9\n");
    EXPECT_EQ(store.info["extra"], "x");

    put(path_, "first");
    replace_warp_file(path_, store);
    EXPECT_EQ(platform::read_file(dir_ / "warp.json.bak"), "first");
    const std::string written = platform::read_file(path_);
    EXPECT_EQ(written, dump_warp_json(store.export_data()));
    // Sorted by id as a number.
    EXPECT_LT(written.find("\"999\""), written.find("\"1000\""));

    replace_warp_file(path_, store);
    EXPECT_EQ(platform::read_file(dir_ / "warp.json.bak"), written);  // the previous backup overwritten
}

TEST_F(WarpFile, ImportOfUigfTakesTheFirstAccount) {
    const std::string uigf = R"({"info": {"version": "v4.1"}, "hkrpg": [
        {"uid": "1", "timezone": 8, "lang": "ja-jp", "list": [{"gacha_type": "12", "id": "3", "extra": 1}]},
        {"uid": "2", "list": [{"gacha_type": "12", "id": "4"}]}]})";
    const WarpExport store = import_warp_text(uigf, 5, "");
    EXPECT_EQ(store.get_uid(), "1");
    EXPECT_EQ(store.info["lang"], "ja-jp");
    const auto data = store.export_data();
    ASSERT_EQ(data["list"].size(), 1u);
    EXPECT_EQ(data["list"][0].size(), 9u);
    // Export to UIGF and import again reproduces the records.
    const WarpExport again = import_warp_text(srgf_to_uigf_hkrpg(data).dump(), 5, "");
    EXPECT_EQ(again.export_data()["list"], data["list"]);
}

TEST_F(WarpFile, ImportFailuresLeaveTheFileByteEqual) {
    put(path_, kSrgf);
    const char* bad[] = {
        "not json",
        R"({"something": 1})",
        R"({"info": {}, "hk4e": [{"uid": "1", "list": []}]})",
        R"({"info": {}, "list": [{"gacha_type": "99", "id": "1"}]})",
        R"({"info": {}, "list": [{"gacha_type": "11", "id": "x1"}]})",
    };
    for (const char* text : bad) {
        EXPECT_THROW(
            {
                const WarpExport store = import_warp_text(text, 1, "");
                replace_warp_file(path_, store);
            },
            std::exception)
            << text;
        EXPECT_EQ(platform::read_file(path_), kSrgf) << text;
        EXPECT_FALSE(fs::exists(dir_ / "warp.json.bak"));
    }
}

TEST_F(WarpFile, FilesOverTheBoundsAreRefusedUnreadAndNothingIsReplaced) {
    put(path_, kSrgf);
    // 33 MB that take no disk: a sparse file whose bytes are never read.
    const fs::path huge = dir_ / "huge.json";
    put(huge, "{");
    fs::resize_file(huge, 33u * 1024 * 1024);
    std::string many = R"({"info": {"uid": "1"}, "list": [)";
    for (std::size_t i = 0; i <= MAX_WARP_RECORDS; ++i)
        many += std::string(i ? "," : "") + R"({"gacha_type":"11","id":")" + std::to_string(i + 1) + "\"}";
    many += "]}";
    const fs::path crowded = dir_ / "crowded.json";
    put(crowded, many);
    struct Case {
        const char* name;
        fs::path file;
        const char* message;
    } cases[] = {{"33 MB", huge, "文件过大（上限 32 MB）"}, {"one record too many", crowded, "抽卡记录过多（上限 100000 条）"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            import_warp_file(c.file, 1, "");
            ADD_FAILURE() << "imported";
        } catch (const WarpFileTooLarge& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(platform::read_file(path_), kSrgf);
        // As the record file itself, it does not load, and a start does not wait for it.
        const auto read = read_warp_file(c.file);
        EXPECT_EQ(read.status, WarpFileRead::Status::Damaged);
        EXPECT_EQ(read.error, c.message);
    }
}

// A pipe or a device is no record file: it is refused unread, at once, even with no writer at the
// other end (opening it for reading would otherwise wait for one), and the path is named.
TEST_F(WarpFile, APipeOrADeviceIsRefusedUnread) {
    put(path_, kSrgf);
    const fs::path fifo = dir_ / "stream.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& source : {fifo, fs::path("/dev/zero")}) {
        try {
            import_warp_file(source, 1, "");
            ADD_FAILURE() << "imported " << source;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(source.string()), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(platform::read_file(path_), kSrgf);
}

TEST_F(WarpFile, VersionTextWholeOrEmpty) {
    put(dir_ / "version.txt", "v1.2.3\n");
    EXPECT_EQ(read_app_version(dir_ / "version.txt"), "v1.2.3\n");
    EXPECT_EQ(read_app_version(dir_ / "nope.txt"), "");
}

}  // namespace
}  // namespace kv

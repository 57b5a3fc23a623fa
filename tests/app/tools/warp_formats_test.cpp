#include "app/tools/warp_formats.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

using nlohmann::ordered_json;

ordered_json srgf_sample() {
    return ordered_json::parse(R"({
        "info": {"uid": "100200300", "lang": "en-us", "region_time_zone": 8, "export_timestamp": 1700000000,
                 "export_app": "Other", "export_app_version": "2.0", "srgf_version": "v1.0", "extra": 1},
        "list": [
            {"gacha_id": "1", "gacha_type": "11", "item_id": "1001", "count": "1", "time": "2024-01-01 00:00:00",
             "name": "A", "item_type": "Character", "rank_type": "5", "id": "10", "uid": "100200300", "lang": "en-us",
             "extra_key": "dropped"},
            {"gacha_type": "1", "name": "B", "rank_type": "3", "id": "11"}
        ]})");
}

std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(WarpFormats, SrgfToUigfWritesTheTable) {
    const ordered_json uigf = srgf_to_uigf_hkrpg(srgf_sample());
    EXPECT_EQ(uigf["info"].dump(),
              R"({"export_timestamp":1700000000,"export_app":"Other","export_app_version":"2.0","version":"v4.1"})");
    ASSERT_EQ(uigf["hkrpg"].size(), 1u);
    const auto& account = uigf["hkrpg"][0];
    EXPECT_EQ(account["uid"], "100200300");
    EXPECT_EQ(account["timezone"], 8);
    EXPECT_EQ(account["lang"], "en-us");
    ASSERT_EQ(account["list"].size(), 2u);
    EXPECT_EQ(
        account["list"][0].dump(),
        R"({"gacha_id":"1","gacha_type":"11","item_id":"1001","count":"1","time":"2024-01-01 00:00:00","name":"A","item_type":"Character","rank_type":"5","id":"10"})");
    // Missing keys: count "1", the rest null.
    EXPECT_EQ(
        account["list"][1].dump(),
        R"({"gacha_id":null,"gacha_type":"1","item_id":null,"count":"1","time":null,"name":"B","item_type":null,"rank_type":"3","id":"11"})");
}

TEST(WarpFormats, DefaultsOfAnAlmostEmptyHeader) {
    const ordered_json uigf = srgf_to_uigf_hkrpg(ordered_json::parse(R"({"info": {}, "list": []})"));
    EXPECT_EQ(
        uigf.dump(),
        R"({"info":{"export_timestamp":null,"export_app":"Unknown App","export_app_version":"","version":"v4.1"},"hkrpg":[{"uid":null,"timezone":0,"lang":"zh-cn","list":[]}]})");
    const ordered_json srgf = uigf_to_srgf_hkrpg(ordered_json::parse(R"({"info": {}, "hkrpg": [{"uid": "7"}]})"));
    EXPECT_EQ(
        srgf.dump(),
        R"({"info":{"uid":"7","lang":"zh-cn","region_time_zone":0,"export_timestamp":null,"export_app":null,"export_app_version":null,"srgf_version":"v1.0"},"list":[]})");
}

TEST(WarpFormats, RoundTripKeepsHeaderAndNineKeys) {
    const ordered_json back = uigf_to_srgf_hkrpg(srgf_to_uigf_hkrpg(srgf_sample()));
    EXPECT_EQ(back["info"]["uid"], "100200300");
    EXPECT_EQ(back["info"]["lang"], "en-us");
    EXPECT_EQ(back["info"]["region_time_zone"], 8);
    EXPECT_EQ(back["info"]["srgf_version"], "v1.0");
    EXPECT_FALSE(back["info"].contains("extra"));
    const auto& first = back["list"][0];
    EXPECT_EQ(first.size(), 9u);
    EXPECT_FALSE(first.contains("extra_key"));
    EXPECT_FALSE(first.contains("uid"));
    for (const char* key :
         {"gacha_id", "gacha_type", "item_id", "count", "time", "name", "item_type", "rank_type", "id"})
        EXPECT_EQ(first[key], srgf_sample()["list"][0][key]) << key;
}

TEST(WarpFormats, TimeZones) {
    struct Case {
        ordered_json zone;
        std::optional<long long> expected;
    } cases[] = {
        {8, 8},
        {"8", 8},
        {"-5", -5},
        {"+9", 9},
        {nullptr, 0},
        {"eight", std::nullopt},
        {"8h", std::nullopt},
        {"", std::nullopt},
        {ordered_json::array(), std::nullopt},
        // Whole hours of a real offset; a number out of every integer's range is refused, not cast.
        {5.5, 5},
        {-12, -12},
        {14, 14},
        {15, std::nullopt},
        {"-13", std::nullopt},
        {1e300, std::nullopt},
        {-1e300, std::nullopt},
        {18446744073709551615ULL, std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        ordered_json srgf = srgf_sample();
        srgf["info"]["region_time_zone"] = c.zone;
        if (c.expected) {
            EXPECT_EQ(srgf_to_uigf_hkrpg(srgf)["hkrpg"][0]["timezone"], *c.expected) << c.zone.dump();
        } else {
            EXPECT_THROW(srgf_to_uigf_hkrpg(srgf), std::runtime_error) << c.zone.dump();
        }
    }
}

TEST(WarpFormats, DetectionAndConversionFailures) {
    struct Case {
        const char* text;
        const char* format;
        const char* srgf_failure;  // of srgf_to_uigf_hkrpg, "" when it converts
        const char* uigf_failure;  // of uigf_to_srgf_hkrpg
    } cases[] = {
        {R"({"info": {}, "list": []})", "srgf", "", "Invalid UIGF input"},
        {R"({"info": {}, "list": {}})", "neither", "Invalid SRGF input", "Invalid UIGF input"},
        {R"({"info": {}, "hkrpg": [{"uid": "1", "list": []}]})", "uigf", "Invalid SRGF input", ""},
        {R"({"info": {}, "hk4e": [{"uid": "1", "list": []}]})", "uigf", "Invalid SRGF input", "Invalid UIGF input"},
        {R"({"info": {}, "nap": []})", "uigf", "Invalid SRGF input", "Invalid UIGF input"},
        {R"({"info": {}, "hkrpg": []})", "uigf", "Invalid SRGF input", "Invalid UIGF input"},
        {R"({"hkrpg": [{}]})", "neither", "Invalid SRGF input", "Invalid UIGF input"},
        {R"([1, 2])", "neither", "Invalid SRGF input", "Invalid UIGF input"},
        {R"("text")", "neither", "Invalid SRGF input", "Invalid UIGF input"},
    };
    for (const auto& c : cases) {
        const ordered_json data = ordered_json::parse(c.text);
        EXPECT_EQ(detect_format(data), c.format) << c.text;
        const std::string srgf = message_of([&] { srgf_to_uigf_hkrpg(data); });
        const std::string uigf = message_of([&] { uigf_to_srgf_hkrpg(data); });
        EXPECT_EQ(srgf, *c.srgf_failure ? c.srgf_failure : "(no failure)") << c.text;
        EXPECT_EQ(uigf, *c.uigf_failure ? c.uigf_failure : "(no failure)") << c.text;
    }
}

TEST(WarpFormats, OnlyTheFirstAccountIsTaken) {
    const ordered_json srgf = uigf_to_srgf_hkrpg(ordered_json::parse(
        R"({"info": {"export_app": "X"}, "hkrpg": [{"uid": "1", "timezone": 9, "list": [{"id": "5", "gacha_type": "2"}]},
                                                 {"uid": "2", "list": [{"id": "6"}, {"id": "7"}]}]})"));
    EXPECT_EQ(srgf["info"]["uid"], "1");
    EXPECT_EQ(srgf["info"]["region_time_zone"], 9);
    EXPECT_EQ(srgf["info"]["export_app"], "X");
    ASSERT_EQ(srgf["list"].size(), 1u);
    EXPECT_EQ(srgf["list"][0]["id"], "5");
}

}  // namespace
}  // namespace kv

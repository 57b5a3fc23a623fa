/*
 * Checks how game settings are kept as registry values, using a store backed by a JSON file in a
 * temporary folder. Tests create an edition key first and build GameRegistry afterwards, because
 * the edition is picked at construction. Many checks plant or read values through the store
 * itself, so the exact stored bytes are tested and not just that a getter agrees with its setter.
 * Absent data reads back as an empty optional, while malformed data or a missing edition key
 * raises an exception.
 */
#include "utils/registry/game_registry.h"

#include <functional>

#include <gtest/gtest.h>

#include "platform/registry_store.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using platform::RegistryStore;
using platform::RegValue;

const std::string kMainland = "HKEY_CURRENT_USER\\SOFTWARE\\miHoYo\\崩坏：星穹铁道";
const std::string kGlobal = "HKEY_CURRENT_USER\\SOFTWARE\\Cognosphere\\Star Rail";
const std::string kResolution = "GraphicsSettings_PCResolution_h431323223";
const std::string kGraphics = "GraphicsSettings_Model_h2986158309";

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
// The JSON blobs are stored with a closing NUL, so expected values need that extra byte to compare
// equal.
std::vector<std::uint8_t> with_nul(const std::string& s) {
    auto b = bytes(s);
    b.push_back(0);
    return b;
}

class GameRegistryTest : public ::testing::Test {
protected:
    // Must stay above the store: members are built in declaration order, and the store's path
    // comes from this folder.
    test::TempDir dir;
    RegistryStore store{dir / "registry.json"};
};

TEST_F(GameRegistryTest, ChoosesTheEditionKeyOnceAndPrefersTheMainland) {
    struct Case {
        bool mainland, global;
        std::optional<std::string> server, key;
    };
    for (const Case& c : {Case{true, false, "cn", GameRegistry::kMainlandKey},
                          Case{false, true, "global", GameRegistry::kGlobalKey},
                          Case{true, true, "cn", GameRegistry::kMainlandKey}, Case{false, false, {}, {}}}) {
        // A fresh folder and store for each row, so a key created for one row can't decide the
        // edition of the next.
        test::TempDir d;
        RegistryStore s(d / "r.json");
        if (c.mainland) s.create_key(kMainland);
        if (c.global) s.create_key(kGlobal);
        // Built only after the row's keys exist; a key created later would not be considered.
        GameRegistry reg(s);
        EXPECT_EQ(reg.get_server_by_registry(), c.server);
        EXPECT_EQ(reg.get_registry_key_path(), c.key);
    }
    // The key chosen at construction stays, even when the mainland key appears later.
    store.create_key(kGlobal);
    GameRegistry reg(store);
    store.create_key(kMainland);
    reg.set_auto_battle_open_setting(true);
    EXPECT_EQ(store.get(kGlobal, "OtherSettings_AutoBattleOpen_h1164514826"), RegValue::dword(1));
    EXPECT_FALSE(store.get(kMainland, "OtherSettings_AutoBattleOpen_h1164514826"));
}

TEST_F(GameRegistryTest, WithoutAnInstalledEditionEverySettingFails) {
    GameRegistry reg(store);
    // Compared with what() as a std::string, so the text has to match exactly, not just the
    // exception type.
    const std::string message = "Registry key path not found. Please ensure the game is installed.";
    std::vector<std::function<void()>> calls = {
        [&] { reg.get_game_resolution(); },        [&] { reg.set_game_resolution(1920, 1080, false); },
        [&] { reg.get_game_fps(); },               [&] { reg.set_game_fps(60); },
        [&] { reg.get_auto_battle_open_setting(); }, [&] { reg.set_is_save_battle_speed_setting(true); },
        [&] { reg.get_user_speed_up_open_setting("100"); }, [&] { reg.get_graphics_setting(); }};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        try {
            calls[i]();
            ADD_FAILURE() << "call " << i << " did not fail";
        } catch (const RegistryKeyNotFound& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // The setters must fail before they write; creating the key as a side effect would make the
    // edition look installed.
    EXPECT_FALSE(store.key_exists(kMainland));
}

TEST_F(GameRegistryTest, RawValuesRoundTripEveryTypeUnderOddlyCasedPaths) {
    store.create_key(kMainland);
    GameRegistry reg(store);
    // One value per type, chosen at the awkward spots: text outside ASCII, a %APPDATA% that must
    // come back unexpanded, a zero byte inside binary data, the largest 32-bit number, and 1 <<
    // 40, which would be lost if cut to 32 bits.
    const std::vector<std::pair<std::string, RegValue>> values = {
        {"Text", RegValue::string("D:\\游戏\\Star Rail")},
        {"Expand", RegValue::string("%APPDATA%\\x", true)},
        {"Multi", RegValue::multi({"a", "乙"})},
        {"Bin", RegValue::binary({'{', '}', 0})},
        {"Dword", RegValue::dword(0xffffffffu)},
        {"Qword", RegValue::qword(1ULL << 40)},
    };
    for (const auto& [name, value] : values)
        reg.write_registry_value("HKEY_CURRENT_USER", std::string("software\\MIHOYO\\崩坏：星穹铁道"), name, value);
    // A second store opened on the fixture's file while the first is still alive, so the values
    // must already be on disk and not merely in the first store's memory.
    RegistryStore reread(dir / "registry.json");
    GameRegistry again(reread);
    for (const auto& [name, value] : values) {
        // Both the short lower-case root and the other casing of the path must lead to the key
        // written above.
        EXPECT_EQ(again.read_registry_value("hkcu", std::string("SOFTWARE\\miHoYo\\崩坏：星穹铁道"), name), value) << name;
    }
    // A missing key and a missing value both give an empty result; only the absent path two lines
    // down is an error.
    EXPECT_FALSE(again.read_registry_value("HKEY_CURRENT_USER", std::string("Software\\None"), "Text"));
    EXPECT_FALSE(again.read_registry_value("HKEY_CURRENT_USER", again.get_registry_key_path(), "Missing"));
    EXPECT_THROW(again.read_registry_value("HKEY_CURRENT_USER", std::nullopt, "Text"), RegistryKeyNotFound);
    try {
        again.read_registry_value("NOT_A_ROOT", std::string("x"), "y");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        // rfind with position 0 can match only at the start, so this is a prefix test that leaves
        // the rest of the message free.
        EXPECT_EQ(std::string(e.what()).rfind("Error reading registry value: ", 0), 0u) << e.what();
    }
}

TEST_F(GameRegistryTest, ResolutionIsWrittenInTheGamesFormatAndReadIgnoringCase) {
    store.create_key(kMainland);
    GameRegistry reg(store);
    EXPECT_FALSE(reg.get_game_resolution());
    // A value that exists but holds zero bytes counts as not set, just like a missing one.
    store.set(kMainland, kResolution, RegValue::binary({}));
    EXPECT_FALSE(reg.get_game_resolution());

    reg.set_game_resolution(1920, 1080, false);
    EXPECT_EQ(store.get(kMainland, kResolution),
              RegValue::binary(with_nul(R"({"width": 1920, "height": 1080, "isFullScreen": false})")));
    EXPECT_EQ(reg.get_game_resolution(), (GameResolution{1920, 1080, false}));

    // Two NULs in front, one behind and member names in mixed case: the reader has to strip the
    // padding at both ends and match names without regard to case.
    std::vector<std::uint8_t> odd = {0, 0};
    auto body = bytes(R"({"Width":2560,"HEIGHT":1440,"isfullscreen":true})");
    odd.insert(odd.end(), body.begin(), body.end());
    odd.push_back(0);
    store.set(kMainland, kResolution, RegValue::binary(odd));
    EXPECT_EQ(reg.get_game_resolution(), (GameResolution{2560, 1440, true}));

    const std::string missing = "Registry data is missing required fields: width, height, or isFullScreen.";
    const std::string invalid =
        "Registry data is invalid: width, height, and isFullScreen must be of type int, int, and bool respectively.";
    // The first row lacks a member; the others have all three with a wrong type. Neither 1920.5
    // nor "1920" passes as an int, and 0 does not pass as a bool.
    for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
             {R"({"width": 1920, "height": 1080})", missing},
             {R"({"width": "1920", "height": 1080, "isFullScreen": false})", invalid},
             {R"({"width": 1920, "height": 1080, "isFullScreen": 0})", invalid},
             {R"({"width": 1920.5, "height": 1080, "isFullScreen": false})", invalid}}) {
        store.set(kMainland, kResolution, RegValue::binary(with_nul(text)));
        try {
            reg.get_game_resolution();
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), message) << text;
        }
    }
    store.set(kMainland, kResolution, RegValue::binary(with_nul("{not json")));
    EXPECT_THROW(reg.get_game_resolution(), std::runtime_error);
}

TEST_F(GameRegistryTest, FrameRateCapKeepsTheOtherMembersAndAppendsFpsLast) {
    store.create_key(kMainland);
    GameRegistry reg(store);
    EXPECT_FALSE(reg.get_game_fps());
    // With no stored graphics document there is nothing to add FPS to, so the setter throws
    // instead of inventing one.
    EXPECT_THROW(reg.set_game_fps(120), std::runtime_error);

    store.set(kMainland, kGraphics,
              RegValue::binary(with_nul(R"({"VSync":false,"RenderScale":1.4,"Name":"自定义","List":[1,2]})")));
    // The document exists but has no FPS member, which reads as 60; the missing document above
    // reads as empty.
    EXPECT_EQ(reg.get_game_fps(), 60);
    reg.set_game_fps(120);
    EXPECT_EQ(reg.get_graphics_setting(),
              with_nul(R"({"VSync": false, "RenderScale": 1.4, "Name": "\u81ea\u5b9a\u4e49", "List": [1, 2], "FPS": 120})"));
    EXPECT_EQ(reg.get_game_fps(), 120);

    // An existing member is changed where it stands, whatever its casing.
    store.set(kMainland, kGraphics, RegValue::binary(with_nul(R"({"fps": 30, "VSync": true})")));
    EXPECT_EQ(reg.get_game_fps(), 30);
    reg.set_game_fps(60);
    // The member keeps its spelling and its first place; adding a second "FPS" at the end would
    // leave two competing caps.
    EXPECT_EQ(reg.get_graphics_setting(), with_nul(R"({"fps": 60, "VSync": true})"));

    store.set(kMainland, kGraphics, RegValue::binary(with_nul(R"({"FPS": "60"})")));
    try {
        reg.get_game_fps();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Registry data is invalid: FPS must be of type int.");
    }
}

TEST_F(GameRegistryTest, SwitchesAreStoredAsOneOrZero) {
    store.create_key(kGlobal);
    GameRegistry reg(store);
    // Never written is distinct from switched off: this is empty, while the false stored below
    // reads as 0.
    EXPECT_FALSE(reg.get_auto_battle_open_setting());
    reg.set_auto_battle_open_setting(true);
    reg.set_is_save_battle_speed_setting(false);
    reg.set_user_speed_up_open_setting("100123456", true);
    EXPECT_EQ(reg.get_auto_battle_open_setting(), 1u);
    EXPECT_EQ(reg.get_is_save_battle_speed_setting(), 0u);
    EXPECT_EQ(store.get(kGlobal, "User_100123456_SpeedUpOpen_h3552997784"), RegValue::dword(1));
    EXPECT_EQ(reg.get_user_speed_up_open_setting("100123456"), 1u);
    // The user id is part of the value's name, so the switch set for 100123456 says nothing about
    // user 200.
    EXPECT_FALSE(reg.get_user_speed_up_open_setting("200"));
}

}  // namespace
}  // namespace kv

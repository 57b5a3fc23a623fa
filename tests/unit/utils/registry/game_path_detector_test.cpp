/*
 * Builds Windows shortcut files byte by byte to test the shortcut reader, then uses them with a
 * fake registry and fake install folders to test how the game and its launcher are found. The
 * reader tests cover optional blocks, cut and damaged data, and oversized files. The detector
 * tests plant a game folder behind one or more sources, run the detection, and read the result
 * back from the configuration. Everything lives in a temporary folder, so sources planted by one
 * step stay in place until a test removes them.
 */
#include "utils/registry/game_path_detector.h"

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/files.h"
#include "platform/registry_store.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "utils/shell_link.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using platform::RegistryStore;
using platform::RegValue;

// Builds a shortcut file in the public shell link layout: header, optional target ID list, optional
// link info, then the string data entries in their fixed order.
struct LnkSpec {
    // Written only while has_working_dir is set. An empty text then still produces an entry, with
    // length zero, which differs from having no entry.
    std::string working_dir;
    // Selects UTF-16LE for all string entries; when false, the bytes of each text are written
    // unchanged.
    bool unicode = true;
    bool id_list = true;
    bool link_info = true;
    bool name = true;
    bool relative_path = true;
    bool has_working_dir = true;
    bool arguments = true;
};

// Writes the low byte first, as the format requires: 0x1234 becomes 34 12.
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// UTF-8 to UTF-16LE for the test's own strings.
std::string utf16le(const std::string& s, std::size_t& units) {
    std::string out;
    units = 0;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        std::uint32_t cp;
        // The leading bits of the first byte give the sequence length: 110 means two bytes, 1110
        // three, and anything else above ASCII is taken as four.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        cp = len == 1 ? c : len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
        // Each following byte adds its low six bits. For the bytes C3 A9 the first leaves 3,
        // shifted to C0, and the second adds 29, giving E9.
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3f);
        i += len;
        if (cp >= 0x10000) {
            // Code points above 0xFFFF need a surrogate pair. For U+1F600 the remainder is F600;
            // its upper bits, 3D, give D83D and its lower ten, 200, give DE00, so one character
            // counts as two units.
            cp -= 0x10000;
            put16(out, 0xd800 + (cp >> 10));
            put16(out, 0xdc00 + (cp & 0x3ff));
            units += 2;
        } else {
            put16(out, cp);
            ++units;
        }
    }
    return out;
}

// Writes a 16-bit count and then the text, with no terminator. In Unicode mode the count is in
// units and not bytes, so a reader has to double it to find the next entry.
void put_string(std::string& out, const std::string& s, bool unicode) {
    if (unicode) {
        std::size_t units = 0;
        std::string body = utf16le(s, units);
        put16(out, static_cast<std::uint16_t>(units));
        out += body;
    } else {
        put16(out, static_cast<std::uint16_t>(s.size()));
        out += s;
    }
}

// The fixed header takes 76 bytes (4 + 16 + 4 + 4 + 24 + 4 + 4 + 4 + 2 + 10), so the first
// optional block starts at offset 76. The tests that damage sizes rely on that offset.
std::string make_lnk(const LnkSpec& spec) {
    std::string out;
    // Each bit announces one block, and the writing below must follow the same switches; otherwise
    // a reader would take one block for another.
    std::uint32_t flags = (spec.id_list ? 0x1 : 0) | (spec.link_info ? 0x2 : 0) | (spec.name ? 0x4 : 0) |
                          (spec.relative_path ? 0x8 : 0) | (spec.has_working_dir ? 0x10 : 0) |
                          (spec.arguments ? 0x20 : 0) | (spec.unicode ? 0x80 : 0);
    put32(out, 0x4C);
    const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    out.append(reinterpret_cast<const char*>(clsid), 16);
    put32(out, flags);
    put32(out, 0x20);                       // file attributes
    out.append(24, '\x11');                 // three file times
    put32(out, 12345);                      // file size
    put32(out, 0);                          // icon index
    put32(out, 1);                          // show command
    put16(out, 0);                          // hot key
    out.append(10, '\0');                   // reserved
    if (spec.id_list) {
        // An item's size includes its own two bytes, hence 22 for 20 bytes of data. With the
        // terminal id, the list is 24 bytes long, and that is the size written in front of it.
        std::string items;
        put16(items, 22);                   // one item id: size, then 20 bytes of data
        items.append(20, '\x42');
        put16(items, 0);                    // terminal id
        put16(out, static_cast<std::uint16_t>(items.size()));
        out += items;
    }
    if (spec.link_info) {
        std::string body = "C:\\Games\\Star Rail\\launcher.exe";
        // Added separately because building a std::string from a literal stops at the first zero
        // byte.
        body += '\0';
        std::string info;
        // The seven fields take 28 bytes and the path with its terminator 32, so the size is 60,
        // which counts the size field itself.
        put32(info, static_cast<std::uint32_t>(28 + body.size()));  // LinkInfoSize
        put32(info, 0x1C);                                          // header size
        put32(info, 1);                                             // VolumeIDAndLocalBasePath
        put32(info, 0);
        put32(info, 28);                                            // local base path offset
        put32(info, 0);
        // Points at the path's own terminator, offset 59 of 60, so the common suffix reads as an
        // empty string.
        put32(info, static_cast<std::uint32_t>(27 + body.size()));  // common path suffix offset
        out += info + body;
    }
    // The string entries carry no tags. A reader can tell them apart only by the flags and this
    // order, so the order must not change.
    if (spec.name) put_string(out, "崩坏：星穹铁道", spec.unicode);
    if (spec.relative_path) put_string(out, "..\\..\\launcher.exe", spec.unicode);
    if (spec.has_working_dir) put_string(out, spec.working_dir, spec.unicode);
    if (spec.arguments) put_string(out, "--game=hkrpg_cn", spec.unicode);
    return out;
}

TEST(ShellLink, ReadsTheWorkingFolderWhateverBlocksComeBeforeIt) {
    // Mixes ASCII, three-byte characters and one that needs a surrogate pair, so every branch of
    // the length handling but the two-byte one is used.
    const std::string dir = "/opt/游戏/Star Rail 😀";
    // The four bits run through all 16 combinations of the blocks before the working folder. With
    // mask 5, for example, the ID list and the name are present while the link info and the
    // relative path are not.
    for (int mask = 0; mask < 16; ++mask) {
        LnkSpec spec{dir};
        spec.id_list = mask & 1;
        spec.link_info = mask & 2;
        spec.name = mask & 4;
        spec.relative_path = mask & 8;
        EXPECT_EQ(shell_link_working_dir(make_lnk(spec)), dir) << "mask " << mask;
    }
    LnkSpec ansi{"/opt/games/star-rail"};
    ansi.unicode = false;
    EXPECT_EQ(shell_link_working_dir(make_lnk(ansi)), "/opt/games/star-rail");

    LnkSpec none{dir};
    // The arguments now come where the working folder would have been; the reader must not return
    // them as a folder.
    none.has_working_dir = false;
    none.arguments = true;
    EXPECT_FALSE(shell_link_working_dir(make_lnk(none)));
    // An entry that is present but empty gives no value, the same as a missing one.
    EXPECT_FALSE(shell_link_working_dir(make_lnk(LnkSpec{""})));
}

TEST(ShellLink, RefusesForeignTruncatedAndHostileData) {
    const std::string good = make_lnk(LnkSpec{"/opt/Star Rail"});
    std::string bad_header = good;
    bad_header[0] = 0x4D;
    std::string bad_clsid = good;
    // Offset 5 is the second byte of the class id, which starts after the four-byte header size.
    bad_clsid[5] = 0x15;
    EXPECT_FALSE(shell_link_working_dir(bad_header));
    EXPECT_FALSE(shell_link_working_dir(bad_clsid));
    EXPECT_FALSE(shell_link_working_dir(""));
    EXPECT_FALSE(shell_link_working_dir("[InternetShortcut]\nURL=x\n"));

    // Every cut that loses part of the working folder must fail, never read past the end.
    LnkSpec last{"/opt/Star Rail"};
    // Without arguments the working folder is the last thing in the data, so every shorter prefix
    // loses part of it.
    last.arguments = false;
    const std::string whole = make_lnk(last);
    for (std::size_t n = 0; n < whole.size(); ++n)
        EXPECT_FALSE(shell_link_working_dir(std::string_view(whole).substr(0, n))) << "cut at " << n;
    // Without this check, a reader that refuses everything would pass the loop above.
    EXPECT_TRUE(shell_link_working_dir(whole));

    // Sizes that point beyond the data.
    std::string huge_ids = good;
    // Offsets 76 and 77 hold the ID list's size; both set to ff claim 65535 bytes, far more than
    // the data has.
    huge_ids[76] = '\xff';
    huge_ids[77] = '\xff';
    EXPECT_FALSE(shell_link_working_dir(huge_ids));
    LnkSpec only_info{"/x"};
    // With no ID list, the link info moves up to offset 76, so its size field is what gets
    // overwritten there.
    only_info.id_list = false;
    std::string tiny_info = make_lnk(only_info);
    tiny_info.replace(76, 4, std::string("\x02\0\0\0", 4));  // LinkInfoSize smaller than itself
    EXPECT_FALSE(shell_link_working_dir(tiny_info));
    std::string huge_info = make_lnk(only_info);
    huge_info.replace(76, 4, std::string("\xff\xff\xff\xff", 4));
    EXPECT_FALSE(shell_link_working_dir(huge_info));

    // Random damage may give any answer but must stay inside the data: no value, or a non-empty
    // text read from it (8-bit names are bytes of the file; UTF-16 names give at most three UTF-8
    // bytes for every two bytes of the file).
    std::mt19937 rng(7);
    int answered = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string mutated = good;
        // Overwrites up to four bytes, fewer when a position is drawn twice.
        for (int k = 0; k < 4; ++k) mutated[rng() % mutated.size()] = static_cast<char>(rng());
        // Cuts the data to a random length from zero to full, so damage and truncation are tested
        // together.
        mutated.resize(rng() % (mutated.size() + 1));
        const auto dir = shell_link_working_dir(mutated);
        if (!dir) continue;
        // Counted so that the test can tell afterwards that the checks below ran at least once.
        ++answered;
        SCOPED_TRACE(i);
        ASSERT_FALSE(dir->empty());
        ASSERT_GE(mutated.size(), 24u);  // an answer needs the header's flags at least
        // Byte 20 is the lowest byte of the flags, after 4 bytes of header size and 16 of class
        // id; its top bit selects UTF-16. It is read from the damaged data because the reader goes
        // by that copy too.
        const bool unicode = static_cast<std::uint8_t>(mutated[20]) & 0x80;
        if (unicode)
            ASSERT_LE(dir->size(), mutated.size() * 3 / 2);
        else
            ASSERT_NE(mutated.find(*dir), std::string::npos);
    }
    // Damage that left the working folder's record whole still reads.
    EXPECT_GT(answered, 0);
}

TEST(ShellLink, RefusesOversizedFilesUnread) {
    test::TempDir dir;
    std::string data = make_lnk(LnkSpec{"/opt/Star Rail"});
    auto small = dir.write("a.lnk", data);
    EXPECT_EQ(read_shell_link_working_dir(small), "/opt/Star Rail");
    // The file still begins with the valid shortcut, so its size is the one reason left to refuse
    // it.
    auto big = dir.write("b.lnk", data + std::string((1u << 20), '\0'));
    EXPECT_FALSE(read_shell_link_working_dir(big));
    EXPECT_FALSE(read_shell_link_working_dir(dir / "missing.lnk"));
}

class GamePathDetectorTest : public ::testing::Test {
protected:
    // The version file and the example configuration must exist before Config is created from
    // their paths. The two environment variables then lead the detector to folders in the
    // temporary directory, which appear only when a test plants something there.
    GamePathDetectorTest() {
        dir.write("assets/config/version.txt", "v0.0.0\n");
        dir.write("assets/config/config.example.yaml",
                  platform::read_file(kv::test::source_dir() / "assets/config/config.example.yaml"));
        cfg = std::make_unique<Config>((dir / "assets/config/version.txt").string(),
                                       (dir / "assets/config/config.example.yaml").string(),
                                       (dir / "config.yaml").string());
        env.set("ProgramFiles", (dir / "ProgramFiles").string()).set("ProgramData", (dir / "ProgramData").string());
    }

    // A game folder holding the executable.
    fs::path game_folder(const std::string& name) {
        auto exe = dir.write(name + "/StarRail.exe", "");
        return exe.parent_path();
    }
    // Plants the install folder under the mainland key, or under the global one on request. The
    // folder is not checked, so tests can also register one without the game.
    void add_hoyoplay(const fs::path& folder, bool global = false) {
        store.set(global ? "HKEY_CURRENT_USER\\Software\\Cognosphere\\HYP\\1_0\\hkrpg_global"
                         : "HKEY_CURRENT_USER\\Software\\miHoYo\\HYP\\1_1\\hkrpg_cn",
                  "GameInstallPath", RegValue::string(folder.string()));
    }
    void add_default_install(const fs::path& folder) {
        dir.write("ProgramFiles/Star Rail/config.ini",
                  "[launcher]\r\ngame_install_path=" + folder.string() + "\r\ngame_start_name=StarRail.exe\r\n");
    }
    // Plants a chain of three steps: the shortcut's working folder leads to the launcher's folder,
    // the config.ini there names the game folder, and the executable lies in that.
    void add_start_menu(const fs::path& folder) {
        auto launcher = dir.write("sm-launcher/config.ini", "game_install_path=" + folder.string() + "\n").parent_path();
        dir.write("ProgramData/Microsoft/Windows/Start Menu/Programs/崩坏：星穹铁道/崩坏：星穹铁道.lnk",
                  make_lnk(LnkSpec{launcher.string()}));
    }
    std::string game_path() const { return cfg->get_string("game_path"); }

    // Declared first because the store's path is built from it during initialization.
    test::TempDir dir;
    test::EnvGuard env;
    RegistryStore store{dir / "registry.json"};
    std::unique_ptr<Config> cfg;
};

// The order is install key, default install folder, start menu. Each source names a different
// folder, so the stored path shows which one won: with the first switched off, "pf" must win over
// "sm".
TEST_F(GamePathDetectorTest, TakesTheFirstSourceThatFindsTheGame) {
    struct Case {
        bool hoyoplay, default_install, start_menu;
        std::string expected;  // folder name, empty: nothing found
    };
    for (const Case& c : {Case{true, true, true, "hoyo"}, Case{false, true, true, "pf"}, Case{false, false, true, "sm"},
                          Case{true, false, true, "hoyo"}, Case{false, false, false, ""}}) {
        // The rounds share one temporary folder, so the sources planted earlier are removed. The
        // game folders themselves may stay, since nothing points to them any more.
        store.delete_key("HKEY_CURRENT_USER\\Software");
        fs::remove_all(dir / "ProgramFiles");
        fs::remove_all(dir / "ProgramData");
        // A path left from the last round would name an existing file and be kept, which would
        // hide the source under test.
        cfg->set_value("game_path", "");
        if (c.hoyoplay) add_hoyoplay(game_folder("hoyo"));
        if (c.default_install) add_default_install(game_folder("pf"));
        if (c.start_menu) add_start_menu(game_folder("sm"));
        GamePathDetector(*cfg, store).detect_game_path();
        std::string want = c.expected.empty() ? "" : (dir / c.expected / "StarRail.exe").string();
        EXPECT_EQ(game_path(), want) << c.hoyoplay << c.default_install << c.start_menu;
    }
}

TEST_F(GamePathDetectorTest, AnExistingGamePathIsKept) {
    fs::path mine = dir.write("mine/StarRail.exe", "");
    cfg->set_value("game_path", mine.string());
    // Offers a different, valid game folder, so the configured path is not kept merely for lack of
    // another.
    add_hoyoplay(game_folder("hoyo"));
    GamePathDetector(*cfg, store).detect_game_path();
    EXPECT_EQ(game_path(), mine.string());
}

TEST_F(GamePathDetectorTest, InstallKeysSkipEmptyAndWrongFoldersAndFallBackToGlobal) {
    GamePathDetector detector(*cfg, store);
    EXPECT_FALSE(detector.get_game_path());
    add_hoyoplay(dir.write("empty/readme.txt", "").parent_path());  // mainland names a folder without the game
    add_hoyoplay(game_folder("global"), true);
    EXPECT_EQ(detector.get_game_path(), (dir / "global" / "StarRail.exe").string());
    // An empty value under the mainland key must be passed over like a wrong folder, so that the
    // global key is still consulted.
    store.set("HKEY_CURRENT_USER\\Software\\miHoYo\\HYP\\1_1\\hkrpg_cn", "GameInstallPath", RegValue::string(""));
    EXPECT_EQ(detector.get_game_path(), (dir / "global" / "StarRail.exe").string());
    // get_game_path only returns what it finds; this call also stores it in the configuration,
    // which the next line reads.
    EXPECT_TRUE(detector.detect_from_hoyoplay());
    EXPECT_EQ(game_path(), (dir / "global" / "StarRail.exe").string());
}

TEST_F(GamePathDetectorTest, InstallerFileLinesAreTriedInOrder) {
    GamePathDetector detector(*cfg, store);
    fs::path real = game_folder("real");
    struct Case {
        std::string text;
        bool found;
    };
    // In the first case the folder that does not exist is passed over for the next line. In the
    // second, blanks around the path and the text after a second equals sign are dropped. A blank
    // before the key makes the line not match, and bytes that are no valid UTF-8 must give false
    // without throwing.
    for (const Case& c : {
             Case{"game_install_path=" + (dir / "gone").string() + "\ngame_install_path=" + real.string() + "\n", true},
             Case{"game_install_path=  " + real.string() + "  =extra\r\n", true},
             Case{"x=1\n game_install_path=" + real.string() + "\n", false},
             Case{"game_install_path=\n", false},
             Case{std::string("game_install_path=\xff\xfe\x80/none\n"), false},
         }) {
        cfg->set_value("game_path", "");
        auto ini = dir.write("case/config.ini", c.text);
        EXPECT_EQ(detector.update_game_path_from_config(ini), c.found) << c.text;
        EXPECT_EQ(game_path(), c.found ? (real / "StarRail.exe").string() : "") << c.text;
    }
    EXPECT_FALSE(detector.update_game_path_from_config(dir / "nothing.ini"));
}

TEST_F(GamePathDetectorTest, LinkTargetIsTheInstallerFileInTheWorkingFolder) {
    GamePathDetector detector(*cfg, store);
    auto lnk = dir.write("x.lnk", make_lnk(LnkSpec{"/opt/launcher"}));
    // The test does not create /opt/launcher: the target is put together from the shortcut's text,
    // and reading the file is left to a later step.
    EXPECT_EQ(detector.get_link_target(lnk), fs::path("/opt/launcher/config.ini"));
    EXPECT_FALSE(detector.get_link_target(dir.write("y.lnk", "garbage")));
    // Without the variables there is no folder to look in, and both sources must report that
    // nothing was found.
    env.unset("ProgramData").unset("ProgramFiles");
    EXPECT_FALSE(detector.detect_from_start_menu());
    EXPECT_FALSE(detector.detect_from_default_install_path());
}

// The result has three states: false when nothing was found, true when a launcher was found and
// stored, and nullopt when the configured one exists and no search was needed.
TEST_F(GamePathDetectorTest, LauncherPathIsDetectedOnlyWhenTheConfiguredOneIsMissing) {
    GamePathDetector detector(*cfg, store);
    EXPECT_EQ(detector.detect_launcher_path(), false);
    fs::path launcher = dir.write("hyp/launcher.exe", "");
    store.set("HKEY_CURRENT_USER\\Software\\Cognosphere\\HYP\\1_0", "InstallPath",
              RegValue::string(launcher.parent_path().string()));
    EXPECT_EQ(detector.detect_launcher_path(), true);
    EXPECT_EQ(cfg->get_string("launcher_path"), launcher.string());
    // The registry still names the first launcher, so keeping this one shows that an existing
    // configured path wins.
    fs::path other = dir.write("other/launcher.exe", "");
    cfg->set_value("launcher_path", other.string());
    EXPECT_EQ(detector.detect_launcher_path(), std::nullopt);
    EXPECT_EQ(cfg->get_string("launcher_path"), other.string());
}

}  // namespace
}  // namespace kv

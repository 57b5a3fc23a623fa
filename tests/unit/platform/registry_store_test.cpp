/*
 * Exercises a registry that lives in a JSON file: typed values, key paths that ignore case, export
 * and import as .reg text, and the refusal of damaged files. The file is the shared state, so most
 * checks go through it: a second store reopens it, two stores write to it in turn, or the test
 * replaces its content behind an open store. A refused file must keep its exact bytes, and a write
 * cut short must leave the earlier content readable.
 */
#include "platform/registry_store.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

// The non-ASCII name, with its full-width colon, takes multi-byte text through the paths, the JSON
// file and the export.
const std::string kGameKey = "HKEY_CURRENT_USER\\Software\\miHoYo\\崩坏：星穹铁道";

// One value or more of each type, chosen for the edges: an empty name, which is a key's default
// value in the Windows registry, quotes and a trailing backslash that need escaping, a zero byte
// at the end of binary data, and binary data of length zero.
std::vector<std::pair<std::string, RegValue>> every_type() {
    return {
        {"", RegValue::string("默认值")},
        {"Text", RegValue::string("say \"hi\" C:\\path\\")},
        {"Expand", RegValue::string("%USERPROFILE%\\游戏", true)},
        {"Multi", RegValue::multi({"one", "二", "three"})},
        {"Binary_h123", RegValue::binary({'{', '"', 'a', '"', ':', '1', '}', 0})},
        {"Empty", RegValue::binary({})},
        {"Dword", RegValue::dword(0xdeadbeef)},
        {"Qword", RegValue::qword(0x0123456789abcdefULL)},
    };
}

TEST(RegistryStore, EveryValueTypeRoundTripsThroughTheFile) {
    test::TempDir dir;
    // The "settings" folder does not exist yet, so the store has to create it.
    fs::path file = dir / "settings" / "registry.json";
    {
        RegistryStore store(file);
        for (const auto& [name, value] : every_type()) store.set(kGameKey, name, value);
    }
    // The first store is gone by now, so these values can come only from the file.
    RegistryStore again(file);
    for (const auto& [name, value] : every_type()) EXPECT_EQ(again.get(kGameKey, name), value) << name;
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(RegistryStore, KeyPathsAndValueNamesIgnoreCase) {
    test::TempDir dir;
    RegistryStore store(dir / "r.json");
    store.set("HKCU\\Software\\Korvell\\Test", "Resolution", RegValue::dword(1));
    EXPECT_TRUE(store.key_exists("hkey_current_user\\SOFTWARE\\korvell\\test"));
    // Besides the case, this path uses the long root name and forward slashes, and still reaches
    // the same key.
    EXPECT_EQ(store.get("HKEY_CURRENT_USER/software/KORVELL/Test", "resolution"), RegValue::dword(1));
    store.set("HKCU\\SOFTWARE\\KORVELL\\TEST", "RESOLUTION", RegValue::dword(2));
    // The second set replaced the value instead of adding one, and the name keeps the spelling of
    // the first write.
    EXPECT_EQ(store.value_names("HKCU\\Software\\Korvell\\Test"), std::vector<std::string>{"Resolution"});
    EXPECT_EQ(store.subkeys("HKCU\\Software"), std::vector<std::string>{"Korvell"});
    EXPECT_TRUE(store.delete_value("HKCU\\Software\\Korvell\\Test", "resolution"));
    EXPECT_FALSE(store.get("HKCU\\Software\\Korvell\\Test", "Resolution"));
    // Deleting a key takes its subkeys along: Test lies below korvell and is gone afterwards.
    EXPECT_TRUE(store.delete_key("HKCU\\software\\korvell"));
    EXPECT_FALSE(store.key_exists("HKCU\\Software\\Korvell\\Test"));
    // A path must begin with a known root. A bad path throws invalid_argument, while a bad file or
    // bad import text throws runtime_error.
    EXPECT_THROW(store.get("NOROOT\\x", "y"), std::invalid_argument);
}

TEST(RegistryStore, ExportThenImportIntoAnEmptyStoreGivesTheSameTree) {
    test::TempDir dir;
    RegistryStore store(dir / "a.json");
    for (const auto& [name, value] : every_type()) store.set(kGameKey, name, value);
    store.set(kGameKey + "\\Sub", "Inner", RegValue::dword(7));
    // Asked for in lower case and by the short root name; the export still writes the long root
    // name and the stored spelling.
    std::string text = store.export_text("hkcu\\software\\mihoyo\\崩坏：星穹铁道");
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
    EXPECT_NE(text.find("[" + kGameKey + "]"), std::string::npos);
    EXPECT_NE(text.find("\"Dword\"=dword:deadbeef"), std::string::npos);
    // The bytes of {"a":1} in order, then the closing zero: 7b is the brace, 22 the quote, 61 the
    // letter a.
    EXPECT_NE(text.find("\"Binary_h123\"=hex:7b,22,61,22,3a,31,7d,00"), std::string::npos);

    RegistryStore empty(dir / "b.json");
    empty.import_text(text);
    for (const auto& [name, value] : every_type()) EXPECT_EQ(empty.get(kGameKey, name), value) << name;
    EXPECT_EQ(empty.get(kGameKey + "\\Sub", "Inner"), RegValue::dword(7));
    // An identical second export shows that the import also kept order, spelling and subkeys,
    // which the lookups by name above would not notice.
    EXPECT_EQ(empty.export_text(kGameKey), text);
}

TEST(RegistryStore, ImportReadsWrappedHexAndDeletionsAndRejectsBadText) {
    test::TempDir dir;
    RegistryStore store(dir / "r.json");
    store.set("HKCU\\A", "gone", RegValue::dword(1));
    store.set("HKCU\\A\\Old", "x", RegValue::dword(1));
    // An import merges into what is there. A backslash at the end of a line continues the hex
    // list, giving the bytes 1, 2, 3, 4; "gone"=- deletes a value, and a minus after the opening
    // bracket deletes a key. Plain LF line ends are accepted although the export writes CRLF.
    store.import_text(
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n"
        "\"bin\"=hex:01,02,\\\n  03,04\n\"gone\"=-\n\n[-HKEY_CURRENT_USER\\A\\Old]\n");
    EXPECT_EQ(store.get("HKCU\\A", "bin"), RegValue::binary({1, 2, 3, 4}));
    EXPECT_FALSE(store.get("HKCU\\A", "gone"));
    EXPECT_FALSE(store.key_exists("HKCU\\A\\Old"));

    // In turn: empty text, no header line, a dword that is not hex, a value before any key line,
    // and hex(b), a qword, with one byte instead of eight.
    for (const char* bad : {"", "[HKEY_CURRENT_USER\\A]\n\"v\"=dword:1\n",
                            "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"v\"=dword:zz\n",
                            "Windows Registry Editor Version 5.00\n\"v\"=dword:1\n",
                            "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"v\"=hex(b):01\n"}) {
        EXPECT_THROW(store.import_text(bad), std::runtime_error) << bad;
    }
    EXPECT_EQ(store.get("HKCU\\A", "bin"), RegValue::binary({1, 2, 3, 4}));
}

// A stored key in the file's form, with its values and subkeys.
std::string stored_key(const std::string& name, const std::string& values = "[]", const std::string& subkeys = "[]") {
    // The name is pasted in without escaping, so callers pass it ready for JSON: a\\b in the text
    // stands for the key name a\b.
    return "{\"name\":\"" + name + "\",\"values\":" + values + ",\"subkeys\":" + subkeys + "}";
}
// The file's outermost key has an empty name, and the root keys such as HKEY_CURRENT_USER are its
// subkeys.
std::string stored_root(const std::string& subkeys) { return stored_key("", "[]", "[" + subkeys + "]"); }

TEST(RegistryStore, FilesItCannotReadAreRefusedAndNeverWrittenOver) {
    std::string nested_lists;
    // Nesting this deep could exhaust the stack of a recursive reader, so it has to be refused by
    // its depth; the expected message names the limit, 512.
    for (int i = 0; i < 100000; ++i) nested_lists += '[';
    for (int i = 0; i < 100000; ++i) nested_lists += ']';
    std::string deep_keys = stored_key("leaf");
    // Each turn wraps the tree in one more key. With the leaf that makes 601 levels, past the
    // limit of 512.
    for (int i = 0; i < 600; ++i) deep_keys = stored_key("k", "[]", "[" + deep_keys + "]");
    const std::string hkcu = "HKEY_CURRENT_USER";
    struct Case {
        const char* name;
        std::string text;
        // Text the error must contain, so that the user can find the culprit: the key, the value
        // or the number. 4294967296 is 2^32, one more than a dword holds, and 1e20 is more than
        // even a qword can hold.
        const char* reason;
    } cases[] = {
        {"not JSON", "{\"name\": ", "无法读取"},
        {"100 000 nested lists", nested_lists, "512"},
        {"600 nested keys", stored_root(stored_key(hkcu, "[]", "[" + deep_keys + "]")), "512"},
        {"empty key name", stored_root(stored_key(hkcu, "[]", "[" + stored_key("") + "]")), "HKEY_CURRENT_USER\\"},
        {"separator in a key name", stored_root(stored_key(hkcu, "[]", "[" + stored_key("a\\\\b") + "]")), "a\\b"},
        {"slash in a key name", stored_root(stored_key(hkcu, "[]", "[" + stored_key("a/b") + "]")), "a/b"},
        {"keys repeated up to case",
         stored_root(stored_key(hkcu, "[]", "[" + stored_key("Game") + "," + stored_key("GAME") + "]")), "GAME"},
        {"values repeated up to case",
         stored_root(stored_key(hkcu, R"([{"name":"v","type":"REG_SZ","data":"a"},{"name":"V","type":"REG_SZ","data":"b"}])")),
         "\"V\""},
        {"dword as a huge float", stored_root(stored_key(hkcu, R"([{"name":"d","type":"REG_DWORD","data":1e20}])")),
         "1e+20"},
        {"qword as a huge float", stored_root(stored_key(hkcu, R"([{"name":"q","type":"REG_QWORD","data":1e20}])")),
         "1e+20"},
        {"dword past 32 bits", stored_root(stored_key(hkcu, R"([{"name":"d","type":"REG_DWORD","data":4294967296}])")),
         "4294967296"},
        {"negative qword", stored_root(stored_key(hkcu, R"([{"name":"q","type":"REG_QWORD","data":-1}])")), "-1"},
        {"binary that is not hex", stored_root(stored_key(hkcu, R"([{"name":"b","type":"REG_BINARY","data":"-1zz"}])")),
         "hex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path file = dir / "registry.json";
        atomic_write(file, c.text, 0600);
        try {
            // The constructor already reads the file and throws, so no store object exists that
            // could write over it.
            RegistryStore store(file);
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_EQ(read_file(file), c.text);
    }
}

TEST(RegistryStore, AFileBrokenWhileTheStoreIsOpenIsReadAgainAndNeverReplaced) {
    test::TempDir dir;
    const fs::path file = dir / "registry.json";
    // Opened before the file exists: a missing file is an empty store, while an unreadable one is
    // an error.
    RegistryStore store(file);
    store.set("HKCU\\A", "v", RegValue::dword(1));
    // Another program (or the user) leaves the file broken: every call says so, none writes.
    const std::string broken = "{\"name\": \"\", \"subkeys\": [";
    atomic_write(file, broken, 0600);
    EXPECT_THROW(store.get("HKCU\\A", "v"), std::runtime_error);
    EXPECT_THROW(store.set("HKCU\\A", "w", RegValue::dword(2)), std::runtime_error);
    // Repeated on purpose: the first failure must not leave the store in a state where the next
    // write goes through and replaces the file.
    EXPECT_THROW(store.set("HKCU\\A", "w", RegValue::dword(2)), std::runtime_error);
    EXPECT_THROW(store.create_key("HKCU\\B"), std::runtime_error);
    EXPECT_EQ(read_file(file), broken);
    // Mended, the store takes it up again.
    RegistryStore other(dir / "other.json");
    // A second store produces valid file content. The 7 tells the mended file apart from the 1
    // that this store wrote earlier.
    other.set("HKCU\\A", "v", RegValue::dword(7));
    atomic_write(file, read_file(dir / "other.json"), 0600);
    EXPECT_EQ(store.get("HKCU\\A", "v"), RegValue::dword(7));
    store.set("HKCU\\A", "w", RegValue::dword(2));
    // Still 7 after the write of "w", so that write built on the file as read again and not on the
    // old tree in memory.
    EXPECT_EQ(RegistryStore(file).get("HKCU\\A", "v"), RegValue::dword(7));
}

TEST(RegistryStore, DeepTreesAreReadInLinearTimeAndPathsStayWithinTheirBound) {
    test::TempDir dir;
    const fs::path file = dir / "registry.json";
    std::string key = "HKCU";
    {
        RegistryStore store(file);
        // 500 levels below the root stay under the limit of 512, so this path is stored and read
        // back.
        for (int i = 0; i < 500; ++i) key += "\\k";
        store.set(key, "v", RegValue::dword(5));
    }
    RegistryStore again(file);
    EXPECT_EQ(again.get(key, "v"), RegValue::dword(5));
    // Thirteen more levels make 513. The limit applies when writing too, or the store could
    // produce a file that it later refuses to read.
    EXPECT_THROW(again.set(key + "\\a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\m", "v", RegValue::dword(1)), std::invalid_argument);
}

TEST(RegistryStore, TwoProgramsWritingTheSameFileKeepEachOthersValues) {
    test::TempDir dir;
    // Both stores are opened before either one writes, so neither starts out knowing the other's
    // value. The runner must take in the file before it saves, or from_launcher would be lost.
    RegistryStore launcher(dir / "r.json");
    RegistryStore runner(dir / "r.json");
    launcher.set("HKCU\\A", "from_launcher", RegValue::dword(1));
    runner.set("HKCU\\A", "from_runner", RegValue::dword(2));
    // A get on a store that is already open sees what the other one has written since.
    EXPECT_EQ(launcher.get("HKCU\\A", "from_runner"), RegValue::dword(2));
    RegistryStore fresh(dir / "r.json");
    EXPECT_EQ(fresh.get("HKCU\\A", "from_launcher"), RegValue::dword(1));
    EXPECT_EQ(fresh.get("HKCU\\A", "from_runner"), RegValue::dword(2));
}

TEST(RegistryStore, ATornWriteLeavesThePreviousStoreReadable) {
    test::TempDir dir;
    fs::path file = dir / "registry.json";
    RegistryStore(file).set("HKCU\\Keep", "v", RegValue::dword(42));

    // The write happens in a process of its own so that SIGKILL can stop it at an arbitrary point,
    // with no chance to clean up.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A write big enough to be caught half way.
        std::string huge(256u * 1024 * 1024, 'x');
        atomic_write(file, huge, 0600);
        ::_exit(0);
    }
    // Wait until the temporary file is being written, then kill the writer.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        // The new content goes to a file with .tmp in its name first. A size above zero shows that
        // the write has begun.
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().find(".tmp") != std::string::npos && fs::file_size(e.path()) > 0) seen = true;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked only after the child has been killed and reaped, so a failure here leaves no process
    // behind.
    ASSERT_TRUE(seen);
    // Death by signal proves that the write was cut off; a writer that had finished would have
    // exited with 0.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer finished before it was killed";
    // The real file was not touched by the partial write, and the temporary file left beside it
    // does not disturb the reader.
    EXPECT_EQ(RegistryStore(file).get("HKCU\\Keep", "v"), RegValue::dword(42));
}

}  // namespace
}  // namespace kv::platform

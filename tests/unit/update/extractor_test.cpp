#include "module/update/extractor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/files.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

using test::ArchiveMember;
using Kind = ArchiveMember::Kind;

std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(e.path().lexically_relative(root).string());
    return out;
}

// Archives land in dir/work/out; everything else under dir must stay as it was.
class Extraction : public ::testing::TestWithParam<std::string> {
protected:
    fs::path archive(const std::vector<ArchiveMember>& members) {
        fs::path p = out / ("pkg." + GetParam());
        test::write_archive(p, members, GetParam());
        return p;
    }
    test::TempDir dir;
    fs::path out = [this] {
        fs::create_directories(dir / "work/out");
        return dir / "work/out";
    }();
};

TEST_P(Extraction, SingleRootFolderWithALooseFile) {
    auto pkg = archive({{"Release/", "", Kind::Dir}, {"Release/bin/app", "new app", Kind::File, 0755},
                        {"Release/readme.txt", "hi"}, {"loose.txt", "x"}});
    EXPECT_EQ(detect_root_folder(pkg), "Release");
    std::vector<std::string> logs;
    fs::path result = extract(pkg, out, std::nullopt, [&](const std::string& l, const std::string& m) {
        logs.push_back(l + " " + m);
    });
    EXPECT_EQ(result, out / "Release");
    EXPECT_EQ(platform::read_file(out / "Release/bin/app"), "new app");
    EXPECT_TRUE((fs::status(out / "Release/bin/app").permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_EQ(logs.back(), "info 解压完成: " + result.string());
}

TEST_P(Extraction, TwoRootsGiveTheOutputFolderAndLeaveTheArchive) {
    auto pkg = archive({{"a/x.txt", "1"}, {"b/y.txt", "2"}});
    EXPECT_EQ(detect_root_folder(pkg), std::nullopt);
    std::string before = platform::read_file(pkg);
    EXPECT_EQ(extract(pkg, out), out);
    EXPECT_EQ(platform::read_file(pkg), before);
    EXPECT_EQ(platform::read_file(out / "b/y.txt"), "2");
}

TEST_P(Extraction, HostileArchivesAreRefusedWithNothingWritten) {
    struct Case {
        const char* name;
        std::vector<ArchiveMember> members;
    } cases[] = {
        {"dot-dot", {{"Release/ok.txt", "ok"}, {"../x", "evil"}}},
        {"deep dot-dot", {{"Release/../../x", "evil"}}},
        {"absolute", {{"Release/ok.txt", "ok"}, {(dir / "abs.txt").string(), "evil"}}},
        {"link then member under it", {{"Release/link", (dir / "victim").string(), Kind::Symlink},
                                       {"Release/link/x", "evil"}}},
        {"relative link", {{"Release/up", "../..", Kind::Symlink}}},
        {"hard link", {{"Release/a.txt", "a"}, {"Release/h", "/etc/passwd", Kind::Hardlink}}},
    };
    fs::create_directories(dir / "victim");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only tar can hold a hard link; the zip and 7z writers store it as a plain file.
        if (GetParam() != "tar.gz" && std::string(c.name).find("hard") != std::string::npos) continue;
        fs::remove_all(out);
        fs::create_directories(out);
        auto before = tree(dir.path());
        fs::path pkg;
        try {
            pkg = archive(c.members);
        } catch (const std::exception& e) {
            continue;  // the format cannot even hold such a member
        }
        before = tree(dir.path());
        for (bool with_7z : {false, true}) {
            std::optional<fs::path> seven;
            if (with_7z) {
                seven = dir / "bin/7za";
                if (!fs::exists(*seven)) {
                    fs::create_directories(seven->parent_path());
                    fs::create_symlink("/usr/bin/7za", *seven);
                }
                before = tree(dir.path());
            }
            EXPECT_THROW(extract(pkg, out, seven), ExtractionError);
            EXPECT_EQ(tree(dir.path()), before);
        }
    }
}

TEST_P(Extraction, SevenZipProgramUnpacksWhenPresent) {
    auto pkg = archive({{"Release/bin/app", "seven", Kind::File, 0755}, {"Release/b.txt", "b"}});
    fs::create_directories(dir / "bin");
    fs::create_symlink("/usr/bin/7za", dir / "bin/7za");
    std::vector<std::string> logs;
    fs::path result = extract(pkg, out, dir / "bin/7za", [&](const std::string&, const std::string& m) {
        logs.push_back(m);
    });
    EXPECT_EQ(result, out / "Release");
    EXPECT_EQ(platform::read_file(out / "Release/bin/app"), "seven");
    // 7-Zip would peel a compressed tar one layer only: tar goes to the built-in unpacker.
    EXPECT_EQ(logs[1], GetParam() == "tar.gz" ? std::string("使用内置解压器 libarchive 解压")
                                               : "使用 7za 解压: " + (dir / "bin/7za").string());
}

INSTANTIATE_TEST_SUITE_P(Formats, Extraction, ::testing::Values("zip", "7z", "tar.gz"),
                         [](const auto& info) { return info.param == "tar.gz" ? std::string("targz") : info.param; });

TEST(ExtractionErrors, MissingArchiveBrokenArchiveAndCancel) {
    test::TempDir dir;
    try {
        extract(dir / "none.zip", dir.path());
        FAIL();
    } catch (const ExtractionError& e) {
        EXPECT_EQ(std::string(e.what()), "压缩包不存在: " + (dir / "none.zip").string());
    }
    dir.write("broken.zip", "PK\x03\x04 not really");
    EXPECT_THROW(extract(dir / "broken.zip", dir.path()), ExtractionError);
    EXPECT_EQ(detect_root_folder(dir / "broken.zip"), std::nullopt);

    // A root of "." or ".." is no root; "./" prefixes are only noise.
    test::write_archive(dir / "dots.tar", {{"../R/a", "a"}, {"../R/b", "b"}}, "tar");
    EXPECT_EQ(detect_root_folder(dir / "dots.tar"), std::nullopt);
    test::write_archive(dir / "dot.tar", {{"./R/a", "a"}, {"./loose", "b"}}, "tar");
    EXPECT_EQ(detect_root_folder(dir / "dot.tar"), "R");

    test::write_archive(dir / "ok.zip", {{"R/a", "a"}});
    struct Stop {};
    EXPECT_THROW(extract(dir / "ok.zip", dir.path(), std::nullopt, {}, [] { throw Stop(); }), Stop);
    EXPECT_EQ(detect_root_folder(dir / "ok.zip", [] { throw Stop(); }), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "R"));
}

// Little-endian fields and the CRC-32 of a hand-built ZIP.
void put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, unsigned long v) {
    put16(out, static_cast<unsigned>(v & 0xffff));
    put16(out, static_cast<unsigned>((v >> 16) & 0xffff));
}
unsigned long crc32_of(const std::string& data) {
    unsigned long crc = 0xffffffffUL;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320UL & (0UL - (crc & 1)));
    }
    return crc ^ 0xffffffffUL;
}
std::string zip_local_header(const std::string& name, unsigned method, const std::string& data, std::size_t size,
                             std::size_t packed, const std::string& extra = {}) {
    std::string out;
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, method);
    put16(out, 0);
    put16(out, 0);
    put32(out, crc32_of(data));
    put32(out, packed);
    put32(out, size);
    put16(out, static_cast<unsigned>(name.size()));
    put16(out, static_cast<unsigned>(extra.size()));
    return out + name + extra;
}

// A ZIP with no central directory (read as a stream) whose first member announces a compressed
// size that covers the second one: a reader that skips by the announced size never sees the
// second member, one that reads the deflate stream to its end does. The second member is a
// symbolic link, announced by the local "xl" extra field (external attributes, made on Unix).
std::string zip_with_member_behind_deflate_stream() {
    const std::string content = "hello";
    const std::string deflated = std::string("\x01\x05\x00\xfa\xff", 5) + content;  // one stored block
    const std::string target = "/etc";
    std::string xl;
    put16(xl, 0x6c78);
    put16(xl, 7);
    xl += '\x05';          // made-by and external attributes follow
    put16(xl, 0x0300);     // made on Unix
    put32(xl, 0120777UL << 16);
    const std::string hidden = zip_local_header("Release/link", 0, target, target.size(), target.size(), xl) + target;
    return zip_local_header("Release/a.txt", 8, content, content.size(), deflated.size() + hidden.size()) + deflated +
           hidden;
}

TEST(ExtractionErrors, TruncatedAndDisguisedArchivesAreRefusedWithoutCrashing) {
    test::TempDir dir;
    const std::vector<ArchiveMember> members{
        {"Release/", "", Kind::Dir}, {"Release/a.txt", std::string(3000, 'a')}, {"Release/b.txt", "b"}};
    // Every cut of a real archive: libarchive gives no message for some of them.
    for (const char* format : {"zip", "7z", "tar.gz"}) {
        const fs::path whole = dir / (std::string("whole.") + format);
        test::write_archive(whole, members, format);
        const std::string bytes = platform::read_file(whole);
        for (std::size_t cut : {std::size_t{6}, std::size_t{32}, std::size_t{126}, bytes.size() / 2, bytes.size() - 1}) {
            if (cut >= bytes.size()) continue;
            SCOPED_TRACE(std::string(format) + " cut at " + std::to_string(cut));
            const fs::path part = dir.write(std::string("cut.") + format, bytes.substr(0, cut));
            fs::remove_all(dir / "out");
            fs::create_directories(dir / "out");
            (void)is_supported_archive(part);
            (void)detect_root_folder(part);
            // A cut inside a ZIP's central directory still leaves whole members to read.
            try {
                extract(part, dir / "out");
            } catch (const ExtractionError& e) {
                EXPECT_FALSE(std::string(e.what()).empty());
            }
        }
    }
    // The member the listing skips is still checked where it would be written: no link appears.
    const fs::path hidden = dir.write("hidden.zip", zip_with_member_behind_deflate_stream());
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    EXPECT_THROW(extract(hidden, dir / "out"), ExtractionError);
    EXPECT_FALSE(fs::is_symlink(dir / "out/Release/link"));
    EXPECT_FALSE(fs::exists(dir / "out/Release/link"));
}

TEST(ArchiveKind, OnlyZip7zAndTarCountAsArchives) {
    test::TempDir dir;
    const std::vector<ArchiveMember> members{{"Root/", "", Kind::Dir}, {"Root/a.txt", "a"}};
    for (const char* format : {"zip", "7z", "tar", "tar.gz"}) {
        const fs::path p = dir / (std::string("pkg.") + format);
        test::write_archive(p, members, format);
        EXPECT_TRUE(is_supported_archive(p)) << format;
    }
    std::string noise(8192, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
             {"random.zip", noise}, {"page.zip", "<html>404 Not Found</html>"}, {"half.zip", "PK\x03\x04"}}) {
        EXPECT_FALSE(is_supported_archive(dir.write(name, content))) << name;
    }
    EXPECT_FALSE(is_supported_archive(dir / "missing.zip"));
}

// A tar package may be compressed by gzip, bzip2, xz or zstd, all decoded inside libarchive. Other
// compressions are refused, above all those libarchive serves by running a program found on PATH:
// a downloaded file must not choose a program to run.
TEST(ArchiveKind, CompressionsAreDecodedInsideAndNeverByAnOutsideProgram) {
    test::TempDir dir;
    const std::vector<ArchiveMember> members{{"Root/", "", Kind::Dir}, {"Root/a.txt", "a"}};
    for (const char* format : {"tar.bz2", "tar.xz", "tar.zst"}) {
        SCOPED_TRACE(format);
        const fs::path p = dir / (std::string("pkg.") + format);
        test::write_archive(p, members, format);
        EXPECT_TRUE(is_supported_archive(p));
        fs::create_directories(dir / "out" / format);
        EXPECT_EQ(extract(p, dir / "out" / format), dir / "out" / format / "Root");
        EXPECT_EQ(platform::read_file(dir / "out" / format / "Root/a.txt"), "a");
    }
    const fs::path lz4 = dir / "pkg.tar.lz4";
    test::write_archive(lz4, members, "tar.lz4");
    EXPECT_FALSE(is_supported_archive(lz4));

    // Stand-ins for the decompressors libarchive would start: each leaves a mark when it runs.
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    for (const char* program : {"lrzip", "grzip", "lzop", "lz4", "zstd", "xz", "bzip2", "gzip"}) {
        dir.write(std::string("bin/") + program, "#!/bin/sh\ntouch \"$0.ran\"\ncat >/dev/null\n");
        fs::permissions(bin / program, fs::perms::owner_all);
    }
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
    const std::string zeros(100, '\0');
    const std::vector<std::pair<std::string, std::string>> signatures{
        {"pkg.lrz", std::string("LRZI\0\x06", 6) + zeros},
        {"pkg.grz", std::string("GRZipII\0\x02\x04:)", 12) + zeros},
        {"pkg.lzo", std::string("\x89LZO\0\r\n\x1a\n\x10\x30\x20\xa0\x09\x40", 15) + zeros},
    };
    for (const auto& [name, bytes] : signatures) {
        SCOPED_TRACE(name);
        const fs::path p = dir.write(name, bytes);
        EXPECT_FALSE(is_supported_archive(p));
        EXPECT_FALSE(detect_root_folder(p).has_value());
        EXPECT_THROW(extract(p, dir / "out"), ExtractionError);
    }
    setenv("PATH", saved.c_str(), 1);
    for (const auto& e : fs::directory_iterator(bin)) EXPECT_NE(e.path().extension(), ".ran") << e.path();
}

}  // namespace
}  // namespace kv

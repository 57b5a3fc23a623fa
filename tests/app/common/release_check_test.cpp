// The release check's decisions without Qt: the cleaning of the release notes, the status over
// the public and the mirror source, the dialog's title and body.
#include "app/common/release_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "module/localization/localization.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

// A bare host name, without scheme, port or path, because that is the form the cleaning takes for
// its second argument.
constexpr const char* kHost = "mirrorchyan.com";

// The result is compared as a whole string, so line breaks left behind or removed count as much as
// the words. The cases that leave the text alone matter equally: each changes one condition of a
// removal and shows that the text then stays.
TEST(ReleaseNotesCleaning, RemovesImagesFirstRunParagraphsAndMirrorLinks) {
    struct Case {
        const char* name;
        std::string notes;
        // The host is an input rather than a constant of the cleaning, so one case can pass
        // another host and still see its link removed, there even with port 8443 in the address.
        std::string host;
        std::string cleaned;
    };
    // Image removal takes the shortest match: in "a ![shot](x.png) b ![two](y.png)" a greedy match
    // would run from the first ![ to the last bracket and lose the b. A removed paragraph takes
    // the empty line before it along, while the one after it stays, so "fixes", paragraph, "more"
    // still ends with one empty line between the two words.
    const std::vector<Case> cases = {
        {"an image, shortest match within the line", "a ![shot](x.png) b ![two](y.png)\r\nc", kHost, "a  b \r\nc"},
        {"an image whose address runs past the line stays", "![a](x\r\n.png)", kHost, "![a](x\r\n.png)"},
        {"a first-run paragraph spanning lines goes with its empty line",
         "fixes\r\n\r\n首次启动时\r\n若无法打开请重装！\r\n\r\nmore", kHost, "fixes\r\n\r\nmore"},
        {"the paragraph ends at the first ！ after 无法", "a\r\n\r\n首次！无法x！y！", kHost, "ay！"},
        {"首次 without 无法 … ！ stays", "a\r\n\r\n首次启动！", kHost, "a\r\n\r\n首次启动！"},
        {"首次 not after an empty line stays", "a\r\n首次无法！", kHost, "a\r\n首次无法！"},
        {"a mirror link in other letter case goes with its empty line",
         "notes\r\n\r\n[MIRROR酱 Cdk 用户下载](https://MirrorChyan.com/zh/projects?rid=x)\r\nend", kHost,
         "notes\r\nend"},
        {"plain http on the mirror host goes too", "n\r\n\r\n[mirror酱 cdk 下载](http://mirrorchyan.com/)", kHost, "n"},
        {"the mirror link after a single line break stays", "notes\r\n[Mirror酱 CDK 下载](https://mirrorchyan.com/x)",
         kHost, "notes\r\n[Mirror酱 CDK 下载](https://mirrorchyan.com/x)"},
        {"the same link on another host stays", "n\r\n\r\n[Mirror酱 CDK 下载](https://evil.example/mirrorchyan.com)",
         kHost, "n\r\n\r\n[Mirror酱 CDK 下载](https://evil.example/mirrorchyan.com)"},
        {"the words out of order stay", "n\r\n\r\n[下载 Mirror酱 CDK](https://mirrorchyan.com/x)", kHost,
         "n\r\n\r\n[下载 Mirror酱 CDK](https://mirrorchyan.com/x)"},
        {"the mirror host comes from the setting", "n\r\n\r\n[Mirror酱 CDK 下载](https://mirror.test:8443/d)",
         "mirror.test", "n"},
        {"empty notes", "", kHost, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clean_release_notes(c.notes, c.host), c.cleaned);
    }
}

TEST(ReleaseNotesCleaning, BodyIsTheLinkStyleAndTheConvertedNotes) {
    const std::string style = "<style>a {color: #f18cb9; font-weight: bold;}</style>";
    // Empty notes still give the style block, so the body is not an empty string even when there
    // is nothing to show.
    EXPECT_EQ(release_notes_html("", kHost), style);
    const std::string body = release_notes_html("**new** ![x](y.png)", kHost);
    // rfind with position 0 can match only at the start, which makes this a starts-with check.
    EXPECT_EQ(body.rfind(style, 0), 0u);
    EXPECT_NE(body.find("<strong>new</strong>"), std::string::npos);
    // The image has to go before the notes are converted, or the Markdown would turn into an img
    // element here.
    EXPECT_EQ(body.find("<img"), std::string::npos);
}

// release_title takes only the two versions, so the wording comes from the language loaded last.
// Each expectation therefore needs its own load_language call directly before it.
TEST(ReleaseTitle, FillsBothPlaceholders) {
    load_language("zh_CN");
    EXPECT_EQ(release_title("1.0.0", "v1.1.0"), "发现新版本：1.0.0 ——> v1.1.0\n更新日志 |･ω･)");
    load_language("en_US");
    EXPECT_EQ(release_title("1.0.0", "v1.1.0"), "New version found: 1.0.0 ——> v1.1.0\nChangelog |･ω･)");
    // The loaded language outlives this test; going back to Chinese keeps later tests in the same
    // process from seeing English texts.
    load_language("zh_CN");
}

// Builds an answer whose fields differ by source, apart from the version. A value in the final
// result thus tells which source it was taken from, such as a checksum of 64 a's for the public
// one and 64 b's for the mirror. A source other than "GitHub" gets the mirror's values, with no
// page address.
UpdateInfo release(const std::string& source, const std::string& version) {
    UpdateInfo info;
    info.source = source;
    info.version = version;
    info.url = source == "GitHub" ? "https://github.com/pkg-full.zip" : "https://mirror/pkg.zip";
    info.file_name = source == "GitHub" ? "pkg-full.zip" : "KorvellRurodavir-" + version + ".zip";
    info.sha256 = source == "GitHub" ? std::string(64, 'a') : std::string(64, 'b');
    info.release_note = source == "GitHub" ? "public notes" : "mirror notes";
    info.html_url = source == "GitHub" ? "https://github.com/release" : "";
    return info;
}

// What each source answers in one case: a release, none, or a failure.
enum class Answer { Release, None, Fail };

// Drives run_release_check with a scripted answer per source and checks both the outcome and who
// was asked. An update needs a release from each source asked: one that reports none turns the
// result into SUCCESS, one that fails into FAILURE.
TEST(ReleaseCheckStatus, EverySourceAskedMustAgree) {
    struct Case {
        const char* name;
        std::string source;
        std::string cdk;
        Answer pub;
        Answer mirror;
        UpdateStatus status;
        // The sources in the order they are asked, so the public source must come first when both
        // are used.
        std::vector<std::string> asked;
        bool mirror_package;
    };
    // The answer of a source that must not be asked is chosen so that asking it would show. With
    // the mirror selected but no key, the mirror is set to fail, yet the expected status is
    // UPDATE_AVAILABLE. When the public source fails, the mirror would have a release, but the
    // list of sources ends after "GitHub".
    const std::vector<Case> cases = {
        {"public release",
         "GitHub",
         "",
         Answer::Release,
         Answer::Release,
         UpdateStatus::UPDATE_AVAILABLE,
         {"GitHub"},
         false},
        {"public none", "GitHub", "", Answer::None, Answer::Release, UpdateStatus::SUCCESS, {"GitHub"}, false},
        {"public fails", "GitHub", "", Answer::Fail, Answer::Release, UpdateStatus::FAILURE, {"GitHub"}, false},
        {"mirror without key asks the public source only",
         "MirrorChyan",
         "",
         Answer::Release,
         Answer::Fail,
         UpdateStatus::UPDATE_AVAILABLE,
         {"GitHub"},
         false},
        {"both report the release",
         "MirrorChyan",
         "key",
         Answer::Release,
         Answer::Release,
         UpdateStatus::UPDATE_AVAILABLE,
         {"GitHub", "MirrorChyan"},
         true},
        {"mirror fails while the public source found one",
         "MirrorChyan",
         "key",
         Answer::Release,
         Answer::Fail,
         UpdateStatus::FAILURE,
         {"GitHub", "MirrorChyan"},
         false},
        {"mirror reports none",
         "MirrorChyan",
         "key",
         Answer::Release,
         Answer::None,
         UpdateStatus::SUCCESS,
         {"GitHub", "MirrorChyan"},
         false},
        {"public none, mirror one",
         "MirrorChyan",
         "key",
         Answer::None,
         Answer::Release,
         UpdateStatus::SUCCESS,
         {"GitHub", "MirrorChyan"},
         false},
        {"public fails with the mirror chosen",
         "MirrorChyan",
         "key",
         Answer::Fail,
         Answer::Release,
         UpdateStatus::FAILURE,
         {"GitHub"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        // Starts as true so that the false expected below can only come from the call itself.
        bool mirror_fallback = true;
        std::string mirror_key;
        auto check = [&](const std::string& source, const std::string& cdk, bool, bool,
                         bool fallback) -> std::optional<UpdateInfo> {
            // Recorded before the answer is chosen, so a source that throws is still in the list.
            asked.push_back(source);
            if (source == "MirrorChyan") {
                mirror_fallback = fallback;
                mirror_key = cdk;
            }
            const Answer a = source == "GitHub" ? c.pub : c.mirror;
            if (a == Answer::Fail) throw VersionCheckError(source + " failed");
            if (a == Answer::None) return std::nullopt;
            return release(source, "v1.1.0");
        };
        // The settings are handed over as a callable, which lets run_release_check do the reading
        // itself and report a failure there like one of a source.
        auto settings = [&] {
            ReleaseCheckSettings s;
            s.source = c.source;
            s.cdk = c.cdk;
            s.mirror_host = kHost;
            s.installed_version = "1.0.0";
            return s;
        };
        const ReleaseCheckResult r = run_release_check(settings, check);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(asked, c.asked);
        if (c.status == UpdateStatus::FAILURE) {
            // The exception's text must arrive unchanged. If the public source fails, its name is
            // expected, whatever the mirror would have said, because the mirror is not asked any
            // more.
            EXPECT_EQ(r.error_msg, (c.pub == Answer::Fail ? "GitHub" : "MirrorChyan") + std::string(" failed"));
            // Holds also where the public source had already found v1.1.0 before the mirror
            // failed: no half-filled release is handed out.
            EXPECT_EQ(r.version, "");
        }
        if (asked.size() == 2) {
            EXPECT_FALSE(mirror_fallback) << "the mirror is asked without falling back";
            EXPECT_EQ(mirror_key, "key");
        }
        if (c.status == UpdateStatus::UPDATE_AVAILABLE) {
            // Version, notes and page from the public source; the mirror adds only its package.
            EXPECT_EQ(r.version, "v1.1.0");
            EXPECT_EQ(r.github_assert_url, "https://github.com/pkg-full.zip");
            EXPECT_EQ(r.github_assert_name, "pkg-full.zip");
            EXPECT_EQ(r.github_assert_sha256, std::string(64, 'a'));
            EXPECT_EQ(r.html_url, "https://github.com/release");
            // Only searched for, because the content is the converted HTML with the style block in
            // front.
            EXPECT_NE(r.content.find("public notes"), std::string::npos);
            EXPECT_EQ(r.title, release_title("1.0.0", "v1.1.0"));
            // With only the public source asked, the mirror's package fields stay empty although
            // an update is reported.
            EXPECT_EQ(r.mirrorchyan_assert_url, c.mirror_package ? "https://mirror/pkg.zip" : "");
            EXPECT_EQ(r.mirrorchyan_assert_name, c.mirror_package ? "KorvellRurodavir-v1.1.0.zip" : "");
        }
    }
}

// The pre-release choice and the package kind reach both sources; the mirror always wants the
// full package.
TEST(ReleaseCheckStatus, PassesPrereleaseAndPackageChoice) {
    // full_asked is what the sources should receive, as opposed to full_enable, which is what the
    // user set. The third case has full_enable false and still expects true.
    struct Case {
        std::string source;
        bool prerelease, full_enable, full_asked;
    };
    for (const Case& c : {Case{"GitHub", true, false, false}, Case{"GitHub", false, true, true},
                          Case{"MirrorChyan", true, false, true}}) {
        SCOPED_TRACE(c.source);
        std::vector<std::pair<bool, bool>> seen;
        run_release_check(
            [&] {
                ReleaseCheckSettings s;
                s.source = c.source;
                // A key is needed for the mirror to be asked at all; with the public source
                // selected it changes nothing in the expectations.
                s.cdk = "k";
                s.prerelease = c.prerelease;
                s.full_enable = c.full_enable;
                return s;
            },
            [&](const std::string&, const std::string&, bool pre, bool full, bool) -> std::optional<UpdateInfo> {
                seen.emplace_back(pre, full);
                return std::nullopt;
            });
        // Without this the loop below would pass on an empty list and prove nothing.
        ASSERT_FALSE(seen.empty());
        for (auto [pre, full] : seen) {
            EXPECT_EQ(pre, c.prerelease);
            EXPECT_EQ(full, c.full_asked);
        }
    }
}

// Leaves out one setting at a time. The run must end as a FAILURE that names the missing key, and
// no source may be asked on incomplete settings.
TEST(ReleaseCheckStatus, MissingSettingFailsWithItsName) {
    test::TempDir dir;
    for (const char* missing : {"update_source", "mirrorchyan_cdk", "update_prerelease_enable", "update_full_enable"}) {
        SCOPED_TRACE(missing);
        std::string yaml;
        // Writes the other three keys, with false for names containing "enable" and x for the
        // rest. With "mirrorchyan_cdk" missing, the text is the source as x and both switches as
        // false.
        for (const char* key : {"update_source", "mirrorchyan_cdk", "update_prerelease_enable", "update_full_enable"})
            if (std::string(key) != missing)
                yaml +=
                    std::string(key) + (std::string(key).find("enable") != std::string::npos ? ": false\n" : ": x\n");
        // Each case gets its own folder, so no configuration file of an earlier case can supply
        // the missing key.
        const auto folder = dir / missing;
        std::filesystem::create_directories(folder);
        test::ScratchConfig config(folder, yaml, "1.0.0");
        bool asked = false;
        const ReleaseCheckResult r = run_release_check(
            [&] { return read_release_check_settings(config.get()); },
            [&](const std::string&, const std::string&, bool, bool, bool) -> std::optional<UpdateInfo> {
                asked = true;
                return std::nullopt;
            });
        EXPECT_EQ(r.status, UpdateStatus::FAILURE);
        EXPECT_NE(r.error_msg.find(missing), std::string::npos) << r.error_msg;
        EXPECT_FALSE(asked);
    }
}

TEST(ReleaseCheckStatus, MirrorHostIsTheSettingsHost) {
    struct Case {
        const char* url;
        const char* host;
    };
    for (const Case& c :
         {Case{"https://mirrorchyan.com", "mirrorchyan.com"}, Case{"http://Mirror.Test:8080/x", "mirror.test"},
          Case{"https://user@m.example/?q", "m.example"}, Case{"", ""}}) {
        EXPECT_EQ(url_host(c.url), c.host) << c.url;
    }
}

}  // namespace
}  // namespace kv

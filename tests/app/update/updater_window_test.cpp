// The launcher's update window against a package on loopback and a stand-in updater (a script
// that records its arguments and working folder): progress, cancel and retry, the background
// tooltip, the hand-over's command line and the missing updater.
#include "app/update/updater_window.h"

#include <unistd.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "app/components/clickable_state_tool_tip.h"
#include "app/qt_wait.h"
#include "app/update/update_handover.h"
#include "fluent/indeterminate_progress_bar.h"
#include "fluent/push_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/update/downloader.h"
#include "module/update/update_engine.h"
#include "platform/files.h"
#include "support/archive_builder.h"
#include "support/env_guard.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::qt_wait_until;

// The point in bytes, 1 MiB, where the paced part of the download ends. The payload size, the
// server's pauses and the expected progress value are derived from it.
constexpr std::size_t kHalf = 1024 * 1024;

// The fixed seed gives the same bytes on every run, so the package size and the progress computed
// from it do not vary between runs.
std::string random_bytes(std::size_t n) {
    std::mt19937 gen(37);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

// Splits at '\n' without adding an empty entry for a final newline: "a\n" gives {"a"}, and "a\nb"
// gives {"a", "b"}. For an unterminated last line nl is npos, and substr cuts the huge count down
// to the end of the text. An empty file gives an empty vector.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::string text = platform::read_file(file);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return lines;
}

// Runs the real window and engine in the test process while the server answers on its own thread.
// The tests steer the download through `stall` and watch it through `stalled` and `gets`.
class UpdaterWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            env.unset(v);
        load_language("zh_CN");
        std::error_code ec;
        // This path is relative to the working directory, not to `dir`, so downloads and extracted
        // files would otherwise carry over from one test to the next.
        fs::remove_all("temp", ec);
        fs::create_directories(install);
        // These settings are shared by the whole process. They must point at the test's folder
        // before a window opens, and TearDown puts the defaults back.
        update_window_settings().install_dir = install;
        // A release of about 2 MiB: one member of bytes that do not compress.
        test::write_archive(dir / "pkg.zip", {{"KorvellRurodavir-v1.1.0/", "", test::ArchiveMember::Kind::Dir},
                                              {"KorvellRurodavir-v1.1.0/payload.bin", random_bytes(2 * kHalf - 4096)}});
        content = platform::read_file(dir / "pkg.zip");
        // The payload is 4096 bytes short of 2 MiB to leave room for the archive's own headers.
        // The progress text "1.0 MB / 2.0 MB" expected later depends on this rounding.
        ASSERT_EQ(format_size(content.size()), "2.0 MB");
        // The first MiB comes paced; after a pause the next byte makes the engine report
        // "1.0 MB"; with `stall` set the answer then waits.
        server.raw().Get("/dl/pkg.zip", [this](const httplib::Request&, httplib::Response& res) {
            ++gets;
            res.set_content_provider(content.size(), "application/octet-stream",
                                     [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         // The library calls the provider again from the offset
                                         // reached so far. From offset 0 it sends 16 pieces of
                                         // 65536 bytes up to 1 MiB, then one single byte, and so
                                         // arrives here at kHalf + 1. The wait ends when the test
                                         // clears `stall`, when the client disconnects, or after
                                         // about 10 seconds.
                                         if (offset == kHalf + 1 && stall) {
                                             stalled = true;
                                             for (int i = 0; i < 1000 && stall && sink.is_writable(); ++i)
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                             stalled = false;
                                             // If `stall` is still set, the client has gone or the
                                             // time is up, and false aborts the answer. If the
                                             // test cleared it, the rest of the package follows.
                                             if (stall) return false;
                                         }
                                         std::size_t end = std::min(content.size(), offset + length);
                                         if (offset < kHalf) end = std::min(end, offset + 65536);
                                         // Sending one byte on its own gives the engine something
                                         // to receive after the pause, and lands the next call
                                         // exactly on the offset where the stall is tested.
                                         if (offset == kHalf) end = kHalf + 1;
                                         sink.write(content.data() + offset, end - offset);
                                         if (end == kHalf) std::this_thread::sleep_for(std::chrono::milliseconds(600));
                                         return true;
                                     });
        });
        host.resize(960, 640);
        host.show();
    }
    void TearDown() override {
        // Frees a provider that is still waiting, for instance after a failed assertion, before
        // the window is deleted. Deleting is harmless if the window has already gone, because the
        // QPointer is then null.
        stall = false;
        delete window.data();
        update_window_settings() = UpdateWindowSettings{};
    }

    // Installs a shell script in the updater's place. It writes its files next to itself: the
    // working folder to ".cwd", then one argument per line to ".args". The arguments are written
    // under a temporary name and renamed, so a test that sees ".args" can read it in full and
    // finds ".cwd" already there.
    void writeStandInUpdater() {
        const fs::path updater = install / platform::exe_name("Korvell Updater");
        platform::atomic_write(updater,
                               "#!/bin/sh\n"
                               "pwd > \"$0.cwd\"\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                               "mv \"$0.args.tmp\" \"$0.args\"\n");
        // The script is started as a program, so its owner needs the execute permission.
        fs::permissions(updater, fs::perms::owner_all);
    }
    void open() {
        window = show_update_window(&host, QString::fromStdString(server.url("/dl/pkg.zip")), "pkg.zip",
                                    QString::fromStdString(file_sha256(dir / "pkg.zip")));
    }
    QString title() const { return window->titleText()->text(); }
    // The closed dialog deletes itself later; tests without a running event loop deliver that.
    bool windowGone() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    }

    test::EnvGuard env;
    test::TempDir dir;
    // Initialised from `dir`, which must therefore stay declared above it.
    fs::path install = dir / "install";
    test::LoopbackServer server;
    std::string content;
    // This counter and the two flags below are atomic because the server's thread and the test's
    // thread both use them.
    std::atomic<int> gets{0};
    std::atomic<bool> stall{false};
    std::atomic<bool> stalled{false};
    QWidget host;
    // Becomes null by itself when the dialog is destroyed, which is how the tests notice that it
    // has gone.
    QPointer<UpdaterWindow> window;
};

// Download progress in sizes, cancel of a stalled download, a fresh retry sent to the background,
// the tooltip that turns to "更新已准备完成" and, clicked, offers "开始安装", and the hand-over.
TEST_F(UpdaterWindowTest, ProgressCancelRetryBackgroundAndHandOver) {
    writeStandInUpdater();
    // Must be set before the window opens; otherwise the download could run past the stalling
    // point before the test looks.
    stall = true;
    open();
    ASSERT_TRUE(window);
    EXPECT_EQ(gui_update_window(&host), window.data());
    EXPECT_EQ(window->size(), host.size());  // drawn over the main window
    EXPECT_EQ(title(), "正在更新 Korvell Rurodavir");
    EXPECT_TRUE(window->backgroundButton()->isVisible());
    EXPECT_EQ(window->closeButton()->text(), "取消");
    EXPECT_TRUE(window->logBox()->toPlainText().endsWith("INFO 更新任务已启动"));

    ASSERT_TRUE(qt_wait_until([&] { return window->detailLabel()->text() == "1.0 MB / 2.0 MB"; }, 15000))
        << window->detailLabel()->text().toStdString();
    EXPECT_TRUE(window->progressBar()->isVisible());
    // The bar counts in thousandths. With a package just under 2 MiB, 1048577 * 1000 / size comes
    // to about 500.
    EXPECT_EQ(window->progressBar()->value(), static_cast<int>((kHalf + 1) * 1000 / content.size()));
    EXPECT_EQ(window->statusLabel()->text(), "正在下载更新包...");
    // Waits until the server really holds the answer back, so the cancel below meets a download in
    // progress and not one that is about to finish.
    ASSERT_TRUE(qt_wait_until([&] { return stalled.load(); }, 5000));

    // Closing while running asks for the cancel instead.
    window->close();
    // An assertion and not an expectation, since the lines below would dereference a null pointer
    // if closing had destroyed the dialog.
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->statusLabel()->text(), "已请求取消更新，正在等待当前步骤结束");
    ASSERT_TRUE(qt_wait_until([&] { return title() == "取消"; }, 15000)) << title().toStdString();
    EXPECT_EQ(window->statusLabel()->text(), "更新已取消");
    EXPECT_TRUE(window->progressBar()->isVisible());
    // A cancelled run shows an empty bar, 0 of 1. A run with nothing to do ends with a full one, 1
    // of 1.
    EXPECT_EQ(window->progressBar()->value(), 0);
    EXPECT_EQ(window->progressBar()->maximum(), 1);
    EXPECT_TRUE(window->retryButton()->isVisible());
    EXPECT_FALSE(window->installButton()->isVisible());
    EXPECT_EQ(window->closeButton()->text(), "关闭");

    // "重试" prepares afresh; in the background the tooltip stands in for the dialog.
    stall = false;
    // Compared after the retry to prove that the package was requested again and not taken from
    // what the cancelled run had left.
    const int getsBefore = gets;
    window->retryButton()->click();
    // No newline means at most one line, so the messages of the cancelled run are gone.
    EXPECT_EQ(window->logBox()->toPlainText().count('\n'), 0) << "the log starts over";
    window->backgroundButton()->click();
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(window->background_tooltip);
    EXPECT_EQ(window->background_tooltip->title(), "后台更新中");
    ASSERT_TRUE(qt_wait_until([&] { return window->background_tooltip->title() == "更新已准备完成"; }, 30000))
        << window->logBox()->toPlainText().toStdString();
    EXPECT_GT(gets.load(), getsBefore);
    EXPECT_EQ(window->background_tooltip->content(), "更新已准备完成，等待开始安装");
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(fs::exists(install / "Korvell Updater.args")) << "nothing is installed before the click";

    // The click brings the dialog back and removes the tooltip. Installing still takes a separate
    // click on the install button.
    QTest::mouseClick(window->background_tooltip, Qt::LeftButton);
    ASSERT_TRUE(qt_wait_until([&] { return window->isVisible(); }));
    EXPECT_FALSE(window->background_tooltip);
    EXPECT_EQ(title(), "更新已准备完成");
    EXPECT_TRUE(window->installButton()->isVisible());
    EXPECT_TRUE(window->installButton()->isEnabled());
    EXPECT_FALSE(window->retryButton()->isVisible());

    window->installButton()->click();
    EXPECT_EQ(title(), "开始安装");
    EXPECT_FALSE(window->closeButton()->isEnabled());
    ASSERT_TRUE(qt_wait_until([&] { return fs::exists(install / "Korvell Updater.args"); }, 10000));
    const auto args = lines_of(install / "Korvell Updater.args");
    // Six fixed arguments, plus the option and the path of the extracted folder.
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 6),
              (std::vector<std::string>{"--mode", "finalize", "--wait-pid", std::to_string(::getpid()), "--file-name",
                                        "pkg.zip"}));
    EXPECT_EQ(args[6], "--extract-folder-path");
    // The folder is named after the archive's top-level directory, not after the file "pkg.zip".
    EXPECT_EQ(fs::path(args[7]).filename(), "KorvellRurodavir-v1.1.0");
    EXPECT_EQ(fs::path(args[7]).parent_path().filename(), "temp");
    EXPECT_TRUE(fs::is_regular_file(fs::path(args[7]) / "payload.bin"));
    // canonical() resolves symbolic links, so the comparison holds if the temporary folder is
    // reached through one.
    EXPECT_EQ(lines_of(install / "Korvell Updater.cwd").front(), fs::canonical(install).string());
    // Without a main window to quit, the dialog closes 200 ms later.
    EXPECT_TRUE(qt_wait_until([&] { return windowGone(); }, 5000));
}

TEST_F(UpdaterWindowTest, MissingUpdaterEndsInFailureAndTheLauncherRunsOn) {
    // No updater script was written for this test, so the install folder is empty although the
    // package itself can be downloaded.
    open();
    ASSERT_TRUE(qt_wait_until([&] { return title() == "更新失败"; }, 30000)) << title().toStdString();
    EXPECT_EQ(window->statusLabel()->text(), "未找到更新程序");
    EXPECT_EQ(window->detailLabel()->text(), "请检查日志后重试");
    EXPECT_TRUE(window->logBox()->toPlainText().endsWith("ERROR 未找到更新程序"));
    EXPECT_TRUE(window->retryButton()->isVisible());
    EXPECT_TRUE(window->isVisible());
    // A second request only brings the open window forward.
    EXPECT_EQ(show_update_window(&host, "https://other/x.zip", "x.zip"), window.data());
    window->closeButton()->click();
    EXPECT_TRUE(qt_wait_until([&] { return windowGone(); }));
    // Once the dialog is destroyed, the host no longer has an update window, so the lookup must
    // not return the old pointer.
    EXPECT_EQ(gui_update_window(&host), nullptr);
}

// Opened without a package, the engine checks for a release itself; none is newer.
TEST_F(UpdaterWindowTest, WithoutAPackageTheEnginesOwnCheckFindsNothingToDo) {
    nlohmann::json saved = nlohmann::json::object();
    // The configuration is shared by the process, so the two addresses changed here are kept and
    // put back below.
    for (const char* key : {"update_github_api_base", "update_github_relay_base"}) saved[key] = cfg().get_value(key);
    cfg().set_value("update_github_api_base", server.url());
    cfg().set_value("update_github_relay_base", "");
    server.on("GET", "/repos/korvell/KorvellRurodavir/releases/latest",
              test::ScriptedResponse{
                  200, nlohmann::json{{"tag_name", "v" + cfg().version()}, {"assets", nlohmann::json::array()}}.dump(),
                  "application/json"});
    // Empty address and file name make the engine ask for the latest release. The server answers
    // with the installed version as its tag and no assets.
    window = show_update_window(&host, {}, {});
    // The result is kept in a variable so that the settings are restored first. A failing ASSERT
    // leaves the function at once and would skip that step.
    const bool ended = qt_wait_until([&] { return title() == "无需更新"; }, 20000);
    for (const auto& [key, value] : saved.items()) cfg().set_value(key, value);
    ASSERT_TRUE(ended) << title().toStdString();
    EXPECT_EQ(window->statusLabel()->text(), "当前已是最新版本");
    EXPECT_EQ(window->progressBar()->value(), 1);
    EXPECT_EQ(window->progressBar()->maximum(), 1);
    EXPECT_TRUE(window->retryButton()->isVisible());
    // The package address was not requested, so the check ended before any download.
    EXPECT_EQ(gets.load(), 0);
}

// The hand-over's command line, and the progress texts of the stages.
TEST(UpdateHandover, FinalizeArgumentsNameTheExtractFolderOnlyWhenKnown) {
    test::TempDir dir;
    // The updater must exist in the install folder before a command line is built. An empty file
    // is enough below, because the spec is built but not run.
    EXPECT_THROW(updater_handover_spec(dir.path(), "p.zip", "", 42), std::runtime_error);
    platform::atomic_write(dir / "Korvell Updater", "");
    struct Case {
        std::string extract;
        std::vector<std::string> args;
    };
    for (const Case& c : {Case{"", {"--mode", "finalize", "--wait-pid", "42", "--file-name", "p.zip"}},
                          Case{"temp/p",
                               {"--mode", "finalize", "--wait-pid", "42", "--file-name", "p.zip",
                                "--extract-folder-path", "temp/p"}}}) {
        const platform::ProcessSpec spec = updater_handover_spec(dir.path(), "p.zip", c.extract, 42);
        EXPECT_EQ(spec.args, c.args);
        EXPECT_TRUE(fs::path(spec.program).is_absolute());
        EXPECT_EQ(fs::path(spec.program).filename(), "Korvell Updater");
        // The updater starts with a cleared environment, into which PATH is copied if the launcher
        // has one.
        EXPECT_TRUE(spec.clear_env);
        EXPECT_EQ(spec.env.count("PATH"), ::getenv("PATH") ? 1u : 0u);
    }
}

// The bar's value is in thousandths: 512 of 2048 gives 250. DOWNLOAD describes itself in sizes and
// COVER in per cent. Values out of range are clamped: 150 of 100 gives 1000 and "100%", and -5 of
// 0 counts as 0 of 1. Without a total, or when marked indeterminate, the view has value 0 and no
// detail, and the tip is the bare message.
TEST(UpdateHandover, ProgressViewBySizeOrPercentage) {
    struct Case {
        UpdateStage stage;
        std::optional<std::int64_t> current, total;
        // `indeterminate` is what the engine reports; `shownIndeterminate` is what the view must
        // make of it, which is also true when the total is missing.
        bool indeterminate;
        bool shownIndeterminate;
        int value;
        std::string detail;
        std::string tip;
    };
    const std::vector<Case> cases = {
        {UpdateStage::DOWNLOAD, 1048576, 2097152, false, false, 500, "1.0 MB / 2.0 MB", "m 1.0 MB / 2.0 MB"},
        {UpdateStage::DOWNLOAD, 512, 2048, false, false, 250, "512 B / 2.0 KB", "m 512 B / 2.0 KB"},
        {UpdateStage::COVER, 33, 100, false, false, 330, "33%", "m 33%"},
        {UpdateStage::COVER, 150, 100, false, false, 1000, "100%", "m 100%"},
        {UpdateStage::DOWNLOAD, -5, 0, false, false, 0, "0 B / 1 B", "m 0 B / 1 B"},
        {UpdateStage::DOWNLOAD, 10, std::nullopt, false, true, 0, "", "m"},
        {UpdateStage::EXTRACT, 1, 2, true, true, 0, "", "m"},
    };
    for (const Case& c : cases) {
        UpdateProgress p;
        p.stage = c.stage;
        p.message = "m";
        p.current = c.current;
        p.total = c.total;
        p.indeterminate = c.indeterminate;
        const ProgressView v = progress_view(p);
        SCOPED_TRACE(c.detail);
        EXPECT_EQ(v.indeterminate, c.shownIndeterminate);
        EXPECT_EQ(v.value, c.value);
        EXPECT_EQ(v.detail, c.detail);
        EXPECT_EQ(v.tip, c.tip);
        EXPECT_EQ(v.status, "m");
    }
    // The numbers are hour, minute and second, padded to two digits, and the level is put in
    // capitals.
    EXPECT_EQ(update_log_line(7, 5, 9, "warning", "x"), "[07:05:09] WARNING x");
}

}  // namespace
}  // namespace kv

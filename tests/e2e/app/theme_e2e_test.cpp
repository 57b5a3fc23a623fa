// The built launcher follows the desktop's dark mode: on a private D-Bus session bus with a fake
// desktop portal, the window starts light while the portal says light and turns dark (pixels of
// its capture) when the portal signals dark; the close then ends it at once, without waiting for
// another mode change. Started on a dark desktop, it is dark from its first frame (the splash).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "module/config/config.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/runner_folder.h"
#include "support/test_paths.h"
#include "support/x11_desk.h"
#include "support/xvfb_session.h"
#include "support/time_scale.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Mean grey level of the navigation panel's empty middle (between the top and the bottom items).
double panel_grey(const cv::Mat& bgr) {
    cv::Mat gray;
    cv::cvtColor(bgr(cv::Rect(10, 260, 170, 180)), gray, cv::COLOR_BGR2GRAY);
    return cv::mean(gray)[0];
}

void write_scheme(const fs::path& file, int scheme) {
    // Written in place: the portal watches this very file.
    std::ofstream(file, std::ios::trunc) << scheme << "\n";
}

// A private session bus with the fake desktop portal on it, an X server, and the launcher's
// installation folder; the portal starts with `scheme` (1 dark, 2 light).
class ThemeE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kv::test::dist_dir() / "Korvell Launcher")) GTEST_SKIP() << "the launcher is built only with Qt";
        session = std::make_unique<test::XvfbSession>();
        desk = std::make_unique<test::X11Desk>(session->display(), kv::test::test_bin_dir() / "launcher_captures");
        platform::ProcessSpec daemonSpec;
        daemonSpec.program = "dbus-daemon";
        daemonSpec.args = {"--session", "--nofork", "--print-address=1"};
        daemonSpec.discard_stderr = true;
        daemon = platform::Process::start(daemonSpec, true);
        ASSERT_TRUE(test::eventually(
            [&] {
                address += daemon->read_some(0.2);
                return address.find('\n') != std::string::npos;
            },
            10));
        address = address.substr(0, address.find('\n'));
        folder = std::make_unique<test::RunnerFolder>("korvell-theme");
        folder->cfg().set_value("close_window_action", "close");
        folder->cfg().set_value("announcement_url", "http://127.0.0.1:1/announcement.json");
        scheme = folder->path() / "color-scheme";
    }
    void TearDown() override {
        if (launcher && !launcher->wait(0.0)) launcher->kill_tree(1.0);
        if (portal) portal->kill_tree(1.0);
        if (daemon) daemon->kill_tree(1.0);
    }

    // Starts the portal saying `initial`, then the launcher; the launcher's window once it is mapped.
    std::optional<platform::WindowInfo> start(int initial) {
        write_scheme(scheme, initial);
        platform::ProcessSpec portalSpec;
        portalSpec.program = (kv::test::test_bin_dir() / "fake_desktop_portal").string();
        portalSpec.args = {scheme.string()};
        portalSpec.env = {{"DBUS_SESSION_BUS_ADDRESS", address}};
        portal = platform::Process::start(portalSpec, true);
        std::string portalOut;
        EXPECT_TRUE(test::eventually(
            [&] {
                portalOut += portal->read_some(0.2);
                return portalOut.find("ready") != std::string::npos;
            },
            10))
            << portalOut;
        const fs::path runtime = folder->path() / "runtime";
        fs::create_directory(runtime);
        ::chmod(runtime.c_str(), 0700);
        launcher = folder->start_program("Korvell Launcher", {},
                                         {{"DISPLAY", session->display()},
                                          {"QT_QPA_PLATFORM", "xcb"},
                                          {"XDG_RUNTIME_DIR", runtime.string()},
                                          {"DBUS_SESSION_BUS_ADDRESS", address},
                                          {"KORVELL_CLOUD_GAME_ENABLE", "false"}});
        std::optional<platform::WindowInfo> w;
        EXPECT_TRUE(test::eventually([&] { return (w = desk->window("Korvell Rurodavir", 100)).has_value(); }, 30))
            << desk->listed() << launcher->read_some(0.5);
        return w;
    }

    // The close quits at once although the listener waits for the next change.
    void closeWindow(const platform::WindowInfo& w) {
        desk->click(w, w.client.width - 23, 16);
        const std::optional<int> status = launcher->wait(kv::test::scaled(10));
        EXPECT_EQ(status.value_or(-1), 0) << launcher->read_some(0.2);
    }

    std::unique_ptr<test::XvfbSession> session;
    std::unique_ptr<test::X11Desk> desk;
    std::unique_ptr<platform::Process> daemon, portal, launcher;
    std::string address;
    std::unique_ptr<test::RunnerFolder> folder;
    fs::path scheme;
};

TEST_F(ThemeE2E, TheWindowFollowsThePortalsDarkMode) {
    const std::optional<platform::WindowInfo> w = start(2);
    ASSERT_TRUE(w);
    double grey = 0;
    EXPECT_TRUE(test::eventually([&] { return (grey = panel_grey(desk->shot(*w, "theme_light"))) > 200; }, 15))
        << "light panel grey " << grey;
    write_scheme(scheme, 1);
    EXPECT_TRUE(test::eventually([&] { return (grey = panel_grey(desk->shot(*w, "theme_dark"))) < 80; }, 15))
        << "dark panel grey " << grey;
    closeWindow(*w);
}

// On a dark desktop the window is dark from its first painted frame: the splash too, never a light
// flash before the pages are built.
TEST_F(ThemeE2E, ADarkDesktopStartsDarkFromTheSplash) {
    const std::optional<platform::WindowInfo> w = start(1);
    ASSERT_TRUE(w);
    double lightest = 0, grey = 255;
    int shots = 0;
    // Every frame from the window's mapping until it is dark and built.
    EXPECT_TRUE(test::eventually(
        [&] {
            grey = panel_grey(desk->shot(*w, "theme_dark_start"));
            lightest = std::max(lightest, grey);
            return ++shots > 3 && grey < 80;
        },
        15));
    EXPECT_LT(lightest, 120) << "a light frame (grey " << lightest << ") in the first " << shots << " shots";
    closeWindow(*w);
}

}  // namespace
}  // namespace kv

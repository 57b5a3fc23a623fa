// The built launcher follows the desktop's dark mode: on a private D-Bus session bus with a fake
// desktop portal, the window starts light while the portal says light and turns dark (pixels of
// its capture) when the portal signals dark; the close then ends it at once, without waiting for
// another mode change.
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

TEST(ThemeE2E, TheWindowFollowsThePortalsDarkMode) {
    if (!fs::exists(kv::test::dist_dir() / "Korvell Launcher")) GTEST_SKIP() << "the launcher is built only with Qt";
    test::XvfbSession session;
    test::X11Desk desk(session.display(), kv::test::test_bin_dir() / "launcher_captures");

    // A bus of our own, and the portal on it saying "prefer light".
    platform::ProcessSpec daemonSpec;
    daemonSpec.program = "dbus-daemon";
    daemonSpec.args = {"--session", "--nofork", "--print-address=1"};
    daemonSpec.discard_stderr = true;
    auto daemon = platform::Process::start(daemonSpec, true);
    std::string address;
    ASSERT_TRUE(test::eventually(
        [&] {
            address += daemon->read_some(0.2);
            return address.find('\n') != std::string::npos;
        },
        10));
    address = address.substr(0, address.find('\n'));

    test::RunnerFolder folder("korvell-theme");
    folder.cfg().set_value("close_window_action", "close");
    folder.cfg().set_value("announcement_url", "http://127.0.0.1:1/announcement.json");
    const fs::path scheme = folder.path() / "color-scheme";
    write_scheme(scheme, 2);
    platform::ProcessSpec portalSpec;
    portalSpec.program = (kv::test::test_bin_dir() / "fake_desktop_portal").string();
    portalSpec.args = {scheme.string()};
    portalSpec.env = {{"DBUS_SESSION_BUS_ADDRESS", address}};
    auto portal = platform::Process::start(portalSpec, true);
    std::string portalOut;
    ASSERT_TRUE(test::eventually(
        [&] {
            portalOut += portal->read_some(0.2);
            return portalOut.find("ready") != std::string::npos;
        },
        10))
        << portalOut;

    const fs::path runtime = folder.path() / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    auto launcher = folder.start_program("Korvell Launcher", {},
                                         {{"DISPLAY", session.display()},
                                          {"QT_QPA_PLATFORM", "xcb"},
                                          {"XDG_RUNTIME_DIR", runtime.string()},
                                          {"DBUS_SESSION_BUS_ADDRESS", address},
                                          {"KORVELL_CLOUD_GAME_ENABLE", "false"}});
    std::optional<platform::WindowInfo> w;
    ASSERT_TRUE(test::eventually([&] { return (w = desk.window("Korvell Rurodavir", 100)).has_value(); }, 30))
        << desk.listed() << launcher->read_some(0.5);

    double grey = 0;
    EXPECT_TRUE(test::eventually([&] { return (grey = panel_grey(desk.shot(*w, "theme_light"))) > 200; }, 15))
        << "light panel grey " << grey;
    write_scheme(scheme, 1);
    EXPECT_TRUE(test::eventually([&] { return (grey = panel_grey(desk.shot(*w, "theme_dark"))) < 80; }, 15))
        << "dark panel grey " << grey;

    // The close quits at once although the listener waits for the next change.
    desk.click(*w, w->client.width - 23, 16);
    const std::optional<int> status = launcher->wait(kv::test::scaled(10));
    EXPECT_EQ(status.value_or(-1), 0) << launcher->read_some(0.2);
    if (!status) launcher->kill_tree(1.0);
    portal->kill_tree(1.0);
    daemon->kill_tree(1.0);
}

}  // namespace
}  // namespace kv

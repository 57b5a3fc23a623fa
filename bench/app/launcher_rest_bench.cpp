// The launcher at rest, page by page, as a user leaves it: the built program from a temporary
// installation on a private X server with a window manager, at its smallest size (960x640). Each
// page is shown by a click on its navigation item through XTest, the pointer is moved off the
// window, and once the window's picture has settled the launcher's own CPU time (user and system,
// from /proc/PID/stat) is read over 10 s in which nothing is done (the first page once the
// start-up's own late work is over). Per start: "rest_cpu_<page>" is the share of one core (in %)
// spent at rest on that page; "show_ms_<page>" the time from the click on its item to the first
// picture from which the window stays as it looks at rest; "settings_first_show_ms" is the
// settings page's (its first visit). The wall time of a repetition is that first-show time.
// KORVELL_BENCH_LAUNCHER names another build of the launcher to measure in its place;
// KORVELL_BENCH_FRAMES names a folder that receives the picture of each page at rest (start-N/).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "module/config/config.h"

#include <nlohmann/json.hpp>
#include "platform/process.h"
#include "platform/x11_desktop_input.h"
#include "support/runner_folder.h"
#include "support/test_paths.h"
#include "support/xvfb_session.h"
#include "launcher_bench.h"
#include "utils/image_codec.h"

// Last: the X11 headers' macros (None, Status, ...) break headers included after them.
#include "x_window_watch.h"

namespace {

using kv::bench::WindowWatch;
using kv::bench::Clock;
using kv::bench::ms_since;

constexpr double kRestSeconds = 10.0;

// User and system time of the process so far, in seconds; negative when it cannot be read.
double cpu_seconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces ("Korvell Launcher"): fields count from its end.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = -1, stime = -1;
    // Fields 3.. of the line; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) utime = std::stod(field);
        if (number == 15) stime = std::stod(field);
    }
    if (utime < 0 || stime < 0) return -1;
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Waits until the process has used under 2 % of a core over half a second (or `limit_ms` passed).
void wait_until_quiet(int pid, double limit_ms) {
    const Clock::time_point t0 = Clock::now();
    while (ms_since(t0) < limit_ms) {
        const double before = cpu_seconds(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double after = cpu_seconds(pid);
        if (before < 0 || after < 0 || after - before < 0.01) return;
    }
}

cv::Mat small_grey(const WindowWatch& watch) {
    const cv::Mat grey = watch.grey();
    if (grey.empty()) return {};
    cv::Mat small;
    cv::resize(grey, small, {}, 0.25, 0.25, cv::INTER_AREA);
    return small;
}

bool same_picture(const cv::Mat& a, const cv::Mat& b) {
    if (a.empty() || b.empty() || a.size() != b.size()) return false;
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    return cv::mean(diff)[0] <= 1.0;
}

// Watches the window's picture until it has not changed for `quiet_ms` (or `limit_ms` passed);
// returns the time (since `t0`) of the last change, nullopt when the window cannot be read. With
// a `before` picture the quiet time counts only once the picture differs from it (a page that
// takes long to build shows the old one meanwhile).
std::optional<double> settle(WindowWatch& watch, Clock::time_point t0, double quiet_ms, double limit_ms,
                             const cv::Mat& before = {}) {
    cv::Mat last = before;
    double last_change = 0;
    bool changed = before.empty();
    while (ms_since(t0) < limit_ms) {
        watch.poll();
        const cv::Mat now = small_grey(watch);
        const double at = ms_since(t0);
        if (now.empty()) return std::nullopt;
        if (!same_picture(now, last)) {
            last = now;
            last_change = at;
            changed = true;
        } else if (changed && at - last_change >= quiet_ms) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return last_change;
}

struct Page {
    const char* name;
    int item;  // navigation item: >= 0 counts from the top group's first, < 0 from the bottom group's last (-1)
};

// The navigation bar's items as the kit lays them out: 36 px high, 4 px apart, under the 40 px
// title bar with a 4 px margin at the top and 8 px at the bottom, in a column 200 px wide.
std::pair<int, int> item_centre(int item, int window_height) {
    constexpr int kTitle = 40, kItem = 36, kGap = 4;
    if (item >= 0) return {100, kTitle + 4 + item * (kItem + kGap) + kItem / 2};
    const int from_bottom = -item - 1;
    return {100, window_height - 8 - from_bottom * (kItem + kGap) - kItem / 2};
}

// The pages in the order a user would visit them; the settings page last but one, so its first
// show is measured on a launcher that has already built the others.
const std::vector<Page>& pages() {
    static const std::vector<Page> list = {
        {"home", 0},     {"help", 1},     {"warp", 2},     {"tools", 3},
        {"workflow", 4}, {"log", -3},     {"settings", -1}, {"home_again", 0},
    };
    return list;
}

void BM_LauncherRest(benchmark::State& state) {
    if (!std::filesystem::exists(kv::test::dist_dir() / "Korvell Launcher")) {
        state.SkipWithError("the launcher is built only with Qt");
        return;
    }
    const std::filesystem::path frames_dir = kv::bench::next_frames_folder();
    const bool save_frames = !frames_dir.empty();
    for (auto _ : state) {
        kv::test::RunnerFolder folder("korvell-launcher-rest");
        const auto env = kv::bench::prepare_launcher(folder);
        WindowWatch watch(kv::bench::launcher_session()->display(), "Korvell Rurodavir");
        if (!watch.open()) {
            state.SkipWithError("the X server cannot be opened");
            return;
        }
        kv::platform::X11DesktopInput pointer(kv::bench::launcher_session()->display());
        const Clock::time_point t0 = Clock::now();
        auto proc = folder.start_program("Korvell Launcher", {}, env);
        while (!watch.poll() && ms_since(t0) < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The home page at rest first: nothing changes on it for 1.5 s.
        if (!watch.origin() || !settle(watch, t0, 1500, 15000)) {
            proc->kill_tree(1.0);
            state.SkipWithError("the launcher's window never showed");
            return;
        }
        const auto [wx, wy] = *watch.origin();
        std::optional<double> settings_show;
        bool failed = false;
        for (const Page& page : pages()) {
            const auto [ix, iy] = item_centre(page.item, watch.height());
            // The home page is on show already: its click changes nothing.
            const bool first = &page == &pages().front();
            const cv::Mat before = small_grey(watch);
            // Onto the item, until the window shows its hover: the program has seen the pointer come.
            pointer.move(wx + ix, wy + iy);
            const Clock::time_point moved = Clock::now();
            while (ms_since(moved) < 3000 && same_picture(before, small_grey(watch)))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const cv::Mat hovered = small_grey(watch);
            const Clock::time_point clicked = Clock::now();
            pointer.button_down(kv::platform::MouseButton::Left);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            pointer.button_up(kv::platform::MouseButton::Left);
            const std::optional<double> shown = settle(watch, clicked, 1500, 20000, first ? cv::Mat() : hovered);
            // Off the window: no hover is left on the item for the rest.
            pointer.move(5, 5);
            if (!settle(watch, Clock::now(), 500, 3000)) {
                failed = true;
                break;
            }
            if (!shown) {
                failed = true;
                break;
            }
            if (std::string(page.name) == "settings") settings_show = *shown;
            state.counters[std::string("show_ms_") + page.name] = *shown;
            if (!first && same_picture(before, small_grey(watch))) {
                const std::string why = std::string("the click showed no new page: ") + page.name;
                state.SkipWithError(why.c_str());
                failed = true;
                break;
            }
            if (save_frames) {
                const cv::Mat shot = watch.colour();
                if (!shot.empty()) kv::ImageCodec::write(frames_dir / (std::string(page.name) + ".png"), shot);
            }
            // The start-up's late work (the quiet release check, the tray, the watchers) is no
            // rest: the first page is measured once the program has gone quiet.
            if (first) wait_until_quiet(proc->pid(), 15000);
            const double cpu0 = cpu_seconds(proc->pid());
            const Clock::time_point rest0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(kRestSeconds));
            const double cpu1 = cpu_seconds(proc->pid());
            const double wall = ms_since(rest0) / 1000.0;
            if (cpu0 < 0 || cpu1 < 0) {
                failed = true;
                break;
            }
            state.counters[std::string("rest_cpu_") + page.name] = 100.0 * (cpu1 - cpu0) / wall;
        }
        proc->kill_tree(1.0);
        if (failed) {
            if (!state.error_occurred()) state.SkipWithError("the launcher's window could not be read");
            return;
        }
        state.SetIterationTime(settings_show.value_or(0) / 1000.0);
        state.counters["settings_first_show_ms"] = settings_show.value_or(0);
    }
}
BENCHMARK(BM_LauncherRest)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

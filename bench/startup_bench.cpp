// Start-up of the runner: `Korvell Rurodavir -l` from the run folder, wall time per start and
// the child's peak resident memory ("peak_mb") and CPU time ("cpu_ms"). The plain alternative, registered first: the
// same program with OpenCV's image codecs and its QR module loaded beside it (what its link line used to pull in: GDAL,
// HDF5, OpenEXR, the dnn module, BLAS...); "ratio" is the time over that one's.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "support/test_paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct RunFigures {
    double peak_mb = -1;  // negative: the program did not run or failed
    double cpu_ms = 0;    // user and system time of the child
};

// Runs the program to its end with stdout/stderr sent to /dev/null.
RunFigures run_once(const std::vector<std::string>& extra_env) {
    const fs::path dist = kv::test::dist_dir();
    const std::string program = (dist / "Korvell Rurodavir").string();
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    for (const auto& e : extra_env) env_text.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program, arg1 = "-l";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dist.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {};
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return {static_cast<double>(usage.ru_maxrss) / 1024.0, ms(usage.ru_utime) + ms(usage.ru_stime)};
}

std::vector<std::string> heavy_preload() {
    std::vector<std::string> libs;
    for (const char* name : {"libopencv_imgcodecs.so", "libopencv_wechat_qrcode.so"})
        for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib"})
            if (fs::exists(fs::path(dir) / name)) {
                libs.push_back((fs::path(dir) / name).string());
                break;
            }
    std::string joined;
    for (const auto& l : libs) joined += (joined.empty() ? "" : ":") + l;
    return {"LD_PRELOAD=" + joined};
}

void BM_RunnerList(benchmark::State& state) {
    const bool heavy = state.range(0) == 0;
    const auto env = heavy ? heavy_preload() : std::vector<std::string>{};
    double peak = 0, cpu = 0;
    kv::bench::LoopTimer timer;
    for (auto _ : state) {
        const RunFigures f = run_once(env);
        if (f.peak_mb < 0) {
            state.SkipWithError("the runner did not start or failed");
            break;
        }
        peak = std::max(peak, f.peak_mb);
        cpu += f.cpu_ms;
    }
    timer.finish(state, heavy ? "heavy" : "runner", heavy ? "" : "heavy");
    state.counters["peak_mb"] = peak;
    // CPU time per start: what the start costs when the machine is not shared.
    state.counters["cpu_ms"] = state.iterations() ? cpu / static_cast<double>(state.iterations()) : 0;
    state.SetLabel(heavy ? "with OpenCV's codecs and QR module loaded" : "as built");
}
BENCHMARK(BM_RunnerList)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();

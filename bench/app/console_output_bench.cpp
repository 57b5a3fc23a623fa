// The task console under a chatty child: decode, strip and append 4 KiB reads of log lines to a
// view that already holds 50,000 lines; and the overlay monitor's tick while no task runs.
#include <QApplication>

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/sub_interfaces/log_interface.h"
#include "platform/fake_keyboard_hook.h"
#include "platform/fake_window_system.h"
#include "support/test_paths.h"
#include "utils/console_text.h"

namespace {

std::string log_chunk(std::size_t size) {
    std::string out;
    int i = 0;
    while (out.size() < size) {
        out += "12:00:" + std::to_string(10 + i % 50) + " | \x1b[32mINFO\x1b[0m | 正在识别界面 第" + std::to_string(i) +
               "次 [Info] match=0.93\n";
        ++i;
    }
    out.resize(size);  // the read ends inside a line, sometimes inside a character
    return out;
}

kv::LogInterfaceOptions options(kv::platform::FakeKeyboardHook& hook, kv::platform::FakeWindowSystem& windows) {
    kv::LogInterfaceOptions o;
    o.desktop = true;
    o.keyboard_hook = &hook;
    o.window_system = &windows;
    o.game_window = [] { return kv::platform::WindowId{42}; };
    return o;
}

void BM_ConsoleRead4KiB(benchmark::State& state) {
    kv::platform::FakeKeyboardHook hook;
    kv::platform::FakeWindowSystem windows;
    kv::LogInterface page(nullptr, options(hook, windows));
    page.resize(960, 640);
    page.show();
    QString prefill;
    for (int i = 0; i < 50000; ++i) prefill += QStringLiteral("12:00:00 | INFO | earlier line %1\n").arg(i);
    page.appendLog(prefill);
    const std::string chunk = log_chunk(4096);
    kv::StreamDecoder decoder("UTF-8");
    for (auto _ : state) {
        const std::string text = decoder.decode(chunk);
        page.appendLog(QString::fromStdString(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_ConsoleRead4KiB)
    ->Iterations(300)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_MonitorTickWithoutTask(benchmark::State& state) {
    kv::platform::FakeKeyboardHook hook;
    kv::platform::FakeWindowSystem windows;
    kv::LogInterface page(nullptr, options(hook, windows));
    for (auto _ : state) page.monitorOverlay();
}
BENCHMARK(BM_MonitorTickWithoutTask)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The configuration is read from ./assets: run in a scratch folder beside the sources' assets.
    std::string folder = (std::filesystem::temp_directory_path() / "korvell-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return 1;
    std::filesystem::create_directory_symlink(kv::test::source_dir() / "assets",
                                              std::filesystem::path(folder) / "assets");
    std::filesystem::current_path(folder);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::current_path("/");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}

// Loading a user config.yaml full of keys the defaults lack (what `-l` does at start): the time
// should grow about linearly with the file. Sizes in KiB; compare the per-byte figure across rows.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "module/config/config.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

void LoadUnknownKeys(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1024;
    kv::test::TempDir dir("korvell-config-bench");
    fs::copy_file(kv::test::source_dir() / "assets/config/config.example.yaml", dir / "example.yaml");
    dir.write("version.txt", "1.0\n");
    std::string user = "refresh_hour: 5\n";
    while (user.size() < bytes) user += "unknown_key_" + std::to_string(user.size()) + ": value\n";
    for (auto _ : state) {
        state.PauseTiming();
        dir.write("config.yaml", user);
        state.ResumeTiming();
        auto config = std::make_unique<kv::Config>((dir / "version.txt").string(), (dir / "example.yaml").string(),
                                                   (dir / "config.yaml").string());
        benchmark::DoNotOptimize(config->get_int("refresh_hour"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(LoadUnknownKeys)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

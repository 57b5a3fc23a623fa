// How long a cancelled package download takes to stop while its stream is stalled (the target is
// well under 0.1 s): the time from request_cancel until download() has returned.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "module/update/downloader.h"
#include "support/http_server.h"
#include "support/package_server.h"
#include "support/temp_dir.h"

namespace {

struct Cancelled {};

void BM_DownloadCancelLatency(benchmark::State& state) {
    kv::test::TempDir dir;
    kv::test::LoopbackServer server;
    auto package = std::make_shared<kv::test::Package>();
    package->content = kv::test::make_content(1 << 20);
    package->stall = true;
    kv::test::serve_package(server.raw(), "/dl/pkg.zip", package);
    for (auto _ : state) {
        std::atomic<bool> cancelled{false};
        kv::DownloaderOptions o;
        o.proxies = kv::UpdateProxies{};
        o.cancel_check = [&] {
            if (cancelled) throw Cancelled();
        };
        std::filesystem::remove(dir / "pkg.zip");
        kv::Downloader d(server.url("/dl/pkg.zip"), dir / "pkg.zip", "pkg.zip", o);
        std::thread worker([&] {
            try {
                d.download();
            } catch (const Cancelled&) {
            }
        });
        for (int i = 0; i < 1000 && !package->stalled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto t0 = std::chrono::steady_clock::now();
        cancelled = true;
        d.request_cancel();
        worker.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        package->stop = true;
        for (int i = 0; i < 1000 && package->stalled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        package->stop = false;
    }
}
BENCHMARK(BM_DownloadCancelLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();

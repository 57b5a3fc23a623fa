// How long a cancelled package download takes to stop while its stream is stalled (the target is
// well under 0.1 s): the time from request_cancel until download() has returned.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <httplib.h>

#include "module/update/downloader.h"
#include "support/http_server.h"
#include "support/package_server.h"
#include "support/temp_dir.h"
#include "utils/http_client.h"

namespace {

// Measures how fast a transfer that waits on a silent loopback server gives up when another thread
// stops it. In both benchmarks a worker thread runs the transfer while the main thread waits for
// the stall, takes the start time, sends the stop signal and joins the worker. Atomic flags tell
// the main thread that the stall has begun and later let the server's side go, outside the
// measured span. Cancelled carries the stop out of the download and is caught inside the worker,
// since an exception leaving a thread would end the process.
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
        // Waits about 2 s at most (1000 steps of 2 ms), so a stream that never reports its stall
        // cannot hang the benchmark.
        for (int i = 0; i < 1000 && !package->stalled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto t0 = std::chrono::steady_clock::now();
        // The flag is set before the request, so a cancel check that the request brings about
        // already finds it true and throws.
        cancelled = true;
        d.request_cancel();
        worker.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        package->stop = true;
        // The package is shared by the iterations: stop stays set until the old stream has left
        // its stall, or that stream could miss it and run on into the next iteration.
        for (int i = 0; i < 1000 && package->stalled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        package->stop = false;
    }
}
BENCHMARK(BM_DownloadCancelLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// How long an interrupted request on a stalled stream takes to return (target: well under 0.1 s).
void BM_HttpInterruptLatency(benchmark::State& state) {
    kv::test::LoopbackServer server;
    std::atomic<bool> release{false};
    server.raw().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        // The response promises 100 bytes but delivers 10, which keeps the client waiting for the
        // other 90.
        res.set_content_provider(100, "application/octet-stream",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset == 0) return sink.write("0123456789", 10);
                                     // Holds the stream for about 6 s at most; the false below
                                     // then ends the response unfinished.
                                     for (int i = 0; i < 3000 && !release; ++i)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                     return false;
                                 });
    });
    kv::CurlHttpClient client;
    for (auto _ : state) {
        release = false;
        auto interrupt = std::make_shared<kv::HttpInterrupt>();
        std::atomic<bool> stalled{false};
        kv::HttpRequest req;
        req.url = server.url("/slow");
        req.interrupt = interrupt;
        // The first bytes to arrive prove that the request is under way and that only the stalled
        // part remains.
        req.on_data = [&](const char*, std::size_t) {
            stalled = true;
            return true;
        };
        std::thread worker([&] {
            try {
                client.send(req);
            } catch (const kv::HttpError&) {
            }
        });
        for (int i = 0; i < 1000 && !stalled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto t0 = std::chrono::steady_clock::now();
        interrupt->interrupt();
        worker.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        release = true;
    }
}
BENCHMARK(BM_HttpInterruptLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();

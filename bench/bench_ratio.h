#pragma once

// Ratios between benchmarks of one binary: each run records its time per iteration under a key,
// and a later run reports its own time over an earlier one's as a counter. Benchmarks run in the
// order they are registered, so the plain alternative is registered first.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kv::bench {

inline std::map<std::string, double>& recorded_times() {
    static std::map<std::string, double> times;
    return times;
}

inline void record_time(const std::string& key, double seconds) {
    recorded_times()[key] = seconds;
}

inline std::optional<double> recorded_time(const std::string& key) {
    const auto it = recorded_times().find(key);
    if (it == recorded_times().end()) return std::nullopt;
    return it->second;
}

// Times the loop body: construct before the loop, call finish() after it.
class LoopTimer {
public:
    LoopTimer() : start_(std::chrono::steady_clock::now()) {}
    // Time per iteration in seconds, recorded under `key`; with `base`, the counter `name` holds
    // this time over the base's.
    double finish(benchmark::State& state, const std::string& key, const std::string& base = {},
                  const std::string& name = "ratio") {
        const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const double per = state.iterations() ? total / static_cast<double>(state.iterations()) : 0;
        record_time(key, per);
        if (!base.empty())
            if (const auto b = recorded_time(base); b && *b > 0) state.counters[name] = per / *b;
        return per;
    }

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace kv::bench

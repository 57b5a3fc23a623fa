#pragma once

// Ratios between benchmarks of one binary: each run records its time per iteration under a key,
// and a later run reports its own time over an earlier one's as a counter. Benchmarks run in the
// order they are registered, so the plain alternative is registered first.
//
// The earlier time is the median of the runs recorded under its key (warm-up, iteration-count
// trials and repetitions alike, the first run left out when there are others: it pays for cold
// caches and first allocations), not its last run: one slow or fast repetition of the base would
// otherwise move every ratio reported against it. Each repetition's ratio is then its own time
// over the same steady figure, so the median ratio is the median time over the base's median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::bench {

inline std::map<std::string, std::vector<double>>& recorded_times() {
    static std::map<std::string, std::vector<double>> times;
    return times;
}

inline void record_time(const std::string& key, double seconds) {
    recorded_times()[key].push_back(seconds);
}

// Median of the times recorded under `key` after its first (the mean of the middle two for an even
// count); the first alone when it is the only one.
inline std::optional<double> recorded_time(const std::string& key) {
    const auto it = recorded_times().find(key);
    if (it == recorded_times().end() || it->second.empty()) return std::nullopt;
    std::vector<double> t(it->second.begin() + (it->second.size() > 1 ? 1 : 0), it->second.end());
    std::sort(t.begin(), t.end());
    const std::size_t n = t.size();
    return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
}

// Times the loop body: construct before the loop, call finish() after it.
class LoopTimer {
public:
    LoopTimer() : start_(std::chrono::steady_clock::now()) {}
    // Time per iteration in seconds, recorded under `key`; with `base`, the counter `name` holds
    // this time over the base's median.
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

// The gacha page re-reads and renders warp.json on the GUI thread at every theme change, import and
// fetch: one render of a file of 20 000 records, from the parsed file to the statistics HTML.
#include "app/tools/warp_export.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

nlohmann::ordered_json make_file(int records) {
    const char* const types[] = {"11", "12", "21", "22", "1", "2"};
    nlohmann::ordered_json file = {{"info", {{"uid", "100200300"}, {"lang", "zh-cn"}}},
                                   {"list", nlohmann::ordered_json::array()}};
    for (int i = 0; i < records; ++i) {
        const char* rank = i % 73 == 72 ? "5" : (i % 10 == 9 ? "4" : "3");
        file["list"].push_back({{"gacha_id", "1001"},
                                {"gacha_type", types[i % 6]},
                                {"item_id", "20000"},
                                {"count", "1"},
                                {"time", "2024-01-02 03:04:05"},
                                {"name", "物品" + std::to_string(i % 50)},
                                {"item_type", "光锥"},
                                {"rank_type", rank},
                                {"id", std::to_string(1700000000000000000LL + i)}});
    }
    return file;
}

void BM_WarpStatsHtml20000(benchmark::State& state) {
    const auto file = make_file(20000);
    for (auto _ : state) {
        kv::WarpExport store(&file);
        benchmark::DoNotOptimize(store.data_to_html("light"));
    }
}
BENCHMARK(BM_WarpStatsHtml20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The settings page, the launcher's heaviest widget, built from the shipped defaults (the main
// window builds it again after every outside change of config.yaml and every language change):
// the page with its first tab's cards (each tab's cards are built when it is first shown), the
// page with every tab's cards, and the first show. Aims: at most 1 s median for the whole build,
// 300 ms for the first show.
#include <QApplication>

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/card/card_config.h"
#include "app/sub_interfaces/setting_interface.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

// The shipped defaults under the sources' assets, with the store's config.yaml in the bench's folder.
kv::Config shipped_config() {
    const fs::path assets = kv::test::source_dir() / "assets/config";
    return kv::Config((assets / "version.txt").string(), (assets / "config.example.yaml").string(),
                      (fs::current_path() / "config.yaml").string());
}

// every_tab 0: the page as its first show builds it (its first tab's cards); 1: with the cards of
// every tab, as after a visit of each.
void BM_SettingPageBuild(benchmark::State& state) {
    kv::Config config = shipped_config();
    kv::CardConfigScope scope(config);
    const bool every_tab = state.range(0) != 0;
    for (auto _ : state) {
        kv::SettingInterface page;
        page.resize(960, 640);
        if (every_tab) page.ensureAllCards();
        benchmark::DoNotOptimize(page.card(QString::fromLatin1(every_tab ? "ui_language" : "power_enable")));
    }
}
BENCHMARK(BM_SettingPageBuild)
    ->ArgName("every_tab")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The same page built and shown, until its first picture is drawn (styles applied, laid out):
// what a user waits for on the first visit of the page.
void BM_SettingPageFirstShow(benchmark::State& state) {
    kv::Config config = shipped_config();
    kv::CardConfigScope scope(config);
    for (auto _ : state) {
        kv::SettingInterface page;
        page.resize(760, 600);
        page.show();
        benchmark::DoNotOptimize(page.grab());
    }
}
BENCHMARK(BM_SettingPageFirstShow)
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The page reads ./assets (style sheets, tables): run in a scratch folder beside the sources'
    // assets, with the store's config.yaml in that folder.
    std::string folder = (fs::temp_directory_path() / "korvell-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return 1;
    fs::create_directory_symlink(kv::test::source_dir() / "assets", fs::path(folder) / "assets");
    fs::current_path(folder);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kv::load_language("zh_CN");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::current_path("/");
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}

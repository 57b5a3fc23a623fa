// Switching the theme with a settings page's worth of registered widgets: 150 setting-card frames,
// each holding a switch or a combo box (300 registered widgets), shown in an offscreen window.
// One iteration is one switch (light to dark or back); the second argument 1 includes the event
// processing it causes (layout, repaint of the visible part), 0 measures the restyling alone.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "fluent/combo_box.h"
#include "fluent/fluent_style_sheet.h"
#include "fluent/style_sheet_registry.h"
#include "fluent/switch_button.h"
#include "fluent/theme.h"

namespace {

using namespace kv::fluent;

QApplication& app() {
    static int argc = 1;
    static char name[] = "fluent_theme_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

QWidget* buildSettingsPage(int cards) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    for (int i = 0; i < cards; ++i) {
        auto* card = new QFrame(page);
        FluentStyleSheet(FluentStyleSheet::SettingCard).apply(card);
        auto* row = new QHBoxLayout(card);
        auto* title = new QLabel(QStringLiteral("Setting %1").arg(i), card);
        title->setObjectName(QStringLiteral("titleLabel"));
        row->addWidget(title, 1);
        if (i % 2 == 0) {
            row->addWidget(new SwitchButton(QString::fromUtf8("关"), card));
        } else {
            auto* combo = new ComboBox(card);
            combo->addItem(QStringLiteral("one"), 1);
            combo->addItem(QStringLiteral("two"), 2);
            row->addWidget(combo);
        }
        column->addWidget(card);
    }
    auto* scroll = new QScrollArea;
    scroll->setWidget(page);
    scroll->setWidgetResizable(true);
    scroll->resize(900, 700);
    return scroll;
}

void BM_SwitchThemeSettingsPage(benchmark::State& state) {
    app();
    setTheme(Theme::Light);
    const int before = StyleSheetRegistry::instance().size();
    QWidget* window = buildSettingsPage(static_cast<int>(state.range(0)));
    window->show();
    QCoreApplication::processEvents();
    state.counters["registered"] = StyleSheetRegistry::instance().size() - before;
    bool dark = false;
    for (auto _ : state) {
        dark = !dark;
        setTheme(dark ? Theme::Dark : Theme::Light);
        if (state.range(1)) QCoreApplication::processEvents();
    }
    delete window;
    setTheme(Theme::Light);
}
BENCHMARK(BM_SwitchThemeSettingsPage)
    ->Args({150, 1})
    ->Args({150, 0})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();

// The launcher's main window on a real X server with a window manager, in light and dark, in
// the UI language of each case, with a schedule set and a long path stored, at the smallest (960x640)
// and a large (1920x1080) size: every page, every settings tab and the dialogs are opened, and
// every visible label and button is checked: its text fits its rectangle (or is elided with the
// whole text as its tool tip; a home card's title and a table's column titles are never cut), a kit
// button is not squeezed below what its text or icon needs,
// nothing is cut at a right edge, and every character has a glyph in the fonts Qt falls back on.
// The settings tab row shows arrows where it runs past its area; a tree gives each column a fair
// share; a dialog scrolls only when the window is too low for it, and never in two nested areas. In
// dark theme the backgrounds of the tab row, the tables, the tree headers and the scroll bars are
// dark in the window's pixels. A second test drags the window's lower-right corner with XTest and
// sees the window grow.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QGlyphRun>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QRawFont>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "app/card/card_edit_dialog.h"
#include "app/card/dialog_setting_card.h"
#include "app/card/push_setting_card.h"
#include "app/common/file_chooser.h"
#include "app/components/add_edit_schedule_dialog.h"
#include "app/components/message_box_power_plan.h"
#include "app/components/message_box_station_priority.h"
#include "app/components/pivot_arrow_button.h"
#include "app/components/sample_card.h"
#include "app/components/schedule_manager_dialog.h"
#include "app/components/setting_pivot.h"
#include "app/components/step_edit_dialog.h"
#include "app/hotkey_interface.h"
#include "app/main_window.h"
#include "app/main_window_hooks.h"
#include "app/quiet_launcher_hooks.h"
#include "app/sub_interfaces/home_interface.h"
#include "app/sub_interfaces/log_interface.h"
#include "app/sub_interfaces/setting_interface.h"
#include "app/ui_language.h"
#include "app_e2e/app_e2e_env.h"
#include "fluent/message_box_base.h"
#include "fluent/navigation_window.h"
#include "fluent/pivot.h"
#include "fluent/push_button.h"
#include "fluent/setting_card.h"
#include "fluent/switch_button.h"
#include "fluent/theme.h"
#include "fluent/tool_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/localization/task_catalogue.h"
#include "platform/x11_desktop_input.h"
#include "platform/x11_window_system.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/xvfb_session.h"
#include "tasks/weekly/divergent_universe/station_priority.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Where the screenshots go when the environment names a folder (for looking at them).
QString shot_folder() {
    return qEnvironmentVariable("KV_LAYOUT_SHOTS");
}

// The visible text of a label or button (rich text reduced to its plain text).
QString shown_text(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        if (Qt::mightBeRichText(label->text()) && label->textFormat() != Qt::PlainText) {
            QTextDocument doc;
            doc.setHtml(label->text());
            return doc.toPlainText();
        }
        return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
    return {};
}

bool really_visible(const QWidget* w, const QWidget* top) {
    if (!w->isVisible()) return false;
    for (const QWidget* p = w; p && p != top; p = p->parentWidget())
        if (p->width() <= 0 || p->height() <= 0) return false;
    return true;
}

// Whether the fonts Qt falls back on draw the character `ucs4` in `font` (glyph 0 is the
// missing-glyph box).
bool has_glyph(char32_t ucs4, const QFont& font) {
    const QString one = QString::fromUcs4(&ucs4, 1);
    QTextLayout layout(one, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns())
        for (const quint32 glyph : run.glyphIndexes())
            if (glyph == 0) return false;
    return true;
}

// The characters of `text` that no font Qt falls back on can draw.
QString missing_glyphs(const QString& text, const QFont& font) {
    QString missing;
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category cat = QChar::category(c);
        if (QChar::isSpace(c) || cat == QChar::Other_Format || cat == QChar::Other_Control ||
            cat == QChar::Mark_NonSpacing || cat == QChar::Mark_Enclosing)
            continue;
        if (!has_glyph(c, font)) missing += QString::fromUcs4(&c, 1);
    }
    return missing;
}

struct Finding {
    std::string where;
    std::string what;
};

// The checks of one view: every visible label and button under `top` (the window, or a dialog
// drawn inside it). `right` is the window's right edge in `top`'s coordinates.
class LayoutChecker {
public:
    explicit LayoutChecker(std::string context) : context_(std::move(context)) {}

    void check(QWidget* top) {
        const QRect topRect = top->rect();
        for (QWidget* w : top->findChildren<QWidget*>()) {
            if (!really_visible(w, top)) continue;
            if (w->window() != top->window()) continue;
            // A switch's own label ("开"/"关") stands beside its indicator, never over it.
            if (auto* sw = qobject_cast<fluent::SwitchButton*>(w))
                for (QLabel* label : sw->findChildren<QLabel*>())
                    if (label->isVisible() && !label->text().isEmpty() &&
                        label->geometry().intersects(sw->indicatorRect()))
                        add(label, "covers its switch");
            checkNotSqueezed(w);
            const QString text = shown_text(w);
            if (text.trimmed().isEmpty()) continue;
            checkFits(w, text);
            checkNotCut(w, top, topRect);
            const QString missing = missing_glyphs(text, w->font());
            if (!missing.isEmpty()) add(w, "no glyph for \"" + missing.toStdString() + "\"");
        }
    }

    void add(const QWidget* w, const std::string& what) {
        findings_.push_back({context_ + " " + describe(w), what});
    }
    const std::vector<Finding>& findings() const { return findings_; }

    static std::string describe(const QWidget* w) {
        std::string s = w->metaObject()->className();
        if (!w->objectName().isEmpty()) s += "#" + w->objectName().toStdString();
        const QString t = shown_text(w);
        if (!t.isEmpty()) s += " \"" + t.left(40).toStdString() + "\"";
        return s;
    }

private:
    void checkFits(QWidget* w, const QString& text) {
        // An elided text carries the whole text as its tool tip.
        if (text.contains(QChar(0x2026)) && !w->toolTip().isEmpty()) return;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            const QRect r = label->contentsRect();
            if (label->wordWrap()) {
                const int need = label->heightForWidth(label->width());
                if (need > label->height() + 1)
                    add(w, "wrapped text needs height " + std::to_string(need) + ", has " +
                               std::to_string(label->height()));
                return;
            }
            const QSize need = label->minimumSizeHint();
            if (label->pixmap().isNull() && (need.width() > label->width() + 1 || need.height() > label->height() + 2))
                add(w, "text needs " + std::to_string(need.width()) + "x" + std::to_string(need.height()) + ", has " +
                           std::to_string(r.width()) + "x" + std::to_string(r.height()));
            return;
        }
        auto* button = qobject_cast<QAbstractButton*>(w);
        if (!button) return;
        const QFontMetrics fm(button->font());
        int need = fm.horizontalAdvance(text.section(QLatin1Char('\n'), 0, 0));
        if (!button->icon().isNull()) need += button->iconSize().width() + 4;
        if (need > button->width())
            add(w, "text needs width " + std::to_string(need) + ", has " + std::to_string(button->width()));
        if (fm.height() > button->height())
            add(w, "text needs height " + std::to_string(fm.height()) + ", has " + std::to_string(button->height()));
    }

    // A kit button keeps the size its style needs for its text or icon with the sheet's padding:
    // a smaller fixed size draws a sliver of its arrow or squeezes its icon out of shape.
    void checkNotSqueezed(QWidget* w) {
        if (!qobject_cast<fluent::PushButton*>(w) && !qobject_cast<fluent::ToolButton*>(w)) return;
        auto* button = static_cast<QAbstractButton*>(w);
        if (button->text().isEmpty() && button->icon().isNull()) return;
        const QSize need = button->sizeHint();
        if (button->width() + 2 < need.width() || button->height() + 2 < need.height())
            add(w, "squeezed: needs " + std::to_string(need.width()) + "x" + std::to_string(need.height()) +
                       ", has " + std::to_string(button->width()) + "x" + std::to_string(button->height()));
    }

    // Nothing is cut at a right (or left) edge: the widget's columns lie inside every ancestor's.
    // What an area that scrolls sideways clips is not cut: it scrolls into view.
    void checkNotCut(QWidget* w, QWidget* top, const QRect& topRect) {
        for (QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
            if (auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget());
                area && area->viewport() == p && area->horizontalScrollBar()->maximum() > 0)
                return;
        const QPoint origin = w->mapTo(top, QPoint(0, 0));
        const int left = origin.x();
        const int right = origin.x() + w->width();
        if (right > topRect.right() + 1 || left < topRect.left()) {
            add(w, "reaches past the window: x " + std::to_string(left) + ".." + std::to_string(right) + " of " +
                       std::to_string(topRect.width()));
            return;
        }
        for (QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget()) {
            const int pl = p->mapTo(top, QPoint(0, 0)).x();
            if (right > pl + p->width() + 1 || left < pl - 1) {
                add(w, "cut by " + describe(p) + ": x " + std::to_string(left) + ".." + std::to_string(right) +
                           " outside " + std::to_string(pl) + ".." + std::to_string(pl + p->width()));
                return;
            }
        }
    }

    std::string context_;
    std::vector<Finding> findings_;
};

// Every column title of the tables and trees under `top` has the width its header's style asks for
// it (an "Enabled" column 60 px wide shows "Enablec"); home cards show their whole titles.
void check_titles(QWidget* top, const std::string& where, std::vector<Finding>& findings) {
    for (QHeaderView* header : top->findChildren<QHeaderView*>()) {
        if (!really_visible(header, top) || header->orientation() != Qt::Horizontal || !header->model()) continue;
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i)) continue;
            const QString text = header->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
            if (text.isEmpty()) continue;
            if (header->sectionSize(i) < header->sectionSizeHint(i))
                findings.push_back({where, "column title \"" + text.toStdString() + "\" needs " +
                                               std::to_string(header->sectionSizeHint(i)) + " px, has " +
                                               std::to_string(header->sectionSize(i))});
        }
    }
    for (SampleCard* card : top->findChildren<SampleCard*>()) {
        if (!really_visible(card, top)) continue;
        const QLabel* label = card->titleLabel();
        const int need = QFontMetrics(label->font()).horizontalAdvance(card->title());
        if (label->text() != card->title() || need > label->contentsRect().width() + 1)
            findings.push_back({where, "card title \"" + card->title().toStdString() + "\" shown as \"" +
                                           label->text().toStdString() + "\" in " +
                                           std::to_string(label->contentsRect().width()) + " px (needs " +
                                           std::to_string(need) + ")"});
    }
}

// Mean lightness (0-255) of `r` (window coordinates) in the window's pixels as the X server has them.
double lightness(const QImage& shot, const QRect& r) {
    const QRect area = r.intersected(shot.rect());
    if (area.isEmpty()) return -1;
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) sum += QColor(shot.pixel(x, y)).lightness();
    return sum / (area.width() * area.height());
}

QImage grab_window(QWidget& window) {
    QApplication::processEvents();
    QTest::qWait(50);
    return window.screen()->grabWindow(window.winId()).toImage();
}

void save_shot(const QImage& shot, const std::string& name) {
    if (shot_folder().isEmpty()) return;
    QDir().mkpath(shot_folder());
    shot.save(shot_folder() + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png"));
}

QRect rect_in(const QWidget* w, const QWidget& window) {
    return QRect(w->mapTo(&window, QPoint(0, 0)), w->size());
}

// Runs `open` (which shows a modal dialog and waits in it); once the dialog of `Dialog` type is
// shown inside the window, `inspect` sees it and it is closed. False when no dialog came.
template <typename Find>
bool with_modal(const std::function<void()>& open, Find find, const std::function<void(QDialog*)>& inspect) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(30);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QDialog* dialog = find();
        if (!dialog || !dialog->isVisible()) return;
        poll.stop();
        QTest::qWait(150);
        inspect(dialog);
        seen = true;
        dialog->reject();
    });
    poll.start();
    open();
    poll.stop();
    return seen;
}

QRect global_rect(const QWidget* w) {
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// What the screen shows (every window, the window manager's too) as the X server has it.
QImage grab_screen(QWidget& window) {
    QApplication::processEvents();
    QTest::qWait(50);
    return window.screen()->grabWindow(0).toImage();
}

// The checks of a dialog opened from the window: it is drawn inside the main window (not a window
// of its own), its panel lies within the window's rectangle, every text of it fits (LayoutChecker)
// and lies inside the window vertically (what does not fit scrolls in an area inside it); in dark
// theme its panel is dark in the screen's pixels.
void check_dialog(QWidget& window, QDialog* d, const std::string& where, bool dark, std::vector<Finding>& findings) {
    auto* kit = qobject_cast<fluent::MessageBoxBase*>(d);
    const QWidget* panel = kit ? kit->widget() : d;
    if (d->window() != &window)
        findings.push_back({where, "is a window of its own, not drawn inside the main window"});
    const QRect inside = global_rect(&window);
    const QRect shown = global_rect(panel);
    if (!inside.contains(shown))
        findings.push_back({where, "lies outside the main window: " + std::to_string(shown.x() - inside.x()) + "," +
                                       std::to_string(shown.y() - inside.y()) + " " + std::to_string(shown.width()) +
                                       "x" + std::to_string(shown.height()) + " in " + std::to_string(inside.width()) +
                                       "x" + std::to_string(inside.height())});
    LayoutChecker checker(where);
    checker.check(d);
    findings.insert(findings.end(), checker.findings().begin(), checker.findings().end());
    check_titles(d, where, findings);
    for (QWidget* w : d->findChildren<QWidget*>()) {
        if (!really_visible(w, d) || shown_text(w).isEmpty()) continue;
        const QWidget* outer = w;
        for (QWidget* p = w->parentWidget(); p && p != d; p = p->parentWidget())
            if (qobject_cast<QAbstractScrollArea*>(p)) outer = p;
        const QRect r = global_rect(outer);
        if (r.top() < inside.top() || r.bottom() > inside.bottom())
            findings.push_back({where, LayoutChecker::describe(w) + " outside the window vertically"});
    }
    // A scrolling area inside another scrolling area: two bars for one list.
    auto scrolls = [](const QAbstractScrollArea* area) {
        const QScrollBar* bar = area->verticalScrollBar();
        return area->isVisible() && bar->maximum() > 0 && area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
    };
    for (QAbstractScrollArea* area : d->findChildren<QAbstractScrollArea*>()) {
        if (!scrolls(area) || qobject_cast<QAbstractItemView*>(area) || qobject_cast<QFileDialog*>(d)) continue;
        for (QWidget* p = area->parentWidget(); p && p != d; p = p->parentWidget())
            if (auto* outer = qobject_cast<QAbstractScrollArea*>(p); outer && scrolls(outer))
                findings.push_back({where, "a scrolling area inside a scrolling area"});
    }
    // The dialog's text block scrolls only where the window is too low for it.
    if (kit) {
        auto* text = kit->findChild<QAbstractScrollArea*>(QStringLiteral("textArea"));
        if (text && scrolls(text) && panel->height() + 2 * 12 + 40 < window.height())
            findings.push_back({where, "scrolls with room to spare: panel " + std::to_string(panel->height()) +
                                           " high in a window " + std::to_string(window.height()) + " high"});
    }
    if (dark) {
        const QImage screen = grab_screen(window);
        const double l = lightness(screen, shown);
        if (l > 90) findings.push_back({where, "light dialog (" + std::to_string(l) + ")"});
    }
}

// The dialog of the window on show, if any.
QDialog* visible_dialog(QWidget& window) {
    for (auto* d : window.findChildren<QDialog*>())
        if (d->isVisible()) return d;
    return nullptr;
}

// The file dialog on show: the kit's dialog holding it, or Qt's dialog itself when it is a window
// of its own.
QDialog* shown_file_dialog() {
    for (auto* f : QApplication::allWidgets()) {
        auto* file = qobject_cast<QFileDialog*>(f);
        if (!file || !file->isVisible()) continue;
        for (QWidget* p = file->parentWidget(); p; p = p->parentWidget())
            if (auto* kit = qobject_cast<fluent::MessageBoxBase*>(p)) return kit;
        return file;
    }
    return nullptr;
}

// Whether what the main window shows at the middle of the dialog's panel is the dialog's own.
bool in_front(QWidget& window, QDialog* d) {
    const auto* kit = qobject_cast<fluent::MessageBoxBase*>(d);
    const QWidget* panel = kit ? kit->widget() : d;
    if (d->window() != &window) return false;
    QWidget* top = window.childAt(panel->mapTo(&window, panel->rect().center()));
    return top && (top == d || d->isAncestorOf(top));
}

struct LayoutCase {
    fluent::Theme theme;
    const char* language;
    const char* name;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class LauncherLayout : public ::testing::TestWithParam<LayoutCase> {
protected:
    void SetUp() override {
        // The catalogue is read beside the program (it moves there); the window then runs in a
        // folder of its own with the project's assets.
        ASSERT_TRUE(open_task_catalogue(std::cerr));
        fs::create_directory_symlink(kv::test::source_dir() / "assets", dir / "assets");
        cwd = std::make_unique<test::CwdGuard>(dir.path());
        const std::string language = GetParam().language;
        ui_language_now() = language;
        load_language(language);
        // As the launcher starts: Qt's own dialogs (the file dialog) speak the UI language.
        EXPECT_TRUE(install_qt_translations(language));
        cfg().set_value("close_window_action", "close");
        // A schedule set (the console shows its status) and a long stored path (its card shows it).
        cfg().set_value("scheduled_tasks",
                        nlohmann::json::array({{{"id", "daily"},
                                                {"name", "daily"},
                                                {"trigger_mode", "time"},
                                                {"time", "04:00"},
                                                {"program", "self"},
                                                {"args", "main"},
                                                {"enabled", true}}}));
        cfg().set_value("game_path", "/home/player/Games/StarRail/Star Rail Games/Game Installation Folder/"
                                     "Another Rather Long Folder Name/StarRail.exe");
    }
    void TearDown() override {
        cfg().set_value("scheduled_tasks", nlohmann::json::array());
        cfg().set_value("game_path", "");
        cwd.reset();
    }

    MainWindowHooks hooks() {
        // The console on a window system of the test's own, gone before the X server goes (the
        // process-wide one would outlive it).
        windows = std::make_unique<platform::X11WindowSystem>(test::app_session().display());
        LogInterfaceOptions console;
        console.window_system = windows.get();
        console.game_window = [] { return platform::WindowId{0}; };
        return test::quiet_launcher_hooks(console);
    }

    test::TempDir dir{"korvell-layout"};
    std::unique_ptr<test::CwdGuard> cwd;
    std::unique_ptr<platform::X11WindowSystem> windows;
};

void report(const std::vector<Finding>& findings) {
    std::set<std::string> seen;
    for (const Finding& f : findings) {
        const std::string line = f.where + ": " + f.what;
        if (seen.insert(line).second) ADD_FAILURE() << line;
    }
}

TEST_P(LauncherLayout, EveryPageAndDialogFitsItsTexts) {
    const LayoutCase c = GetParam();
    MainWindow window(std::nullopt, false, hooks());
    fluent::setTheme(c.theme);
    const bool dark = c.theme == fluent::Theme::Dark;

    for (const QSize size : {QSize(960, 640), QSize(1920, 1080)}) {
        window.showNormal();
        window.resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.size() == size; }, 5000))
            << "window " << window.width() << "x" << window.height();
        const std::string tag = std::string(c.name) + "_" + std::to_string(size.width()) + "x" +
                                std::to_string(size.height());
        std::vector<Finding> findings;
        auto run = [&](const std::string& where, QWidget* top) {
            LayoutChecker checker(tag + " " + where);
            checker.check(top);
            findings.insert(findings.end(), checker.findings().begin(), checker.findings().end());
        };

        // Pages are built when first shown: each is reached by its route key.
        QStackedWidget* stack = window.stackedWidget();
        QStringList keys;
        for (int i = 0; i < stack->count(); ++i) keys << stack->widget(i)->objectName();
        for (const QString& key : keys) {
            ASSERT_TRUE(window.switchTo(key)) << key.toStdString();
            QWidget* page = window.currentInterface();
            QTest::qWait(100);
            const std::string name = page->objectName().toStdString();
            run(name, &window);
            check_titles(page, tag + " " + name, findings);
            const QImage shot = grab_window(window);
            save_shot(shot, tag + "_" + name);
            // The banner's title keeps the banner's margin from its left edge.
            if (auto* title = page->findChild<QLabel*>(QStringLiteral("galleryLabel"))) {
                const int left = title->mapTo(title->parentWidget(), QPoint(0, 0)).x();
                if (left < 16)
                    findings.push_back({tag + " " + name, "banner title " + std::to_string(left) + " px from its left edge"});
            }
            // A tree of two columns gives each at least a quarter of its width, also when empty.
            for (QTreeView* tree : page->findChildren<QTreeView*>()) {
                if (!really_visible(tree, &window) || tree->model()->columnCount() < 2) continue;
                const int width = tree->viewport()->width();
                for (int column = 0; column < tree->model()->columnCount(); ++column)
                    if (tree->columnWidth(column) * 4 < width)
                        findings.push_back({tag + " " + name, "tree column " + std::to_string(column) + " squeezed to " +
                                                                  std::to_string(tree->columnWidth(column)) + " of " +
                                                                  std::to_string(width) + " px"});
            }
            if (!dark) continue;
            // Every scroll bar shown is dark, also its groove.
            for (QScrollBar* bar : page->findChildren<QScrollBar*>()) {
                if (!really_visible(bar, &window)) continue;
                const double l = lightness(shot, rect_in(bar, window));
                if (l > 90) findings.push_back({tag + " " + name, "light scroll bar (" + std::to_string(l) + ")"});
            }
            for (QHeaderView* header : page->findChildren<QHeaderView*>()) {
                if (!really_visible(header, &window)) continue;
                const double l = lightness(shot, rect_in(header, window));
                if (l > 90) findings.push_back({tag + " " + name, "light header (" + std::to_string(l) + ")"});
            }
            for (QAbstractItemView* view : page->findChildren<QAbstractItemView*>()) {
                if (!really_visible(view, &window) || qobject_cast<QHeaderView*>(view)) continue;
                const double l = lightness(shot, rect_in(view->viewport(), window));
                if (l > 90) findings.push_back({tag + " " + name, "light table or tree (" + std::to_string(l) + ")"});
            }
        }

        // Every settings tab.
        auto* settings = window.findChild<SettingInterface*>();
        ASSERT_NE(settings, nullptr);
        window.switchTo(settings);
        fluent::Pivot* pivot = settings->findChild<fluent::Pivot*>();
        ASSERT_NE(pivot, nullptr);
        for (const QString& key : pivot->routeKeys()) {
            fluent::PivotItem* tab = pivot->item(key);
            if (key == QStringLiteral("verticalBar")) continue;
            tab->click();
            QTest::qWait(80);
            run("settings/" + key.toStdString(), &window);
            const QImage shot = grab_window(window);
            save_shot(shot, tag + "_settings_" + key.toStdString());
            if (dark) {
                const double l = lightness(shot, rect_in(pivot->parentWidget(), window));
                if (l > 90) findings.push_back({tag + " settings tab row", "light (" + std::to_string(l) + ")"});
            }
            // The selected tab shows its indicator: accent pixels under it.
            const QRect under(rect_in(tab, window).bottomLeft() + QPoint(0, -2), QSize(tab->width(), 8));
            bool accent = false;
            const QColor theme = fluent::themeColor();
            for (int y = under.top(); y <= under.bottom() && !accent; ++y)
                for (int x = under.left(); x <= under.right() && !accent; ++x) {
                    const QColor px(shot.pixel(std::clamp(x, 0, shot.width() - 1), std::clamp(y, 0, shot.height() - 1)));
                    accent = std::abs(px.red() - theme.red()) < 30 && std::abs(px.green() - theme.green()) < 30 &&
                             std::abs(px.blue() - theme.blue()) < 30;
                }
            if (!accent) findings.push_back({tag + " settings/" + key.toStdString(), "selected tab has no indicator"});
        }

        // The value dialog of the instances' challenge counts, taller than the smallest window.
        QWidget* powerTab = pivot->item(QStringLiteral("PowerInterface"));
        static_cast<QAbstractButton*>(powerTab)->click();
        PushSettingCardInstanceChallengeCount* countCard = nullptr;
        for (auto* card : settings->findChildren<PushSettingCardInstanceChallengeCount*>()) countCard = card;
        ASSERT_NE(countCard, nullptr);
        const bool opened = with_modal(
            [&] { countCard->button->click(); },
            [&]() -> QDialog* {
                for (auto* d : window.findChildren<QDialog*>())
                    if (d->isVisible()) return d;
                return nullptr;
            },
            [&](QDialog* d) {
                // Title and buttons inside the window; what does not fit scrolls in an area inside it.
                check_dialog(window, d, tag + " challenge-count dialog", dark, findings);
                save_shot(grab_window(window), tag + "_dialog_challenge_count");
            });
        EXPECT_TRUE(opened) << "the challenge-count dialog did not open";

        // The tab row: every tab fits in its area, or the arrows beside it show.
        {
            auto* area = settings->findChild<QScrollArea*>(QStringLiteral("pivotScrollArea"));
            auto* right = settings->findChild<PivotArrowButton*>(QStringLiteral("pivotRightButton"));
            ASSERT_TRUE(area && right);
            if (pivot->width() > area->viewport()->width() && !right->isVisible())
                findings.push_back({tag + " settings tab row", "runs past its area (" + std::to_string(pivot->width()) +
                                                                   " in " + std::to_string(area->width()) +
                                                                   ") with no arrow to scroll it"});
        }

        // The dialogs opened from settings cards and the console, built over the window as their
        // openers build them: the key bindings, the station priorities, a power plan with one row,
        // a new schedule.
        struct DialogCase {
            const char* name;
            std::function<void()> open;
        };
        const std::vector<DialogCase> dialogs = {
            {"hotkeys", [&] { HotkeyInterface(&window).exec(); }},
            {"station_priority",
             [&] {
                 nlohmann::ordered_json priorities = nlohmann::ordered_json::object();
                 for (const auto& [kind, number] : divergent::DEFAULT_STATION_PRIORITY) priorities[kind] = number;
                 MessageBoxStationPriority(priorities, nlohmann::json::array(), &window).exec();
             }},
            {"power_plan",
             [&] {
                 MessageBoxPowerPlan box(QString::fromStdString(kv::tr("体力计划")), nlohmann::json::array(), &window);
                 box.addButton()->click();
                 box.exec();
             }},
            {"schedule_editor", [&] { AddEditScheduleDialog(&window, std::nullopt).exec(); }},
            {"schedule_manager",
             [&] {
                 const QVariantList records{QVariantMap{{"id", "daily"},
                                                        {"name", "daily"},
                                                        {"trigger_mode", "time"},
                                                        {"time", "04:00"},
                                                        {"program", "self"},
                                                        {"args", "main"},
                                                        {"enabled", true}}};
                 ScheduleManagerDialog(window.findChild<LogInterface*>(), records, [](const QVariantList&) {}).exec();
             }},
        };
        for (const DialogCase& dc : dialogs) {
            const bool shown = with_modal(dc.open, [&] { return visible_dialog(window); }, [&](QDialog* d) {
                check_dialog(window, d, tag + " " + dc.name + " dialog", dark, findings);
                save_shot(grab_window(window), tag + "_dialog_" + dc.name);
            });
            EXPECT_TRUE(shown) << "the " << dc.name << " dialog did not open";
        }

        // The home card editor, opened by the home page's edit button.
        auto* home = window.findChild<HomeInterface*>();
        ASSERT_NE(home, nullptr);
        window.switchTo(home);
        QTest::qWait(80);
        const bool cardsOpened = with_modal(
            [&] { home->editButton()->click(); },
            [&]() -> QDialog* { return window.findChild<CardEditDialog*>(); },
            [&](QDialog* d) {
                check_dialog(window, d, tag + " card editor", dark, findings);
                save_shot(grab_screen(window), tag + "_dialog_card_editor");
            });
        EXPECT_TRUE(cardsOpened) << "the card editor did not open";

        // The step editor as the workflow page opens it (over the main window), for a kind with a
        // browse button.
        Workflow workflow;
        workflow.name = "layout";
        const bool stepOpened = with_modal(
            [&] {
                StepEditDialog dialog(normalize_step(nlohmann::ordered_json{{"type", "click_image"}}), workflow, &window);
                dialog.exec();
            },
            [&]() -> QDialog* { return window.findChild<StepEditDialog*>(); },
            [&](QDialog* d) {
                check_dialog(window, d, tag + " step editor", dark, findings);
                save_shot(grab_screen(window), tag + "_dialog_step_editor");
                // Its browse button's file dialog comes over it, and the editor is back in front after.
                auto* step = static_cast<StepEditDialog*>(d);
                const bool nested = with_modal(
                    [&] { step->templateBrowseButton->click(); }, [&]() -> QDialog* { return shown_file_dialog(); },
                    [&](QDialog* f) {
                        check_dialog(window, f, tag + " file dialog over the step editor", dark, findings);
                        if (!in_front(window, f))
                            findings.push_back({tag + " file dialog over the step editor", "not in front"});
                        save_shot(grab_screen(window), tag + "_dialog_file_over_step_editor");
                    });
                EXPECT_TRUE(nested) << "the step editor's browse button opened no file dialog";
                QApplication::processEvents();
                if (!step->isVisible() || !in_front(window, step))
                    findings.push_back({tag + " step editor", "not in front again after its file dialog"});
            });
        EXPECT_TRUE(stepOpened) << "the step editor did not open";

        // The file dialog, Qt's own in the kit's dialog, drawn inside the main window and centred on it.
        const bool fileOpened = with_modal(
            [&] { choose_file(home, QStringLiteral("选择图片"), QDir::currentPath(), QStringLiteral("Images (*.png)")); },
            [&]() -> QDialog* { return shown_file_dialog(); },
            [&](QDialog* d) {
                check_dialog(window, d, tag + " file dialog", dark, findings);
                save_shot(grab_screen(window), tag + "_dialog_file");
                const auto* kit = qobject_cast<fluent::MessageBoxBase*>(d);
                const QPoint off = global_rect(kit ? kit->widget() : d).center() - global_rect(&window).center();
                if (std::abs(off.x()) > 12 || std::abs(off.y()) > 12)
                    findings.push_back({tag + " file dialog", "not centred over the window: off by " +
                                                                  std::to_string(off.x()) + "," +
                                                                  std::to_string(off.y())});
            });
        EXPECT_TRUE(fileOpened) << "the file dialog did not open";
        report(findings);
    }
    // The window's quit sequence ends what the console holds on the X server (its hotkey).
    window.close();
}

INSTANTIATE_TEST_SUITE_P(Themes, LauncherLayout,
                         ::testing::Values(LayoutCase{fluent::Theme::Light, "zh_CN", "light"},
                                           LayoutCase{fluent::Theme::Dark, "zh_CN", "dark"},
                                           LayoutCase{fluent::Theme::Light, "en_US", "light_en"},
                                           LayoutCase{fluent::Theme::Dark, "en_US", "dark_en"}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Dragging the lower-right corner of the frameless window with the real pointer grows the window:
// the window hands the drag to the window manager.
TEST(LauncherWindowResize, DraggingTheLowerRightCornerGrowsTheWindow) {
    fluent::NavigationWindow window;
    window.setMinimumSize(400, 300);
    window.resize(640, 480);
    window.move(100, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(200);
    const QSize before = window.size();
    const QRect frame = window.frameGeometry();
    platform::X11DesktopInput pointer(test::app_session().display());
    const QPoint corner = frame.bottomRight() - QPoint(2, 2);
    pointer.move(corner.x() - 40, corner.y() - 40);
    QTest::qWait(50);
    pointer.move(corner.x(), corner.y());
    QTest::qWait(100);
    pointer.button_down(platform::MouseButton::Left);
    // The window manager takes the pointer; it follows the moves in steps.
    for (int step = 1; step <= 10; ++step) {
        QTest::qWait(30);
        pointer.move(corner.x() + 15 * step, corner.y() + 10 * step);
    }
    QTest::qWait(100);
    pointer.button_up(platform::MouseButton::Left);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.width() >= before.width() + 100 && window.height() >= before.height() + 60; }, 5000))
        << "from " << before.width() << "x" << before.height() << " to " << window.width() << "x" << window.height();
}

}  // namespace
}  // namespace kv

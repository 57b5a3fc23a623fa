// The launcher's main window in the current folder (an installation: assets and config.yaml),
// photographed for a reviewer: pages and dialogs, each saved as OUTDIR/PREFIX-NAME.png from what
// the screen shows (run it on a private X server). Usage: launcher_shots OUTDIR PREFIX [NAME...]
// with the names home, help, help-tasks, support, support-focus, start-bar, file-dialog, close-confirmation,
// combo-popup, tool-tip, focus-ring, warp, workflow, schedule-manager, settings-daily,
// settings-accounts, settings-notify, update-failure, cloud-failure (all when none is given). KORVELL_SHOTS_THEME=dark
// or light sets the theme, KORVELL_SHOTS_SIZE=WxH sizes the window. Ends with status 0 when every shot was saved.
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app/common/file_chooser.h"
#include "app/common/file_dialog_box.h"
#include "app/common/game_launch.h"
#include "app/components/message_box_close_window.h"
#include "app/components/schedule_manager_dialog.h"
#include "app/main_window.h"
#include "app/sub_interfaces/help_interface.h"
#include "app/sub_interfaces/log_interface.h"
#include "app/ui_language.h"
#include "fluent/combo_box.h"
#include "fluent/info_bar.h"
#include "fluent/message_box_base.h"
#include "fluent/navigation_bar.h"
#include "fluent/navigation_item.h"
#include "fluent/pivot.h"
#include "fluent/theme.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/localization/task_catalogue.h"
#include "module/notification/notify_text.h"
#include "utils/http_client.h"

namespace {

// One picture to take. `before` has to return for the capture timer to be armed, so a scene that
// runs a modal loop queues its opening with a zero timer instead of calling exec() directly.
// `after` runs once the picture has been tried, even if saving failed. Either may be empty; the
// runner tests both before calling.
struct Shot {
    std::string name;
    std::function<void(kv::MainWindow&)> before;  // sets the scene
    std::function<void(kv::MainWindow&)> after;   // tidies up
};

// The first shown widget of `Kind` on the window's current page that `fits` accepts.
template <typename Kind>
Kind* shown_on_page(kv::MainWindow& w, const std::function<bool(Kind*)>& fits = {}) {
    QWidget* page = w.currentInterface();
    if (!page) return nullptr;
    // findChildren searches the whole subtree, and isVisible() is false when an ancestor is
    // hidden, so widgets on unselected tabs or stacked pages are skipped.
    for (Kind* k : page->findChildren<Kind*>())
        if (k->isVisible() && (!fits || fits(k))) return k;
    return nullptr;
}

// Ends the dialog on show, as its cancel would.
void closeModal() {
    // The kit's dialogs are drawn inside the window: the last one shown.
    kv::fluent::MessageBoxBase* shown = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* box = qobject_cast<kv::fluent::MessageBoxBase*>(w); box && box->isVisible()) shown = box;
    // Rejecting ends the exec() that the scene's queued call is still waiting in, and the dialog
    // local to that call is destroyed as it returns. Only when no such box is on show is Qt's own
    // modal widget looked at.
    if (shown) return shown->reject();
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else if (modal)
        modal->close();
}

// Shows a settings tab, scrolled down by `scroll` pixels.
void showSettingsTab(kv::MainWindow& w, const char* key, int scroll = 0) {
    QWidget* settings = w.settingInterface();
    if (!settings) return;
    // The settings page has to be current first: an unknown tab key then still leaves a picture of
    // that page, on whichever tab it had.
    w.switchTo(settings);
    if (auto* pivot = settings->findChild<kv::fluent::Pivot*>())
        if (auto* tab = pivot->item(QString::fromLatin1(key))) tab->click();
    // The delay lets the clicked tab lay itself out, since a scroll bar has no range before that.
    // It must stay below the runner's 1200 ms wait, or the picture would show the unscrolled page.
    if (scroll > 0)
        QTimer::singleShot(600, settings, [settings, scroll] {
            for (auto* area : settings->findChildren<QAbstractScrollArea*>())
                if (area->isVisible() && area->verticalScrollBar()->maximum() > 0)
                    area->verticalScrollBar()->setValue(scroll);
        });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: launcher_shots OUTDIR PREFIX [NAME...]" << std::endl;
        return 2;
    }
    const QString outdir = QString::fromLocal8Bit(argv[1]);
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    // With exactly two arguments both iterators are equal, so the list is empty, which later means
    // no filtering.
    std::vector<std::string> wanted(argv + 3, argv + argc);
    if (!kv::open_task_catalogue(std::cerr)) return 1;
    QApplication app(argc, argv);
    // The language is settled and loaded before the window is constructed, so texts looked up
    // during construction are already in it. The Qt translations come after QApplication, which
    // translators are installed on.
    const std::string lang = kv::resolve_ui_language(kv::cfg().get_string("ui_language", "zh_CN"), kv::detect_lang());
    kv::ui_language_now() = lang;
    kv::load_language(lang);
    kv::install_qt_translations(lang);
    kv::MainWindow window;
    // KORVELL_SHOTS_THEME=dark or light: that theme instead of the system's.
    const QByteArray theme = qgetenv("KORVELL_SHOTS_THEME");
    // An unset variable or another value matches neither line and leaves the theme as it is.
    if (theme == "dark") kv::fluent::setTheme(kv::fluent::Theme::Dark);
    if (theme == "light") kv::fluent::setTheme(kv::fluent::Theme::Light);
    // "1600x900" splits into two parts and is applied; an unset variable gives a single empty part
    // and is skipped. showNormal() comes first so that a maximised state does not govern the size.
    if (const QStringList size = qEnvironmentVariable("KORVELL_SHOTS_SIZE").split(QLatin1Char('x')); size.size() == 2) {
        window.showNormal();
        window.resize(size[0].toInt(), size[1].toInt());
    }

    // Shared by the two file-dialog callbacks through a reference. It lives in main's frame, which
    // outlasts the event loop that calls them.
    kv::FileDialogBox* fileDialog = nullptr;
    // Shots are taken in the order of this table, whatever the order of the names on the command
    // line.
    std::vector<Shot> shots = {
        {"home", [](kv::MainWindow& w) { w.switchTo(w.homeInterface()); }, {}},
        {"help",
         [](kv::MainWindow& w) {
             w.switchTo(w.helpInterface());
             if (auto* help = qobject_cast<kv::HelpInterface*>(w.helpInterface()))
                 help->stackedWidget()->setCurrentIndex(0);
         },
         {}},
        {"help-tasks",
         [](kv::MainWindow& w) {
             w.switchTo(w.helpInterface());
             auto* help = qobject_cast<kv::HelpInterface*>(w.helpInterface());
             // Without the tasks page the stack keeps the page it was on, and the shot is still
             // taken.
             if (help && help->tasksLabel) help->stackedWidget()->setCurrentWidget(help->tasksLabel);
         },
         {}},
        {"support",
         [](kv::MainWindow& w) {
             // The dialog runs modally: the shot is taken from inside its loop.
             QTimer::singleShot(0, &w, [&w] {
                 if (auto* item = w.navigationInterface()->item(QStringLiteral("avatar"))) item->click();
             });
         },
         [](kv::MainWindow&) { closeModal(); }},
        {"support-focus",
         [](kv::MainWindow& w) {
             // The support dialog reached by Tab: its one button shows the focus mark.
             QTimer::singleShot(0, &w, [&w] {
                 // Armed before the click, because the click does not return while the dialog's
                 // loop runs. The timer then fires inside that loop, 400 ms on, when the dialog is
                 // up and something in it can hold the focus.
                 QTimer::singleShot(400, &w, [] {
                     if (QWidget* focus = QApplication::focusWidget()) {
                         QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
                         QApplication::sendEvent(focus, &tab);
                     }
                 });
                 if (auto* item = w.navigationInterface()->item(QStringLiteral("avatar"))) item->click();
             });
         },
         [](kv::MainWindow&) { closeModal(); }},
        {"start-bar",
         [](kv::MainWindow& w) {
             w.switchTo(w.homeInterface());
             // Both variants of the start message are shown together, so one picture covers them.
             // A variant for which no bar is returned is left out.
             for (bool downloads : {true, false})
                 if (auto bar = kv::launch_start_bar(true, "integrated", false, downloads))
                     kv::fluent::InfoBar::info(bar->title, bar->content, &w, 8000);
         },
         {}},
        {"warp", [](kv::MainWindow& w) { w.switchTo(QStringLiteral("warpInterface")); }, {}},
        {"workflow", [](kv::MainWindow& w) { w.switchTo(QStringLiteral("workflowInterface")); }, {}},
        {"schedule-manager",
         [](kv::MainWindow& w) {
             QTimer::singleShot(0, &w, [&w] {
                 // One made-up record gives the dialog a row to show. The callback ignores its
                 // argument, so a changed list handed to it goes nowhere.
                 const QVariantList records{QVariantMap{{"id", "daily"},
                                                        {"name", "daily"},
                                                        {"trigger_mode", "time"},
                                                        {"time", "04:00"},
                                                        {"program", "self"},
                                                        {"args", "main"},
                                                        {"enabled", true},
                                                        {"notify", true}}};
                 kv::ScheduleManagerDialog box(w.findChild<kv::LogInterface*>(), records, [](const QVariantList&) {});
                 box.exec();
             });
         },
         [](kv::MainWindow&) { closeModal(); }},
        {"settings-daily", [](kv::MainWindow& w) { showSettingsTab(w, "DailyInterface"); }, {}},
        {"settings-program", [](kv::MainWindow& w) { showSettingsTab(w, "programInterface", 600); }, {}},
        {"settings-accounts", [](kv::MainWindow& w) { showSettingsTab(w, "AccountsInterface"); }, {}},
        {"settings-notify", [](kv::MainWindow& w) { showSettingsTab(w, "NotifyInterface", 1200); }, {}},
        {"update-failure",
         [](kv::MainWindow& w) {
             w.switchTo(w.homeInterface());
             // The error is built by hand and put through the same text function as a real one, so
             // the message appears without a request having to fail.
             kv::fluent::InfoBar::warning(QString::fromStdString(kv::tr("检测更新失败(╥╯﹏╰╥)")),
                                          QString::fromStdString(kv::readable_http_failure(kv::HttpError(
                                              "request to https://api.github.com failed: Could not resolve host",
                                              false, false, kv::HttpFailure::HostNotResolved, "api.github.com"))),
                                          &w, 8000);
         },
         {}},
        {"cloud-failure",
         [](kv::MainWindow& w) {
             w.switchTo(w.homeInterface());
             const std::string reason = kv::readable_http_failure(kv::HttpError(
                 "x", false, false, kv::HttpFailure::HostNotResolved, "sr.mihoyo.com"));
             // Calls the launch handler directly with a failure status, so the picture shows what
             // it displays for that result.
             kv::on_game_launched(w, kv::GameStartStatus::BROWSER_LAUNCH_FAIL,
                                  QString::fromStdString(kv::trf("无法连接云游戏页面 {url}：{reason}",
                                                                 fmt::arg("url", "https://sr.mihoyo.com/cloud"),
                                                                 fmt::arg("reason", reason))));
         },
         {}},
        {"file-dialog",
         [&fileDialog](kv::MainWindow& w) {
             w.switchTo(w.homeInterface());
             fileDialog = kv::make_file_dialog(w.homeInterface(), QStringLiteral("file"), QDir::currentPath(),
                                               QString::fromStdString(kv::tr("图片文件")) +
                                                   QStringLiteral(" (*.png *.jpg);;") +
                                                   QString::fromStdString(kv::tr("所有文件")) + QStringLiteral(" (*)"),
                                               false);
             // show() rather than exec(): it returns at once, so this scene needs no queued call,
             // and the dialog stays until the tidy-up deletes it.
             fileDialog->show();
         },
         [&fileDialog](kv::MainWindow&) {
             delete fileDialog;
             fileDialog = nullptr;
         }},
        {"close-confirmation",
         [](kv::MainWindow& w) {
             QTimer::singleShot(0, &w, [&w] {
                 // A local of the queued call: exec() blocks here through the capture, and the box
                 // is destroyed after closeModal() has ended it.
                 kv::MessageBoxCloseWindow box(&w);
                 box.exec();
             });
         },
         [](kv::MainWindow&) { closeModal(); }},
        {"combo-popup",
         [](kv::MainWindow& w) {
             w.switchTo(w.settingInterface());
             if (auto* combo = shown_on_page<kv::fluent::ComboBox>(w)) {
                 combo->showPopup();
                 // The pointer rests on the second entry: hover beside the chosen one.
                 combo->view()->setCurrentIndex(combo->model()->index(combo->count() > 1 ? 1 : 0, 0));
             }
         },
         [](kv::MainWindow& w) {
             // The page has not changed since the scene was set, so the same search finds the same
             // combo box again.
             if (auto* combo = shown_on_page<kv::fluent::ComboBox>(w)) combo->hidePopup();
         }},
        {"tool-tip",
         [](kv::MainWindow& w) {
             w.switchTo(w.homeInterface());
             QWidget* tipped = nullptr;
             // The page's rectangle in window coordinates. A widget scrolled out of view still
             // counts as visible, so its centre is tested against this: for a 1000x700 page at
             // (48, 40), a centre at (300, 900) is rejected because the page ends at y 739.
             const QRect page(w.homeInterface()->mapTo(&w, QPoint(0, 0)), w.homeInterface()->size());
             for (QWidget* c : w.homeInterface()->findChildren<QWidget*>())
                 if (c->isVisible() && !c->toolTip().isEmpty() &&
                     page.contains(c->mapTo(&w, c->rect().center()))) {
                     tipped = c;
                     break;
                 }
             // The home page has no tip of its own at every size: its edit button gets one here.
             if (!tipped) {
                 tipped = w.homeInterface()->findChild<QPushButton*>();
                 if (!tipped) return;
                 tipped->setToolTip(QString::fromStdString(kv::tr("编辑")));
             }
             const QPoint at = tipped->rect().center();
             // No pointer hovers here, so the event Qt would send after a hover is made by hand.
             // It carries the spot twice, in the widget's coordinates and in the screen's.
             QHelpEvent help(QEvent::ToolTip, at, tipped->mapToGlobal(at));
             QApplication::sendEvent(tipped, &help);
         },
         {}},
        {"focus-ring",
         [](kv::MainWindow& w) {
             // The close question by keyboard: Tab until its check box has the focus.
             QTimer::singleShot(0, &w, [&w] {
                 QTimer::singleShot(400, &w, [] {
                     // Each event is delivered before sendEvent() returns, so the next pass sees
                     // the new focus. The limit of six ends the loop when no check box can be
                     // reached; the picture is then taken with the focus wherever it stopped.
                     for (int i = 0; i < 6 && !qobject_cast<QCheckBox*>(QApplication::focusWidget()); ++i)
                         if (QWidget* focus = QApplication::focusWidget()) {
                             QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
                             QApplication::sendEvent(focus, &tab);
                         }
                 });
                 kv::MessageBoxCloseWindow box(&w);
                 box.exec();
             });
         },
         [](kv::MainWindow&) { closeModal(); }},
    };
    if (!wanted.empty())
        std::erase_if(shots,
                      [&](const Shot& s) { return std::find(wanted.begin(), wanted.end(), s.name) == wanted.end(); });

    int saved = 0;
    std::size_t next = 0;
    // Takes one shot per call and re-arms itself by timer, so the event loop keeps painting in
    // between. It captures main's locals by reference, which holds because main stays in exec()
    // until the last step calls exit().
    std::function<void()> step = [&] {
        if (next >= shots.size()) {
            // A failed save does not stop the run but shows here: 2 saved of 3 gives status 1.
            QApplication::exit(saved == static_cast<int>(shots.size()) ? 0 : 1);
            return;
        }
        Shot& shot = shots[next];
        if (shot.before) shot.before(window);
        // Animations and bars settle within a second.
        QTimer::singleShot(1200, &window, [&] {
            // `next` still names the shot prepared above, as it only advances at the end of this
            // callback. For modal scenes the callback runs inside the dialog's own loop.
            Shot& s = shots[next];
            const QRect frame = window.frameGeometry();
            // Window 0 means the screen itself, so popups and tool tips that are windows of their
            // own are included, as far as they lie within the frame's rectangle.
            const QPixmap pixels = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
            const QString path = outdir + QLatin1Char('/') + prefix + QLatin1Char('-') +
                                 QString::fromStdString(s.name) + QStringLiteral(".png");
            // save() does not create folders: OUTDIR has to exist already.
            if (pixels.save(path)) {
                ++saved;
                std::cout << "saved " << path.toStdString() << std::endl;
            } else {
                std::cerr << "could not save " << path.toStdString() << std::endl;
            }
            if (s.after) s.after(window);
            // The bars are given 8000 ms, longer than the time to the next picture, so they are
            // removed here to keep them out of it.
            for (auto* bar : window.findChildren<kv::fluent::InfoBar*>()) bar->deleteLater();
            ++next;
            // The pause lets the deferred deletions happen and a rejected dialog's loop unwind
            // before the next scene is set.
            QTimer::singleShot(300, &window, step);
        });
    };
    // Queued before exec() and fired from within it, so the window has two seconds of running
    // event loop to paint itself before the first scene.
    QTimer::singleShot(2000, &window, step);
    return QApplication::exec();
}

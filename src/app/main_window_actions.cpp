// The main window's answers to requests: task starts, hand-overs, task ends, the language change,
// the configuration reload, the close button and the quit.
#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/qt_text.h"
#include "app/common/signal_bus.h"
#include "app/components/message_box_close_window.h"
#include "app/sub_interfaces/setting_interface.h"
#include "app/task_console.h"
#include "app/ui_language.h"
#include "app/window_geometry.h"
#include "fluent/check_box.h"
#include "fluent/fluent_translator.h"
#include "fluent/icon.h"
#include "fluent/info_bar.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/localization/task_catalogue.h"
#include "module/logger/logger.h"
#include "module/notification/notification.h"

namespace kv {

namespace {

// Heading of the tray message in hideToTray; it is shown as it stands, without a trip through
// kv::tr.
const QString kActionsWindowTitle = QStringLiteral("Korvell Rurodavir");

// Runs one step of a pass whose steps may fail alone; a failure is logged and the pass goes on.
template <typename Step>
void guarded(const char* what, Step&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        // The step's exception ends here, so a caller may list several guarded steps one after
        // another and each still gets its turn.
        log().warning(std::string("launcher: ") + what + ": " + e.what());
    } catch (...) {
        // Something thrown that is not a std::exception has no text to read, so only the step's
        // name is logged.
        log().warning(std::string("launcher: ") + what + " failed");
    }
}

}  // namespace

// Only one task runs at a time. A request made meanwhile is answered with a bar, the console page
// of the running task and taskStartRefused, and the running task is left alone.
void MainWindow::onStartTask(const QString& task) {
    if (logInterface->isTaskRunning()) {
        fluent::InfoBar::warning(q(kv::tr("任务正在运行")), q(kv::tr("请先停止当前任务后再启动新任务")), this, 5000);
        switchTo(logInterface->page());
        emit signalBus().taskStartRefused(task);
        return;
    }
    // The console page comes to the front before the start, so the task's output appears on a page
    // already shown.
    switchTo(logInterface->page());
    logInterface->startTask(task);
}

void MainWindow::onHotkeyChanged() {
    logInterface->updateHotkey();
}

void MainWindow::onTaskFinished(int exitCode) {
    // Three things must hold for the window to quit by itself: the exit was asked for, a start-up
    // task is recorded and the task ended with code 0.
    if (exit_on_complete && startup_task && exitCode == 0) {
        // The delay leaves the result readable, 5000 ms by default. With `this` as the timer's
        // context the callback is dropped if the window is destroyed first.
        QTimer::singleShot(hooks_.exitOnCompleteDelayMs, this, [this] { quitApp(); });
        return;
    }
    // A run that does not lead to the exit cancels the request, so a later task that happens to
    // succeed does not close the window unexpectedly.
    exit_on_complete = false;
}

void MainWindow::handle_external_activate(std::optional<QString> task, bool exitOnComplete) {
    guarded("activating the window", [this] { showNormalAndActivate(); });
    if (task) {
        // The task comes from another process: only ids of the catalogue reach the runner.
        if (!is_task_id(task->toStdString())) {
            log().warning("launcher: a second start asked for the unknown task \"" + task->toStdString() +
                          "\"; the window was activated only");
        } else {
            // Recorded before the task starts because onTaskFinished quits only when a start-up
            // task is set; without it exitOnComplete would have no effect on a handed-over task.
            startup_task = task;
            // The timer fires after this function has returned, so the lambda takes its own copy
            // of the id.
            const QString id = *task;
            QTimer::singleShot(hooks_.handoverTaskDelayMs, this, [id] { start_task(id); });
        }
    }
    // The flag is only raised here. A second start that does not ask for the exit leaves an
    // earlier request standing.
    if (exitOnComplete) exit_on_complete = true;
}

void MainWindow::quitApp() {
    // No close event started this quit, so there is none to accept; quitSequence allows null for
    // that.
    quitSequence(nullptr);
}

// ---- language change ---------------------------------------------------------------------

void MainWindow::onUiLanguageChanged(const QString& language) {
    // The change runs in two phases. The language, the translators, the title bar, the console and
    // the tray are switched now; the pages follow in rebuildPages after a short delay, with the
    // navigation locked in between.
    try {
        std::string lang = language.toStdString();
        // "auto" is resolved before it is stored, so the later steps, such as the choice of the
        // kit's locale, work with a concrete language.
        if (lang == "auto") lang = detect_lang();
        ui_language_now() = lang;
        load_language(lang);

        // The new translator is built before the old one is touched; if this throws, the old one
        // stays installed.
        auto translator = std::make_unique<fluent::FluentTranslator>(kit_locale_for(lang));
        // The move below destroys the old translator, so it is taken out of the application first.
        if (languageTranslator_) QCoreApplication::removeTranslator(languageTranslator_.get());
        languageTranslator_ = std::move(translator);
        QCoreApplication::installTranslator(languageTranslator_.get());
        install_qt_translations(lang);

        refreshTitleBar();
        logInterface->retranslate();
        retranslateTray();
        logInterface->setDetectedUpdateVersion(detected_update_version.value_or(QString()));

        // The pages are about to be removed, so the user must not navigate to one. rebuildPages
        // lifts the lock, or the handler below if this phase fails.
        navigationInterface()->setEnabled(false);
        // The console page is retranslated in place and not removed by rebuildPages, so it can
        // stay on screen while the others go.
        switchTo(logInterface->page());
        QTimer::singleShot(hooks_.languageRebuildDelayMs, this, [this] { rebuildPages(); });
    } catch (const std::exception& e) {
        // On this path rebuildPages does not run, so its closing duties are done here: the
        // navigation is unlocked and languageRebuilt tells listeners that the change is over.
        navigationInterface()->setEnabled(true);
        fluent::InfoBar::warning(QStringLiteral("语言切换失败"), q(e.what()), this, 3000);
        emit languageRebuilt();
    }
}

void MainWindow::rebuildPages() {
    using fluent::FluentIcon;
    // One row per page to register again. The factory is a pointer into hooks_, so no
    // std::function is copied, and the text stays in the source language until kv::tr reads it in
    // the new one.
    struct TopPage {
        const MainWindowHooks::PageFactory* factory;
        const char* name;
        FluentIcon icon;
        const char* text;
    };
    const TopPage pages[] = {
        {&hooks_.createHomeInterface, "homeInterface", FluentIcon::Home, tr_noop("主页")},
        {&hooks_.createHelpInterface, "helpInterface", FluentIcon::BookShelf, tr_noop("帮助")},
        {&hooks_.createWarpInterface, "warpInterface", FluentIcon::Share, tr_noop("抽卡记录")},
        {&hooks_.createToolsInterface, "toolsInterface", FluentIcon::DeveloperTools, tr_noop("工具箱")},
        {&hooks_.createWorkflowInterface, "workflowInterface", FluentIcon::Code, tr_noop("流程编排")},
    };

    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Lets pending events, such as repaints, run before the rebuild occupies the event loop.
    QApplication::processEvents();
    try {
        // The pages come back in the new language when they are next shown.
        for (const TopPage& page : pages) {
            const QString key = QString::fromLatin1(page.name);
            guarded("removing a page", [&] {
                QWidget* old = interface(key);
                // The return leaves only this step: a page without a widget has nothing to remove
                // and is still registered below.
                if (!old) return;
                navigationInterface()->setItemVisible(key, false);
                removeInterface(old);
            });
            guarded("registering a page",
                    [&] { addLazyPage(*page.factory, page.name, fluent::icon(page.icon), q(kv::tr(page.text))); });
        }
        QApplication::processEvents();
        guarded("renaming the task console",
                [this] { navigationInterface()->setItemText(logInterface->page()->objectName(), q(kv::tr("日志"))); });
        // Built at once rather than lazily, because the settings page is the one shown when the
        // rebuild ends.
        guarded("rebuilding the settings page", [this] { replaceSettingInterface(true); });
        guarded("renaming the buttons", [this] {
            navigationInterface()->setItemText(QStringLiteral("startGameButton"), q(kv::tr("启动游戏")));
            navigationInterface()->setItemText(QStringLiteral("avatar"), q(kv::tr("赞赏")));
        });
        navigationInterface()->setEnabled(true);
        if (QWidget* settings = interface(QStringLiteral("settingInterface"))) switchTo(settings);
        fluent::InfoBar::success(q(kv::tr("更新成功")), QString(), this, 1500);
    } catch (const std::exception& e) {
        std::cerr << "language rebuild failed: " << e.what() << std::endl;
        fluent::InfoBar::warning(q(kv::tr("配置加载失败")), q(e.what()), this, 3000);
    }
    // Reached after success and after the handler above, so a failed rebuild does not leave the
    // navigation locked. The override cursor is a stack in Qt, so the one set above needs exactly
    // one restore.
    navigationInterface()->setEnabled(true);
    QApplication::restoreOverrideCursor();
    emit languageRebuilt();
}

// ---- configuration reload ----------------------------------------------------------------

QWidget* MainWindow::replaceSettingInterface(bool buildNow) {
    // Swaps the settings page under its route key. Returns the new page, or null if none was built
    // and the page was only registered for its next showing.
    const QString key = QStringLiteral("settingInterface");
    const QIcon icon = fluent::icon(fluent::FluentIcon::Setting);
    // A page built now is built first, so a page that cannot be built leaves the old one in place.
    QWidget* built = buildNow ? makePage(hooks_.createSettingInterface, "settingInterface") : nullptr;
    // The page built again shows the tab the old one showed.
    QString tab;
    // If the key has no page yet, or one that is not a SettingInterface, the cast gives null and
    // the tab stays empty, so the new page keeps its own first tab.
    if (const auto* old = qobject_cast<const SettingInterface*>(interface(key))) tab = old->currentTab();
    if (auto* page = qobject_cast<SettingInterface*>(built); page && !tab.isEmpty()) page->showTab(tab);
    // Old and new page share one route key, so the old one is removed before the new one is added.
    if (QWidget* old = interface(key)) {
        navigationInterface()->setItemVisible(key, false);
        removeInterface(old);
    }
    if (!built) {
        addLazyPage(hooks_.createSettingInterface, "settingInterface", icon, q(kv::tr("设置")),
                    fluent::NavigationPosition::Bottom);
        return nullptr;
    }
    try {
        addSubInterface(built, icon, q(kv::tr("设置")), fluent::NavigationPosition::Bottom);
    } catch (...) {
        // A page that could not be added would otherwise be left over; the rethrow lets the caller
        // log or show the failure.
        delete built;
        throw;
    }
    return built;
}

void MainWindow::onConfigChanged() {
    reloadConfig(true);
}

void MainWindow::reloadConfig(bool showBars) {
    // Asked before anything is replaced, since afterwards the old settings page is gone and could
    // no longer be recognised as the current one.
    const bool settingsShown = currentInterface() == interface(QStringLiteral("settingInterface"));
    try {
        cfg().load_config({}, false);
        // A failure in setting up the notification channels is dropped here, so the console and
        // the settings page still take over the new configuration.
        try {
            std::vector<std::string> order;
            // items() refers to the object it is called on, so the document is held in a local for
            // the whole loop. ordered_json keeps the keys in document order, which is passed on as
            // `order`.
            const nlohmann::ordered_json document = cfg().config_ordered();
            for (const auto& item : document.items()) order.push_back(item.key());
            notif().init_notifiers(cfg().config(), order);
        } catch (...) {
        }
        logInterface->reloadConfigState();
        // The page shown is built again now; a page not shown when it is next shown.
        if (QWidget* page = replaceSettingInterface(settingsShown)) switchTo(page);
        if (showBars && isVisible())
            fluent::InfoBar::success(q(kv::tr("配置已更新")), q(kv::tr("检测到配置文件变化，已自动重新加载")), this,
                                     2000);
    } catch (const std::exception& e) {
        if (showBars && isVisible()) fluent::InfoBar::warning(q(kv::tr("配置加载失败")), q(e.what()), this, 3000);
    }
}

// ---- close and quit ----------------------------------------------------------------------

void MainWindow::hideToTray(bool withMessage) {
    // Without a system tray a hidden window could only come back through a second start, so it
    // is minimised instead.
    if (!tray_icon || !QSystemTrayIcon::isSystemTrayAvailable()) {
        showMinimized();
        return;
    }
    hide();
    if (withMessage)
        tray_icon->showMessage(kActionsWindowTitle, q(kv::tr("程序已最小化到托盘")), QSystemTrayIcon::Information,
                               2000);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // quitSequence is already under way; a further close event is accepted without a second
    // question or a second sequence.
    if (quitting_) {
        event->accept();
        return;
    }
    // Also the answer when reading the setting throws: the user is asked rather than the window
    // closed unasked.
    std::string action = "ask";
    try {
        action = cfg().get_string("close_window_action", "ask");
    } catch (...) {
    }
    if (action == "ask") {
        MessageBoxCloseWindow box(this);
        box.exec();
        if (box.action() == QLatin1String("minimize")) {
            event->ignore();
            hideToTray(true);
            // The stored choice shows on a rebuilt settings page; no bar while hidden.
            if (box.rememberCheckBox()->isChecked()) reloadConfig(false);
        } else if (box.action() == QLatin1String("close")) {
            quitSequence(event);
        } else {
            // The box was left without a choice, so the window simply stays open.
            event->ignore();
        }
    } else if (action == "minimize") {
        event->ignore();
        hideToTray(false);
    } else if (action == "close") {
        quitSequence(event);
    } else {
        // A stored value other than the three known ones hides the window with the message, so an
        // unexpected setting does not end the program.
        event->ignore();
        hideToTray(true);
    }
}

void MainWindow::quitSequence(QCloseEvent* event) {
    // Set first because processEvents below may deliver another close event, which closeEvent must
    // then accept without starting over.
    quitting_ = true;
    guarded("storing the window state", [this] {
        // Maximised state and geometry are read while the window is still shown, before the next
        // step hides it.
        const std::string memory = read_stored_window(cfg()).memory;
        for (const auto& [key, value] : window_state_to_store(memory, isMaximized(), geometry()))
            cfg().set_value(key, value);
    });
    guarded("hiding the window", [this] {
        hide();
        if (tray_icon) tray_icon->hide();
        // Lets the window disappear from the screen before the waits below, which can block for
        // seconds.
        QApplication::processEvents();
    });
    guarded("stopping the task", [this] {
        if (!logInterface->isTaskRunning()) return;
        logInterface->stopTask();
        // A child that does not end within 3000 ms is killed and given another 1000 ms, so these
        // two waits hold up the quit for about 4 seconds at most.
        if (logInterface->hasChildProcess() && !logInterface->waitForChildEnd(3000)) {
            logInterface->killChild();
            logInterface->waitForChildEnd(1000);
        }
    });
    guarded("stopping the theme listener", [this] {
        // Calling an empty std::function throws, so the hook is tested first.
        if (hooks_.stopThemeListener) hooks_.stopThemeListener(*this);
    });
    // Comes after the task was stopped, so the console is not cleaned up under a task that is
    // still being ended.
    guarded("cleaning up the task console", [this] { logInterface->cleanup(); });
    // Null when the quit came through quitApp.
    if (event) event->accept();
    if (hooks_.quitEventLoop)
        hooks_.quitEventLoop();
    else
        QCoreApplication::quit();
}

}  // namespace kv

// The pages and neighbouring parts the launcher's main window is built with. A part that is not
// in this build leaves its hook empty: its page is an empty page under its route key, and its
// start-up work (release check, announcement, disclaimer, theme listener, game launch) is not run.
#include "app/main_window_hooks.h"

#include "app/common/announcement.h"
#include "app/common/disclaimer.h"
#include "app/common/game_launch.h"
#include "app/common/portal_color_scheme.h"
#include "app/common/system_theme_listener.h"
#include "app/main_window.h"
#include "app/sub_interfaces/help_interface.h"
#include "app/sub_interfaces/home_interface.h"
#include "app/sub_interfaces/setting_interface.h"
#include "app/sub_interfaces/tools_interface.h"
#include "app/sub_interfaces/warp_interface.h"
#include "app/sub_interfaces/workflow_interface.h"
#include "app/task_console.h"
#include "app/update/update_thread.h"

namespace kv {

MainWindowHooks launcherHooks() {
    MainWindowHooks hooks;
    hooks.createTaskConsole = &createTaskConsole;
    hooks.createHomeInterface = [](QWidget* parent) -> QWidget* { return new HomeInterface(parent); };
    hooks.runDisclaimer = [](MainWindow& window) { disclaimer(window); };
    hooks.checkAnnouncement = [](MainWindow& window) { checkAnnouncement(window); };
    hooks.readSystemTheme = []() -> std::optional<fluent::Theme> {
        // A short wait: a desktop without a portal answers at once, a slow one is followed later.
        PortalColorScheme portal;
        const std::optional<QString> mode = portal.read(nullptr, 250);
        if (!mode) return std::nullopt;
        return *mode == QStringLiteral("dark") ? fluent::Theme::Dark : fluent::Theme::Light;
    };
    hooks.startThemeListener = [](MainWindow& window) { checkThemeChange(window); };
    hooks.stopThemeListener = [](MainWindow& window) {
        if (auto* listener = themeListener(window)) listener->stop();
    };
    hooks.launchGame = [](MainWindow& window) { startGame(window); };
    hooks.createHelpInterface = [](QWidget* parent) -> QWidget* { return new HelpInterface(parent); };
    hooks.createWarpInterface = [](QWidget* parent) -> QWidget* { return new WarpInterface(parent); };
    hooks.createSettingInterface = [](QWidget* parent) -> QWidget* { return new SettingInterface(parent); };
    hooks.createToolsInterface = [](QWidget* parent) -> QWidget* { return new ToolsInterface(parent); };
    hooks.createWorkflowInterface = [](QWidget* parent) -> QWidget* { return new WorkflowInterface(parent); };
    hooks.checkUpdate = [](MainWindow& window, bool startup) { checkUpdate(&window, startup); };
    return hooks;
}

}  // namespace kv

// The pages and neighbouring parts the launcher's main window is built with. A part that is not
// in this build leaves its hook empty: its page is an empty page under its route key, and its
// start-up work (release check, announcement, disclaimer, theme listener, game launch) is not run.
#include "app/main_window_hooks.h"

#include "app/common/disclaimer.h"
#include "app/main_window.h"
#include "app/sub_interfaces/help_interface.h"
#include "app/sub_interfaces/warp_interface.h"
#include "app/task_console.h"
#include "app/update/update_thread.h"

namespace kv {

MainWindowHooks launcherHooks() {
    MainWindowHooks hooks;
    hooks.createTaskConsole = &createTaskConsole;
    hooks.runDisclaimer = [](MainWindow& window) { disclaimer(window); };
    hooks.createHelpInterface = [](QWidget* parent) -> QWidget* { return new HelpInterface(parent); };
    hooks.createWarpInterface = [](QWidget* parent) -> QWidget* { return new WarpInterface(parent); };
    hooks.checkUpdate = [](MainWindow& window, bool startup) { checkUpdate(&window, startup); };
    return hooks;
}

}  // namespace kv

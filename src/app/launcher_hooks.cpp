// The pages and neighbouring parts the launcher's main window is built with. A part that is not
// in this build leaves its hook empty: its page is an empty page under its route key, and its
// start-up work (release check, announcement, disclaimer, theme listener, game launch) is not run.
#include "app/main_window_hooks.h"

#include "app/common/disclaimer.h"
#include "app/task_console.h"
#include "app/warp_interface.h"

namespace kv {

MainWindowHooks launcherHooks() {
    MainWindowHooks hooks;
    hooks.createTaskConsole = &createTaskConsole;
    hooks.runDisclaimer = [](MainWindow& window) { disclaimer(window); };
    hooks.createWarpInterface = [](QWidget* parent) -> QWidget* { return new WarpInterface(parent); };
    return hooks;
}

}  // namespace kv

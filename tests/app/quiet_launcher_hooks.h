#pragma once

#include <utility>

#include "app/main_window_hooks.h"
#include "app/sub_interfaces/log_interface.h"

namespace kv::test {

// The launcher's own hooks for a window under test, with its task console built on `console`,
// and nothing that asks the user or the network at start-up (no disclaimer, announcement or
// release check), no theme listener, and no quit of the test's event loop when it closes.
inline MainWindowHooks quiet_launcher_hooks(LogInterfaceOptions console) {
    MainWindowHooks h = launcherHooks();
    h.createTaskConsole = [console = std::move(console)](QWidget* parent) -> TaskConsole* {
        return new LogInterface(parent, console);
    };
    h.runDisclaimer = nullptr;
    h.checkAnnouncement = nullptr;
    h.checkUpdate = nullptr;
    h.startThemeListener = nullptr;
    h.stopThemeListener = nullptr;
    h.quitEventLoop = [] {};
    return h;
}

}  // namespace kv::test

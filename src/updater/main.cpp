// Korvell Updater: replaces the installation with a release outside the running programs, then
// starts the launcher again; also deletes its own old backup after a self-update.
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/update/cover_journal.h"
#include "module/update/update_engine.h"
#include "module/update/updater_backup_cleanup.h"
#include "module/update/updater_command_line.h"
#include "module/update/updater_console.h"
#include "module/update/updater_controller.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "utils/program_folders.h"

// Qt last: its "emit" keyword macro would otherwise clash with the logger's member of that name.
#include <QApplication>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "updater/updater_window.h"

int main(int argc, char** argv) {
    kv::platform::chdir_to_exe_dir();
    // The command line first: "-h" and usage errors need nothing of the installation, so they
    // answer even when assets/ is missing.
    const std::vector<std::string> args(argv + 1, argv + argc);
    kv::UpdaterArgs parsed = kv::parse_updater_args(args, std::cout, std::cerr);
    if (!parsed.options) return parsed.exit_status;
    const kv::HelperOptions& options = *parsed.options;
    if (auto unwritable = kv::check_program_folders()) {
        std::cerr << *unwritable << std::endl;
        return 1;
    }
    // One update at a time per installation: held from before the plan until the program ends.
    // Another updater that holds it is installing: this one ends, having touched nothing.
    std::unique_ptr<kv::platform::FileLock> install_lock;
    if (options.mode != "cleanup-backup") {
        try {
            install_lock = kv::try_lock_installation(std::filesystem::current_path());
        } catch (const std::exception& e) {
            std::cerr << e.what() << std::endl;
            return 1;
        }
        if (!install_lock) {
            std::cerr << kv::tr("已有一个更新正在安装，本次未做任何更改") << std::endl;
            return 1;
        }
    }
    try {
        kv::cfg();
        kv::load_language();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    // An update that ended half way (the updater was killed) is completed or undone first.
    const kv::Recovery recovery = install_lock
                                      ? kv::recover_unfinished_update_locked(std::filesystem::current_path())
                                      : kv::recover_unfinished_update(std::filesystem::current_path());
    if (!recovery.message.empty()) {
        std::cerr << recovery.message << std::endl;
        if (!recovery.detail.empty()) std::cerr << recovery.detail << std::endl;
        kv::log().warning(recovery.message + (recovery.detail.empty() ? "" : ": " + recovery.detail));
    }
    // Never a run on an installation in an unknown or mixed state.
    if (recovery.outcome == kv::RecoveryOutcome::FAILED) return 1;
    // A configuration file that is there but cannot be read, or whose lock cannot be had: nothing
    // runs on the defaults, and no setting is changed only to be lost.
    if (kv::cfg().unreadable() || kv::cfg().save_blocked()) {
        std::cerr << kv::cfg().problem() << std::endl;
        return 1;
    }

    if (options.mode == "cleanup-backup")
        return kv::run_cleanup_backup(options, kv::UpdateEngineOptions{}, std::filesystem::current_path());

    kv::log();
    kv::UpdaterServices services;
    services.engine_options.install_lock_held = install_lock != nullptr;
    // Without a display Qt's platform plugin would abort the program: run on the console then.
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        kv::log().info(kv::tr("没有可用的显示，更新程序在控制台中运行"));
        kv::UpdaterController controller(options, services);
        return kv::run_updater_console(controller, std::cin, std::cout, ::isatty(STDIN_FILENO) == 1,
                                       kv::platform::clock());
    }
    // The command line is the updater's own: Qt sees only the program name.
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    kv::UpdaterController controller(options, services);
    kv::UpdaterWindow window(controller);
    window.start();
    app.exec();
    // The outcome, not just the window's end: 0 after success or no update, 1 otherwise.
    return controller.exit_status();
}

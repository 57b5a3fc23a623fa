#include "main/startup_checks.h"

#include "main/runner.h"
#include "module/logger/logger.h"
#include "module/ocr/ocr.h"
#include "module/screen/screen.h"
#include "platform/registry_store.h"

namespace kv {

namespace {

// Actions that never look at the game.
bool touches_game(const CommandLine& args) {
    if (args.workflow_name) return true;
    const std::string task = args.task.value_or("main");
    return task != "notify" && task != "app_update";
}

}  // namespace

bool check_startup_files(Logger& logger, const CommandLine& args) {
    try {
        platform::RegistryStore::instance();
    } catch (const std::exception& e) {
        logger.error(e.what());
        return false;
    }
    if (!touches_game(args)) return true;
    try {
        Screen::check_file("./assets/config/screens.json");
    } catch (const std::exception& e) {
        logger.error(e.what());
        return false;
    }
    try {
        // The engine is built now instead of at the first recognition; it is kept for the run.
        ocr().instance_ocr();
    } catch (const OcrInitError&) {
        return false;  // logged by the OCR service with the file it could not load
    } catch (const std::exception& e) {
        logger.error(e.what());
        return false;
    }
    return true;
}

}  // namespace kv

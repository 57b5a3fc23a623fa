#pragma once

#include <memory>
#include <string>

#include "module/automation/automation.h"
#include "module/automation/local_input.h"
#include "module/automation/screenshot.h"
#include "module/ocr/ocr.h"
#include "platform/x11_desktop_input.h"
#include "platform/x11_screen_capture.h"
#include "platform/x11_window_system.h"
#include "support/counting_input.h"
#include "support/run_folder_ocr.h"
#include "support/test_paths.h"

namespace kv::test {

// The automation of the local game on an X display, built as the runner builds it: the X11
// window list, capture and input under the window capture, the local input, the OCR service on
// the run folder's models, and the facade over them. The input passes through `sent`, which
// counts it.
struct X11Automation {
    X11Automation(const std::string& display, Config& config, Logger& logger, platform::Clock& clock)
        : windows(std::make_unique<platform::X11WindowSystem>(display)),
          capture(std::make_unique<platform::X11ScreenCapture>(display)),
          desktop(std::make_unique<platform::X11DesktopInput>(display)),
          sent(std::make_unique<CountingInput>(*desktop)),
          shot(std::make_unique<Screenshot>(config, *windows, *capture, nullptr, logger)),
          input(std::make_unique<LocalInput>(logger, *sent, clock)),
          ocr(std::make_unique<OCR>(host, clock, OcrReplacements::load("./assets/config/ocr_replacements.json"))) {
        AutomationOptions options;
        options.onnx_library = kv::test::dist_dir().string() + "/libonnxruntime.so.1";
        facade = std::make_unique<Automation>(config, logger, clock, *shot, *input, *ocr, options);
    }

    std::unique_ptr<platform::X11WindowSystem> windows;
    std::unique_ptr<platform::X11ScreenCapture> capture;
    std::unique_ptr<platform::X11DesktopInput> desktop;
    std::unique_ptr<CountingInput> sent;
    std::unique_ptr<Screenshot> shot;
    std::unique_ptr<LocalInput> input;
    RunFolderOcrHost host;
    std::unique_ptr<OCR> ocr;
    std::unique_ptr<Automation> facade;
};

}  // namespace kv::test

#pragma once

// A scripted dialogue screen for the auto-dialogue engine: the real automation facade over a fake
// screen whose frames are composed from the dialogue scene's templates (cut from its renders), an
// input back end that records every input and applies the scene's reactions, and the engine on
// the fake clock. The run folder is a temporary one holding the shipped images and the test-time
// skip model.
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "app/tools/auto_plot.h"
#include "clock_plot_scheduler.h"
#include "module/automation/automation.h"
#include "module/automation/input_base.h"
#include "module/automation/screenshot.h"
#include "module/logger/logger.h"
#include "module/ocr/ocr.h"
#include "module/ocr/ocr_host.h"
#include "platform/fake_clock.h"
#include "platform/fake_screen_capture.h"
#include "platform/fake_window_system.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"

namespace kv::test {

inline constexpr platform::WindowId kGameWindow = 7;
inline constexpr platform::WindowId kOtherWindow = 9;

// What the scripted screen shows; inputs change it as the dialogue scene's transitions do.
struct PlotScreen {
    int start_style = -1;  // 0, 1, 2: the start icon in that prompt style; -1: none
    bool continue_arrow = false;
    bool hide = false;
    std::array<bool, 4> options{};  // select, message, exit, previous page
    bool skip = false;
    bool skip_sticks = false;     // the skip button stays after its click
    bool confirm_on_skip = true;  // a click on skip shows the confirm question
    bool confirm = false;
    bool not_auto = false;
    bool click_close = false;
    bool close_phone = false;
    int band1 = 0;  // grey (233) pixels in the first phone band, from its top-left, row by row
    int band2 = 0;
};

class PlotWorld {
public:
    PlotWorld();
    ~PlotWorld();

    // Input log: "click x y", "down x y", "up", "move x y", "key k".
    std::vector<std::string> inputs;
    PlotScreen screen;
    // Redraws the fake screen from `screen` (call after changing it by hand).
    void render();
    // The grabs taken so far.
    std::size_t captures() const { return capture.screen_requests.size(); }
    bool logged(const std::string& text) const;
    // Rectangles of the first and second phone band as grabbed.
    static cv::Rect band_rect(int which);

    TempDir dir{"korvell-plot"};
    ScratchConfig config;
    Logger logger;
    platform::FakeClock clock;
    platform::FakeWindowSystem windows;
    platform::FakeScreenCapture capture;
    ClockPlotScheduler* scheduler = nullptr;  // owned by the engine
    std::unique_ptr<AutoPlot> engine;

private:
    class Input;
    class Host;
    void click(cv::Point p);
    void key(const std::string& k);

    CwdGuard cwd_;
    std::unique_ptr<Input> input_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<OCR> ocr_;
    std::unique_ptr<Screenshot> shot_;
    std::unique_ptr<Automation> facade_;
    cv::Point last_down_{-1, -1};
};

}  // namespace kv::test

#pragma once

#include <array>
#include <string_view>

#include "module/automation/crop.h"

namespace kv {

// What the auto-dialogue engine is doing.
enum class EngineState {
    IDLE,            // not running
    MONITORING,      // running, no dialogue chain
    DIALOG_ACTIVE,   // a dialogue chain is running
    WAITING_OPTION,  // in a dialogue, paused while options show and automatic choice is off
};

// "idle", "monitoring", "dialog_active", "waiting_option".
std::string_view engine_state_value(EngineState state);

namespace plot {

// A region in pixels of the 1920 x 1080 reference, given to the facade as fractions.
constexpr kv::Crop ref(int x, int y, int w, int h) {
    return kv::Crop{x / 1920.0, y / 1080.0, w / 1920.0, h / 1080.0};
}

// The regions the engine looks at.
namespace Crop {
inline constexpr kv::Crop DIALOG_START = ref(122, 31, 98, 58);       // dialogue-start icon, top left
inline constexpr kv::Crop DIALOG_CONTINUE = ref(941, 994, 37, 46);   // the continue arrow
inline constexpr kv::Crop DIALOG_HIDE = ref(1801, 47, 36, 25);       // hide-interface button
inline constexpr kv::Crop DIALOG_OPTIONS = ref(1290, 442, 74, 400);  // the option-icon column
inline constexpr kv::Crop SKIP_BUTTON = ref(1506, 36, 400, 47);      // band searched for skip
inline constexpr kv::Crop NOT_AUTO = ref(0, 903, 144, 120);          // auto-battle-off icon
inline constexpr kv::Crop PHONE_MSG = ref(1146, 694, 610, 51);       // first phone band
inline constexpr kv::Crop PHONE_MSG2 = ref(801, 703, 797, 48);       // second phone band
inline constexpr kv::Crop WHITE_CORNER = ref(6, 5, 12, 14);          // where the mouse is parked
inline constexpr kv::Crop CLOSE_PHONE = ref(1542, 186, 259, 86);     // phone close button
inline constexpr kv::Crop CLICK_POS = ref(940, 993, 39, 29);         // mouse over the continue arrow
}  // namespace Crop

// The images and the detection model, under the install folder.
namespace Img {
inline constexpr std::array<const char*, 3> START = {"./assets/images/share/plot/start.png",
                                                     "./assets/images/share/plot/start_ps5.png",
                                                     "./assets/images/share/plot/start_xbox.png"};
inline constexpr const char* CONTINUE = "./assets/images/share/plot/continue.png";
inline constexpr const char* HIDE = "./assets/images/share/plot/hide.png";
inline constexpr const char* SELECT = "./assets/images/share/plot/select.png";
inline constexpr const char* MESSAGE = "./assets/images/share/plot/message.png";
inline constexpr const char* EXIT = "./assets/images/share/plot/exit.png";
inline constexpr const char* PREV_PAGE = "./assets/images/share/plot/prev-page.png";
inline constexpr std::array<const char*, 4> DIALOG_OPTIONS = {SELECT, MESSAGE, EXIT, PREV_PAGE};
inline constexpr const char* SKIP_MODEL_PATH = "./assets/model/skip.onnx";
inline constexpr const char* SKIP_MODEL_CLASS = "skip";
inline constexpr const char* NOT_AUTO = "./assets/images/share/base/not_auto.png";
inline constexpr const char* CLOSE_PHONE = "./assets/images/share/plot/close_phone.png";
inline constexpr const char* CLICK_CLOSE = "./assets/images/zh_CN/base/click_close.png";
inline constexpr const char* CONFIRM = "./assets/images/zh_CN/base/confirm.png";
}  // namespace Img

// Match thresholds, the colour test and the timings.
namespace Threshold {
inline constexpr double START_MATCH = 0.9;
inline constexpr double CONTINUE_MATCH = 0.9;
inline constexpr double HIDE_MATCH = 0.8;
inline constexpr double SELECT_MATCH = 0.9;
inline constexpr double DIALOG_OPTION_MATCH = 0.8;
inline constexpr double SKIP_YOLO = 0.25;
inline constexpr double NOT_AUTO_MATCH = 0.8;
inline constexpr double CLOSE_PHONE_MATCH = 0.9;
inline constexpr double CLICK_CLOSE_MATCH = 0.8;
inline constexpr double CONFIRM_MATCH = 0.9;
inline constexpr std::array<int, 3> PHONE_RGB = {233, 233, 233};
inline constexpr double PHONE_RGB_RATIO = 0.6;
inline constexpr double PHONE2_RGB_RATIO = 0.65;
inline constexpr double RGB_TOLERANCE = 0.01;  // of 255: channel values 231 to 235 match 233
inline constexpr int MONITOR_INTERVAL = 500;   // ms
inline constexpr int DIALOG_LOOP_INTERVAL = 200;
inline constexpr int DIALOG_LOOP_INITIAL_DELAY = 500;
inline constexpr double AUTO_BATTLE_COOLDOWN = 10.0;  // s
inline constexpr double SKIP_WAIT_TIMEOUT = 1.0;
inline constexpr double SKIP_POLL_INTERVAL = 0.05;
inline constexpr int CONFIRM_MAX_RETRIES = 30;
inline constexpr double CONFIRM_RETRY_DELAY = 0.1;
}  // namespace Threshold

// The options an engine starts with.
namespace Defaults {
inline constexpr bool AUTO_SKIP = true;
inline constexpr bool AUTO_CLICK = true;
inline constexpr bool AUTO_BATTLE_DETECT = true;
inline constexpr bool AUTO_PHONE_DETECT = true;
}  // namespace Defaults

}  // namespace plot

}  // namespace kv

/*
 * Sends pointer, wheel and keyboard events to the desktop layer and sleeps on the injected clock
 * between them. Each public operation checks for cancellation before anything else. Apart from the
 * wheel, each then passes its events as a lambda to attempt_input, which logs the outcome and
 * turns an exception into false. Calls block until their pauses are over.
 */
#include "module/automation/local_input.h"

#include <string>

#include <fmt/format.h>

#include "module/automation/input_attempt.h"
#include "module/logger/logger.h"
#include "platform/cancellation.h"
#include "platform/clock.h"
#include "platform/desktop_input.h"
#include "utils/code_points.h"

namespace kv {

LocalInput::LocalInput(Logger& logger, platform::DesktopInput& input, platform::Clock& clock)
    : logger_(logger), input_(input), clock_(clock) {}

bool LocalInput::mouse_click(int x, int y) {
    platform::throw_if_cancelled();
    return attempt_input(
        logger_,
        [&] {
            // The pointer has to arrive first, since the button events carry no position of their
            // own.
            input_.move(x, y);
            input_.button_down();
            input_.button_up();
            clock_.sleep(kPause);
        },
        fmt::format("鼠标点击 ({}, {})", x, y), "鼠标点击出错：");
}

// Leaves the button held, so mouse_move calls before mouse_up act as a drag.
bool LocalInput::mouse_down(int x, int y) {
    platform::throw_if_cancelled();
    return attempt_input(
        logger_,
        [&] {
            input_.move(x, y);
            input_.button_down();
            clock_.sleep(kPause);
        },
        fmt::format("鼠标按下 ({}, {})", x, y), "鼠标按下出错：");
}

bool LocalInput::mouse_up() {
    platform::throw_if_cancelled();
    return attempt_input(
        logger_,
        [&] {
            input_.button_up();
            clock_.sleep(kPause);
        },
        "鼠标释放", "鼠标释放出错：");
}

bool LocalInput::mouse_move(int x, int y) {
    platform::throw_if_cancelled();
    return attempt_input(
        logger_,
        [&] {
            input_.move(x, y);
            clock_.sleep(kPause);
        },
        fmt::format("鼠标移动 ({}, {})", x, y), "鼠标移动出错：");
}

bool LocalInput::mouse_scroll(int count, int direction, bool pause) {
    platform::throw_if_cancelled();
    // A count of zero or less sends nothing, yet still logs and returns true.
    for (int i = 0; i < count; ++i) {
        // The first step is covered by the check above. Later steps check again because ten steps
        // with pauses last at least 0.5 s, long enough for a cancellation to arrive midway.
        if (i) platform::throw_if_cancelled();
        input_.wheel_step(direction > 0);
        if (pause) clock_.sleep(kPause);
    }
    // The logged number is signed: three steps with direction -1 give -3.
    logger_.debug(fmt::format("滚轮滚动 {} 次", count * direction));
    return true;
}

// wait_time is how long the key stays down, not a delay afterwards: the default 0.2 blocks for
// about 0.25 s with the closing pause.
bool LocalInput::press_key(const std::string& key, double wait_time) {
    platform::throw_if_cancelled();
    return attempt_input(
        logger_, [&] { hold_key(key, wait_time); }, fmt::format("键盘按下 {}", key),
        fmt::format("键盘按下 {} 出错：", key));
}

bool LocalInput::press_key_down(const std::string& key) {
    platform::throw_if_cancelled();
    return attempt_input(
        logger_,
        [&] {
            input_.key_down(key);
            clock_.sleep(kPause);
        },
        fmt::format("键盘按下 {}", key), fmt::format("键盘按下 {} 出错：", key));
}

bool LocalInput::press_key_up(const std::string& key) {
    platform::throw_if_cancelled();
    return attempt_input(
        logger_,
        [&] {
            input_.key_up(key);
            clock_.sleep(kPause);
        },
        fmt::format("键盘释放 {}", key), fmt::format("键盘释放 {} 出错：", key));
}

bool LocalInput::secretly_press_key(const std::string& key, double wait_time) {
    platform::throw_if_cancelled();
    // The layer's message names the key, so only the fact is logged.
    return attempt_input(
        logger_, [&] { hold_key(key, wait_time); }, "键盘按下 *", "键盘按下 * 出错：按键无法发送",
        /*quote_error=*/false);
}

// Presses wherever the pointer is now; wait_time is the hold time.
bool LocalInput::press_mouse(double wait_time) {
    platform::throw_if_cancelled();
    return attempt_input(
        logger_,
        [&] {
            input_.button_down();
            clock_.sleep(wait_time);
            input_.button_up();
            clock_.sleep(kPause);
        },
        "按下鼠标左键", "按下鼠标左键出错：");
}

bool LocalInput::secretly_write(const std::string& text, double interval) {
    platform::throw_if_cancelled();
    // The error text may quote the character; it stays out of the log.
    return attempt_input(
        logger_,
        [&] {
            // Goes by code point, not byte, so a multi-byte UTF-8 character is typed once. If one
            // fails, those before it have already been sent.
            for (char32_t ch : utf8_code_points(text)) {
                platform::throw_if_cancelled();
                input_.type_character(ch);
                clock_.sleep(interval);
            }
        },
        "键盘输入 ***", "键盘输入 *** 出错：字符无法输入", /*quote_error=*/false);
}

void LocalInput::hold_key(const std::string& key, double wait_time) {
    input_.key_down(key);
    clock_.sleep(wait_time);
    input_.key_up(key);
    clock_.sleep(kPause);
}

}  // namespace kv

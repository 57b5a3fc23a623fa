#include "module/automation/local_input.h"

#include <exception>
#include <string>

#include <fmt/format.h>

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
    try {
        input_.move(x, y);
        input_.button_down();
        input_.button_up();
        clock_.sleep(kPause);
        logger_.debug(fmt::format("鼠标点击 ({}, {})", x, y));
        return true;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("鼠标点击出错：{}", e.what()));
        return false;
    }
}

bool LocalInput::mouse_down(int x, int y) {
    platform::throw_if_cancelled();
    try {
        input_.move(x, y);
        input_.button_down();
        clock_.sleep(kPause);
        logger_.debug(fmt::format("鼠标按下 ({}, {})", x, y));
        return true;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("鼠标按下出错：{}", e.what()));
        return false;
    }
}

bool LocalInput::mouse_up() {
    platform::throw_if_cancelled();
    try {
        input_.button_up();
        clock_.sleep(kPause);
        logger_.debug("鼠标释放");
        return true;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("鼠标释放出错：{}", e.what()));
        return false;
    }
}

bool LocalInput::mouse_move(int x, int y) {
    platform::throw_if_cancelled();
    try {
        input_.move(x, y);
        clock_.sleep(kPause);
        logger_.debug(fmt::format("鼠标移动 ({}, {})", x, y));
        return true;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("鼠标移动出错：{}", e.what()));
        return false;
    }
}

bool LocalInput::mouse_scroll(int count, int direction, bool pause) {
    platform::throw_if_cancelled();
    for (int i = 0; i < count; ++i) {
        if (i) platform::throw_if_cancelled();
        input_.wheel_step(direction > 0);
        if (pause) clock_.sleep(kPause);
    }
    logger_.debug(fmt::format("滚轮滚动 {} 次", count * direction));
    return true;
}

bool LocalInput::press_key(const std::string& key, double wait_time) {
    platform::throw_if_cancelled();
    try {
        input_.key_down(key);
        clock_.sleep(wait_time);
        input_.key_up(key);
        clock_.sleep(kPause);
        logger_.debug(fmt::format("键盘按下 {}", key));
        return true;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("键盘按下 {} 出错：{}", key, e.what()));
        return false;
    }
}

bool LocalInput::press_key_down(const std::string& key) {
    platform::throw_if_cancelled();
    try {
        input_.key_down(key);
        clock_.sleep(kPause);
        logger_.debug(fmt::format("键盘按下 {}", key));
        return true;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("键盘按下 {} 出错：{}", key, e.what()));
        return false;
    }
}

bool LocalInput::press_key_up(const std::string& key) {
    platform::throw_if_cancelled();
    try {
        input_.key_up(key);
        clock_.sleep(kPause);
        logger_.debug(fmt::format("键盘释放 {}", key));
        return true;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("键盘释放 {} 出错：{}", key, e.what()));
        return false;
    }
}

bool LocalInput::secretly_press_key(const std::string& key, double wait_time) {
    platform::throw_if_cancelled();
    try {
        input_.key_down(key);
        clock_.sleep(wait_time);
        input_.key_up(key);
        clock_.sleep(kPause);
        logger_.debug("键盘按下 *");
        return true;
    } catch (const std::exception&) {
        // The layer's message names the key, so only the fact is logged.
        logger_.error("键盘按下 * 出错：按键无法发送");
        return false;
    }
}

bool LocalInput::press_mouse(double wait_time) {
    platform::throw_if_cancelled();
    try {
        input_.button_down();
        clock_.sleep(wait_time);
        input_.button_up();
        clock_.sleep(kPause);
        logger_.debug("按下鼠标左键");
        return true;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("按下鼠标左键出错：{}", e.what()));
        return false;
    }
}

bool LocalInput::secretly_write(const std::string& text, double interval) {
    platform::throw_if_cancelled();
    try {
        for (char32_t ch : utf8_code_points(text)) {
            platform::throw_if_cancelled();
            input_.type_character(ch);
            clock_.sleep(interval);
        }
        logger_.debug("键盘输入 ***");
        return true;
    } catch (const std::exception&) {
        // The error text may quote the character; it stays out of the log.
        logger_.error("键盘输入 *** 出错：字符无法输入");
        return false;
    }
}

}  // namespace kv

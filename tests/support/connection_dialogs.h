#pragma once

// The game's connection dialogs on the scripted game, for the tests of the long waits: the
// dialog covers everything the game showed until its confirm button is clicked.
//
//     test::connection_dialogs(env.game, "fight");
//     env.game.after("fight", 20).when(...).to(test::dialog_over("fight", test::Dialog::retry));
//
// "retry" ("网络连接超时，请点击确认重试") leads back to the screen it covered: the game reconnected.
// "relogin" ("登录状态已失效，请重新登录") leads to "main": the session starts over. Each confirm
// counts one in the state `dialogs_confirmed`.

#include <string>

#include "support/scripted_game.h"

namespace kv::test {

enum class Dialog { retry, relogin };

inline std::string dialog_over(const std::string& covered, Dialog dialog) {
    return (dialog == Dialog::retry ? "retry_dialog@" : "relogin_dialog@") + covered;
}

// The two dialogs over `covered`, as screens dialog_over(covered, ...) that a test shows or
// leads to.
inline void connection_dialogs(ScriptedGame& game, const std::string& covered) {
    const std::string confirm = "./assets/images/zh_CN/base/confirm.png";
    const cv::Rect text{660, 390, 600, 60};
    const cv::Rect button{810, 700, 300, 76};
    const std::string retry = dialog_over(covered, Dialog::retry);
    const std::string relogin = dialog_over(covered, Dialog::relogin);
    game.screen(retry).image("./assets/images/zh_CN/exception/retry.png", text).image(confirm, button);
    game.screen(relogin).image("./assets/images/zh_CN/exception/relogin.png", text).image(confirm, button);
    auto count = [](ScriptedGame& g) { ++g.state["dialogs_confirmed"]; };
    game.on_click(retry, confirm).to(covered).then(count);
    game.on_click(relogin, confirm).to("main").then(count);
}

}  // namespace kv::test

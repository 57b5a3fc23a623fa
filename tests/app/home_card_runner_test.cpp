// A home card made in the card editor runs the real runner through the task console: the main
// window (offscreen) with the home page and the console, in a temporary installation of the
// runner whose notification goes to a webhook on loopback.
#include "app/card/card_edit_dialog.h"
#include "app/card/card_editor_widget.h"
#include "app/main_window.h"
#include "app/main_window_hooks.h"
#include "app/sub_interfaces/home_interface.h"
#include "app/sub_interfaces/log_interface.h"
#include "app/components/sample_card.h"
#include "app/components/sample_card_view.h"
#include "app/ui_language.h"
#include "fluent/combo_box.h"
#include "fluent/line_edit.h"
#include "fluent/push_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "support/env_guard.h"
#include "support/http_server.h"
#include "support/runner_folder.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kv {
namespace {

using nlohmann::json;

TEST(HomeCardRunner, ACardMadeInTheEditorRunsNotifyToTheWebhook) {
    json saved = json::object();
    for (const char* key : {"home_cards", "auto_update"}) saved[key] = cfg().get_value(key);
    struct Restore {
        json& saved;
        ~Restore() {
            for (const auto& [key, value] : saved.items()) cfg().set_value(key, value);
        }
    } restore{saved};
    cfg().set_value("home_cards", nullptr);
    cfg().set_value("auto_update", true);
    ui_language_now() = "zh_CN";
    load_language("zh_CN");

    // The runner's own installation: local edition, its notification to the webhook.
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    test::RunnerFolder folder("korvell-home-card");
    folder.cfg().set_value("cloud_game_enable", false);
    folder.cfg().set_value("notify_webhook_enable", true);
    folder.cfg().set_value("notify_webhook_url", hook.url("/hook"));
    test::EnvGuard env;
    env.set("KORVELL_CLOUD_GAME_ENABLE", "false").unset("KORVELL_GUI_STARTED");
    test::CwdGuard cwd(folder.path());

    MainWindowHooks hooks;
    hooks.createTaskConsole = [](QWidget* parent) {
        LogInterfaceOptions options;
        options.desktop = false;
        return new LogInterface(parent, options);
    };
    hooks.createHomeInterface = [](QWidget* parent) -> QWidget* { return new HomeInterface(parent); };
    hooks.quitEventLoop = [] {};
    MainWindow window(std::nullopt, false, hooks);
    auto* home = qobject_cast<HomeInterface*>(window.homeInterface());
    ASSERT_NE(home, nullptr);
    auto* console = dynamic_cast<LogInterface*>(window.logInterface);
    ASSERT_NE(console, nullptr);

    // The editor: a new card, its title typed, the task chosen by its name, "确定".
    const QString title = QStringLiteral("Webhook 7");
    bool edited = false;
    QString chosen;
    QTimer::singleShot(0, [&] {
        // The editor is drawn inside the main window.
        auto* dialog = window.findChild<CardEditDialog*>();
        if (!dialog || !dialog->isVisible() || dialog->isWindow()) return;
        QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
        CardEditorWidget* editor = dialog->editors().back();
        editor->titleEdit()->clear();
        QTest::keyClicks(editor->titleEdit(), title);
        const int entry = editor->taskCombo()->findText(QStringLiteral("测试消息推送"));
        if (entry < 0) {
            dialog->reject();
            return;
        }
        editor->taskCombo()->setCurrentIndex(entry);
        chosen = editor->taskCombo()->currentText();
        QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        edited = true;
    });
    QTest::mouseClick(home->editButton(), Qt::LeftButton);
    ASSERT_TRUE(edited) << "the editor did not open or has no entry 测试消息推送";
    EXPECT_EQ(chosen, QStringLiteral("测试消息推送"));

    // Stored after the six defaults and shown as the last card.
    const json stored = cfg().get_value("home_cards");
    ASSERT_TRUE(stored.is_array()) << stored.dump();
    ASSERT_EQ(stored.size(), 7u) << stored.dump();
    EXPECT_EQ(stored.back().value("title", ""), title.toStdString());
    EXPECT_EQ(stored.back().value("task_id", ""), "notify");
    EXPECT_EQ(stored.back().value("action_type", ""), "single");
    QCoreApplication::processEvents();
    const auto cards = home->cardView()->cards();
    ASSERT_EQ(cards.size(), 7);
    EXPECT_EQ(cards.back()->titleLabel()->text(), title);

    // Its click runs the real runner's "notify" in the console; the message reaches the webhook.
    QTest::mouseClick(cards.back(), Qt::LeftButton, {}, QPoint(60, 60));
    const auto has_message = [&] {
        for (const auto& r : hook.requests()) {
            std::string text = r.body;
            for (const auto& part : r.parts) text += part.content;
            if (text.find("这是一条测试消息") != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(has_message, 60000)) << console->logText().toStdString() << folder.log_text();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !console->isTaskRunning(); }, 60000));
    const QString log = console->logText();
    EXPECT_TRUE(log.contains(QStringLiteral("========== 开始任务: 测试消息推送 ==========")) &&
                log.contains(QStringLiteral("/Korvell Rurodavir notify\n")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("任务完成，退出码: 0"))) << log.toStdString();
    EXPECT_EQ(hook.requests().size(), 1u);
}

}  // namespace
}  // namespace kv

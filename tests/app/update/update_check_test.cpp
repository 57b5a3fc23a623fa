// The launcher's release check in process against a release on loopback: the badge, the release
// dialog and its channels, one check at a time, the quiet start-up mode and the links of the notes.
#include "app/update/update_thread.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/common/desktop_opener.h"
#include "app/components/clickable_label.h"
#include "app/components/message_box_update.h"
#include "app/main_window.h"
#include "app/qt_wait.h"
#include "app/recording_task_console.h"
#include "fluent/info_bar.h"
#include "fluent/navigation_bar.h"
#include "fluent/title_bar.h"
#include "fluent/push_button.h"
#include "fluent/push_setting_card.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "support/env_guard.h"
#include "support/http_server.h"

namespace kv {
namespace {

using test::qt_wait_until;

const char* const kLatest = "/repos/korvell/KorvellRurodavir/releases/latest";

QStringList barTitles(QWidget* window) {
    QStringList titles;
    for (auto* bar : window->findChildren<fluent::InfoBar*>()) titles << bar->title();
    return titles;
}

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            env.unset(v);
        for (const char* key : {"update_github_api_base", "update_github_relay_base", "update_source",
                                "mirrorchyan_cdk", "check_update", "auto_update", "update_full_enable"})
            saved[key] = cfg().get_value(key);
        cfg().set_value("update_github_api_base", server.url());
        cfg().set_value("update_github_relay_base", "");
        cfg().set_value("update_source", "GitHub");
        cfg().set_value("mirrorchyan_cdk", "");
        cfg().set_value("update_full_enable", true);
        cfg().set_value("auto_update", true);
        load_language("zh_CN");
        set_desktop_opener([this](const QString& address) {
            opened << address;
            return true;
        });
        server.on("GET", kLatest, [this](const test::RecordedRequest&) {
            for (int i = 0; i < 1000 && !gateOpen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return answer;
        });
        MainWindowHooks hooks;
        hooks.createTaskConsole = [](QWidget* parent) { return new test::RecordingTaskConsole(parent); };
        hooks.checkUpdate = [](MainWindow&, bool) {};  // the test starts its checks itself
        hooks.quitEventLoop = [] {};
        window = std::make_unique<MainWindow>(std::nullopt, false, hooks);
    }
    void TearDown() override {
        gateOpen = true;
        window.reset();
        set_desktop_opener({});
        for (const auto& [key, value] : saved.items()) cfg().set_value(key, value);
    }

    void serveRelease(const std::string& tag, const std::string& notes = "") {
        nlohmann::json release = {
            {"tag_name", tag},
            {"body", notes},
            {"html_url", "https://example.com/releases/" + tag},
            {"assets",
             {{{"name", "KorvellRurodavir-" + tag + "-full.zip"},
               {"browser_download_url", server.url("/dl/KorvellRurodavir-" + tag + "-full.zip")}}}}};
        answer = test::ScriptedResponse{200, release.dump(), "application/json"};
    }
    bool badgeShows(const QString& text) const {
        return window->updateVersionBadge && window->updateVersionBadge->isVisibleTo(window.get()) &&
               window->updateVersionBadge->text() == text;
    }
    // Starts a check and notes when its result was handled (this connection is made after the
    // handler's, so it runs after it, also after a modal dialog of the handler closed).
    void startCheck(bool flag) {
        handled = false;
        checkUpdate(window.get(), flag);
        QObject::connect(update_thread(window.get()), &UpdateThread::updateSignal, window.get(),
                         [this] { handled = true; });
    }

    test::EnvGuard env;
    test::LoopbackServer server;
    std::atomic<bool> gateOpen{true};
    test::ScriptedResponse answer;
    nlohmann::json saved = nlohmann::json::object();
    QStringList opened;
    std::unique_ptr<MainWindow> window;
    bool handled = false;
};

TEST_F(UpdateCheckTest, NewerReleaseSetsTheBadgeAndOpensTheDialogOneCheckAtATime) {
    serveRelease("v99.0.0",
                 "## Fixes\r\n![shot](https://example.com/a.png)\r\n\r\n[notes](https://example.com/notes) "
                 "[local](file:///etc/passwd) [script](javascript:alert(1))");
    gateOpen = false;
    startCheck(false);
    ASSERT_TRUE(server.wait_for_requests(1));
    UpdateThread* first = update_thread(window.get());
    ASSERT_NE(first, nullptr);
    // A second trigger while the first check waits for its answer starts nothing.
    checkUpdate(window.get());
    EXPECT_EQ(update_thread(window.get()), first);
    EXPECT_TRUE(barTitles(window.get()).contains("正在检测更新"));

    // The dialog is modal: look at it from a timer while it runs.
    QString title, body;
    QStringList links;
    bool badgeWhileOpen = false, boxStaysOpen = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto boxes = window->findChildren<MessageBoxUpdate*>();
        if (boxes.isEmpty() || !boxes.first()->isVisible()) return;
        poll.stop();
        MessageBoxUpdate* box = boxes.first();
        title = box->titleLabel()->text();
        body = box->htmlLabel()->text();
        badgeWhileOpen = badgeShows("检测到新版本：v99.0.0");
        auto it = QRegularExpression("href=\"([^\"]+)\"").globalMatch(body);
        while (it.hasNext()) links << it.next().captured(1);
        for (const QString& link : links) emit box->htmlLabel()->linkActivated(link);
        // No mirror package: the mirror card explains and the dialog stays.
        box->mirrorchyanUpdateCard()->button()->click();
        boxStaysOpen = box->isVisible();
        box->reject();
    });
    poll.start();
    gateOpen = true;
    ASSERT_TRUE(qt_wait_until([&] { return handled; }, 20000));

    EXPECT_EQ(title, "发现新版本：" + QString::fromStdString(cfg().version()) + " ——> v99.0.0\n更新日志 |･ω･)");
    EXPECT_TRUE(body.startsWith("<style>a {color: #f18cb9; font-weight: bold;}</style>"));
    EXPECT_FALSE(body.contains("<img")) << body.toStdString();
    EXPECT_TRUE(badgeWhileOpen);
    EXPECT_EQ(links.size(), 3) << body.toStdString();
    // Only the web link reached the desktop's opener; file: and javascript: were refused.
    EXPECT_EQ(opened, QStringList{"https://example.com/notes"});
    EXPECT_TRUE(boxStaysOpen);
    EXPECT_TRUE(barTitles(window.get()).contains("尚未配置 Mirror酱 更新源 (╥╯﹏╰╥)"));
    EXPECT_TRUE(badgeShows("检测到新版本：v99.0.0"));
}

// The start-up check: with `check_update` false it only moves the badge; with true it also shows
// its dialog and bars. A failure leaves the badge as it was.
TEST_F(UpdateCheckTest, QuietStartUpCheckMovesOnlyTheBadge) {
    struct Round {
        const char* name;
        bool checkUpdateSetting;
        const char* tag;    // null: the source fails
        const char* badge;  // null: hidden
        QStringList bars;
        bool dialog;
    };
    // The installed version, as a release tag.
    const std::string installed = "v" + cfg().version();
    const std::vector<Round> rounds = {
        {"quiet, newer release", false, "v99.0.0", "检测到新版本：v99.0.0", {}, false},
        {"quiet, failure keeps the badge", false, nullptr, "检测到新版本：v99.0.0", {}, false},
        {"quiet, current version clears the badge", false, installed.c_str(), nullptr, {}, false},
        {"shown, failure", true, nullptr, nullptr, {"检测更新失败(╥╯﹏╰╥)"}, false},
        {"shown, current version", true, installed.c_str(), nullptr, {"当前是最新版本(＾∀＾●)"}, false},
        {"shown, newer release", true, "v99.0.0", "检测到新版本：v99.0.0", {}, true},
    };
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.name);
        for (auto* bar : window->findChildren<fluent::InfoBar*>()) delete bar;
        cfg().set_value("check_update", r.checkUpdateSetting);
        if (r.tag)
            serveRelease(r.tag);
        else
            answer = test::ScriptedResponse{500, "broken", "text/plain"};
        bool dialog = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (auto* box : window->findChildren<MessageBoxUpdate*>())
                if (box->isVisible()) {
                    dialog = true;
                    box->yesButton()->click();  // "手动下载": the release page opens
                }
        });
        poll.start();
        startCheck(true);
        ASSERT_TRUE(qt_wait_until([&] { return handled; }, 20000));
        EXPECT_EQ(dialog, r.dialog);
        EXPECT_EQ(opened, r.dialog ? QStringList{"https://example.com/releases/v99.0.0"} : QStringList{});
        opened.clear();
        if (r.badge)
            EXPECT_TRUE(badgeShows(r.badge));
        else
            EXPECT_FALSE(window->updateVersionBadge->isVisibleTo(window.get()));
        EXPECT_EQ(barTitles(window.get()), r.bars);
        if (!r.tag && r.checkUpdateSetting) {
            // The failure is said once, with a reason a person reads, and the bar leaves the title
            // bar and the navigation free: it stands over the page area.
            auto* bar = window->findChild<fluent::InfoBar*>();
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->content(), "更新服务器返回 HTTP 500");
            window->resize(960, 640);
            window->show();
            QCoreApplication::processEvents();
            const QRect titleBar(window->titleBar()->mapTo(window.get(), QPoint()), window->titleBar()->size());
            const QRect navigation(window->navigationInterface()->mapTo(window.get(), QPoint()),
                                   window->navigationInterface()->size());
            EXPECT_FALSE(bar->geometry().intersects(titleBar)) << "the bar covers the title bar";
            EXPECT_FALSE(bar->geometry().intersects(navigation)) << "the bar covers the navigation";
        }
    }
}

}  // namespace
}  // namespace kv

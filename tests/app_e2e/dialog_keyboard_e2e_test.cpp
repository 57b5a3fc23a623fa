// The launcher's dialogs by keyboard alone, on a real X server with a window manager: each dialog
// is opened the way a user reaches it (a page's button, a settings card, the navigation), and with
// no click: what is typed lands in its first field, Tab and Shift+Tab past its last control keep
// the focus inside it (its yes and cancel buttons among the stops), Shift+Tab goes back to where
// Tab came from, and Esc closes it. The keys
// go through the window as the X server's would (Qt's key path: shortcuts, focus widget, parents).
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/card/dialog_setting_card.h"
#include "app/card/hotkey_setting_card.h"
#include "app/card/instance_setting_card.h"
#include "app/card/push_setting_card.h"
#include "app/card/push_setting_card_code.h"
#include "app/card/team_setting_card.h"
#include "app/common/file_chooser.h"
#include "app/components/message_box_close_window.h"
#include "app/components/station_priority_setting_card.h"
#include "app/components/step_edit_dialog.h"
#include "app/main_window.h"
#include "app/main_window_hooks.h"
#include "app/quiet_launcher_hooks.h"
#include "app/sub_interfaces/home_interface.h"
#include "app/sub_interfaces/log_interface.h"
#include "app/sub_interfaces/setting_interface.h"
#include "app/sub_interfaces/workflow_interface.h"
#include "app/ui_language.h"
#include "app_e2e/app_e2e_env.h"
#include "fluent/message_box_base.h"
#include "fluent/navigation_bar.h"
#include "fluent/navigation_item.h"
#include "fluent/pivot.h"
#include "fluent/push_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/localization/task_catalogue.h"
#include "platform/x11_desktop_input.h"
#include "platform/x11_window_system.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/xvfb_session.h"

namespace kv::dialog_keys {
namespace {

namespace fs = std::filesystem;

// What typing into the freshly opened dialog must do.
enum class Typing {
    IntoField,  // the text lands in the focused field (a line, an editable combo, a text box)
    FocusOnly,  // no field to type into: the focus is on one of the dialog's controls
};

struct DialogCase {
    const char* name;
    Typing typing;
    // Starts the dialog's modal run from the window (returns when the run has ended).
    std::function<void(MainWindow&)> open;
};

// The dialog shown last inside the window.
fluent::MessageBoxBase* shown_dialog(MainWindow& window) {
    fluent::MessageBoxBase* last = nullptr;
    for (auto* d : window.findChildren<fluent::MessageBoxBase*>())
        if (d->isVisible()) last = d;
    return last;
}

bool inside(const QWidget* dialog, const QWidget* w) {
    return w && (w == dialog || dialog->isAncestorOf(w));
}

std::string describe(const QWidget* w) {
    if (!w) return "nothing";
    std::string s = w->metaObject()->className();
    if (!w->objectName().isEmpty()) s += "#" + w->objectName().toStdString();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) s += " \"" + b->text().toStdString() + "\"";
    return s;
}

// The controls of `dialog` that Tab may stop at, by Qt's own rule.
int tab_stops(const QWidget* dialog) {
    int n = 0;
    for (const QWidget* w : dialog->findChildren<QWidget*>())
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isVisibleTo(dialog) && w->isEnabled()) ++n;
    return n;
}

// The text of the field that holds the focus (an editable combo or spin box: its line).
QString focused_text() {
    QWidget* w = QApplication::focusWidget();
    if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->lineEdit()) return combo->lineEdit()->text();
    if (auto* line = qobject_cast<QLineEdit*>(w)) return line->text();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) return plain->toPlainText();
    return {};
}

class DialogKeyboard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(open_task_catalogue(std::cerr));
        fs::create_directory_symlink(kv::test::source_dir() / "assets", dir.path() / "assets");
        cwd = std::make_unique<test::CwdGuard>(dir.path());
        ui_language_now() = "zh_CN";
        load_language("zh_CN");
        EXPECT_TRUE(install_qt_translations("zh_CN"));
        cfg().set_value("close_window_action", "close");
    }
    void TearDown() override { cwd.reset(); }

    MainWindowHooks hooks() {
        windows = std::make_unique<platform::X11WindowSystem>(test::app_session().display());
        LogInterfaceOptions console;
        console.window_system = windows.get();
        console.game_window = [] { return platform::WindowId{0}; };
        return test::quiet_launcher_hooks(console);
    }

    test::TempDir dir{"korvell-dialog-keys"};
    std::unique_ptr<test::CwdGuard> cwd;
    std::unique_ptr<platform::X11WindowSystem> windows;
};

// Clicks the button of the first card of type `Card` on the settings page (built with every tab).
template <typename Card, typename Button>
std::function<void(MainWindow&)> settings_card_button(Button* Card::*button) {
    return [button](MainWindow& w) {
        auto* settings = qobject_cast<SettingInterface*>(w.settingInterface());
        ASSERT_NE(settings, nullptr);
        const auto cards = settings->findChildren<Card*>();
        ASSERT_FALSE(cards.isEmpty()) << "no card of the kind on the settings page";
        (cards.front()->*button)->click();
    };
}

std::vector<DialogCase> dialog_cases() {
    return {
        {"new workflow name", Typing::IntoField,
         [](MainWindow& w) {
             auto* page = qobject_cast<WorkflowInterface*>(w.workflowInterface());
             ASSERT_NE(page, nullptr);
             w.switchTo(page);
             page->createButton->click();
         }},
        {"text setting", Typing::IntoField, settings_card_button<PushSettingCardStr, fluent::PushButton>(&PushSettingCardStr::button)},
        {"date setting", Typing::FocusOnly, settings_card_button<PushSettingCardDate, fluent::PushButton>(&PushSettingCardDate::button)},
        // The instance table is read beside the program, which this test binary has not: no rows.
        {"instance names", Typing::FocusOnly,
         settings_card_button<PushSettingCardInstance, fluent::PushButton>(&PushSettingCardInstance::button)},
        {"challenge counts", Typing::FocusOnly,
         settings_card_button<PushSettingCardInstanceChallengeCount, fluent::PushButton>(&PushSettingCardInstanceChallengeCount::button)},
        {"power plan", Typing::FocusOnly, settings_card_button<PushSettingCardPowerPlan, fluent::PushButton>(&PushSettingCardPowerPlan::button)},
        {"notification templates", Typing::IntoField,
         settings_card_button<PushSettingCardNotifyTemplate, fluent::PushButton>(&PushSettingCardNotifyTemplate::button)},
        {"team", Typing::IntoField, settings_card_button<PushSettingCardTeam, fluent::PushButton>(&PushSettingCardTeam::button)},
        {"support list", Typing::IntoField, settings_card_button<PushSettingCardFriends, fluent::PushButton>(&PushSettingCardFriends::button)},
        {"instance teams", Typing::FocusOnly,
         settings_card_button<InstanceTeamSettingCard, fluent::PushButton>(&InstanceTeamSettingCard::button)},
        {"station priority", Typing::FocusOnly,
         settings_card_button<StationPrioritySettingCard, fluent::PushButton>(&StationPrioritySettingCard::configButton)},
        {"key bindings", Typing::FocusOnly,
         settings_card_button<SwitchSettingCardHotkey, fluent::PushButton>(&SwitchSettingCardHotkey::button)},
        {"home cards", Typing::FocusOnly,
         [](MainWindow& w) {
             auto* home = qobject_cast<HomeInterface*>(w.homeInterface());
             ASSERT_NE(home, nullptr);
             w.switchTo(home);
             home->editButton()->click();
         }},
        {"redemption codes", Typing::IntoField,
         [](MainWindow& w) {
             QWidget* tools = w.toolsInterface();
             ASSERT_NE(tools, nullptr);
             const auto cards = tools->findChildren<PushSettingCardCode*>();
             ASSERT_FALSE(cards.isEmpty());
             cards.front()->button->click();
         }},
        {"schedules", Typing::FocusOnly,
         [](MainWindow& w) {
             auto* console = w.findChild<LogInterface*>();
             ASSERT_NE(console, nullptr);
             console->scheduleButton()->click();
         }},
        {"step editor", Typing::FocusOnly,
         [](MainWindow& w) {
             Workflow workflow;
             workflow.name = "keys";
             StepEditDialog dialog(normalize_step(nlohmann::ordered_json{{"type", "click_image"}}), workflow, &w);
             dialog.exec();
         }},
        {"file chooser", Typing::IntoField,
         [](MainWindow& w) {
             choose_file(w.homeInterface(), QStringLiteral("选择图片"), QDir::currentPath(),
                         QStringLiteral("Images (*.png)"));
         }},
        {"support", Typing::FocusOnly,
         [](MainWindow& w) {
             fluent::NavigationItem* item = w.navigationInterface()->item(QStringLiteral("avatar"));
             ASSERT_NE(item, nullptr);
             item->click();
         }},
        {"close confirmation", Typing::FocusOnly,
         [](MainWindow& w) {
             MessageBoxCloseWindow box(&w);
             box.exec();
         }},
    };
}

// The keyboard walk through one open dialog; the findings are returned, the dialog closed.
std::vector<std::string> walk(MainWindow& window, fluent::MessageBoxBase* dialog, Typing typing) {
    std::vector<std::string> found;
    QWindow* keys = window.windowHandle();
    QWidget* page = window.currentInterface();
    QTest::qWait(100);

    // The first field (or a control) holds the focus without a click; typing lands there.
    QWidget* first = QApplication::focusWidget();
    if (!inside(dialog, first)) found.push_back("the focus is not in the dialog when it opens but on " + describe(first));
    if (typing == Typing::IntoField) {
        for (const char c : std::string("kvq")) QTest::keyClick(keys, c);
        if (!focused_text().contains(QStringLiteral("kvq")))
            found.push_back("typed text did not reach a field of the dialog (focus on " +
                            describe(QApplication::focusWidget()) + ")");
    }

    // Tab around past the last control and back: the focus stays in the dialog all the way.
    // A control may take several Tab stops of its own (a date picker's fields): four rounds at most.
    const int stops = 4 * tab_stops(dialog) + 2;
    bool yesReached = false, cancelReached = false;
    for (const bool forward : {true, false}) {
        for (int i = 0; i < stops; ++i) {
            QTest::keyClick(keys, Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
            QWidget* focus = QApplication::focusWidget();
            if (!inside(dialog, focus)) {
                found.push_back(std::string(forward ? "Tab" : "Shift+Tab") + " " + std::to_string(i + 1) +
                                " took the focus out of the dialog to " + describe(focus));
                break;
            }
            yesReached = yesReached || focus == dialog->yesButton();
            cancelReached = cancelReached || focus == dialog->cancelButton();
        }
    }
    if (dialog->yesButton()->isVisibleTo(dialog) && dialog->yesButton()->isEnabled() && !yesReached)
        found.push_back("Tab never reached the yes button");
    if (dialog->cancelButton()->isVisibleTo(dialog) && dialog->cancelButton()->isEnabled() && !cancelReached)
        found.push_back("Tab never reached the cancel button");
    // Shift+Tab goes back: from each stop, Tab and then Shift+Tab, typed on the X server's keyboard
    // as a person would, return to it.
    platform::X11DesktopInput keyboard(test::app_session().display());
    const auto press = [&](bool shift) {
        QWidget* before = QApplication::focusWidget();
        if (shift) keyboard.key_down("shift");
        keyboard.key_down("tab");
        keyboard.key_up("tab");
        if (shift) keyboard.key_up("shift");
        (void)QTest::qWaitFor([&] { return QApplication::focusWidget() != before; }, 2000);
    };
    for (int i = 0; i < tab_stops(dialog) + 1; ++i) {
        QWidget* from = QApplication::focusWidget();
        press(false);
        press(true);
        if (QApplication::focusWidget() != from) {
            found.push_back("Tab and Shift+Tab from " + describe(from) + " ended on " +
                            describe(QApplication::focusWidget()));
            break;
        }
        press(false);
    }
    if (window.currentInterface() != page) found.push_back("the page behind the dialog changed");

    // Esc from wherever the walk left the focus closes it.
    QTest::keyClick(keys, Qt::Key_Escape);
    if (!QTest::qWaitFor([&] { return !dialog->isVisible(); }, 2000)) {
        found.push_back("Esc did not close the dialog");
        dialog->reject();
    }
    return found;
}

TEST_F(DialogKeyboard, EveryDialogIsUsableByKeyboardAlone) {
    MainWindow window(std::nullopt, false, hooks());
    window.showNormal();
    window.resize(1280, 860);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 5000));

    // Every settings tab is built, so that every card is there.
    auto* settings = qobject_cast<SettingInterface*>(window.settingInterface());
    ASSERT_NE(settings, nullptr);
    window.switchTo(settings);
    auto* pivot = settings->findChild<fluent::Pivot*>();
    ASSERT_NE(pivot, nullptr);
    for (const QString& key : pivot->routeKeys())
        if (fluent::PivotItem* tab = pivot->item(key)) tab->click();
    window.toolsInterface();

    for (const DialogCase& c : dialog_cases()) {
        SCOPED_TRACE(c.name);
        window.switchTo(window.homeInterface());
        std::vector<std::string> found;
        bool opened = false;
        QTimer poll;
        poll.setInterval(30);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            fluent::MessageBoxBase* dialog = shown_dialog(window);
            if (!dialog) return;
            poll.stop();
            opened = true;
            found = walk(window, dialog, c.typing);
            for (const std::string& f : found) ADD_FAILURE() << c.name << ": " << f;
        });
        poll.start();
        c.open(window);
        // A dialog run without waiting (none today) is walked here.
        (void)QTest::qWaitFor([&] { return opened; }, 3000);
        poll.stop();
        EXPECT_TRUE(opened) << c.name << ": no dialog opened";
    }
    window.close();
}

}  // namespace
}  // namespace kv::dialog_keys

// The system-theme listener on a private D-Bus bus with a fake desktop portal: the mode at start,
// every change, older portals, no portal, the stop without another change, and the GUI thread's
// answer (lazy while the window is visible, at once while it sits in the tray).
#include "app/common/portal_color_scheme.h"
#include "app/common/system_theme_listener.h"

#include "../qt_wait.h"
#include "../recording_task_console.h"
#include "app/main_window.h"
#include "fluent/style_sheet.h"
#include "fluent/theme.h"
#include "module/config/config.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace kv {
namespace {

using fluent::Theme;
using test::qt_wait_until;

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// The portal's Settings interface as far as the listener uses it. `readOneMissing` plays an
// older portal that only has Read (a variant in a variant).
class FakePortal : public QDBusVirtualObject {
public:
    std::atomic<uint> scheme{0};
    bool readOneMissing = false;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> args = message.arguments();
        const bool ours = args.size() == 2 && args[0].toString() == "org.freedesktop.appearance" &&
                          args[1].toString() == "color-scheme";
        const QVariant value = QVariant::fromValue(scheme.load());
        if (message.member() == "ReadOne" && !readOneMissing && ours) {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
        } else if (message.member() == "Read" && ours) {
            connection.send(
                message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(value))))));
        } else {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, "no such method here"));
        }
        return true;
    }
};

// A private bus (dbus-daemon of our own) with, on request, the fake portal on it.
class PrivateBus {
public:
    PrivateBus() {
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (daemon_.waitForStarted(5000) && qt_wait_until([&] { return daemon_.canReadLine(); }, 10000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        if (!portalConnection_.isEmpty()) QDBusConnection::disconnectFromBus(portalConnection_);
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }
    const QString& address() const { return address_; }

    FakePortal& addPortal(uint scheme, bool readOneMissing = false) {
        static int counter = 0;
        portalConnection_ = QStringLiteral("fake-portal-%1").arg(++counter);
        QDBusConnection bus = QDBusConnection::connectToBus(address_, portalConnection_);
        portal_.scheme = scheme;
        portal_.readOneMissing = readOneMissing;
        EXPECT_TRUE(bus.registerVirtualObject(kPath, &portal_, QDBusConnection::SingleNode));
        EXPECT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"));
        return portal_;
    }
    // The portal's change signal; `key` other than color-scheme plays another setting's change.
    void signalChange(uint scheme, const QString& key = "color-scheme") {
        QDBusMessage change = QDBusMessage::createSignal(kPath, kInterface, "SettingChanged");
        change << QStringLiteral("org.freedesktop.appearance") << key
               << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
        QDBusConnection(portalConnection_).send(change);
    }

private:
    QProcess daemon_;
    QString address_;
    QString portalConnection_;
    FakePortal portal_;
};

// What a listener reported, received on the GUI thread.
struct Reports {
    std::vector<bool> init;
    std::vector<Theme> modes;
    QObject context;

    void watch(SystemThemeListener& listener) {
        QObject::connect(&listener, &SystemThemeListener::initCompleted, &context,
                         [this](bool ok) { init.push_back(ok); });
        QObject::connect(&listener, &SystemThemeListener::systemThemeChanged, &context,
                         [this](Theme theme) { modes.push_back(theme); });
    }
};

TEST(PortalColorScheme, OnlyPreferDarkIsDark) {
    struct Case {
        QVariant value;
        const char* mode;
    };
    const Case cases[] = {
        {QVariant::fromValue(0u), "light"},
        {QVariant::fromValue(1u), "dark"},
        {QVariant::fromValue(2u), "light"},  // prefer light
        {QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u))), "dark"},
        {QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u))))), "dark"},
        {QVariant(QStringLiteral("dark")), "light"},
        {QVariant(), "light"},
    };
    for (const Case& c : cases) EXPECT_EQ(color_scheme_mode(c.value), c.mode) << c.value.typeName();
}

class ThemeListenerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(bus.address().isEmpty()) << "no private D-Bus daemon"; }
    PrivateBus bus;
};

TEST_F(ThemeListenerTest, PassesOnTheModeAtStartAndEveryChange) {
    bus.addPortal(1);
    SystemThemeListener listener(nullptr, bus.address());
    Reports reports;
    reports.watch(listener);
    listener.start();
    ASSERT_TRUE(qt_wait_until([&] { return !reports.modes.empty(); }, 10000));
    EXPECT_EQ(reports.init, std::vector<bool>{true});
    EXPECT_TRUE(listener.supported());
    EXPECT_EQ(reports.modes, std::vector<Theme>{Theme::Dark});

    // Every mode is passed on, the same one again too (the GUI thread compares); another
    // setting of the namespace is not a mode change.
    bus.signalChange(0);
    bus.signalChange(7, "accent-color");
    bus.signalChange(2);
    bus.signalChange(1);
    ASSERT_TRUE(qt_wait_until([&] { return reports.modes.size() >= 4; }));
    EXPECT_EQ(reports.modes, (std::vector<Theme>{Theme::Dark, Theme::Light, Theme::Light, Theme::Dark}));

    // The listener waits for the next change; stop() does not.
    QElapsedTimer clock;
    clock.start();
    listener.stop();
    EXPECT_TRUE(listener.isFinished());
    EXPECT_LT(clock.elapsed(), 1000);
    bus.signalChange(0);
    bus.signalChange(1, "accent-color");
    QCoreApplication::processEvents();
    EXPECT_EQ(reports.modes.size(), 4u);
}

TEST_F(ThemeListenerTest, AnOlderPortalIsReadThroughRead) {
    bus.addPortal(1, /*readOneMissing=*/true);
    SystemThemeListener listener(nullptr, bus.address());
    Reports reports;
    reports.watch(listener);
    listener.start();
    ASSERT_TRUE(qt_wait_until([&] { return !reports.modes.empty(); }, 10000));
    EXPECT_EQ(reports.modes, std::vector<Theme>{Theme::Dark});
    listener.stop();
}

TEST_F(ThemeListenerTest, WithoutAPortalTheListenerEndsUnsupported) {
    for (const QString& address : {bus.address(), QStringLiteral("unix:path=/nonexistent/kv-bus")}) {
        SystemThemeListener listener(nullptr, address);
        Reports reports;
        reports.watch(listener);
        listener.start();
        ASSERT_TRUE(qt_wait_until([&] { return !reports.init.empty() && listener.isFinished(); }, 15000))
            << address.toStdString();
        EXPECT_EQ(reports.init, std::vector<bool>{false});
        EXPECT_FALSE(listener.supported());
        EXPECT_TRUE(reports.modes.empty());
    }
}

// The GUI thread's answer: no change for the theme in effect; at once for a window in the tray
// (a hidden styled widget is restyled now), lazily otherwise (it waits for its next show).
TEST(ApplySystemTheme, ImmediateInTheTrayLazyOtherwise) {
    auto& kit = fluent::ThemeManager::instance();
    const Theme savedTheme = kit.theme(), savedSystem = kit.systemTheme();
    struct Case {
        Theme kitTheme;
        Theme system;
        Theme mode;
        bool windowHidden, trayShown;
        bool changed, restyledAtOnce;
    };
    const Case cases[] = {
        {Theme::Auto, Theme::Light, Theme::Light, false, false, false, false},
        {Theme::Auto, Theme::Light, Theme::Dark, true, true, true, true},    // in the tray
        {Theme::Auto, Theme::Light, Theme::Dark, false, true, true, false},  // visible window
        {Theme::Auto, Theme::Light, Theme::Dark, true, false, true, false},  // hidden, no tray icon shown
        {Theme::Auto, Theme::Dark, Theme::Light, true, true, true, true},
        {Theme::Light, Theme::Light, Theme::Dark, true, true, true, true},  // a chosen theme is replaced
        {Theme::Dark, Theme::Light, Theme::Dark, false, false, false, false},
    };
    for (const Case& c : cases) {
        kit.setSystemTheme(c.system);
        kit.setTheme(c.kitTheme);
        const Theme before = kit.effectiveTheme();
        QWidget window;
        window.resize(300, 200);
        if (!c.windowHidden) window.show();
        QSystemTrayIcon tray(QIcon(QPixmap(16, 16)));
        if (c.trayShown) tray.show();
        QWidget styled;  // a hidden widget with a registered sheet
        fluent::setCustomStyleSheet(&styled, "QWidget { color: #101010; }", "QWidget { color: #efefef; }");
        const QString sheetBefore = styled.styleSheet();

        EXPECT_EQ(apply_system_theme(window, &tray, c.mode), c.changed);
        EXPECT_EQ(kit.effectiveTheme(), c.changed ? c.mode : before);
        if (c.kitTheme == Theme::Auto) {
            EXPECT_EQ(kit.theme(), Theme::Auto);
        }
        if (c.changed) {
            EXPECT_EQ(styled.styleSheet() != sheetBefore, c.restyledAtOnce);
        }
        styled.show();
        EXPECT_TRUE(styled.styleSheet().contains(kit.isDark() ? "#efefef" : "#101010"));
    }
    kit.setSystemTheme(savedSystem);
    kit.setTheme(savedTheme);
}

// The window's hooks: the portal's dark mode reaches the kit, the quit stops the listener at
// once; without a portal the listener is forgotten.
class ThemeListenerWindowTest : public ThemeListenerTest {
protected:
    void SetUp() override {
        ThemeListenerTest::SetUp();
        saved_ = cfg().get_value("auto_update");
        cfg().set_value("auto_update", true);
        savedTheme_ = fluent::ThemeManager::instance().systemTheme();
    }
    void TearDown() override {
        window.reset();
        cfg().set_value("auto_update", saved_);
        fluent::ThemeManager::instance().setSystemTheme(savedTheme_);
    }
    MainWindow& open() {
        MainWindowHooks hooks;
        hooks.createTaskConsole = [](QWidget* parent) { return new test::RecordingTaskConsole(parent); };
        hooks.startThemeListener = [this](MainWindow& w) { checkThemeChange(w, bus.address()); };
        hooks.stopThemeListener = [](MainWindow& w) {
            if (auto* listener = themeListener(w)) listener->stop();
        };
        hooks.quitEventLoop = [] {};
        window = std::make_unique<MainWindow>(std::nullopt, false, hooks);
        return *window;
    }
    std::unique_ptr<MainWindow> window;
    nlohmann::json saved_;
    Theme savedTheme_ = Theme::Light;
};

TEST_F(ThemeListenerWindowTest, PortalModeReachesTheKitAndTheQuitStopsTheListener) {
    fluent::ThemeManager::instance().setSystemTheme(Theme::Light);
    bus.addPortal(0);
    MainWindow& w = open();
    SystemThemeListener* listener = themeListener(w);
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(qt_wait_until([&] { return listener->supported(); }, 10000));
    EXPECT_FALSE(fluent::isDarkTheme());
    bus.signalChange(1);
    ASSERT_TRUE(qt_wait_until([] { return fluent::isDarkTheme(); }));
    QElapsedTimer clock;
    clock.start();
    w.quitApp();
    EXPECT_TRUE(listener->isFinished());
    EXPECT_LT(clock.elapsed(), 2000);
}

TEST_F(ThemeListenerWindowTest, WithoutAPortalTheListenerIsForgotten) {
    MainWindow& w = open();
    QPointer<SystemThemeListener> listener = themeListener(w);
    ASSERT_FALSE(listener.isNull());
    EXPECT_TRUE(qt_wait_until([&] { return listener.isNull(); }, 15000));
    EXPECT_EQ(themeListener(w), nullptr);
    w.quitApp();
}

}  // namespace
}  // namespace kv

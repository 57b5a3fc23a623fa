// The launcher's end-to-end tests run their widgets on a private X server (Xvfb with openbox),
// with the process's one QApplication on that display, made before the first test.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include "app_e2e/app_e2e_env.h"
#include "support/xvfb_session.h"

namespace kv::test {

namespace {
XvfbSession* g_session = nullptr;
}

XvfbSession& app_session() {
    return *g_session;
}

namespace {

class AppOnXvfb : public ::testing::Environment {
public:
    void SetUp() override {
        g_session = new XvfbSession(XvfbSession::Options{1920, 1080, true});
        ::setenv("DISPLAY", g_session->display().c_str(), 1);
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "kv_app_e2e_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    // The application goes before its X server; left to the exit handlers, Qt's X connection
    // would wait for a server that is gone.
    void TearDown() override {
        delete app_;
        app_ = nullptr;
        delete g_session;
        g_session = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AppOnXvfb);

}  // namespace
}  // namespace kv::test

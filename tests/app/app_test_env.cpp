// The launcher's unit tests run with the process's one QApplication (offscreen), made before the
// first test, and with the Chinese table in memory: without it every text a test shows would be
// registered as a new source text, each one rewriting the locale tables.
#include <QApplication>

#include <gtest/gtest.h>

#include "module/localization/localization.h"

namespace {

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "kv_app_tests";
        static char* argv[] = {name, nullptr};
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static QApplication* app = new QApplication(argc, argv);
        (void)app;
        kv::load_language("zh_CN");
    }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace

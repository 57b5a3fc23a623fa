// Every kit test needs the QApplication before its fixture builds any widget: make it before the
// first test, whichever test ctest runs alone in this process.
#include <gtest/gtest.h>

#include "qt_test_app.h"

namespace {

class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override { kv::test::qtTestApp(); }
};

[[maybe_unused]] ::testing::Environment* const kQtApp = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

}  // namespace

// Every widget test of the kit runs with the process's one QApplication (offscreen), made before
// the first test.
#include <gtest/gtest.h>

#include "qt_test_app.h"

namespace {

class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override { kv::test::qtTestApp(); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

}  // namespace

/*
 * Checks that tasks sent through the shared bus arrive synchronously, in order and unfiltered.
 */
#include "app/common/signal_bus.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(SignalBus, StartTaskReachesTheReceiverBeforeItReturns) {
    QStringList got;
    QMetaObject::Connection c =
        QObject::connect(&signalBus(), &SignalBus::startTaskSignal, [&](const QString& task) { got << task; });
    start_task("daily");
    start_task("not-a-task");  // not checked here: the receiver decides
    // The lambda holds got by reference, so the connection must not outlive it.
    QObject::disconnect(c);
    EXPECT_EQ(got, (QStringList{"daily", "not-a-task"}));
    EXPECT_EQ(&signalBus(), &signalBus());
}

}  // namespace
}  // namespace kv

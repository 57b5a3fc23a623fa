#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace kv::test {

// Runs the event loop until `pred` holds or `timeout_ms` passed; the last answer is returned.
inline bool qt_wait_until(const std::function<bool()>& pred, int timeout_ms = 5000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace kv::test

/*
 * Passes task requests through one process-wide object and turns a refusal signalled during the
 * emit into a return value.
 */
#include "app/common/signal_bus.h"

namespace kv {

SignalBus& signalBus() {
    static SignalBus* bus = new SignalBus();  // lives for the whole process
    return *bus;
}

bool start_task(const QString& command) {
    bool refused = false;
    SignalBus& bus = signalBus();
    const QMetaObject::Connection watch =
        QObject::connect(&bus, &SignalBus::taskStartRefused, &bus, [&](const QString& task) {
            if (task == command) refused = true;
        });
    // The receiver runs inside this emit, so `refused` is settled before the next line; with no
    // refusal signal it stays false and the call returns true.
    emit bus.startTaskSignal(command);
    QObject::disconnect(watch);
    return !refused;
}

}  // namespace kv

#include "app/common/signal_bus.h"

namespace kv {

SignalBus& signalBus() {
    static SignalBus* bus = new SignalBus();  // lives for the whole process
    return *bus;
}

void start_task(const QString& command) { emit signalBus().startTaskSignal(command); }

}  // namespace kv

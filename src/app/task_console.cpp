/*
 * Ties the TaskConsole factory to LogInterface, so callers need only the abstract header.
 */
#include "app/task_console.h"

#include "app/sub_interfaces/log_interface.h"

namespace kv {

TaskConsole* createTaskConsole(QWidget* parent) {
    return new LogInterface(parent);
}

}  // namespace kv

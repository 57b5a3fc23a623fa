#pragma once

#include <QLoggingCategory>

namespace kv::fluent {

// The kit's warnings (missing sheet files, icons without a drawing, deleted parents) go to this
// Qt logging category, so the kit needs nothing of the application's logger.
Q_DECLARE_LOGGING_CATEGORY(lcFluent)

// Logs `message` once per distinct `key` for the process's lifetime.
void warnOnce(const QString& key, const QString& message);

}  // namespace kv::fluent

/*
 * Keeps the keys already warned about in one mutex-guarded set shared by all callers.
 */
#include "fluent/fluent_log.h"

#include <QMutex>
#include <QSet>

namespace kv::fluent {

Q_LOGGING_CATEGORY(lcFluent, "kv.fluent")

void warnOnce(const QString& key, const QString& message) {
    static QMutex mutex;
    static QSet<QString> seen;
    {
        QMutexLocker lock(&mutex);
        if (seen.contains(key)) return;
        seen.insert(key);
    }
    // Logged after the lock is released, so a message handler may call warnOnce itself.
    qCWarning(lcFluent).noquote() << message;
}

}  // namespace kv::fluent

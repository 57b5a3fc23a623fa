#include "fluent/fluent_resources.h"

#include <QtCore/qglobal.h>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initFluentResourceData() {
    Q_INIT_RESOURCE(fluent);
}

namespace kv::fluent {

void ensureFluentResources() {
    static const bool done = (initFluentResourceData(), true);
    (void)done;
}

}  // namespace kv::fluent

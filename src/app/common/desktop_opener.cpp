/*
 * Opens addresses through a replaceable function, or through a detached xdg-open when none is set.
 */
#include "app/common/desktop_opener.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace kv {

namespace {
// The local static is built on first use, so no initialisation order matters.
DesktopOpener& opener() {
    static DesktopOpener current;
    return current;
}
}  // namespace

bool open_url(const QString& address) {
    if (opener()) return opener()(address);
    return QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{address});
}

void set_desktop_opener(DesktopOpener replacement) {
    opener() = std::move(replacement);
}

}  // namespace kv

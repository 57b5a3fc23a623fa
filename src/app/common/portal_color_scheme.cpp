/*
 * Reads the desktop's light or dark preference over D-Bus and reports later changes. read() asks
 * once and blocks, while follow() subscribes to the portal's signal; both pass the value through
 * color_scheme_mode, so they agree on its meaning. The connection is looked up by name at each
 * use, and an empty name stands for the shared session bus.
 */
#include "app/common/portal_color_scheme.h"

#include <QAtomicInteger>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>

namespace kv {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal wraps values in variants (Read: twice); unwraps every level.
QVariant unwrapped(QVariant value) {
    while (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    // A value that is still marshalled has to be read out of its QDBusArgument first; the
    // recursion then removes whatever variants lie inside.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        QDBusVariant inner;
        value.value<QDBusArgument>() >> inner;
        return unwrapped(inner.variant());
    }
    return value;
}

QDBusConnection connection(const QString& name) {
    return name.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(name);
}

}  // namespace

QString color_scheme_mode(const QVariant& value) {
    bool ok = false;
    // `ok` is false when the value cannot be converted to a number, and the mode is then "light".
    const uint scheme = unwrapped(value).toUInt(&ok);
    return ok && scheme == 1 ? QStringLiteral("dark") : QStringLiteral("light");
}

PortalColorScheme::PortalColorScheme(const QString& busAddress, QObject* parent) : QObject(parent) {
    if (busAddress.isEmpty()) return;
    // Qt keeps D-Bus connections by name in the whole process, so each object with its own address
    // needs a different name.
    static QAtomicInteger<int> counter;
    connectionName_ = QStringLiteral("kv-portal-%1").arg(counter.fetchAndAddRelaxed(1));
    // A failed connection is not reported here; read() finds it through isConnected().
    QDBusConnection::connectToBus(busAddress, connectionName_);
    own_ = true;
}

PortalColorScheme::~PortalColorScheme() {
    // Only a connection opened here is closed; the session bus is shared with other users in the
    // process.
    if (own_) QDBusConnection::disconnectFromBus(connectionName_);
}

std::optional<QString> PortalColorScheme::read(QString* error, int timeoutMs) {
    QDBusConnection bus = connection(connectionName_);
    if (!bus.isConnected()) {
        if (error) *error = QStringLiteral("no D-Bus session bus: %1").arg(bus.lastError().message());
        return std::nullopt;
    }
    // ReadOne (newer portals) answers one variant; Read (older ones) a variant in a variant.
    for (const QString& method : {QStringLiteral("ReadOne"), QStringLiteral("Read")}) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
        call << kNamespace << kKey;
        // Blocks the calling thread for up to `timeoutMs` per method, so for up to twice that when
        // both go unanswered.
        const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            return color_scheme_mode(reply.arguments().first());
        // A later failure overwrites this text, and it stays set when "Read" succeeds after
        // "ReadOne" failed: the return value, not the text, tells whether the call worked.
        if (error) *error = reply.errorMessage();
    }
    return std::nullopt;
}

bool PortalColorScheme::follow() {
    return connection(connectionName_)
        .connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(onSettingChanged(QString, QString, QDBusVariant)));
}

void PortalColorScheme::onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
    // The portal sends this signal for its other settings too.
    if (nameSpace != kNamespace || key != kKey) return;
    emit modeChanged(color_scheme_mode(value.variant()));
}

}  // namespace kv

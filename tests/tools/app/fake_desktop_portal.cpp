// A desktop portal for the launcher's end-to-end tests: on the session bus of its environment it
// answers org.freedesktop.portal.Settings' ReadOne and Read for the appearance's "color-scheme"
// with the number held in the file named by its one argument (0 no preference, 1 dark, 2 light),
// and sends SettingChanged whenever that file changes. Prints "ready" once it owns the name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QFileSystemWatcher>

#include <cstdio>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

uint readScheme(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return QString::fromLatin1(f.readAll()).trimmed().toUInt();
}

class Portal : public QDBusVirtualObject {
public:
    explicit Portal(QString file) : file_(std::move(file)) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> args = message.arguments();
        const bool ours = message.interface() == kInterface && args.size() == 2 && args[0].toString() == kNamespace &&
                          args[1].toString() == kKey;
        const QVariant value = QVariant::fromValue(readScheme(file_));
        if (ours && message.member() == QLatin1String("ReadOne"))
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
        else if (ours && message.member() == QLatin1String("Read"))
            connection.send(
                message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(value))))));
        else
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("not here")));
        return true;
    }

private:
    QString file_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fake_desktop_portal SCHEME_FILE\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Portal portal(file);
    if (!bus.registerVirtualObject(kPath, &portal, QDBusConnection::SingleNode) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake_desktop_portal: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    QFileSystemWatcher watcher({file});
    QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, [&](const QString& changed) {
        // A file replaced by rename leaves the watch: watch it again.
        if (!watcher.files().contains(changed)) watcher.addPath(changed);
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
        signal << kNamespace << kKey << QVariant::fromValue(QDBusVariant(QVariant::fromValue(readScheme(file))));
        bus.send(signal);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

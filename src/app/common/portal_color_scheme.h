#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QDBusVariant;

namespace kv {

// "dark" for the desktop portal's colour-scheme value 1 (prefer dark), "light" for any other.
QString color_scheme_mode(const QVariant& value);

// The desktop's light or dark preference as the XDG desktop portal publishes it over D-Bus
// (org.freedesktop.portal.Settings, namespace "org.freedesktop.appearance", key "color-scheme").
// Lives on the thread that uses it: the bus connection is made there and removed with it.
class PortalColorScheme : public QObject {
    Q_OBJECT
public:
    // `busAddress` empty: the session bus of the environment.
    explicit PortalColorScheme(const QString& busAddress = {}, QObject* parent = nullptr);
    ~PortalColorScheme() override;

    // The mode now ("dark" or "light"); nullopt without a bus or a portal, or with no answer within
    // `timeoutMs`, with the reason.
    std::optional<QString> read(QString* error = nullptr, int timeoutMs = 3000);
    // Follows the portal's changes through modeChanged; false when the subscription failed.
    bool follow();

signals:
    void modeChanged(const QString& mode);

private slots:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    QString connectionName_;
    bool own_ = false;  // a private connection this object opened
};

}  // namespace kv

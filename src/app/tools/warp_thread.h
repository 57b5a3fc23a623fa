#pragma once

#include <QMetaType>
#include <QString>
#include <QThread>

#include "app/tools/warp_export.h"
#include "app/tools/warp_fetch.h"

Q_DECLARE_METATYPE(kv::WarpStatus)

namespace kv {

// One record fetch on a thread of its own. It never touches widgets: progress and failures go out
// through infoSignal, the copy link through warplinkSignal (before the statuses), and the end through
// warpSignal: UPDATE, COPY, SUCCESS after a written file, else FAILURE.
class WarpThread : public QThread {
    Q_OBJECT
public:
    // `type` is "normal" or "full".
    WarpThread(const QString& type, WarpFetchEnv env, QObject* parent = nullptr);

    const QString& type() const { return type_; }

signals:
    void warpSignal(kv::WarpStatus status);
    void infoSignal(const QString& text, const QString& title);
    void warplinkSignal(const QString& link);

protected:
    void run() override;

private:
    QString type_;
    WarpFetchEnv env_;
};

}  // namespace kv

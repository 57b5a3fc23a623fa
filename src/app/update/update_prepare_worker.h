#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>

#include "module/update/update_engine.h"

namespace kv {

// Prepares a release on its own thread through the update engine: the download with its checksum
// and the extraction (with the engine's own version check first when no package is given). It
// touches no widget; everything it learns leaves through its signals.
class UpdatePrepareWorker : public QThread {
    Q_OBJECT
public:
    // `configureEngine` (tests) adjusts the engine before it runs.
    UpdatePrepareWorker(const QString& downloadUrl, const QString& fileName, const QString& sha256,
                        QObject* parent = nullptr, std::function<void(UpdateEngine&)> configureEngine = {});
    ~UpdatePrepareWorker() override;

    // GUI thread: asks the running preparation to stop at its next check.
    void cancel();

signals:
    void progressChanged(const kv::UpdateProgress& progress);
    void logWritten(const QString& level, const QString& message);
    void prepared(const QString& fileName, const QString& extractFolderPath);
    void cancelled();
    void failed(const QString& message);
    void noUpdate(const QString& message);

protected:
    void run() override;

private:
    QString downloadUrl_, fileName_, sha256_;
    std::function<void(UpdateEngine&)> configureEngine_;
    std::atomic<bool> cancelRequested_{false};
    std::mutex mutex_;
    UpdateEngine* engine_ = nullptr;
};

}  // namespace kv

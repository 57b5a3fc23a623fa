#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace kv {

// Fetches the currently valid redemption codes of one server on a worker thread and leaves out
// the codes already used. Emits `finished` exactly once per `run`.
class FetchLatestCodesWorker : public QObject {
    Q_OBJECT
public:
    // The valid codes of a server, in list order; throws on failure.
    using Fetch = std::function<std::vector<std::string>(const std::string& server)>;

    // `used`: the codes already used, read on the GUI thread when the fetch was asked for.
    // `fetch`: null means the published list (`valid_codes_for_server`).
    FetchLatestCodesWorker(QString server, QStringList used, Fetch fetch = {});

    QString server;

    void run();

signals:
    // An empty error text means success.
    void finished(const QStringList& codes, const QString& error);

private:
    QStringList used_;
    Fetch fetch_;
};

}  // namespace kv

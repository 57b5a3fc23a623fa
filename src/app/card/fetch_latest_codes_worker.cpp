/*
 * Fetches a server's redemption codes, filters out the used ones and reports codes and error text
 * in one signal at the end, whichever way the fetch went.
 */
#include "app/card/fetch_latest_codes_worker.h"

#include <exception>

#include "tasks/activity/redemption_codes.h"

namespace kv {

FetchLatestCodesWorker::FetchLatestCodesWorker(QString server_, QStringList used, Fetch fetch)
    : server(std::move(server_)), used_(std::move(used)), fetch_(std::move(fetch)) {}

void FetchLatestCodesWorker::run() {
    QStringList codes;
    QString error;
    try {
        const std::string kind = server.toStdString();
        const std::vector<std::string> valid = fetch_ ? fetch_(kind) : valid_codes_for_server(kind);
        for (const auto& code : valid) {
            const QString text = QString::fromStdString(code);
            if (!used_.contains(text)) codes << text;
        }
    } catch (const std::exception& e) {
        codes.clear();
        error = QString::fromUtf8(e.what());
        // An empty error text would read as success, so an exception without a message gets a
        // substitute. Codes gathered before a failure are discarded.
        if (error.isEmpty()) error = QStringLiteral("unknown error");
    } catch (...) {
        codes.clear();
        error = QStringLiteral("unknown error");
    }
    emit finished(codes, error);
}

}  // namespace kv

#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;
class QLockFile;

namespace kv {

// What a second start asks of the first: activate the window, maybe run a task.
struct HandoverRequest {
    std::optional<std::string> task;
    bool exit_on_complete = false;
};

// "KorvellRurodavir_" + SHA-1 (40 lower-case hex digits) of the UTF-8 bytes of `exe_path`.
QString instance_server_name(const QString& exe_path);

// The message a second start sends: {"action": "activate", "task": ..., "exit": ...}.
QByteArray handover_message(const std::optional<std::string>& task, bool exit_on_complete);

// A received message: JSON objects give their "task" (a string, else none) and "exit" (true only
// when the boolean true); bytes that are not JSON activate the window without a task; JSON that
// is not an object is ignored (nullopt).
std::optional<HandoverRequest> parse_handover(const QByteArray& bytes);

// The folder that holds the socket and its lock: $XDG_RUNTIME_DIR, else a folder of this user's
// own in the temporary folder, created with user-only access. Empty when neither is usable.
QString instance_runtime_dir();

// Connects to `socket_path` (waiting at most `connect_ms`), writes `message` and waits at most
// 200 ms for it to be written. False when no instance took it.
bool notify_existing_instance(const QString& socket_path, const QByteArray& message, int connect_ms = 500);

// One instance per installation. The holder of a lock file beside the socket is the only start
// that removes a stale socket and listens, so two starts at once never take the socket from each
// other; a start that finds the lock held tries to hand over for a while and otherwise runs on
// without a server.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome { HandedOver, Serving, NoServer };

    // `dir`: where the socket "<server_name>" and its lock "<server_name>.lock" live.
    SingleInstance(const QString& dir, const QString& server_name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands `message` to a running instance, or becomes the serving one. `patience_ms`: how long a
    // start keeps trying to reach a live lock holder that does not answer yet.
    Outcome start(const QByteArray& message, int patience_ms = 3000);

    // Sets where received requests go and replays the ones received so far, in arrival order. A
    // receiver that throws loses only that request.
    void set_receiver(std::function<void(const HandoverRequest&)> receiver);

    QString socket_path() const;
    // Requests received before a receiver was set, in arrival order.
    const QList<HandoverRequest>& pending() const { return pending_; }

private:
    void on_new_connection();
    void deliver(const HandoverRequest& request);

    QString dir_;
    QString name_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    std::function<void(const HandoverRequest&)> receiver_;
    QList<HandoverRequest> pending_;
};

}  // namespace kv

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

namespace platform {
class FileLock;
}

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

// The folder that holds the socket and its lock: $XDG_RUNTIME_DIR when this process can create
// files in it, else a folder of this user's own in the temporary folder, created with user-only
// access. Empty when neither is usable.
QString instance_runtime_dir();

// The lock of one installation's launcher for the user running it, in the installation's folder:
// whatever runtime folder each start sees, two starts of one installation meet there.
QString instance_installation_lock(const QString& installation_dir);

// Connects to `socket_path` (waiting at most `connect_ms`), writes `message` and waits at most
// 200 ms for it to be written. False when no instance took it.
bool notify_existing_instance(const QString& socket_path, const QByteArray& message, int connect_ms = 500);

// One instance per installation. The holder of a lock file beside the socket is the only start
// that removes a stale socket and listens, so two starts at once never take the socket from each
// other; a start that finds the lock held tries to hand over for a while and otherwise runs on
// without a server. With an installation lock, the instance that holds it also records there
// where its socket is, so a start whose runtime folder differs still finds it; a start that finds
// that lock held and nobody answering ends with NoServer and holds_lock() false.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome { HandedOver, Serving, NoServer };

    // `dir`: where the socket "<server_name>" and its lock "<server_name>.lock" live.
    SingleInstance(const QString& dir, const QString& server_name, QObject* parent = nullptr,
                   const QString& installation_lock = {});
    ~SingleInstance() override;

    // Hands `message` to a running instance, or becomes the serving one. `patience_ms`: how long a
    // start keeps trying to reach a live lock holder that does not answer yet.
    Outcome start(const QByteArray& message, int patience_ms = 3000);

    // Sets where received requests go and replays the ones received so far, in arrival order. A
    // receiver that throws loses only that request.
    void set_receiver(std::function<void(const HandoverRequest&)> receiver);

    QString socket_path() const;
    // Whether this start is the installation's instance (always, without an installation lock).
    bool holds_lock() const { return holds_lock_; }
    // Requests received before a receiver was set, in arrival order.
    const QList<HandoverRequest>& pending() const { return pending_; }

private:
    void on_new_connection();
    void deliver(const HandoverRequest& request);

    QString dir_;
    QString name_;
    std::unique_ptr<QLockFile> lock_;
    QString installation_lock_path_;
    std::unique_ptr<platform::FileLock> installation_lock_;
    bool holds_lock_ = true;
    QLocalServer* server_ = nullptr;
    std::function<void(const HandoverRequest&)> receiver_;
    QList<HandoverRequest> pending_;
};

}  // namespace kv

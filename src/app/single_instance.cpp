#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <nlohmann/json.hpp>

#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

QString instance_server_name(const QString& exe_path) {
    return "KorvellRurodavir_" +
           QString::fromLatin1(QCryptographicHash::hash(exe_path.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QByteArray handover_message(const std::optional<std::string>& task, bool exit_on_complete) {
    try {
        nlohmann::ordered_json message;
        message["action"] = "activate";
        message["task"] = task ? nlohmann::ordered_json(*task) : nlohmann::ordered_json(nullptr);
        message["exit"] = exit_on_complete;
        // One line, a space after every colon and comma.
        std::string text = "{";
        bool first = true;
        for (const auto& [key, value] : message.items()) {
            text += (first ? "" : ", ") + nlohmann::json(key).dump() + ": " + value.dump();
            first = false;
        }
        return QByteArray::fromStdString(text + "}");
    } catch (const std::exception&) {
        // A task id that is not valid UTF-8 cannot be written as JSON.
        return "ACTIVATE";
    }
}

std::optional<HandoverRequest> parse_handover(const QByteArray& bytes) {
    nlohmann::json doc = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (doc.is_discarded()) return HandoverRequest{};  // not JSON: activate only
    if (!doc.is_object()) return std::nullopt;
    HandoverRequest request;
    if (auto task = doc.find("task"); task != doc.end() && task->is_string()) request.task = task->get<std::string>();
    if (auto exit = doc.find("exit"); exit != doc.end() && exit->is_boolean()) request.exit_on_complete = exit->get<bool>();
    return request;
}

namespace {

// Whether this process can create a file in `dir` (rights alone do not say it: a read-only
// mount refuses the owner and root too).
bool can_create_in(const QString& dir) {
    const QByteArray probe = QFile::encodeName(dir + "/.korvell-probe-" + QString::number(::getpid()));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.constData());
    return true;
}

}  // namespace

QString instance_runtime_dir() {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && can_create_in(runtime)) return runtime;
    // The temporary folder is shared: use a folder of our own that nobody else can write to.
    QString own = QDir::tempPath() + "/korvell-" + QString::number(::getuid());
    QByteArray path = QFile::encodeName(own);
    ::mkdir(path.constData(), 0700);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return {};
    return own;
}

QString instance_installation_lock(const QString& installation_dir) {
    return installation_dir + "/.launcher-" + QString::number(::getuid()) + ".lock";
}

bool notify_existing_instance(const QString& socket_path, const QByteArray& message, int connect_ms) {
    QLocalSocket socket;
    socket.connectToServer(socket_path);
    if (!socket.waitForConnected(connect_ms)) return false;
    if (socket.write(message) != message.size()) return false;
    socket.flush();
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(200)) return false;
    socket.disconnectFromServer();
    socket.close();
    return true;
}

SingleInstance::SingleInstance(const QString& dir, const QString& server_name, QObject* parent,
                               const QString& installation_lock)
    : QObject(parent), dir_(dir), name_(server_name), installation_lock_path_(installation_lock) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socket_path() const { return dir_ + "/" + name_; }

SingleInstance::Outcome SingleInstance::start(const QByteArray& message, int patience_ms) {
    if (!installation_lock_path_.isEmpty()) {
        const std::filesystem::path path(QFile::encodeName(installation_lock_path_).toStdString());
        QDeadlineTimer deadline(patience_ms);
        for (;;) {
            try {
                installation_lock_ = platform::FileLock::try_lock(path);
            } catch (const std::exception&) {
                break;  // no lock file here: the runtime folder's lock alone keeps starts apart
            }
            if (installation_lock_) break;
            // The holder's socket, wherever its runtime folder is; then this start's own path.
            const QString recorded = QString::fromStdString(platform::try_read_file(path).value_or(""));
            if (!recorded.isEmpty() && notify_existing_instance(recorded, message)) return Outcome::HandedOver;
            if (!dir_.isEmpty() && recorded != socket_path() && notify_existing_instance(socket_path(), message))
                return Outcome::HandedOver;
            if (deadline.hasExpired()) {
                holds_lock_ = false;
                return Outcome::NoServer;
            }
            QThread::msleep(50);
        }
        if (installation_lock_) {
            try {
                installation_lock_->write_note(dir_.isEmpty() ? std::string() : socket_path().toStdString());
            } catch (const std::exception&) {
                // Later starts find no socket recorded and try their own path.
            }
        }
    }
    if (dir_.isEmpty()) return Outcome::NoServer;
    lock_ = std::make_unique<QLockFile>(socket_path() + ".lock");
    // Stale only when its owner is gone: a live instance keeps the lock however old it is.
    lock_->setStaleLockTime(0);
    QDeadlineTimer deadline(patience_ms);
    for (;;) {
        if (notify_existing_instance(socket_path(), message)) {
            lock_.reset();
            return Outcome::HandedOver;
        }
        if (lock_->tryLock(0)) break;
        // A live holder that does not answer yet may still be starting.
        if (deadline.hasExpired()) {
            lock_.reset();
            return Outcome::NoServer;
        }
        QThread::msleep(50);
    }
    // Only the lock holder gets here: what is left at the socket path belongs to a dead instance.
    QLocalServer::removeServer(socket_path());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socket_path())) {
        delete server_;
        server_ = nullptr;
        return Outcome::NoServer;  // runs on without a server, holding the lock
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::on_new_connection);
    return Outcome::Serving;
}

void SingleInstance::on_new_connection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto read = [this, socket] {
            QByteArray bytes = socket->readAll();
            if (bytes.isEmpty()) return;
            if (std::optional<HandoverRequest> request = parse_handover(bytes)) deliver(*request);
            socket->disconnectFromServer();
            socket->close();
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        // The sender may have written and gone before this connection was taken.
        if (socket->bytesAvailable() > 0) read();
    }
}

void SingleInstance::deliver(const HandoverRequest& request) {
    if (!receiver_) {
        pending_.append(request);
        return;
    }
    try {
        receiver_(request);
    } catch (...) {
        // A failure on one request leaves the instance and later requests alone.
    }
}

void SingleInstance::set_receiver(std::function<void(const HandoverRequest&)> receiver) {
    receiver_ = std::move(receiver);
    QList<HandoverRequest> replay;
    replay.swap(pending_);
    for (const HandoverRequest& request : replay) deliver(request);
}

}  // namespace kv

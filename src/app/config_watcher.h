#pragma once

#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTimer;

namespace kv {

class Config;

// Watches the configuration file for changes made by other programs. A burst of changes gives one
// check 1000 ms after the last one; `config_changed` is emitted only when the file then differs
// from the store's memory, so writes through the store itself stay silent, and a file that does
// not parse is never taken for a change. A file missing at construction is never watched. The
// store and the runner replace the file by rename, which ends a watch on the file itself, so the
// folder is watched too and the file taken up again after each replacement.
class ConfigWatcher : public QObject {
    Q_OBJECT
public:
    ConfigWatcher(Config& config, const QString& path, QObject* parent = nullptr, int debounce_ms = 1000);

    QString path() const { return path_; }
    bool watching() const;
    // Checks made so far (each ends a quiet period after changes).
    int checks() const { return checks_; }

signals:
    void config_changed();

private:
    void on_change();
    void check();

    Config& config_;
    QString path_;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* timer_ = nullptr;
    bool enabled_ = false;
    int checks_ = 0;
};

}  // namespace kv

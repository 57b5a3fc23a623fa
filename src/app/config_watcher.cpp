#include "app/config_watcher.h"

#include "module/config/config.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace kv {

ConfigWatcher::ConfigWatcher(Config& config, const QString& path, QObject* parent, int debounce_ms)
    : QObject(parent), config_(config), path_(QFileInfo(path).absoluteFilePath()) {
    watcher_ = new QFileSystemWatcher(this);
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setInterval(debounce_ms);
    connect(timer_, &QTimer::timeout, this, &ConfigWatcher::check);
    if (!QFileInfo::exists(path_)) return;  // never watched, also once it appears
    enabled_ = true;
    watcher_->addPath(path_);
    watcher_->addPath(QFileInfo(path_).absolutePath());
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, &ConfigWatcher::on_change);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &ConfigWatcher::on_change);
}

bool ConfigWatcher::watching() const { return enabled_ && watcher_->files().contains(path_); }

void ConfigWatcher::on_change() {
    // A replacement by rename drops the file from the watch: take the new file up again.
    if (!watcher_->files().contains(path_) && QFileInfo::exists(path_)) watcher_->addPath(path_);
    timer_->start();  // restarts a pending check
}

void ConfigWatcher::check() {
    if (!watcher_->files().contains(path_) && QFileInfo::exists(path_)) watcher_->addPath(path_);
    ++checks_;
    if (!QFileInfo::exists(path_)) return;
    bool changed = false;
    try {
        changed = config_.is_config_changed();
    } catch (const std::exception&) {
        changed = false;  // unreadable: counts as unchanged
    }
    if (changed) emit config_changed();
}

}  // namespace kv

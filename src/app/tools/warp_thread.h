#pragma once

#include <QMetaType>
#include <QString>
#include <QThread>

#include <ctime>
#include <filesystem>
#include <string>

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

// One import of a record file on a thread of its own: reads, checks and converts the chosen file,
// replaces warp.json (see replace_warp_file) and renders the result, without touching widgets.
// It ends with exactly one of imported (the rendering of the new warp.json) or refused (the bound
// the file passed, or empty for any other failure; warp.json unchanged), unless an interruption
// was asked for before the write: then nothing is written and nothing is reported.
class WarpImportThread : public QThread {
    Q_OBJECT
public:
    // `folder` holds warp.json and assets/config/version.txt; `now` stamps the export time;
    // `theme` is the statistics palette ("light" or "dark").
    WarpImportThread(std::filesystem::path file, std::filesystem::path folder, std::time_t now, std::string theme,
                     QObject* parent = nullptr);

signals:
    void imported(bool loads, const QString& html, const QString& theme);
    void refused(const QString& bound);

protected:
    void run() override;

private:
    std::filesystem::path file_;
    std::filesystem::path folder_;
    std::time_t now_;
    std::string theme_;
};

}  // namespace kv

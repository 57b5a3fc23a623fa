/*
 * Runs the record fetch and the record import on threads of their own and turns their results into
 * Qt signals. Each run() works from members set by the constructor, makes one pass and ends, and
 * converts its UTF-8 strings to QString before emitting them.
 */
#include "app/tools/warp_thread.h"

#include "app/tools/warp_file.h"

namespace kv {

WarpThread::WarpThread(const QString& type, WarpFetchEnv env, QObject* parent)
    : QThread(parent), type_(type), env_(std::move(env)) {
    // Signals queued to another thread carry their arguments as meta types, so the status type is
    // registered before the thread can emit.
    qRegisterMetaType<kv::WarpStatus>("kv::WarpStatus");
}

void WarpThread::run() {
    const WarpFetchResult result = run_warp_fetch(
        env_, warp_fetch_mode(type_.toStdString()), [this](const std::string& text, const std::string& title) {
            emit infoSignal(QString::fromStdString(text), QString::fromStdString(title));
        });
    if (!result.ok) {
        emit warpSignal(WarpStatus::FAILURE);
        return;
    }
    emit warplinkSignal(QString::fromStdString(result.warplink));
    emit warpSignal(WarpStatus::UPDATE);
    emit warpSignal(WarpStatus::COPY);
    emit warpSignal(WarpStatus::SUCCESS);
}

WarpImportThread::WarpImportThread(std::filesystem::path file, std::filesystem::path folder, std::time_t now,
                                   std::string theme, QObject* parent)
    : QThread(parent), file_(std::move(file)), folder_(std::move(folder)), now_(now), theme_(std::move(theme)) {}

void WarpImportThread::run() {
    const std::filesystem::path target = folder_ / "warp.json";
    try {
        const WarpExport store =
            import_warp_file(file_, now_, read_app_version(folder_ / "assets" / "config" / "version.txt"));
        // The page that asked went away (or the launcher ends): the import is dropped unwritten.
        if (isInterruptionRequested()) return;
        replace_warp_file(target, store);
    } catch (const WarpFileTooLarge& e) {
        // Caught ahead of the general handler so that its text reaches the receiver; other
        // exceptions send an empty string.
        emit refused(QString::fromStdString(e.what()));
        return;
    } catch (const std::exception&) {
        emit refused(QString());
        return;
    }
    // Rendering takes the path of warp.json, not `store`, so it has to follow the replacement.
    const WarpRendering rendering = render_warp_file(target, theme_);
    emit imported(rendering.loads, QString::fromStdString(rendering.html), QString::fromStdString(theme_));
}

}  // namespace kv

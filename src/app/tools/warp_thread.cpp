#include "app/tools/warp_thread.h"

namespace kv {

WarpThread::WarpThread(const QString& type, WarpFetchEnv env, QObject* parent)
    : QThread(parent), type_(type), env_(std::move(env)) {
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

}  // namespace kv

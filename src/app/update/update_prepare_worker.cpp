/*
 * Runs the update engine on a worker thread and turns its callbacks, result and exceptions into Qt
 * signals. run() creates the engine locally and publishes a raw pointer to it, which cancel() uses
 * from the other thread under the mutex. An atomic flag covers the times when no engine is
 * published. A run that returns or throws one of the handled exceptions ends with one closing
 * signal: prepared, noUpdate, cancelled or failed.
 */
#include "app/update/update_prepare_worker.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "app/common/qt_text.h"
#include "module/localization/localization.h"

namespace kv {

namespace {

// The failure's type and text: what a trace can tell of a C++ exception.
std::string failure_trace(const std::exception& e) {
    // Status 0 means the name was demangled into a malloc'ed buffer, hence std::free as deleter;
    // otherwise the raw type name is used.
    int status = 0;
    const char* mangled = typeid(e).name();
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return std::string("Unexpected failure while preparing the update: ") + (status == 0 ? name.get() : mangled) +
           ": " + e.what();
}

}  // namespace

UpdatePrepareWorker::UpdatePrepareWorker(const QString& downloadUrl, const QString& fileName, const QString& sha256,
                                         QObject* parent, std::function<void(UpdateEngine&)> configureEngine)
    : QThread(parent),
      downloadUrl_(downloadUrl),
      fileName_(fileName),
      sha256_(sha256),
      configureEngine_(std::move(configureEngine)) {}

UpdatePrepareWorker::~UpdatePrepareWorker() {
    // The owner goes away (the launcher quits): stop the preparation and let it end.
    cancel();
    // run() uses this object's members, and destroying a QThread that is still running aborts the
    // program, so this blocks until run() has returned.
    wait();
}

void UpdatePrepareWorker::cancel() {
    // The flag is set before the engine is looked up, and run() publishes the engine before
    // reading the flag. Whichever thread comes first, the request reaches the engine.
    cancelRequested_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (engine_) engine_->request_cancel();
}

void UpdatePrepareWorker::run() {
    std::unique_ptr<UpdateEngine> engine;
    // Withdraws the pointer under the mutex, so that cancel() can no longer reach the engine once
    // its destruction may begin.
    auto drop_engine = [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        engine_ = nullptr;
    };
    try {
        UpdateEngineOptions options;
        options.progress_callback = [this](const UpdateProgress& progress) { emit progressChanged(progress); };
        options.log_callback = [this](const std::string& level, const std::string& message) {
            emit logWritten(q(level), q(message));
        };
        options.checksum_in_subprocess = true;
        engine = std::make_unique<UpdateEngine>(std::move(options));
        if (configureEngine_) configureEngine_(*engine);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            engine_ = engine.get();
        }
        if (!downloadUrl_.isEmpty() && !fileName_.isEmpty())
            engine->set_package(downloadUrl_.toStdString(), fileName_.toStdString(), sha256_.toStdString());
        if (cancelRequested_) engine->request_cancel();
        const bool ready = engine->prepare_update();
        drop_engine();
        // A cancel that came too late to stop the engine still wins over its result, so the
        // package is not announced as prepared.
        if (cancelRequested_) {
            emit cancelled();
        } else if (!ready) {
            emit noUpdate(q(kv::tr("当前已是最新版本")));
        } else {
            emit prepared(q(engine->file_name.value_or(std::string())),
                          engine->extract_folder_path ? q(engine->extract_folder_path->string()) : QString());
        }
    } catch (const UpdateCancelledError&) {
        drop_engine();
        emit cancelled();
    } catch (const UpdateError& e) {
        drop_engine();
        const QString text = q(e.what());
        emit failed(text.isEmpty() ? q(kv::tr("更新失败")) : text);
    } catch (const std::exception& e) {
        drop_engine();
        emit logWritten(QStringLiteral("error"), q(failure_trace(e)));
        const QString text = q(e.what());
        emit failed(text.isEmpty() ? q(kv::tr("更新失败")) : text);
    }
    engine.reset();
}

}  // namespace kv

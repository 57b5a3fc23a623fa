#include "app/common/launcher_exit.h"
#include "app/launcher_command_line.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "app/ui_language.h"
#include "fluent/fluent_translator.h"
#include "module/config/config.h"
#include "module/game/game_controller.h"
#include "module/localization/localization.h"
#include "module/localization/task_catalogue.h"
#include "module/logger/logger.h"
#include "module/update/cover_journal.h"
#include "platform/files.h"
#include "utils/program_folders.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Set while the application object is made: a fatal message then means that no window system
// could be reached, and the launcher ends with its own sentence instead of an abort.
bool g_making_application = false;
std::string g_no_display_text;

// Warnings and worse go to standard output; debug and info, and the kit's harmless font-size
// warning, are dropped.
void message_handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (message.contains("QFont::setPointSize: Point size <= 0")) return;
    const char* prefix = nullptr;
    switch (type) {
        case QtWarningMsg:
            prefix = "Qt Warning: ";
            break;
        case QtCriticalMsg:
            prefix = "Qt Critical: ";
            break;
        case QtFatalMsg:
            prefix = "Qt Fatal: ";
            break;
        default:
            return;
    }
    // The kit's own advice (reinstalling) does not apply: the launcher says what is missing.
    if (type == QtFatalMsg && g_making_application) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", g_no_display_text.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    std::fprintf(stdout, "%s%s\n", prefix, message.toUtf8().constData());
    std::fflush(stdout);
}

// Whether a window can be shown at all: a platform plugin that needs no display, or the display
// that the chosen (or default) plugin connects to. A display that is named but does not answer is
// caught when the application object is made.
bool display_named() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string qpa = platform ? platform : "";
    if (qpa.rfind("xcb", 0) == 0) return set("DISPLAY");
    if (qpa.rfind("wayland", 0) == 0) return set("WAYLAND_DISPLAY");
    if (!qpa.empty()) return true;  // offscreen, minimal, vnc, ...: the plugin needs no display
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// The application object, or none when no window system can be reached (then the sentence of
// g_no_display_text has been printed).
std::unique_ptr<QApplication> make_application(int& argc, char** argv) {
    g_no_display_text = kv::tr("没有可用的显示：Korvell Launcher 需要图形桌面（DISPLAY 或 WAYLAND_DISPLAY 未设置或无法连接）");
    if (!display_named()) {
        std::cerr << g_no_display_text << std::endl;
        return nullptr;
    }
    g_making_application = true;
    auto app = std::make_unique<QApplication>(argc, argv);
    g_making_application = false;
    return app;
}

// The kit's translator for the configured UI language, which is kept on the configuration for
// the life of the process. Any failure leaves the Chinese (China) translator.
std::unique_ptr<kv::fluent::FluentTranslator> choose_translations() {
    std::unique_ptr<kv::fluent::FluentTranslator> translator;
    try {
        std::string lang = kv::resolve_ui_language(kv::cfg().get_string("ui_language", "zh_CN"), kv::detect_lang());
        kv::ui_language_now() = lang;
        translator = std::make_unique<kv::fluent::FluentTranslator>(kv::kit_locale_for(lang));
        kv::load_language(lang);
        kv::install_qt_translations(lang);
    } catch (const std::exception&) {
    }
    if (!translator)
        translator = std::make_unique<kv::fluent::FluentTranslator>(QLocale(QLocale::Chinese, QLocale::China));
    return translator;
}

// Says why the launcher cannot start: on standard error, and in a message box when a display is
// there to show one.
void report_start_failure(int& argc, char** argv, const std::string& text) {
    std::cerr << text << std::endl;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string qpa = platform ? platform : "";
    if (qpa.rfind("offscreen", 0) == 0 || qpa.rfind("minimal", 0) == 0) return;
    if (!display_named()) return;
    qInstallMessageHandler(message_handler);
    std::unique_ptr<QApplication> app = make_application(argc, argv);
    if (!app) return;
    QMessageBox::critical(nullptr, QString::fromUtf8(kv::LAUNCHER_PROGRAM_NAME), QString::fromStdString(text));
}

}  // namespace

int main(int argc, char** argv) {
    // A folder that cannot be written ends the start before anything tries to write into it.
    kv::platform::chdir_to_exe_dir();
    if (auto unwritable = kv::check_program_folders()) {
        report_start_failure(argc, argv, *unwritable);
        return 1;
    }
    // An update that ended half way is completed or undone before anything reads the installation.
    const kv::Recovery recovery = kv::recover_unfinished_update(std::filesystem::current_path());
    if (!recovery.message.empty()) std::cerr << recovery.message << std::endl;
    if (!recovery.detail.empty()) std::cerr << recovery.detail << std::endl;
    // Never a run on an installation in an unknown or mixed state: the message says what mends it.
    if (recovery.outcome == kv::RecoveryOutcome::FAILED) {
        report_start_failure(argc, argv, recovery.message);
        return 1;
    }
    // A missing version or defaults file ends the start here, before anything else.
    const kv::TaskCatalogue* catalogue = kv::open_task_catalogue(std::cerr);
    if (!catalogue) return 1;
    if (!recovery.message.empty())
        kv::log().warning(recovery.message + (recovery.detail.empty() ? "" : ": " + recovery.detail));

    std::vector<std::string> args(argv + 1, argv + argc);
    kv::LauncherParse parsed = kv::parse_launcher_args(args, *catalogue, std::cout, std::cerr);
    if (parsed.exit_status) return *parsed.exit_status;
    // "-S" is accepted: there is no console window to hide here, and no elevation to ask for.

    // A configuration file that is there but cannot be read: said in a window of its own, and
    // neither the first-run notice nor any save runs on the defaults over the user's file.
    // The same for one that cannot be saved because its lock cannot be had: no setting the user
    // changes would be kept.
    if (kv::cfg().unreadable() || kv::cfg().save_blocked()) {
        report_start_failure(argc, argv, kv::cfg().problem());
        return 1;
    }

    qInstallMessageHandler(message_handler);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    std::unique_ptr<QApplication> application = make_application(argc, argv);
    if (!application) return 1;

    const QString name = kv::instance_server_name(QCoreApplication::applicationFilePath());
    const QString installation_lock = kv::instance_installation_lock(QCoreApplication::applicationDirPath());
    kv::SingleInstance instance(kv::instance_runtime_dir(), name, nullptr, installation_lock);
    const QByteArray message = kv::handover_message(parsed.args.task, parsed.args.exit_on_complete);
    constexpr int kPatienceMs = 3000;
    const kv::SingleInstance::Outcome outcome = instance.start(message, kPatienceMs);
    if (outcome == kv::SingleInstance::Outcome::HandedOver) {
        std::cout << "已有程序实例在运行，已将激活请求发送给它，退出当前实例。" << std::endl;
        return 0;
    }
    // Another launcher of this installation runs but did not take the request: this one does not
    // run beside it (its schedules would run twice).
    if (!instance.holds_lock()) {
        std::cerr << kv::tr("本安装的另一个 Korvell Launcher 正在运行，但没有响应激活请求；本次启动已退出") << std::endl;
        // Which lock and which process: a launcher stopped in its terminal is found and ended by it.
        const std::filesystem::path lock_path(QFile::encodeName(installation_lock).toStdString());
        std::cerr << kv::platform::lock_still_held(lock_path, kPatienceMs / 1000.0) << std::endl;
        return 1;
    }

    std::unique_ptr<kv::fluent::FluentTranslator> translator = choose_translations();
    QCoreApplication::installTranslator(translator.get());

    // The screenshot and auto-dialogue tools, the workflow page's screen list and the game launch
    // reach the game through the front end the settings choose, as the runner does.
    kv::wire_game_front_ends();

    std::unique_ptr<kv::MainWindow> window;
    try {
        std::optional<QString> task;
        if (parsed.args.task) task = QString::fromStdString(*parsed.args.task);
        window = std::make_unique<kv::MainWindow>(task, parsed.args.exit_on_complete);
    } catch (const std::exception& e) {
        std::cerr << kv::LAUNCHER_PROGRAM_NAME << ": the main window could not be built: " << e.what() << std::endl;
        return 1;
    }
    // The first-run notice declined while the window was built: the window and its threads end
    // here, before the static objects.
    if (const std::optional<int> status = kv::requested_launcher_exit()) {
        window.reset();
        kv::finish_unowned_threads();
        return *status;
    }
    // Requests that arrived while the window was being built are replayed now, in arrival order.
    kv::MainWindow* receiver = window.get();
    instance.set_receiver([receiver](const kv::HandoverRequest& request) {
        std::optional<QString> task;
        if (request.task) task = QString::fromStdString(*request.task);
        receiver->handle_external_activate(task, request.exit_on_complete);
    });
    // Building the pages leaves a large heap of freed temporaries (documents converted, pictures
    // decoded, style sheets parsed): hand it back to the system once the window is up.
#ifdef __GLIBC__
    QTimer::singleShot(0, [] { malloc_trim(0); });
#endif
    const int status = QApplication::exec();
    window.reset();
    kv::finish_unowned_threads();
    return status;
}

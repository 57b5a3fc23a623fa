// The launcher's main window in its own folder (a temporary installation), for the end-to-end
// test of the in-app update: the start-up release check shows its dialog, and this program clicks
// the public channel's "立即更新" as a user would. The update window then prepares the package,
// starts the updater and quits the program (status 0).
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <iostream>

#include "app/components/message_box_update.h"
#include "app/main_window.h"
#include "app/ui_language.h"
#include "fluent/push_setting_card.h"
#include "module/localization/localization.h"
#include "module/localization/task_catalogue.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    kv::platform::chdir_to_exe_dir();
    if (!kv::open_task_catalogue(std::cerr)) return 1;
    kv::ui_language_now() = "zh_CN";
    kv::load_language("zh_CN");
    QApplication app(argc, argv);
    kv::MainWindow window;

    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (auto* box : window.findChildren<kv::MessageBoxUpdate*>()) {
            if (!box->isVisible()) continue;
            poll.stop();
            std::cout << "release dialog: " << box->titleLabel()->text().toStdString() << std::endl;
            QTest::mouseClick(box->githubUpdateCard()->button(), Qt::LeftButton);
            return;
        }
    });
    poll.start();
    return QApplication::exec();
}

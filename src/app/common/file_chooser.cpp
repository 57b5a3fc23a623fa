#include "app/common/file_chooser.h"

#include <QFileDialog>
#include <QString>

namespace kv {

namespace {

FileChooser& chooser() {
    static FileChooser instance;
    return instance;
}

}  // namespace

QString choose_file(QWidget* parent, const QString& title, const QString& folder, const QString& filter) {
    if (chooser()) return chooser()(parent, title, folder, filter);
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

void set_file_chooser(FileChooser replacement) {
    chooser() = std::move(replacement);
}

}  // namespace kv

/*
 * Runs a modal file dialog and hands back the chosen path as text, for opening or for saving.
 * Opening first looks at a replaceable function kept for the whole process and uses the dialog
 * only when that function is empty; saving goes straight to the dialog.
 */
#include "app/common/file_chooser.h"

#include <QPointer>
#include <QString>

#include "app/common/file_dialog_box.h"

namespace kv {

namespace {

// Built on the first call and empty until set_file_chooser() fills it, so no other static object's
// construction order matters.
FileChooser& chooser() {
    static FileChooser instance;
    return instance;
}

QString run_file_dialog(QWidget* parent, const QString& title, const QString& folder, const QString& filter,
                        bool save) {
    // The window (and the dialog with it) may be destroyed while the dialog runs: nothing chosen then.
    const QPointer<FileDialogBox> dialog = make_file_dialog(parent, title, folder, filter, save);
    dialog->exec();
    if (!dialog) return QString();
    // Read the choice before the delete: it comes from the dialog's own widgets.
    const QString chosen = dialog->chosenFile();
    delete dialog;
    return chosen;
}

}  // namespace

FileDialogBox* make_file_dialog(QWidget* parent, const QString& title, const QString& folder, const QString& filter,
                                bool save) {
    return new FileDialogBox(parent, title, folder, filter, save);
}

QString choose_file(QWidget* parent, const QString& title, const QString& folder, const QString& filter) {
    if (chooser()) return chooser()(parent, title, folder, filter);
    return run_file_dialog(parent, title, folder, filter, false);
}

QString choose_save_file(QWidget* parent, const QString& title, const QString& proposed, const QString& filter) {
    return run_file_dialog(parent, title, proposed, filter, true);
}

void set_file_chooser(FileChooser replacement) {
    chooser() = std::move(replacement);
}

}  // namespace kv

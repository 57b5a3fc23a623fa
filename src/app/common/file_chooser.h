#pragma once

#include <functional>

class QString;
class QWidget;

namespace kv {

// Asks the user for one file to open; an empty text when cancelled. Tests replace the chooser.
using FileChooser =
    std::function<QString(QWidget* parent, const QString& title, const QString& folder, const QString& filter)>;

QString choose_file(QWidget* parent, const QString& title, const QString& folder, const QString& filter);
// Asks for a file to write, `proposed` being the folder or file offered first; an empty text when
// cancelled.
QString choose_save_file(QWidget* parent, const QString& title, const QString& proposed, const QString& filter);
// Replaces the open-file chooser (an empty function restores the file dialog).
void set_file_chooser(FileChooser chooser);

class FileDialogBox;

// The file dialog behind both choosers, made the same way everywhere: Qt's own dialog (not the
// platform's) in the kit's masked dialog drawn inside the window of `parent` (see FileDialogBox),
// speaking the installed Qt translation (with the folder kind of its type column in the UI
// language), in the kit's light or dark colours. The caller runs it (exec) and deletes it.
FileDialogBox* make_file_dialog(QWidget* parent, const QString& title, const QString& folder, const QString& filter,
                                bool save);

}  // namespace kv

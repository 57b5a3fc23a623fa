#pragma once

#include <functional>

class QString;
class QWidget;

namespace kv {

// Asks the user for one file to open; an empty text when cancelled. Tests replace the chooser.
using FileChooser =
    std::function<QString(QWidget* parent, const QString& title, const QString& folder, const QString& filter)>;

QString choose_file(QWidget* parent, const QString& title, const QString& folder, const QString& filter);
// Replaces the chooser (an empty function restores the file dialog).
void set_file_chooser(FileChooser chooser);

}  // namespace kv

#pragma once

#include <QPointer>

#include "fluent/message_box_base.h"

class QFileDialog;

namespace kv {

// Qt's own file dialog (never the platform's) drawn in the kit's masked dialog inside the asking
// widget's window: the title above, the dialog's own list, name field, filter and Open/Save and
// Cancel buttons below it (the kit's button bar is hidden), in the kit's light or dark colours. The
// dialog takes about 70% of the window, bounded; a window too small for a usable file dialog (or not
// shown) gets it as a window of its own instead, centred on the screen. exec() is Accepted once the file dialog
// accepted; Esc and Cancel reject.
class FileDialogBox : public fluent::MessageBoxBase {
    Q_OBJECT
public:
    FileDialogBox(QWidget* parent, const QString& title, const QString& folder, const QString& filter, bool save);

    QFileDialog* fileDialog() const { return fileDialog_; }
    // The first selected file once accepted, empty otherwise.
    QString chosenFile() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitFileDialog();

    QFileDialog* fileDialog_;
    // The window the dialog is drawn in; null when it is a window of its own.
    QPointer<QWidget> window_;
};

}  // namespace kv

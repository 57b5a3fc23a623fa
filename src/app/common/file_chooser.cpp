#include "app/common/file_chooser.h"

#include <QEvent>
#include <QFileDialog>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>

#include "fluent/theme.h"

namespace kv {

namespace {

FileChooser& chooser() {
    static FileChooser instance;
    return instance;
}

// The kit's dark colours for a dialog drawn by Qt's own widgets.
QPalette dark_palette() {
    QPalette p;
    const QColor window(0x20, 0x20, 0x20), base(0x2b, 0x2b, 0x2b), button(0x33, 0x33, 0x33);
    const QColor text(Qt::white), muted(0x9e, 0x9e, 0x9e);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x32, 0x32, 0x32));
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
    p.setColor(QPalette::Midlight, QColor(0x3d, 0x3d, 0x3d));
    p.setColor(QPalette::Mid, QColor(0x2a, 0x2a, 0x2a));
    p.setColor(QPalette::Dark, QColor(0x1a, 0x1a, 0x1a));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, fluent::themeColor());
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Link, fluent::themeColor());
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, muted);
    return p;
}

// Puts the dialog in the middle of the window it belongs to whenever it is shown, before the
// window system maps it: the window manager then takes the place as the program's.
class CentreOverOwner : public QObject {
public:
    explicit CentreOverOwner(QWidget* dialog) : QObject(dialog) { dialog->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        auto* dialog = qobject_cast<QWidget*>(watched);
        QWidget* owner = dialog && dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        if (!owner || !owner->isVisible()) return false;
        const QRect area = owner->frameGeometry();
        const QRect frame = dialog->frameGeometry();
        const QPoint corner = area.center() - QPoint(frame.width() / 2, frame.height() / 2);
        // Never above or left of the owner's corner: the title bar stays reachable.
        dialog->move(std::max(corner.x(), area.left()), std::max(corner.y(), area.top()));
        return false;
    }
};

QString run_file_dialog(QWidget* parent, const QString& title, const QString& folder, const QString& filter,
                        bool save) {
    const std::unique_ptr<QFileDialog> dialog(make_file_dialog(parent, title, folder, filter, save));
    if (dialog->exec() != QDialog::Accepted) return QString();
    const QStringList files = dialog->selectedFiles();
    return files.isEmpty() ? QString() : files.front();
}

}  // namespace

QFileDialog* make_file_dialog(QWidget* parent, const QString& title, const QString& folder, const QString& filter,
                              bool save) {
    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, title, folder, filter);
    dialog->setObjectName(QStringLiteral("fileDialog"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (fluent::isDarkTheme()) dialog->setPalette(dark_palette());
    new CentreOverOwner(dialog);
    return dialog;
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

#include "app/common/file_dialog_box.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "fluent/message_box.h"
#include "fluent/theme.h"

namespace kv {

namespace {

// The file dialog's smallest usable size and the size it never grows beyond.
constexpr int kSmallestWidth = 520, kSmallestHeight = 340;
constexpr int kLargestWidth = 1100, kLargestHeight = 760;
// What the panel adds around the file dialog (text block margins, scroll bar, title with its
// spacing) and the room kept to the window's edges.
constexpr int kAroundWidth = 2 * 24 + 16 + 2 * 12;
constexpr int kAroundHeight = 2 * 24 + 32 + 12 + 2 * 12;

bool holds_file_dialog(const QWidget* window) {
    return window && window->isVisible() && window->width() >= kSmallestWidth + kAroundWidth &&
           window->height() >= kSmallestHeight + kAroundHeight;
}

// The window the dialog is drawn in: the asking widget's, when it is shown and has room for it.
QWidget* host_for(QWidget* parent) {
    QWidget* window = parent ? parent->window() : nullptr;
    return holds_file_dialog(window) ? window : nullptr;
}

// The kit's dark colours for Qt's own widgets.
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

// Under the kit's style sheet a widget does not take its parent's colours: each widget of the file
// dialog, those it makes later (a folder name's editor, popups) included, gets the palette itself.
class Colours : public QObject {
public:
    Colours(QWidget* root, const QPalette& palette) : QObject(root), palette_(palette) { paint(root); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded) {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child->isWidgetType()) paint(static_cast<QWidget*>(child));
        }
        return false;
    }

private:
    void paint(QWidget* widget) {
        widget->setPalette(palette_);
        widget->installEventFilter(this);
        for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) paint(child);
    }

    QPalette palette_;
};

// Qt's file dialog whose question before replacing a file that exists is the kit's message box in
// the same window, not a message box of its own. (A name that is not there cannot be opened: Qt
// keeps the Open button disabled for it.)
class KitFileDialog : public QFileDialog {
public:
    KitFileDialog(const QString& title, const QString& folder, const QString& filter)
        : QFileDialog(nullptr, title, folder, filter) {
        setOption(QFileDialog::DontConfirmOverwrite);
    }

    void accept() override {
        const QStringList files = selectedFiles();
        if (acceptMode() == AcceptSave && files.size() == 1) {
            const QFileInfo info(files.front());
            if (info.exists() && !info.isDir()) {
                // Qt's own question, from Qt's catalogue in the UI language.
                const QString question = QCoreApplication::translate(
                    "QFileDialog", "%1 already exists.\nDo you want to replace it?");
                fluent::MessageBox box(windowTitle(), question.arg(info.fileName()), window());
                if (box.exec() != QDialog::Accepted) return;
            }
        }
        QFileDialog::accept();
    }
};

// The last column (the modification time) takes what the others leave of the list's width,
// where Qt's dialog left it narrow and elided beside an empty strip.
void fit_columns(QFileDialog* dialog) {
    if (auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView")))
        if (QHeaderView* header = tree->header()) header->setStretchLastSection(true);
}

}  // namespace

FileDialogBox::FileDialogBox(QWidget* parent, const QString& title, const QString& folder, const QString& filter,
                             bool save)
    : fluent::MessageBoxBase(host_for(parent)), window_(host_for(parent)) {
    setObjectName(QStringLiteral("fileDialogBox"));
    setWindowTitle(title);
    setTitle(title);
    removeContentLabel();
    hideButtonGroup();

    fileDialog_ = new KitFileDialog(title, folder, filter);
    fileDialog_->setObjectName(QStringLiteral("fileDialog"));
    fileDialog_->setOption(QFileDialog::DontUseNativeDialog);
    fileDialog_->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    fileDialog_->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (fluent::isDarkTheme()) new Colours(fileDialog_, dark_palette());
    // A plain widget in the panel: no frame of its own, and no size grip (it would resize the window).
    fileDialog_->setWindowFlags(Qt::Widget);
    fileDialog_->setSizeGripEnabled(false);
    if (fileDialog_->layout()) fileDialog_->layout()->setContentsMargins(0, 0, 0, 0);
    textLayout()->addWidget(fileDialog_);
    // The file dialog decides (a folder typed or double-clicked is entered, not accepted).
    connect(fileDialog_, &QDialog::finished, this, &QDialog::done);
}

QString FileDialogBox::chosenFile() const {
    if (result() != QDialog::Accepted) return QString();
    const QStringList files = fileDialog_->selectedFiles();
    return files.isEmpty() ? QString() : files.front();
}

void FileDialogBox::fitFileDialog() {
    QSize room;
    if (window_)
        room = window_->size();
    else if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        room = screen->availableGeometry().size();
    const int width = std::clamp(room.width() * 7 / 10, kSmallestWidth, kLargestWidth);
    const int height = std::clamp(room.height() * 7 / 10, kSmallestHeight, kLargestHeight);
    fileDialog_->setFixedSize(std::max(kSmallestWidth, std::min(width, room.width() - kAroundWidth)),
                              std::max(kSmallestHeight, std::min(height, room.height() - kAroundHeight)));
}

void FileDialogBox::showEvent(QShowEvent* event) {
    fitFileDialog();
    fit_columns(fileDialog_);
    fluent::MessageBoxBase::showEvent(event);
    // Typing goes to the name field, as in Qt's dialog of its own.
    if (auto* name = fileDialog_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setFocus(Qt::OtherFocusReason);
    else
        fileDialog_->setFocus(Qt::OtherFocusReason);
}

bool FileDialogBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize && isVisible()) fitFileDialog();
    return fluent::MessageBoxBase::eventFilter(watched, event);
}

}  // namespace kv

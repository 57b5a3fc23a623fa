#include "app/common/file_dialog_box.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QAbstractFileIconProvider>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QPushButton>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "fluent/icon.h"
#include "fluent/message_box.h"
#include "fluent/style_sheet.h"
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

// The file list's size and date columns in the UI language (Qt's model writes them in the
// system's); everything else as Qt's model has it.
class UiLanguageColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole && (index.column() == 1 || index.column() == 3)) {
            if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel())) {
                const QModelIndex source = mapToSource(index);
                if (index.column() == 3) return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
                if (files->isDir(source)) return QString();
                return QLocale().formattedDataSize(files->size(source));
            }
        }
        return QIdentityProxyModel::data(index, role);
    }
};

// The kit's line drawings for the places and files of the dialog (Qt's are the desktop's classic
// icons): folders, files and the computer.
class KitFileIcons : public QAbstractFileIconProvider {
public:
    QIcon icon(IconType type) const override {
        switch (type) {
            case Computer:
            case Drive:
            case Network:
                return fluent::icon(fluent::FluentIcon::Computer);
            case Folder:
            case Desktop:
            case Trashcan:
                return fluent::icon(fluent::FluentIcon::Folder);
            case File:
            default:
                return fluent::icon(fluent::FluentIcon::Document);
        }
    }
    QIcon icon(const QFileInfo& info) const override {
        if (info.isRoot()) return icon(Drive);
        return icon(info.isDir() ? Folder : File);
    }
};

// The kit's frames, fields and buttons for Qt's file dialog, in the theme's colours.
QString kit_sheet(bool dark) {
    QString sheet = QStringLiteral(
        "QListView, QTreeView { color: TEXT; background-color: BASE; border: 1px solid BORDER; border-radius: 6px;"
        " padding: 2px; outline: none; selection-background-color: SELECTED; selection-color: TEXT; }"
        "QListView::item, QTreeView::item { padding: 3px 2px; border: none; }"
        "QListView::item:hover, QTreeView::item:hover { background-color: HOVER; }"
        "QListView::item:selected, QTreeView::item:selected { background-color: SELECTED; color: TEXT; }"
        "QHeaderView { background-color: BASE; border: none; }"
        "QHeaderView::section { color: MUTED; background-color: BASE; border: none; border-bottom: 1px solid BORDER;"
        " padding: 4px 6px; }"
        "QToolButton { border: none; border-radius: 5px; padding: 4px; background-color: PANEL; }"
        "QToolButton:hover { background-color: TOOLHOVER; }"
        "QToolButton:pressed, QToolButton:checked { background-color: TOOLDOWN; }"
        "QToolButton:disabled { background-color: PANEL; }"
        "QLineEdit, QComboBox { color: TEXT; background-color: FIELD; border: 1px solid BORDER;"
        " border-bottom: 1px solid LINE; border-radius: 5px; padding: 4px 8px; min-height: 20px;"
        " selection-background-color: @themeColor; selection-color: @themeColorText; }"
        "QLineEdit:focus, QComboBox:focus { border-bottom: 2px solid @themeColor; }"
        "QComboBox::drop-down { border: none; width: 24px; }"
        "QComboBox::down-arrow { image: url(:/kv_fluent/qss/THEME/chevron_down.svg); width: 10px; height: 10px; }"
        "QComboBox QAbstractItemView { color: TEXT; background-color: BASE; border: 1px solid BORDER;"
        " selection-background-color: SELECTED; selection-color: TEXT; }"
        "QPushButton { color: TEXT; background-color: FIELD; border: 1px solid BORDER; border-radius: 5px;"
        " padding: 5px 16px 6px 16px; min-width: 72px; }"
        "QPushButton:hover { background-color: HOVER; }"
        "QPushButton:default { color: @themeColorText; background-color: @themeColor; border: 1px solid @themeColor; }"
        "QPushButton:disabled { color: MUTED; background-color: FIELD; border: 1px solid BORDER; }"
        "QLabel { color: TEXT; background: transparent; }"
        "QSplitter::handle { background: transparent; width: 8px; }"
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
        "QScrollBar::handle:vertical { background: HANDLE; border-radius: 3px; min-height: 30px; margin: 2px; }"
        "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }"
        "QScrollBar::handle:horizontal { background: HANDLE; border-radius: 3px; min-width: 30px; margin: 2px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
    const std::pair<const char*, const char*> colours[] = {
        {"TOOLHOVER", dark ? "#353535" : "#f0f0f0"},
        {"TOOLDOWN", dark ? "#3d3d3d" : "#e6e6e6"},
        {"PANEL", dark ? "#2b2b2b" : "#ffffff"},
        {"SELECTED", dark ? "rgba(255, 255, 255, 0.10)" : "rgba(0, 0, 0, 0.07)"},
        {"HOVER", dark ? "rgba(255, 255, 255, 0.06)" : "rgba(0, 0, 0, 0.04)"},
        {"HANDLE", dark ? "rgba(255, 255, 255, 0.35)" : "rgba(0, 0, 0, 0.35)"},
        {"BORDER", dark ? "#3a3a3a" : "#e5e5e5"},
        {"FIELD", dark ? "#2d2d2d" : "#fbfbfb"},
        {"MUTED", dark ? "#9e9e9e" : "#6b6b6b"},
        {"THEME", dark ? "dark" : "light"},
        {"TEXT", dark ? "#ffffff" : "#1b1b1b"},
        {"BASE", dark ? "#272727" : "#ffffff"},
        {"LINE", dark ? "#9a9a9a" : "#8a8a8a"},
    };
    for (const auto& [token, colour] : colours) sheet.replace(QLatin1String(token), QLatin1String(colour));
    return fluent::applyThemeColor(sheet);
}

// Qt's file dialog dressed as the kit: its tool buttons with the kit's icons, its lists, fields and
// buttons in the kit's frames, its size and date columns in the UI language.
void dress(QFileDialog* dialog, bool dark) {
    const std::pair<const char*, fluent::FluentIcon> icons[] = {
        {"backButton", fluent::FluentIcon::ArrowLeft},       {"forwardButton", fluent::FluentIcon::ArrowRight},
        {"toParentButton", fluent::FluentIcon::ArrowUp},     {"newFolderButton", fluent::FluentIcon::FolderAdd},
        {"listModeButton", fluent::FluentIcon::ViewList},    {"detailModeButton", fluent::FluentIcon::ViewDetails},
    };
    for (const auto& [name, icon] : icons)
        if (auto* button = dialog->findChild<QToolButton*>(QLatin1String(name))) {
            button->setIcon(fluent::icon(icon));
            button->setIconSize(QSize(16, 16));
            button->setAutoRaise(true);
        }
    // The open and cancel buttons without the desktop's classic pictures.
    if (auto* box = dialog->findChild<QDialogButtonBox*>())
        for (QAbstractButton* button : box->buttons()) button->setIcon(QIcon());
    dialog->setStyleSheet(kit_sheet(dark));
    static KitFileIcons kitIcons;
    dialog->setIconProvider(&kitIcons);
    dialog->setProxyModel(new UiLanguageColumns(dialog));
}

// The side bar (the places list) as wide as its widest entry, never scrolled sideways.
void fit_side_bar(QFileDialog* dialog) {
    auto* side = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
    auto* splitter = dialog->findChild<QSplitter*>(QStringLiteral("splitter"));
    if (!side || !splitter || splitter->count() < 2) return;
    side->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    side->setTextElideMode(Qt::ElideMiddle);
    const int entries = side->sizeHintForColumn(0);
    const int need = std::max(entries, 0) + 2 * side->frameWidth() + side->verticalScrollBar()->sizeHint().width() + 12;
    const int total = splitter->width();
    // At most a third of the dialog: a longer entry is elided in its middle.
    const int width = std::min(need, std::max(140, total / 3));
    side->setMinimumWidth(std::min(width, 140));
    splitter->setSizes({width, std::max(0, total - width - splitter->handleWidth())});
}

// The last column (the modification time) takes what the others leave of the list's width,
// where Qt's dialog left it narrow and elided beside an empty strip; no column is narrower than
// its title ("Size", "Type" in the kit's header font).
void fit_columns(QFileDialog* dialog) {
    auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    QHeaderView* header = tree ? tree->header() : nullptr;
    if (!header) return;
    header->setStretchLastSection(true);
    header->ensurePolished();
    int least = header->minimumSectionSize();
    for (int i = 0; i < header->count(); ++i) least = std::max(least, header->sectionSizeHint(i));
    header->setMinimumSectionSize(least);
    for (int i = 0; i < header->count(); ++i)
        if (header->sectionSize(i) < least) header->resizeSection(i, least);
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
    dress(fileDialog_, fluent::isDarkTheme());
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
    fit_side_bar(fileDialog_);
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

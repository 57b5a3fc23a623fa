#include "fluent/message_box_base.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include <vector>

#include "fluent/fluent_style_sheet.h"
#include "fluent/fluent_translator.h"
#include "fluent/push_button.h"

namespace kv::fluent {

namespace {

// The dialog's text block in a scroll area: as large as its content while the window has room,
// scrolled when the dialog would be taller than the window.
class DialogTextArea : public QScrollArea {
public:
    explicit DialogTextArea(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setStyleSheet(QStringLiteral("QScrollArea{background: transparent; border: none;}"));
        viewport()->setAutoFillBackground(false);
        setKitScrollBars(this);
    }
    QSize sizeHint() const override { return widget() ? widget()->sizeHint() : QScrollArea::sizeHint(); }
    QSize minimumSizeHint() const override {
        if (!widget()) return QScrollArea::minimumSizeHint();
        const QSize content = widget()->minimumSizeHint();
        return {content.width() + verticalScrollBar()->sizeHint().width(), std::min(content.height(), 80)};
    }
};

// Room kept between the dialog and its window's top and bottom edges.
constexpr int kWindowMargin = 12;

// The kit's dialogs shown now, in the order they were shown.
std::vector<QPointer<MessageBoxBase>>& shown_dialogs() {
    static std::vector<QPointer<MessageBoxBase>> dialogs;
    return dialogs;
}

// Whether `w` is something to type into (not a button, not a text only to read).
bool is_field(const QWidget* w) {
    if (qobject_cast<const QAbstractButton*>(w)) return false;
    if (const auto* edit = qobject_cast<const QLineEdit*>(w)) return !edit->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
    if (qobject_cast<const QAbstractScrollArea*>(w) && !qobject_cast<const QAbstractItemView*>(w)) return false;
    return true;
}

}  // namespace

// Sees every event of the application while its dialog is shown, for the dialog to keep the rest
// of its window from the keyboard.
class MessageBoxBase::WindowGuard : public QObject {
public:
    explicit WindowGuard(MessageBoxBase* dialog) : QObject(dialog), dialog_(dialog) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::FocusIn:
                if (watched->isWidgetType()) return dialog_->guardWindow(static_cast<QWidget*>(watched), event);
                return false;
            default:
                return false;
        }
    }

private:
    MessageBoxBase* dialog_;
};

MessageBoxBase::MessageBoxBase(QWidget* parent)
    : QDialog(parent ? parent->window() : nullptr), host_(parent ? parent->window() : nullptr) {
    build();
}

MessageBoxBase::MessageBoxBase(const QString& title, const QString& content, QWidget* parent) : MessageBoxBase(parent) {
    setTitle(title);
    setContent(content);
}

void MessageBoxBase::build() {
    mask_ = new QWidget(this);
    mask_->setObjectName(QStringLiteral("fluentMask"));
    mask_->setAttribute(Qt::WA_StyledBackground);
    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("widget"));
    panel_->setAttribute(Qt::WA_StyledBackground);

    titleLabel_ = new QLabel(panel_);
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    titleLabel_->setWordWrap(true);
    contentLabel_ = new QLabel(panel_);
    contentLabel_->setObjectName(QStringLiteral("contentLabel"));
    contentLabel_->setWordWrap(true);
    contentLabel_->setMaximumWidth(560);
    textLayout_ = new QVBoxLayout;
    textLayout_->setContentsMargins(24, 24, 24, 24);
    textLayout_->setSpacing(12);
    textLayout_->addWidget(titleLabel_, 0, Qt::AlignTop);
    textLayout_->addWidget(contentLabel_, 0, Qt::AlignTop);
    textArea_ = new DialogTextArea(panel_);
    textArea_->setObjectName(QStringLiteral("textArea"));
    textBox_ = new QWidget;
    textBox_->setObjectName(QStringLiteral("textBox"));
    textBox_->setLayout(textLayout_);
    textArea_->setWidget(textBox_);
    textBox_->setAutoFillBackground(false);
    // The area is no stop of its own: Tab goes to its controls, and it scrolls to the one focused.
    textArea_->setFocusPolicy(Qt::NoFocus);

    buttonGroup_ = new QFrame(panel_);
    buttonGroup_->setObjectName(QStringLiteral("buttonGroup"));
    buttonGroup_->setFixedHeight(81);
    yesButton_ = new PrimaryPushButton(fluentTr("OK"), buttonGroup_);
    cancelButton_ = new PushButton(fluentTr("Cancel"), buttonGroup_);
    yesButton_->setAutoDefault(false);
    cancelButton_->setAutoDefault(false);
    yesButton_->setMinimumWidth(120);
    cancelButton_->setMinimumWidth(120);
    buttonLayout_ = new QHBoxLayout(buttonGroup_);
    buttonLayout_->setContentsMargins(24, 24, 24, 24);
    buttonLayout_->setSpacing(12);
    buttonLayout_->addWidget(yesButton_, 1);
    buttonLayout_->addWidget(cancelButton_, 1);

    viewLayout_ = new QVBoxLayout(panel_);
    viewLayout_->setContentsMargins(0, 0, 0, 0);
    viewLayout_->setSpacing(0);
    viewLayout_->addWidget(textArea_, 1);
    viewLayout_->addWidget(buttonGroup_, 0, Qt::AlignBottom);
    viewLayout_->setSizeConstraint(QLayout::SetMinimumSize);

    connect(yesButton_, &QPushButton::clicked, this, &MessageBoxBase::onYes);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);

    if (host_) {
        // A child of the parent window: the mask covers it and takes every click meant for it.
        setWindowFlags(Qt::FramelessWindowHint);
        host_->installEventFilter(this);
    } else {
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        mask_->hide();
    }
    panel_->installEventFilter(this);
    guard_ = new WindowGuard(this);
    FluentStyleSheet(FluentStyleSheet::Dialog).apply(this);
}

void MessageBoxBase::setTitle(const QString& title) {
    titleLabel_->setText(title);
}

void MessageBoxBase::setContent(const QString& content) {
    if (contentLabel_) contentLabel_->setText(content);
}

void MessageBoxBase::removeContentLabel() {
    if (!contentLabel_) return;
    textLayout_->removeWidget(contentLabel_);
    delete contentLabel_;
    contentLabel_ = nullptr;
    if (isVisible()) fitToParent();
}

void MessageBoxBase::hideYesButton() {
    yesButton_->hide();
    if (isVisible()) fitToParent();
}

void MessageBoxBase::hideCancelButton() {
    cancelButton_->hide();
    if (isVisible()) fitToParent();
}

void MessageBoxBase::hideButtonGroup() {
    buttonGroup_->hide();
    if (isVisible()) fitToParent();
}

void MessageBoxBase::onYes() {
    if (validate()) accept();
}

void MessageBoxBase::fitToParent() {
    textLayout_->invalidate();
    // The panel's layout keeps the text block's last size hints until told they changed.
    textArea_->updateGeometry();
    panel_->layout()->activate();
    // The line above has laid the panel out: the layout request that the invalidation posted to
    // it would only bring the dialog here again, on every pass of the event loop.
    QCoreApplication::removePostedEvents(panel_, QEvent::LayoutRequest);
    const QSize least = panel_->minimumSizeHint();
    QSize size = least.expandedTo(panel_->sizeHint());
    // Never wider than its window where its content can take less.
    if (host_) size.setWidth(std::max(least.width(), std::min(size.width(), host_->width() - 2 * kWindowMargin)));
    // The text block's wrapped lines at the width its area leaves beside a scroll bar; what the
    // window cannot hold scrolls. Measured at the full width, a block the bar narrows by a line
    // would keep its bar for good: the area decides on its bar at the width it has at that moment.
    const int textWidth = size.width() - textArea_->verticalScrollBar()->sizeHint().width();
    const int textHeight = textBox_->hasHeightForWidth() ? textBox_->heightForWidth(textWidth)
                                                         : textBox_->sizeHint().height();
    const int bar = buttonGroup_->isVisibleTo(panel_) ? buttonGroup_->height() : 0;
    size.setHeight(std::max(size.height(), textHeight + bar));
    if (host_) size.setHeight(std::min(size.height(), std::max(host_->height() - 2 * kWindowMargin, bar + 80)));
    panel_->resize(size);
    if (host_) {
        resize(host_->size());
        move(0, 0);
        mask_->setGeometry(rect());
        mask_->show();
        panel_->move((width() - panel_->width()) / 2, (height() - panel_->height()) / 2);
    } else {
        mask_->hide();
        resize(panel_->size());
        panel_->move(0, 0);
        if (const QScreen* screen = this->screen())
            move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
}

void MessageBoxBase::showEvent(QShowEvent* event) {
    QWidget* before = QApplication::focusWidget();
    if (before && before != this && !isAncestorOf(before)) focusBefore_ = before;
    fitToParent();
    QDialog::showEvent(event);
    raise();
    auto& dialogs = shown_dialogs();
    std::erase_if(dialogs, [this](const QPointer<MessageBoxBase>& d) { return !d || d == this; });
    dialogs.emplace_back(this);
    qApp->installEventFilter(guard_);
    // A control a subclass chose before showing keeps the focus.
    QWidget* focus = QApplication::focusWidget();
    if (focus && isAncestorOf(focus))
        lastFocus_ = focus;
    else
        focusInside();
}

void MessageBoxBase::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(guard_);
    std::erase_if(shown_dialogs(), [this](const QPointer<MessageBoxBase>& d) { return !d || d == this; });
    QDialog::hideEvent(event);
    lastFocus_ = nullptr;
    if (focusBefore_ && focusBefore_->isVisible() && focusBefore_->isEnabled()) focusBefore_->setFocus(Qt::OtherFocusReason);
    focusBefore_ = nullptr;
}

QList<QWidget*> MessageBoxBase::tabChain() const {
    QList<QWidget*> text, rest;
    // The window's focus chain is a ring through every widget of the window; the text block's
    // controls come first, then the button bar's (which a subclass's rows were made after).
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (!isAncestorOf(w) || mask_->isAncestorOf(w)) continue;
        if (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy()) continue;
        if (!w->isVisibleTo(this) || !w->isEnabled()) continue;
        (textBox_->isAncestorOf(w) ? text : rest) << w;
    }
    return text + rest;
}

QWidget* MessageBoxBase::firstControl() const {
    const QList<QWidget*> chain = tabChain();
    for (QWidget* w : chain)
        if (textBox_->isAncestorOf(w) && is_field(w)) return w;
    if (destructive_ && chain.contains(cancelButton_)) return cancelButton_;
    if (chain.contains(yesButton_)) return yesButton_;
    return chain.isEmpty() ? nullptr : chain.front();
}

void MessageBoxBase::focusInside() {
    QWidget* target = lastFocus_;
    if (!target || !target->isVisibleTo(this) || !target->isEnabled() || !tabChain().contains(target))
        target = firstControl();
    if (target)
        target->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

bool MessageBoxBase::focusNextPrevChild(bool next) {
    const QList<QWidget*> chain = tabChain();
    if (chain.isEmpty()) return true;
    QWidget* focus = QApplication::focusWidget();
    qsizetype at = chain.indexOf(focus);
    // The focus on a widget that hands it to another (an editable combo's field) counts as there.
    for (qsizetype i = 0; at < 0 && focus && i < chain.size(); ++i)
        if (chain[i]->isAncestorOf(focus)) at = i;
    const qsizetype n = chain.size();
    const qsizetype to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
    // A dialog of one control: Tab lands on the control that has the focus already, which gets
    // it again by the keyboard (and shows the focus mark).
    if (chain[to] == focus) focus->clearFocus();
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool MessageBoxBase::onTop() const {
    const auto& dialogs = shown_dialogs();
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it)
        if (*it && (*it)->isVisible() && (*it)->host_ == host_) return *it == this;
    return false;
}

bool MessageBoxBase::guardWindow(QWidget* target, QEvent* event) {
    if (!isVisible() || !host_ || target->window() != host_ || !onTop()) return false;
    if (target == this || isAncestorOf(target)) {
        if (event->type() == QEvent::FocusIn) lastFocus_ = target;
        return false;
    }
    // Something of the window behind the dialog (or of a dialog under it).
    switch (event->type()) {
        case QEvent::FocusIn:
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (isVisible() && onTop()) focusInside();
                },
                Qt::QueuedConnection);
            return false;
        case QEvent::ShortcutOverride:
            // Taken, so no shortcut of the window fires.
            event->accept();
            return true;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && escapeRejects_)
                reject();
            else
                focusInside();
            return true;
        default:
            return true;
    }
}

bool MessageBoxBase::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && event->type() == QEvent::Resize && isVisible()) fitToParent();
    if (watched == panel_ && event->type() == QEvent::LayoutRequest && isVisible())
        QMetaObject::invokeMethod(
            this, [this] { fitToParent(); }, Qt::QueuedConnection);
    return QDialog::eventFilter(watched, event);
}

void MessageBoxBase::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            event->accept();
            if (escapeRejects_) reject();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            event->accept();
            // A push button with the focus is the one Enter presses.
            auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
            if (button && button != yesButton_ && isAncestorOf(button) && button->isEnabled() && !button->isCheckable()) {
                button->click();
                return;
            }
            if (enterAccepts_ && yesButton_->isVisible() && yesButton_->isEnabled()) yesButton_->click();
            return;
        }
        default:
            QDialog::keyPressEvent(event);
    }
}

}  // namespace kv::fluent

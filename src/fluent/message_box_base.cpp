#include "fluent/message_box_base.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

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

}  // namespace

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
    QSize size = panel_->minimumSizeHint().expandedTo(panel_->sizeHint());
    // The text block's wrapped lines at the panel's width; what the window cannot hold scrolls.
    const int textWidth = size.width();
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
    fitToParent();
    QDialog::showEvent(event);
    raise();
    setFocus(Qt::OtherFocusReason);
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
        case Qt::Key_Enter:
            event->accept();
            if (enterAccepts_ && yesButton_->isVisible() && yesButton_->isEnabled()) yesButton_->click();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

}  // namespace kv::fluent

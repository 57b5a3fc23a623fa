#include "fluent/message_box_base.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "fluent/fluent_style_sheet.h"
#include "fluent/fluent_translator.h"
#include "fluent/push_button.h"

namespace kv::fluent {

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
    viewLayout_->addLayout(textLayout_, 1);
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
    panel_->layout()->activate();
    panel_->adjustSize();
    panel_->resize(panel_->minimumSizeHint().expandedTo(panel_->sizeHint()));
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

#include "fluent/setting_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "fluent/card_icon.h"
#include "fluent/fluent_style_sheet.h"

namespace kv::fluent {

void setLabelColor(QLabel* label, const QColor& color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    label->setPalette(pal);
}

void adoptChild(QWidget* parent, QWidget* child) {
    const bool hiddenOnPurpose = child->isHidden() && child->testAttribute(Qt::WA_WState_ExplicitShowHide);
    child->setParent(parent);
    if (!hiddenOnPurpose) child->show();
}

SettingCard::SettingCard(const QIcon& icon, const QString& title, const QString& content, QWidget* parent)
    : QFrame(parent),
      iconLabel_(new CardIcon(icon, this)),
      titleLabel_(new QLabel(title, this)),
      contentLabel_(new QLabel(content, this)),
      hBoxLayout_(new QHBoxLayout(this)),
      vBoxLayout_(new QVBoxLayout) {
    setObjectName(QStringLiteral("settingCard"));
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    contentLabel_->setObjectName(QStringLiteral("contentLabel"));
    titleLabel_->setWordWrap(true);
    contentLabel_->setWordWrap(true);
    contentLabel_->setVisible(!content.isEmpty());
    QFont tf = titleLabel_->font();
    tf.setPixelSize(14);
    titleLabel_->setFont(tf);
    QFont cf = contentLabel_->font();
    cf.setPixelSize(12);
    contentLabel_->setFont(cf);
    setMinimumHeight(70);

    hBoxLayout_->setContentsMargins(16, 10, 0, 10);
    hBoxLayout_->setSpacing(0);
    hBoxLayout_->addWidget(iconLabel_, 0, Qt::AlignVCenter | Qt::AlignLeft);
    hBoxLayout_->addSpacing(16);
    vBoxLayout_->setContentsMargins(0, 0, 0, 0);
    vBoxLayout_->setSpacing(0);
    // The labels fill the column: a label aligned left would be laid out at its own size hint's
    // width, narrower than the width its wrapped height was computed for, and its lines would be cut.
    // Centred by stretches above and below, not by the column's alignment: an aligned column is
    // given its size hint's height, one line per label, and a title that wraps at the card's
    // width (a narrow dialog, a long translation) would be cut and overlap its content.
    vBoxLayout_->addStretch(1);
    vBoxLayout_->addWidget(titleLabel_);
    vBoxLayout_->addWidget(contentLabel_);
    vBoxLayout_->addStretch(1);
    hBoxLayout_->addLayout(vBoxLayout_, 1);
    hBoxLayout_->addSpacing(16);

    FluentStyleSheet(FluentStyleSheet::SettingCard).apply(this);
}

void SettingCard::setTitle(const QString& title) {
    titleLabel_->setText(title);
}

void SettingCard::setContent(const QString& content) {
    contentLabel_->setText(content);
    contentLabel_->setVisible(!content.isEmpty());
}

void SettingCard::setIconSize(int width, int height) {
    iconLabel_->setFixedSize(width, height);
}

void SettingCard::setIcon(const QIcon& icon) {
    iconLabel_->setIcon(icon);
}

}  // namespace kv::fluent

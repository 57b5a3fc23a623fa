/*
 * Stacks setting cards under a title. The outer layout holds the title, a gap and the inner card
 * layout, so cards are added without touching the title's part. The title's colour sits in its
 * palette and has to be set again on each theme change.
 */
#include "fluent/setting_card_group.h"

#include <QLabel>
#include <QVBoxLayout>

#include "fluent/font.h"
#include "fluent/kit_colors.h"
#include "fluent/setting_card.h"

namespace kv::fluent {

SettingCardGroup::SettingCardGroup(const QString& title, QWidget* parent)
    : QWidget(parent),
      titleLabel_(new QLabel(title, this)),
      vBoxLayout_(new QVBoxLayout(this)),
      cardLayout_(new QVBoxLayout) {
    setObjectName(QStringLiteral("settingCardGroup"));
    titleLabel_->setObjectName(QStringLiteral("settingCardGroupTitle"));
    fluent::setFont(titleLabel_, 20, QFont::DemiBold);

    vBoxLayout_->setContentsMargins(0, 0, 0, 0);
    vBoxLayout_->setSpacing(0);
    vBoxLayout_->setAlignment(Qt::AlignTop);
    vBoxLayout_->addWidget(titleLabel_);
    vBoxLayout_->addSpacing(12);
    vBoxLayout_->addLayout(cardLayout_);
    cardLayout_->setContentsMargins(0, 0, 0, 0);
    cardLayout_->setSpacing(2);
    cardLayout_->setAlignment(Qt::AlignTop);

    applyColors();
    colors::onThemeChanged(this, [this] { applyColors(); });
}

void SettingCardGroup::addSettingCard(QWidget* card) {
    // Adopting comes before the layout call, so the card already counts when the group's size is
    // computed.
    adoptChild(this, card);
    cardLayout_->addWidget(card);
}

void SettingCardGroup::addSettingCards(const QList<QWidget*>& cards) {
    // Cards keep the order of the list, below those added earlier.
    for (QWidget* card : cards) addSettingCard(card);
}

void SettingCardGroup::applyColors() {
    setLabelColor(titleLabel_, colors::text());
}

}  // namespace kv::fluent

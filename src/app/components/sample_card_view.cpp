/*
 * Lays out a titled section of cards that wrap in a flow layout. The flow layout is the only
 * record of the cards: cards() reads them back from it, and fitTitles(), which a card calls when
 * shown, uses that list to give all titles one size.
 */
#include "app/components/sample_card_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/common/style_sheet.h"
#include "app/components/sample_card.h"
#include "fluent/flow_layout.h"

namespace kv {

SampleCardView1::SampleCardView1(const QString& title, QWidget* parent) : QWidget(parent) {
    titleLabel_ = new QLabel(title, this);
    titleLabel_->setObjectName(QStringLiteral("viewTitleLabel"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(20, 0, 20, 0);
    column_->setSpacing(10);
    headerLayout_ = new QHBoxLayout();
    headerLayout_->addWidget(titleLabel_);
    headerLayout_->addStretch(1);
    column_->addLayout(headerLayout_);
    flowLayout_ = new fluent::FlowLayout();
    flowLayout_->setContentsMargins(0, 0, 0, 0);
    flowLayout_->setHorizontalSpacing(12);
    flowLayout_->setVerticalSpacing(12);
    column_->addLayout(flowLayout_, 1);
    StyleSheet(StyleSheet::SAMPLE_CARD).apply(this);
}

SampleCard* SampleCardView1::addSampleCard(const QString& icon, const QString& title, CardAction action) {
    auto* card = new SampleCard(icon, title, std::move(action), this);
    flowLayout_->addWidget(card);
    return card;
}

void SampleCardView1::clearCards() {
    for (QWidget* card : flowLayout_->takeAllWidgets()) {
        card->hide();
        // Detaching takes the card out of the section at once, while deleteLater() waits for the
        // event loop, so a card whose handler led here is not destroyed while still running.
        card->setParent(nullptr);
        card->deleteLater();
    }
}

void SampleCardView1::fitTitles() {
    const QList<SampleCard*> all = cards();
    int common = 16;
    // The first pass finds the smallest size needed, the second applies it to all. If the titles
    // need 16, 14 and 15, the first card is still at 16 after this pass and drops to 14 in the
    // next.
    for (SampleCard* card : all) common = qMin(common, card->fitTitle(common));
    for (SampleCard* card : all) card->fitTitle(common);
}

QList<SampleCard*> SampleCardView1::cards() const {
    QList<SampleCard*> result;
    for (int i = 0; i < flowLayout_->count(); ++i)
        if (auto* card = qobject_cast<SampleCard*>(flowLayout_->itemAt(i)->widget())) result << card;
    return result;
}

}  // namespace kv

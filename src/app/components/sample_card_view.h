#pragma once

#include <QString>
#include <QWidget>

#include "app/card/home_cards.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace kv {

namespace fluent {
class FlowLayout;
}

class SampleCard;

// The home page's card section: a title with a header row, then the cards in a flow layout.
class SampleCardView1 : public QWidget {
    Q_OBJECT
public:
    explicit SampleCardView1(const QString& title, QWidget* parent = nullptr);

    SampleCard* addSampleCard(const QString& icon, const QString& title, CardAction action);
    // Takes every card out of the flow, detaches it and schedules it for deletion.
    void clearCards();
    QList<SampleCard*> cards() const;
    // Gives every card's title one size: the largest at which all of them fit (a title that does
    // not fit even at the smallest is elided).
    void fitTitles();

    QLabel* titleLabel() const { return titleLabel_; }
    QHBoxLayout* headerLayout() const { return headerLayout_; }
    fluent::FlowLayout* flowLayout() const { return flowLayout_; }

private:
    QLabel* titleLabel_;
    QHBoxLayout* headerLayout_;
    QVBoxLayout* column_;
    fluent::FlowLayout* flowLayout_;
};

}  // namespace kv

#pragma once

#include <QList>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kv::fluent {

// A titled column of setting cards. Its own vertical layout holds the title label, a small gap
// (the layout's first spacer item, which pages that hide the title remove) and the card layout.
class SettingCardGroup : public QWidget {
    Q_OBJECT
public:
    explicit SettingCardGroup(const QString& title, QWidget* parent = nullptr);

    void addSettingCard(QWidget* card);
    void addSettingCards(const QList<QWidget*>& cards);

    QLabel* titleLabel() const { return titleLabel_; }
    QVBoxLayout* vBoxLayout() const { return vBoxLayout_; }
    QVBoxLayout* cardLayout() const { return cardLayout_; }

private:
    void applyColors();

    QLabel* titleLabel_;
    QVBoxLayout* vBoxLayout_;
    QVBoxLayout* cardLayout_;
};

}  // namespace kv::fluent

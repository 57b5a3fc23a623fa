#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/card/home_cards.h"
#include "fluent/scroll_area.h"

namespace kv {

namespace fluent {
class PushButton;
}

class BannerWidget;
class SampleCardView1;

// The first page of the main window: the banner, then the home cards with their edit button.
class HomeInterface : public fluent::ScrollArea {
    Q_OBJECT
public:
    explicit HomeInterface(QWidget* parent = nullptr);

    // The action of one task id: a home task of the launcher, or a start of the runner task.
    static CardAction::Action actionFor(const std::string& taskId);
    // Rebuilds the cards from `home_cards` (the title and the edit button stay).
    void loadCards();
    // The edit button: runs the card editor over the page and stores an accepted result.
    void editCards();

    BannerWidget* banner() const { return banner_; }
    SampleCardView1* cardView() const { return cardView_; }
    fluent::PushButton* editButton() const { return editButton_; }

private:
    QWidget* view_;
    BannerWidget* banner_;
    SampleCardView1* cardView_;
    fluent::PushButton* editButton_;
};

// The current cards to edit: `home_cards`, or a copy of the defaults when it is null.
nlohmann::json cards_to_edit();

}  // namespace kv

/*
 * Builds the start page, a banner above a view of task cards, and lets the user edit those cards.
 * The "home_cards" setting is the single source: loadCards builds the view from it, and editCards
 * writes the dialog's result to it before loading again. What a card does when used is chosen by
 * actionFor from its task id.
 */
#include "app/sub_interfaces/home_interface.h"
#include "app/card/card_config.h"

#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "app/card/card_edit_dialog.h"
#include "app/card/pseudo_tasks.h"
#include "app/common/qt_text.h"
#include "app/common/signal_bus.h"
#include "app/common/style_sheet.h"
#include "app/components/banner_widget.h"
#include "app/components/sample_card.h"
#include "app/components/sample_card_view.h"
#include "fluent/icon.h"
#include "fluent/push_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"

namespace kv {

// Uses the same setting and reader as loadCards, so the dialog starts from the cards on show, but
// passes no logger.
nlohmann::json cards_to_edit() {
    return read_home_cards(cfg().get_value("home_cards", nullptr));
}

HomeInterface::HomeInterface(QWidget* parent) : fluent::ScrollArea(parent) {
    setObjectName(QStringLiteral("homeInterface"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    view_ = new QWidget(this);
    view_->setObjectName(QStringLiteral("view"));
    auto* column = new QVBoxLayout(view_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(25);
    column->setAlignment(Qt::AlignTop);

    // The banner needs a size before the page is laid out; without a parent there is no window to
    // ask, so 960 x 640 stands in.
    const QSize windowSize = parent ? parent->window()->size() : QSize(960, 640);
    banner_ = new BannerWidget(viewport(), windowSize, view_);
    cardView_ = new SampleCardView1(q(kv::tr("任务 >")), view_);
    editButton_ = new fluent::PushButton(fluent::FluentIcon::Edit, q(kv::tr("编辑")), cardView_);
    editButton_->setObjectName(QStringLiteral("editCardsButton"));
    editButton_->setFixedHeight(30);
    fluent::setButtonPadding(editButton_, QStringLiteral("3px 12px 3px 12px"));
    cardView_->headerLayout()->addWidget(editButton_);
    connect(editButton_, &QPushButton::clicked, this, [this] { editCards(); });
    column->addWidget(banner_);
    column->addWidget(cardView_);
    setWidget(view_);
    StyleSheet(StyleSheet::HOME_INTERFACE).apply(this);
    // Comes last because it fills cardView_, which has to exist by then.
    loadCards();
}

// The returned action holds its own copy of the id, since it runs long after this call. A pseudo
// task reports true whatever happens in it, while any other id passes on the result of start_task.
CardAction::Action HomeInterface::actionFor(const std::string& taskId) {
    if (is_pseudo_task(taskId))
        return [taskId] {
            run_pseudo_task(taskId, cfg());
            return true;
        };
    return [taskId] { return start_task(q(taskId)); };
}

void HomeInterface::loadCards() {
    // Old cards go first, so a repeated call replaces them instead of adding a second set.
    cardView_->clearCards();
    const nlohmann::json cards = read_home_cards(cfg().get_value("home_cards", nullptr), &log());
    for (const auto& record : cards)
        cardView_->addSampleCard(q(record_text(record, "icon")), q(record_text(record, "title")),
                                 build_card_action(record, &HomeInterface::actionFor));
}

void HomeInterface::editCards() {
    CardEditDialog dialog(cards_to_edit(), window());
    if (dialog.exec() != QDialog::Accepted || !dialog.result_cards) return;
    // If write_setting returns false, the view keeps its present cards. After a successful write
    // they are read back from the setting, not taken from the dialog.
    if (!write_setting(this, "home_cards", home_cards_to_store(*dialog.result_cards))) return;
    loadCards();
}

}  // namespace kv

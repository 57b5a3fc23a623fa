/*
 * Keeps one station's name, priority and enabled flag in public fields, with widgets that mirror
 * them. A row does not reorder itself: an arrow click records the direction and emits `moved`,
 * leaving the listener to read `direction` and pass new numbers back through `set_priority`. The
 * switch updates the flag and the label colours, then emits `toggled`.
 */
#include "app/components/station_row.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/card/card_config.h"
#include "fluent/push_button.h"
#include "fluent/switch_button.h"

namespace kv {

StationRow::StationRow(const std::string& name, int priority_, bool enabled_, QWidget* parent)
    : QFrame(parent), station_name(name), priority(priority_), enabled(enabled_) {
    setFixedHeight(40);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);

    nameLabel = new QLabel(qs(station_name), this);
    nameLabel->setFixedWidth(60);
    priorityLabel = new QLabel(QString::number(priority), this);
    priorityLabel->setFixedWidth(30);
    priorityLabel->setAlignment(Qt::AlignCenter);
    upButton = new fluent::PushButton(QStringLiteral("↑"), this);
    downButton = new fluent::PushButton(QStringLiteral("↓"), this);
    // The kit's button padding would leave a 28 px button no room for its arrow.
    for (QPushButton* b : {upButton, downButton}) {
        b->setFixedSize(28, 28);
        fluent::setButtonPadding(b, QStringLiteral("0px"));
    }
    switchButton = new fluent::SwitchButton(this);
    switchButton->setLayoutDirection(Qt::LeftToRight);
    show_switch_state(switchButton, enabled);

    layout->addWidget(nameLabel);
    layout->addWidget(priorityLabel);
    layout->addStretch(1);
    layout->addWidget(upButton);
    layout->addWidget(downButton);
    layout->addSpacing(10);
    layout->addWidget(switchButton);
    // The initial state is drawn before the connections below, so creating a row emits neither
    // signal.
    showEnabled();

    connect(upButton, &QPushButton::clicked, this, [this] {
        // Set before the signal, since directly connected slots run inside `emit` and read it
        // there.
        direction = -1;
        emit moved();
    });
    connect(downButton, &QPushButton::clicked, this, [this] {
        direction = 1;
        emit moved();
    });
    connect(switchButton, &fluent::SwitchButton::checkedChanged, this, &StationRow::onSwitch);
}

// Use this instead of assigning `priority`, which would leave the label showing the old number.
void StationRow::set_priority(int priority_) {
    priority = priority_;
    priorityLabel->setText(QString::number(priority));
}

void StationRow::set_move_enabled(bool up, bool down) {
    upButton->setEnabled(up);
    downButton->setEnabled(down);
}

// The flag changes first because both `showEnabled` and the listeners of `toggled` read it.
void StationRow::onSwitch(bool checked) {
    enabled = checked;
    show_switch_state(switchButton, checked);
    showEnabled();
    emit toggled();
}

void StationRow::showEnabled() {
    // An empty sheet removes the grey, and the labels return to their inherited colour.
    const QString sheet = enabled ? QString() : QStringLiteral("color: gray;");
    nameLabel->setStyleSheet(sheet);
    priorityLabel->setStyleSheet(sheet);
}

}  // namespace kv

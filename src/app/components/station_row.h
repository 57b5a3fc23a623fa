#pragma once

#include <QFrame>
#include <QString>

#include <string>

class QLabel;
class QPushButton;

namespace kv {

namespace fluent {
class SwitchButton;
}

// One station kind in the station dialog: its name (shown as the game writes it), its priority
// number, "↑"/"↓" move buttons and a switch ("开"/"关"). A switched-off row shows its name and
// number in grey.
class StationRow : public QFrame {
    Q_OBJECT
public:
    StationRow(const std::string& name, int priority, bool enabled, QWidget* parent = nullptr);

    void set_priority(int priority);
    void set_move_enabled(bool up, bool down);

    std::string station_name;
    int priority;
    bool enabled;
    // The last move request: -1 up, +1 down.
    int direction = 0;

    QLabel* nameLabel;
    QLabel* priorityLabel;
    QPushButton* upButton;
    QPushButton* downButton;
    fluent::SwitchButton* switchButton;

signals:
    void moved();
    void toggled();

private:
    void onSwitch(bool checked);
    void showEnabled();
};

}  // namespace kv

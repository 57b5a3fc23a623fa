#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "app/components/infobar_cleanup.h"

class QVBoxLayout;

namespace kv {

namespace fluent {
class PushButton;
class ScrollArea;
}

class StationRow;

// The station order of the divergent universe: one row per adjustable station kind, sorted by the
// stored numbers (ties keep the stored order) and renumbered 1..n; the fixed kinds get no row.
// "恢复默认" brings back the nine built-in kinds; nothing is stored here, the opener stores the
// getters' values once the dialog is confirmed.
class MessageBoxStationPriority : public InfoBarClearingMessageBox {
    Q_OBJECT
public:
    // `station_priority`: the stored map (kind -> number, in stored order); `disabled_stations`: the
    // stored list. Entries whose number is no number, and a value of another shape, are left out.
    MessageBoxStationPriority(const nlohmann::ordered_json& station_priority, const nlohmann::json& disabled_stations,
                              QWidget* parent = nullptr);

    // Every row's kind with its number, in display order.
    nlohmann::ordered_json get_station_priority() const;
    // The kinds of the switched-off rows, in display order.
    nlohmann::json get_disabled_stations() const;

    const std::vector<StationRow*>& rows() const { return rows_; }
    fluent::PushButton* resetButton;

private:
    void addRow(const std::string& name, bool enabled);
    void onMoved(StationRow* row);
    void relayout();
    void restoreDefaults();

    QVBoxLayout* rowLayout_;
    fluent::ScrollArea* rowScroll_ = nullptr;
    std::vector<StationRow*> rows_;
    // The header's name and priority columns, as wide as their titles need; the rows' names and
    // numbers stand under them.
    int nameWidth_ = 60;
    int priorityWidth_ = 40;
};

}  // namespace kv

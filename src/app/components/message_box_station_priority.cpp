/*
 * Lets the user order station kinds and switch them on or off. The constructor sorts the stored
 * entries into rows_, the list the other methods work on: onMoved swaps two neighbours in it and
 * restoreDefaults refills it. relayout then rebuilds the layout from rows_ and hands out the
 * numbers, so it must follow each change to that list, including addRow, which does not place its
 * row. The two getters read the rows as they stand.
 */
#include "app/components/message_box_station_priority.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "app/card/card_config.h"
#include "app/common/caption_column.h"
#include "app/components/station_row.h"
#include "fluent/push_button.h"
#include "fluent/scroll_area.h"
#include "module/localization/localization.h"
#include "tasks/weekly/divergent_universe/station_priority.h"

namespace kv {

namespace {

// Used while the stored entries load, so a stored number for a fixed kind gets no row there.
bool is_fixed(const std::string& name) {
    return std::find(divergent::FIXED_STATIONS.begin(), divergent::FIXED_STATIONS.end(), name) !=
           divergent::FIXED_STATIONS.end();
}

// A width of 0 leaves the label unfixed, as for the last column.
QLabel* header_label(const QString& text, int width, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    if (width > 0) label->setFixedWidth(width);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

MessageBoxStationPriority::MessageBoxStationPriority(const nlohmann::ordered_json& station_priority,
                                                     const nlohmann::json& disabled_stations, QWidget* parent)
    : InfoBarClearingMessageBox(qs(kv::tr("站点优先级配置")), QString(), parent) {
    removeContentLabel();
    yesButton()->setText(qs(kv::tr("确认")));
    cancelButton()->setText(qs(kv::tr("取消")));
    buttonGroup()->setMinimumWidth(480);

    auto* hint = new QLabel(qs(kv::tr("调整站点优先级顺序，数字越小优先级越高。")) + "\n" +
                                qs(kv::tr("没有重抽次数后仍会选择禁用的站点。")),
                            widget());
    hint->setWordWrap(true);
    textLayout()->addWidget(hint);
    auto* fixed = new QLabel(qs(kv::tr("固定站点（始终最高优先级）：首领、休整、转化")), widget());
    fixed->setStyleSheet(QStringLiteral("color: gray;"));
    textLayout()->addWidget(fixed);
    auto* line = new QFrame(widget());
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    textLayout()->addWidget(line);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(12, 0, 12, 0);
    auto* name = header_label(qs(kv::tr("站点")), 60, widget());
    fit_caption_column({{name, 60, {}}});
    // Read after the fitting, since addRow copies this width to each row; the header must
    // therefore be built before the first row.
    nameWidth_ = name->width();
    name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->addWidget(name);
    QLabel* priorityTitle = header_label(qs(kv::tr("优先级")), 40, widget());
    fit_caption_column({{priorityTitle, 40, {}}});
    priorityWidth_ = priorityTitle->width();
    header->addWidget(priorityTitle);
    header->addStretch(1);
    QLabel* orderTitle = header_label(qs(kv::tr("排序")), 66, widget());
    fit_caption_column({{orderTitle, 66, {}}});
    header->addWidget(orderTitle);
    header->addSpacing(10);
    header->addWidget(header_label(qs(kv::tr("启用")), 0, widget()));
    textLayout()->addLayout(header);

    rowScroll_ = new fluent::ScrollArea(widget());
    auto* scroll = rowScroll_;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(280);
    // The area is as tall as its rows (relayout): the dialog's own text block scrolls where the
    // window is too low, never a second bar inside it.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because setWidget below hands it to the scroll area. addRow reaches
    // it through rowLayout_->parentWidget() as the parent of the rows.
    auto* content = new QWidget();
    rowLayout_ = new QVBoxLayout(content);
    rowLayout_->setContentsMargins(0, 0, 0, 0);
    rowLayout_->setSpacing(2);
    rowLayout_->addStretch(1);
    scroll->setWidget(content);
    textLayout()->addWidget(scroll);

    resetButton = new fluent::PushButton(qs(kv::tr("恢复默认")), widget());
    textLayout()->addWidget(resetButton, 0, Qt::AlignLeft);
    connect(resetButton, &QPushButton::clicked, this, &MessageBoxStationPriority::restoreDefaults);

    // A value that is no array leaves the set empty, so each row starts switched on. A name
    // without a row has no effect and is absent from what get_disabled_stations returns.
    std::set<std::string> disabled;
    if (disabled_stations.is_array())
        for (const auto& kind : disabled_stations)
            if (kind.is_string()) disabled.insert(kind.get<std::string>());

    // Sorted by number; a stable sort keeps the stored order among equal numbers.
    std::vector<std::pair<std::string, double>> entries;
    if (station_priority.is_object())
        for (auto it = station_priority.begin(); it != station_priority.end(); ++it)
            if (it.value().is_number() && !is_fixed(it.key())) entries.emplace_back(it.key(), it.value().get<double>());
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    // The stored numbers serve for sorting alone: A 3, B 1, C 3 gives the rows B, A, C, numbered
    // 1, 2, 3.
    for (const auto& [kind, number] : entries) addRow(kind, !disabled.contains(kind));
    relayout();
}

void MessageBoxStationPriority::addRow(const std::string& name, bool enabled) {
    auto* row = new StationRow(name, static_cast<int>(rows_.size()) + 1, enabled, rowLayout_->parentWidget());
    // Its name under the header's, its number centred under the header's (5 px less each side).
    row->nameLabel->setFixedWidth(nameWidth_);
    row->priorityLabel->setFixedWidth(priorityWidth_ - 10);
    // Captures the row itself and not its index, which changes as rows move.
    connect(row, &StationRow::moved, this, [this, row] { onMoved(row); });
    // A switched-off row keeps its place and number, as relayout does not look at its state.
    connect(row, &StationRow::toggled, this, &MessageBoxStationPriority::relayout);
    rows_.push_back(row);
}

void MessageBoxStationPriority::onMoved(StationRow* row) {
    const auto it = std::find(rows_.begin(), rows_.end(), row);
    if (it == rows_.end()) return;
    const auto at = static_cast<std::ptrdiff_t>(it - rows_.begin());
    // Signed arithmetic lets a step above the top show as -1. For the row at index 2 a direction
    // of -1 gives 1, and the two rows swap; a target outside the list changes nothing.
    const std::ptrdiff_t to = at + row->direction;
    if (to < 0 || to >= static_cast<std::ptrdiff_t>(rows_.size())) return;
    std::swap(rows_[static_cast<std::size_t>(at)], rows_[static_cast<std::size_t>(to)]);
    relayout();
}

// Deleting the taken items frees the layout's wrappers, not the row widgets, which stay children
// of the content widget and are added again.
void MessageBoxStationPriority::relayout() {
    // Rows first, in order, then the closing stretch.
    while (rowLayout_->count() > 0) delete rowLayout_->takeAt(0);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        StationRow* row = rows_[i];
        rowLayout_->addWidget(row);
        row->set_priority(static_cast<int>(i) + 1);
        // The first flag is false for the top row and the second for the bottom one, so a single
        // row gets both false.
        row->set_move_enabled(i > 0, i + 1 < rows_.size());
    }
    rowLayout_->addStretch(1);
    // Measured once the rows are in: rows needing 350 px set 350, rows needing 200 leave 280. With
    // the vertical bar off, a lower area would cut rows off.
    rowScroll_->setMinimumHeight(std::max(280, rowLayout_->sizeHint().height()));
}

// Switched-off states are dropped as well, since each default row starts enabled.
void MessageBoxStationPriority::restoreDefaults() {
    for (StationRow* row : rows_) {
        rowLayout_->removeWidget(row);
        // deleteLater acts only when the event loop runs again, so hiding keeps the old row from
        // showing among the new ones until then.
        row->hide();
        row->deleteLater();
    }
    // Cleared before refilling, so numbering starts at 1 again and no pointer to a dying row
    // remains.
    rows_.clear();
    for (const auto& [kind, number] : divergent::DEFAULT_STATION_PRIORITY) addRow(kind, true);
    relayout();
}

nlohmann::ordered_json MessageBoxStationPriority::get_station_priority() const {
    // ordered_json keeps the insertion order, whereas plain json would sort the kinds by name.
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    for (const StationRow* row : rows_) map[row->station_name] = row->priority;
    return map;
}

nlohmann::json MessageBoxStationPriority::get_disabled_stations() const {
    // An explicit array, so that with no row switched off the result is an empty list and not
    // null.
    nlohmann::json list = nlohmann::json::array();
    for (const StationRow* row : rows_)
        if (!row->enabled) list.push_back(row->station_name);
    return list;
}

}  // namespace kv

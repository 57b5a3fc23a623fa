/*
 * Shows the scheduled tasks as a table and keeps one in-memory list behind it. Add, edit, delete
 * and move change that list, redraw the table from it, then hand the whole list to the save
 * callback; ticking an enable box saves without a redraw. When the callback throws, the list is
 * read back from the configuration and drawn again. Table rows and list entries share indices, and
 * the order of records also decides which chained records hang from which time record. The two
 * policy combos bypass the list and write their settings directly.
 */
#include "app/components/schedule_manager_dialog.h"
#include "app/card/card_config.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/common/qt_text.h"
#include "app/common/scheduled_task.h"
#include "app/components/add_edit_schedule_dialog.h"
#include "app/sub_interfaces/log_interface.h"
#include "fluent/fluent_style_sheet.h"
#include "fluent/check_box.h"
#include "fluent/combo_box.h"
#include "fluent/info_bar.h"
#include "fluent/push_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/localization/task_catalogue.h"
#include "module/notification/notify_text.h"

namespace kv {

namespace {

// Scans the task catalogue for the id; an id it does not hold is returned unchanged, so the cell
// shows the raw argument.
QString task_display_name(const QString& id) {
    for (const auto& [tid, name] : AVAILABLE_TASKS())
        if (q(tid) == id) return q(name);
    return id;
}

bool chain_policy_from_config() {
    return continue_on_failure(cfg());
}

}  // namespace

// Each time record marks the unbroken run of chained records after it, and the run ends at the
// first record of another mode. The modes chain, time, chain, chain, time give false, false, true,
// true, false: the leading chain has no time record above it. The result has one entry per record,
// so an empty list gives an empty vector.
std::vector<bool> chain_group_members(const QVariantList& records) {
    std::vector<bool> member(static_cast<std::size_t>(records.size()), false);
    for (int i = 0; i < records.size(); ++i) {
        if (trigger_mode_of(records[i].toMap()) != QLatin1String("time")) continue;
        for (int j = i + 1; j < records.size() && trigger_mode_of(records[j].toMap()) == QLatin1String("chain"); ++j)
            member[static_cast<std::size_t>(j)] = true;
    }
    return member;
}

// The list is taken by value, so edits made here reach the caller only through the save callback.
ScheduleManagerDialog::ScheduleManagerDialog(LogInterface* console, QVariantList scheduled_tasks,
                                             SaveCallback save_callback)
    : fluent::MessageBoxBase(t("定时任务配置"), QString(), console),
      console_(console),
      tasks_(std::move(scheduled_tasks)),
      save_(std::move(save_callback)) {
    // Changes are saved as they are made, so there is nothing to confirm: the one button left just
    // closes the dialog.
    removeContentLabel();
    hideYesButton();
    cancelButton()->setText(t("关闭||button"));
    QWidget* w = widget();

    // `rebuildTable` relies on this column order: the check box goes to column 0 and the five
    // texts to columns 1 to 5.
    table_ = new QTableWidget(0, 6, w);
    table_->setHorizontalHeaderLabels({t("启用"), t("名称"), t("时间"), t("程序"), t("参数/任务"), t("通知")});
    table_->setMinimumSize(760, 350);
    // Text typed into a cell would change the display but not `tasks_`, so in-place editing is
    // off.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // No row numbers; the kit's table look, dark in dark theme.
    table_->verticalHeader()->hide();
    fluent::FluentStyleSheet(fluent::FluentStyleSheet::Views).apply(table_);
    QHeaderView* header = table_->horizontalHeader();
    // The header's own measure of each title: no column is narrower than its title ("Enabled").
    header->ensurePolished();
    // The 0 is a placeholder: column 3 stretches over the remaining width. The other widths are
    // minimums, so a 60 px column whose title needs 75 px becomes 75 px wide.
    const int widths[] = {60, 160, 90, 0, 150, 60};
    for (int c = 0; c < 6; ++c) {
        if (c == 3) {
            header->setSectionResizeMode(c, QHeaderView::Stretch);
            continue;
        }
        header->setSectionResizeMode(c, QHeaderView::Fixed);
        table_->setColumnWidth(c, std::max(widths[c], header->sectionSizeHint(c)));
    }
    textLayout()->addWidget(table_);
    // The row is selected first because `editTask` works on the selection, not on a row number.
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        selectRow(row);
        editTask();
    });

    auto* buttons = new QHBoxLayout;
    add_button_ = new fluent::PushButton(t("添加"), w);
    edit_button_ = new fluent::PushButton(t("编辑"), w);
    up_button_ = new fluent::PushButton(t("上移"), w);
    delete_button_ = new fluent::PushButton(t("删除"), w);
    run_button_ = new fluent::PrimaryPushButton(t("立即运行"), w);
    // The casts give the list one element type, since the run button's class differs from the
    // others.
    for (QPushButton* b : {static_cast<QPushButton*>(add_button_), static_cast<QPushButton*>(edit_button_),
                           static_cast<QPushButton*>(up_button_), static_cast<QPushButton*>(delete_button_),
                           static_cast<QPushButton*>(run_button_)})
        buttons->addWidget(b);
    buttons->addStretch(1);
    textLayout()->addLayout(buttons);
    connect(add_button_, &QPushButton::clicked, this, &ScheduleManagerDialog::addTask);
    connect(edit_button_, &QPushButton::clicked, this, &ScheduleManagerDialog::editTask);
    connect(up_button_, &QPushButton::clicked, this, &ScheduleManagerDialog::moveUp);
    connect(delete_button_, &QPushButton::clicked, this, &ScheduleManagerDialog::deleteTask);
    connect(run_button_, &QPushButton::clicked, this, &ScheduleManagerDialog::runNow);

    auto* policies = new QHBoxLayout;
    policies->addWidget(new QLabel(t("冲突:"), w));
    conflict_combo_ = new fluent::ComboBox(w);
    // The item data is the value stored in the configuration; the label is just its translated
    // text.
    conflict_combo_->addItem(t("跳过需要运行的任务"), QStringLiteral("skip"));
    conflict_combo_->addItem(t("停止正在运行的任务"), QStringLiteral("stop"));
    // A stored value that matches no item gives -1 and is shown as the first item, without being
    // written back.
    const int conflict = conflict_combo_->findValue(q(cfg().get_string("scheduled_on_conflict", "skip")));
    conflict_combo_->setCurrentIndex(conflict < 0 ? 0 : conflict);
    policies->addWidget(conflict_combo_);
    policies->addSpacing(16);
    policies->addWidget(new QLabel(t("链式失败后:"), w));
    chain_combo_ = new fluent::ComboBox(w);
    chain_combo_->addItem(t("继续后续任务"), true);
    chain_combo_->addItem(t("停止后续任务"), false);
    // Index 0 is the item whose data is true, so the order of the two `addItem` calls matters
    // here.
    chain_combo_->setCurrentIndex(chain_policy_from_config() ? 0 : 1);
    policies->addWidget(chain_combo_);
    policies->addStretch(1);
    textLayout()->addLayout(policies);
    // Set before connecting: building the dialog writes nothing.
    connect(conflict_combo_, &QComboBox::currentIndexChanged, this, [this] {
        write_setting(this, "scheduled_on_conflict", conflict_combo_->currentValue().toString().toStdString());
    });
    connect(chain_combo_, &QComboBox::currentIndexChanged, this,
            [this] { write_setting(this, "scheduled_chain_continue_on_failure", chain_combo_->currentValue().toBool()); });

    rebuildTable();
}

// Redraws all rows from `tasks_`. The check box handlers capture their row number, so a change in
// the order or number of records has to come through here before a box is used again.
void ScheduleManagerDialog::rebuildTable() {
    const std::vector<bool> grouped = chain_group_members(tasks_);
    table_->clearContents();
    table_->setRowCount(static_cast<int>(tasks_.size()));
    for (int row = 0; row < tasks_.size(); ++row) {
        const QVariantMap r = tasks_[row].toMap();
        const bool time_mode = trigger_mode_of(r) == QLatin1String("time");

        // A cell widget is stretched over its cell, so the box sits in a holder whose layout
        // centres it.
        auto* holder = new QWidget(table_);
        auto* holder_layout = new QHBoxLayout(holder);
        holder_layout->setContentsMargins(0, 0, 0, 0);
        holder_layout->setAlignment(Qt::AlignCenter);
        auto* box = new fluent::CheckBox(holder);
        // Set before the signal is connected; otherwise drawing the table would save the list once
        // per enabled record.
        box->setChecked(record_enabled(r));
        holder_layout->addWidget(box);
        table_->setCellWidget(row, 0, holder);
        // `toMap` returns a copy, so the changed map has to be put back into the list. The row
        // check covers a list that has become shorter than when this box was made.
        connect(box, &QCheckBox::toggled, this, [this, row](bool on) {
            if (row >= tasks_.size()) return;
            QVariantMap changed = tasks_[row].toMap();
            changed[QStringLiteral("enabled")] = on;
            tasks_[row] = changed;
            save();
        });

        QString name = r.value(QStringLiteral("name")).toString();
        if (grouped[static_cast<std::size_t>(row)]) name = QStringLiteral("-> ") + name;
        const QString time = time_mode ? r.value(QStringLiteral("time")).toString() : t("链式启动");
        const QString program = r.value(QStringLiteral("program"), QStringLiteral("self")).toString();
        QString program_text = program;
        QString tooltip;
        // Spaces and case are ignored, and a record without a program counts as "self".
        const bool self = program.trimmed().compare(QStringLiteral("self"), Qt::CaseInsensitive) == 0;
        if (self) {
            program_text = t("本体");
        } else if (QFileInfo(program).isAbsolute() || program.contains(QLatin1Char('/')) ||
                   program.contains(QLatin1Char('\\'))) {
            // Splits on either slash and keeps the last part: `C:\Tools\run.exe` is shown as
            // `run.exe`, with the full path as tooltip. A path that ends in a slash has an empty
            // last part and is shown whole.
            QString last = program.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
            program_text = last.isEmpty() ? program : last;
            tooltip = program;
        }
        // Only the launcher's own tasks have catalogue names; the arguments of another program are
        // shown as stored.
        const QString args = self ? task_display_name(r.value(QStringLiteral("args")).toString())
                                  : r.value(QStringLiteral("args")).toString();
        const QString notify = r.value(QStringLiteral("notify"), false).toBool() ? t("是") : t("否");
        const QString cells[] = {name, time, program_text, args, notify};
        // The texts start at column 1, hence `c + 1`, and `c == 2` is the program text. Rows of
        // time records are bold, which sets them off from their chained followers. The table takes
        // ownership of each item.
        for (int c = 0; c < 5; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (c == 2 && !tooltip.isEmpty()) item->setToolTip(tooltip);
            if (time_mode) {
                QFont f = item->font();
                f.setBold(true);
                item->setFont(f);
            }
            table_->setItem(row, c + 1, item);
        }
    }
}

// Without a callback this does nothing and the edits stay in memory. After a failed save `tasks_`
// may have a different length, so callers must check a row index again before using it.
void ScheduleManagerDialog::save() {
    if (!save_) return;
    try {
        save_(tasks_);
    } catch (const std::exception& e) {
        // Nothing is assumed saved: the table shows what the file holds.
        show_schedule_hint(this, t("错误"), q(e.what()));
        tasks_ = read_scheduled_tasks(cfg());
        rebuildTable();
    }
}

// Returns -1 when nothing is selected. Single selection means the first row is the only one.
int ScheduleManagerDialog::selectedRow() const {
    const auto rows = table_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Column 1 becomes the current cell because column 0 holds a widget and no table item.
void ScheduleManagerDialog::selectRow(int row) {
    table_->selectRow(row);
    table_->setCurrentCell(row, 1);
}

// Cancelling the editor leaves the list untouched. The new record goes to the end, so a chained
// one joins the group of the last time record if only chained records lie between them.
void ScheduleManagerDialog::addTask() {
    AddEditScheduleDialog editor(this, std::nullopt, tasks_);
    if (editor.exec() != QDialog::Accepted) return;
    tasks_.append(editor.get_task());
    rebuildTable();
    save();
}

void ScheduleManagerDialog::editTask() {
    const int row = selectedRow();
    if (row < 0) {
        show_schedule_hint(this, t("提示"), t("请先选择要编辑的任务"));
        return;
    }
    // The editor gets a copy of the record, so cancelling it changes nothing in `tasks_`.
    AddEditScheduleDialog editor(this, tasks_[row].toMap(), tasks_);
    if (editor.exec() != QDialog::Accepted) return;
    tasks_[row] = editor.get_task();
    rebuildTable();
    save();
}

void ScheduleManagerDialog::moveUp() {
    const int row = selectedRow();
    if (row < 0) {
        show_schedule_hint(this, t("提示"), t("请先选择要上移的任务"));
        return;
    }
    if (row == 0) {
        show_schedule_hint(this, t("提示"), t("当前任务已经位于最上方"));
        return;
    }
    // Moving a record can change its group. With time A, time B, chain C, moving C up gives A, C,
    // B, and C then follows A instead of B.
    tasks_.swapItemsAt(row, row - 1);
    rebuildTable();
    save();
    // The selection follows the moved record. The check is needed because a failed save may have
    // loaded a shorter list.
    if (row - 1 < tasks_.size()) selectRow(row - 1);
}

void ScheduleManagerDialog::deleteTask() {
    const int row = selectedRow();
    if (row < 0) {
        show_schedule_hint(this, t("提示"), t("请先选择要删除的任务"));
        return;
    }
    if (!ask_schedule_confirm(this, t("确认"), t("确认删除选中的定时任务？"), true)) return;
    // Chained records below a removed time record stay and fall to the group above: from time A,
    // chain B, time C, chain D, removing C leaves D under A.
    tasks_.removeAt(row);
    rebuildTable();
    save();
}

// Asks first and checks for a running task afterwards, so the check reflects the moment of the
// start and not the moment the question appeared.
void ScheduleManagerDialog::runNow() {
    const int row = selectedRow();
    if (row < 0) {
        show_schedule_hint(this, t("提示"), t("请先选择要运行的任务"));
        return;
    }
    const QVariantMap record = tasks_[row].toMap();
    const QString text = t("确认立即运行任务 ") + QLatin1Char('"') + record.value(QStringLiteral("name")).toString() +
                         QLatin1Char('"') + t(" 吗？");
    if (!ask_schedule_confirm(this, t("确认"), text)) return;
    try {
        if (console_->isTaskRunning()) {
            // The bar belongs to the console because this dialog closes on the next line and would
            // take the bar with it.
            fluent::InfoBar::warning(t("任务正在运行"), t("请先停止当前任务后再启动新任务"), console_, 5000);
            reject();
            return;
        }
        // The dialog closes only when the console reports a start; on false it stays open, and on
        // an exception it also shows the reason.
        if (console_->runScheduledTask(record, tasks_, true)) accept();
    } catch (const std::exception& e) {
        show_schedule_hint(this, t("错误"), q(trf("启动任务失败: {}", std::string(e.what()))));
    }
}

}  // namespace kv

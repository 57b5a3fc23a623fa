/*
 * Builds a form for one scheduled task, fills it from a stored record or from defaults, checks it
 * and turns it back into a record. The constructor creates all widgets before loading values,
 * because loading triggers slots that show and hide them. The program type decides which fields
 * are visible and which are read back: the program itself takes a task from a list, others take a
 * path and arguments. Programmatic changes only adjust visibility and hints, while a pick by the
 * user also fills in suggestions. The caller's task list is kept as a copy and serves only the
 * check for equal start times.
 */
#include "app/components/add_edit_schedule_dialog.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QTime>
#include <QVBoxLayout>

#include "app/common/caption_column.h"
#include "app/common/file_chooser.h"
#include "app/common/qt_text.h"
#include "app/common/scheduled_task.h"
#include "app/common/special_programs.h"
#include "fluent/check_box.h"
#include "fluent/combo_box.h"
#include "fluent/line_edit.h"
#include "fluent/message_box.h"
#include "fluent/push_button.h"
#include "fluent/spin_box.h"
#include "fluent/time_picker.h"
#include "fluent/tool_button.h"
#include "module/localization/localization.h"
#include "module/localization/task_catalogue.h"
#include "module/notification/notify_text.h"

namespace kv {

namespace {

QLabel* label(const QString& text, int width, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFixedWidth(width);
    return l;
}

// Both are item data in the type list. kSelf is also the value stored as the record's program,
// while kExternal never is: the typed path is stored in its place.
const QString kSelf = QStringLiteral("self");
const QString kExternal = QStringLiteral("external");

}  // namespace

// Blocks in its own event loop until the user closes the box.
void show_schedule_hint(QWidget* parent, const QString& title, const QString& text) {
    fluent::MessageBox box(title, text, parent);
    box.yesButton()->setText(t("确认"));
    box.hideCancelButton();
    box.exec();
}

// Only an accepted box gives true; closing it in another way counts as no.
bool ask_schedule_confirm(QWidget* parent, const QString& title, const QString& text, bool destructive) {
    fluent::MessageBox box(title, text, parent);
    box.yesButton()->setText(t("确认"));
    box.cancelButton()->setText(t("取消"));
    box.setDestructive(destructive);
    return box.exec() == QDialog::Accepted;
}

AddEditScheduleDialog::AddEditScheduleDialog(QWidget* parent, std::optional<QVariantMap> task,
                                             QVariantList scheduled_tasks, const SpecialPrograms* specials)
    : fluent::MessageBoxBase(t("添加/编辑定时任务"), QString(), parent),
      task_(std::move(task)),
      tasks_(std::move(scheduled_tasks)),
      specials_(specials ? specials : &special_programs()) {
    removeContentLabel();
    yesButton()->setText(t("确认"));
    cancelButton()->setText(t("取消"));
    buttonGroup()->setMinimumWidth(480);
    build();
    // A new task loads an empty map, so each field takes the default that load() names.
    load(task_.value_or(QVariantMap{}));
}

void AddEditScheduleDialog::build() {
    QWidget* w = widget();
    auto* layout = textLayout();

    enable_box_ = new fluent::CheckBox(t("启用"), w);
    enable_box_->setChecked(true);
    auto* enable_row = new QHBoxLayout;
    enable_row->addWidget(enable_box_);
    enable_row->addStretch(1);
    layout->addLayout(enable_row);

    auto* mode_row = new QHBoxLayout;
    // Collects the captions that start a row, so that they can be fitted together at the end; the
    // numbers given are the designed widths.
    std::vector<Caption> column;
    auto caption = [&](const QString& text, int width) {
        QLabel* l = label(text, width, w);
        column.push_back({l, width, {}});
        return l;
    };
    mode_row->addWidget(caption(t("启动方式:"), 90));
    mode_combo_ = new fluent::ComboBox(w);
    mode_combo_->addItem(t("按时启动"), QStringLiteral("time"));
    mode_combo_->addItem(t("链式启动"), QStringLiteral("chain"));
    mode_row->addWidget(mode_combo_);
    info_button_ = new fluent::ToolButton(fluent::FluentIcon::Info, w);
    info_button_->setFixedSize(28, 28);
    info_button_->setIconSize(QSize(16, 16));
    // The kit's padding would squeeze the round icon into the 28 px square's few free pixels.
    fluent::setButtonPadding(info_button_, QStringLiteral("0px"));
    info_button_->setToolTip(t("启动方式说明"));
    mode_row->addWidget(info_button_);
    mode_row->addStretch(1);
    layout->addLayout(mode_row);
    // Connected after the items are added, so filling the list doesn't call applyMode() while the
    // time widgets don't exist yet.
    connect(mode_combo_, &QComboBox::currentIndexChanged, this, [this] { applyMode(); });
    connect(info_button_, &QToolButton::clicked, this, &AddEditScheduleDialog::showModeHelp);

    auto* name_row = new QHBoxLayout;
    name_row->addWidget(caption(t("任务名称:"), 100));
    name_edit_ = new fluent::LineEdit(w);
    name_edit_->setPlaceholderText(t("例如：完整运行"));
    name_row->addWidget(name_edit_);
    time_label_ = label(t("启动时间:"), 90, w);
    name_row->addWidget(time_label_);
    time_picker_ = new fluent::TimePicker(w);
    time_picker_->setTime(QTime(4, 0));
    name_row->addWidget(time_picker_);
    layout->addLayout(name_row);

    auto* program_row = new QHBoxLayout;
    program_row->addWidget(caption(t("程序路径:"), 100));
    type_combo_ = new fluent::ComboBox(w);
    type_combo_->addItem(t("本体"), kSelf);
    type_combo_->addItem(t("外部程序"), kExternal);
    const auto& specials = specials_->entries();
    // The item data is the entry's index, and the two fixed items come first, so entry 0 sits at
    // row 2. load() relies on this offset.
    for (int i = 0; i < static_cast<int>(specials.size()); ++i)
        type_combo_->addItem(q(kv::tr(specials[static_cast<std::size_t>(i)].display_name)), i);
    program_row->addWidget(type_combo_);
    path_edit_ = new fluent::LineEdit(w);
    path_edit_->setMinimumWidth(400);
    path_edit_->setPlaceholderText(t("外部程序或脚本的完整路径"));
    program_row->addWidget(path_edit_);
    choose_button_ = new fluent::PushButton(t("选择程序"), w);
    program_row->addWidget(choose_button_);
    layout->addLayout(program_row);
    // This signal also comes when code changes the selection, so it may only touch visibility and
    // hints.
    connect(type_combo_, &QComboBox::currentTextChanged, this, &AddEditScheduleDialog::applyProgramType);
    // Comes only from a user's pick. Were it the change signal, load() would have its stored name,
    // arguments and process list overwritten by the suggestions.
    connect(type_combo_, &QComboBox::activated, this, &AddEditScheduleDialog::onTypePicked);
    connect(choose_button_, &QPushButton::clicked, this, &AddEditScheduleDialog::chooseProgram);

    auto* args_row = new QHBoxLayout;
    // Both possible texts are handed to the width fitting below, so the column doesn't change when
    // the type does.
    args_label_ = caption(t("启动参数 或 选择任务:"), 100);
    // It shows one of these two, by the program's type.
    column.back().texts = {t("选择任务:"), t("启动参数:")};
    args_row->addWidget(args_label_);
    args_edit_ = new fluent::LineEdit(w);
    args_edit_->setPlaceholderText(t("外部程序启动参数（可选）"));
    args_row->addWidget(args_edit_);
    task_combo_ = new fluent::ComboBox(w);
    for (const auto& [id, display] : AVAILABLE_TASKS()) task_combo_->addItem(q(display), q(id));
    args_row->addWidget(task_combo_);
    layout->addLayout(args_row);
    // A picked task also replaces the task name, even one typed by hand; selecting by code leaves
    // the name alone.
    connect(task_combo_, &QComboBox::activated, this, [this](int) { name_edit_->setText(task_combo_->currentText()); });

    auto* timeout_row = new QHBoxLayout;
    timeout_row->addWidget(caption(t("超时强制停止:"), 100));
    timeout_spin_ = new fluent::SpinBox(w);
    // Shown in minutes, up to 24 hours, but stored in seconds.
    timeout_spin_->setRange(0, 1440);
    timeout_spin_->setSuffix(t(" 分钟（0 表示不启用）"));
    timeout_row->addWidget(timeout_spin_);
    timeout_row->addSpacing(16);
    QLabel* post_label = label(t("任务完成后操作:"), 120, w);
    timeout_row->addWidget(post_label);
    post_combo_ = new fluent::ComboBox(w);
    // The key is stored and looked up, the label only shown, so records don't depend on the UI
    // language.
    for (const auto& [key, source] : post_actions()) post_combo_->addItem(post_action_label(key), key);
    timeout_row->addWidget(post_combo_);
    timeout_row->addStretch(1);
    layout->addLayout(timeout_row);

    auto* kill_row = new QHBoxLayout;
    kill_row->addWidget(caption(t("完成后终止进程:"), 100));
    kill_edit_ = new fluent::LineEdit(w);
    kill_edit_->setPlaceholderText(t("例如: StarRail.exe, YuanShen.exe（逗号分隔多个进程）"));
    kill_row->addWidget(kill_edit_);
    layout->addLayout(kill_row);

    auto* notify_row = new QHBoxLayout;
    notify_row->addWidget(caption(t("完成后推送通知:"), 100));
    notify_box_ = new fluent::CheckBox(t("完成后推送通知"), w);
    notify_row->addWidget(notify_box_);
    notify_row->addStretch(1);
    layout->addLayout(notify_row);

    // Captions as wide as their texts need in the UI language (the designed widths where those hold
    // them); the captions in the middle of a row each on their own.
    fit_caption_column(column);
    fit_caption_column({{time_label_, 90, {}}});
    fit_caption_column({{post_label, 120, {}}});
}

// Accepts several stored forms and falls back to a default for values it can't read, so an
// incomplete record still opens.
void AddEditScheduleDialog::load(const QVariantMap& task) {
    mode_combo_->setCurrentIndex(trigger_mode_of(task) == QLatin1String("chain") ? 1 : 0);
    name_edit_->setText(task.value(QStringLiteral("name")).toString());
    // "7:30" gives 07:30. "25:00" fails the range check and "0730" has no second part, so both
    // show 04:00.
    const QStringList hm =
        task.value(QStringLiteral("time"), QStringLiteral("04:00")).toString().split(QLatin1Char(':'));
    bool h_ok = false;
    bool m_ok = false;
    const int h = hm.value(0).trimmed().toInt(&h_ok);
    const int m = hm.value(1).trimmed().toInt(&m_ok);
    time_picker_->setTime(h_ok && m_ok && QTime::isValid(h, m, 0) ? QTime(h, m) : QTime(4, 0));

    const QString program = task.value(QStringLiteral("program"), kSelf).toString();
    // Spaces and letter case are ignored here, so " Self " also means the program itself.
    if (program.trimmed().compare(kSelf, Qt::CaseInsensitive) == 0) {
        type_combo_->setCurrentIndex(0);
        const QString args = task.value(QStringLiteral("args"), QStringLiteral("main")).toString();
        // Arguments may hold a task's id or its displayed name; the id is tried first, and an
        // unknown value selects the first task.
        int index = task_combo_->findData(args);
        if (index < 0) index = task_combo_->findText(args);
        task_combo_->setCurrentIndex(index < 0 ? 0 : index);
    } else {
        path_edit_->setText(program);
        // Row 1 is the general outside program, kept when the path's file name matches no known
        // entry.
        int type = 1;
        if (const SpecialProgram* special = specials_->match_path(program.toStdString())) {
            const auto& entries = specials_->entries();
            // match_path() returns a pointer into this same vector, so the difference is the
            // index: the second entry gives 1 and row 3.
            type = 2 + static_cast<int>(special - entries.data());
        }
        type_combo_->setCurrentIndex(type);
        args_edit_->setText(task.value(QStringLiteral("args")).toString());
    }

    bool ok = false;
    // Read through text, so the number 3600 and the string "3600" both show 60 minutes. The
    // division drops a rest: 90 seconds show as 1 minute. Zero, negative or unreadable values show
    // 0.
    const int seconds = task.value(QStringLiteral("timeout")).toString().toInt(&ok);
    timeout_spin_->setValue(ok && seconds > 0 ? seconds / 60 : 0);
    notify_box_->setChecked(task.value(QStringLiteral("notify"), false).toBool());
    const QVariant kill = task.value(QStringLiteral("kill_processes"));
    // A string is shown as it stands and a list is joined with commas, the form get_task() splits
    // again; other types show nothing.
    if (kill.typeId() == QMetaType::QString)
        kill_edit_->setText(kill.toString());
    else if (kill.typeId() == QMetaType::QVariantList || kill.typeId() == QMetaType::QStringList)
        kill_edit_->setText(kill.toStringList().join(QStringLiteral(", ")));
    else
        kill_edit_->clear();

    const QString action = task.value(QStringLiteral("post_action"), QStringLiteral("None")).toString();
    // Tried as a key first, then as the label shown now, and last as the source text in the table,
    // so a record that holds a text is still found. Without a match the first action is selected.
    int post = post_combo_->findData(action);
    if (post < 0) post = post_combo_->findText(action);
    if (post < 0) {
        const auto& table = post_actions();
        for (int i = 0; i < static_cast<int>(table.size()); ++i)
            if (table[static_cast<std::size_t>(i)].second == action) post = i;
    }
    post_combo_->setCurrentIndex(post < 0 ? 0 : post);
    enable_box_->setChecked(task.value(QStringLiteral("enabled"), true).toBool());
    // Needed although the lists are connected: setting the row that is already current sends no
    // signal, as with a new task that stays on row 0.
    applyProgramType(type_combo_->currentText());
    applyMode();
}

// Only hides the time. Its value stays in the picker, so switching back to timed start shows it
// again.
void AddEditScheduleDialog::applyMode() {
    const bool time = mode_combo_->currentData().toString() != QLatin1String("chain");
    time_label_->setVisible(time);
    time_picker_->setVisible(time);
}

void AddEditScheduleDialog::applyProgramType(const QString& text) {
    // The displayed text is compared, so t() must give the same wording here as it did when the
    // list was filled.
    const bool self = text == t("本体");
    path_edit_->setVisible(!self);
    choose_button_->setVisible(!self);
    args_edit_->setVisible(!self);
    task_combo_->setVisible(self);
    args_label_->setText(self ? t("选择任务:") : t("启动参数:"));
    // The hidden fields keep their text; get_task() leaves them out by looking at the type.
    if (self) return;
    if (text == t("外部程序")) {
        path_edit_->setPlaceholderText(t("外部程序或脚本的完整路径"));
        return;
    }
    // For a known program the hint names its executable. The path itself isn't filled in, as only
    // the file name is known.
    for (const auto& e : specials_->entries())
        if (q(kv::tr(e.display_name)) == text) {
            path_edit_->setPlaceholderText(q(trf("{} 的完整路径", e.executable)));
            return;
        }
}

void AddEditScheduleDialog::onTypePicked(int index) {
    const QVariant data = type_combo_->itemData(index);
    // The two strings must be sorted out before toInt() below: it turns "self" into 0, which is
    // also the index of the first known program.
    if (data == kSelf || data == kExternal) {
        // Clears the suggestions of an earlier pick, along with typed text in these fields. The
        // path is left as it is.
        name_edit_->clear();
        args_edit_->clear();
        kill_edit_->clear();
        return;
    }
    const auto& entries = specials_->entries();
    const int at = data.toInt();
    if (at < 0 || at >= static_cast<int>(entries.size())) return;
    const SpecialProgram& e = entries[static_cast<std::size_t>(at)];
    // Overwrites the fields with the entry's suggestions; the user still has to give the path,
    // which validate() demands.
    name_edit_->setText(q(e.short_name));
    args_edit_->setText(q(e.default_args));
    QStringList names;
    for (const auto& n : e.kill_processes) names << q(n);
    kill_edit_->setText(names.join(QStringLiteral(", ")));
}

void AddEditScheduleDialog::chooseProgram() {
    // Programs and scripts here usually carry no extension: "所有文件" takes every name.
    const QString path = choose_file(
        this, t("选择程序或脚本"), QString(),
        t("可执行文件 (*.exe *.bat *.ps1)") + QStringLiteral(";;") + t("所有文件") + QStringLiteral(" (*)"));
    // An empty result leaves the path typed so far.
    if (!path.isEmpty()) path_edit_->setText(path);
}

void AddEditScheduleDialog::showModeHelp() {
    show_schedule_hint(
        this, t("启动方式说明"),
        t("按时启动：到达设定时间后，直接启动当前任务。") + QLatin1Char('\n') +
            t("链式启动：不会单独按时间触发，需要放在前一个任务后面；当前一个任务正常结束后，会按列表顺序立即启动。") +
            QLatin1Char('\n') + t("立即运行：从当前任务开始，后面连续的链式任务也会跟随执行。"));
}

void AddEditScheduleDialog::showError(const QString& text) {
    show_schedule_hint(this, t("错误"), text);
}

// Stops at the first problem and shows it, so the user sees one message at a time. Nothing is
// changed in the fields.
bool AddEditScheduleDialog::validate() {
    if (name_edit_->text().trimmed().isEmpty()) {
        showError(t("任务名称不能为空"));
        return false;
    }
    // A chained task has no start time of its own, so it can't clash.
    if (mode_combo_->currentData().toString() != QLatin1String("chain")) {
        const QString time = time_picker_->time().toString(QStringLiteral("HH:mm"));
        const QString own_id = task_ ? task_->value(QStringLiteral("id")).toString() : QString();
        for (const QVariant& v : tasks_) {
            const QVariantMap other = v.toMap();
            // Chained tasks still carry a stored time, which must not block that time for others.
            // Disabled tasks do count, as their switch isn't looked at.
            if (trigger_mode_of(other) != QLatin1String("time")) continue;
            const QString other_id = other.value(QStringLiteral("id")).toString();
            // Leaves out the task being edited, which would otherwise clash with itself when its
            // time is unchanged. It is known by its id or, without one, by equality of the whole
            // record.
            if (task_ && ((!own_id.isEmpty() && other_id == own_id) || (own_id.isEmpty() && other == *task_))) continue;
            // Compared as text in the two-digit form that get_task() writes, such as "04:00".
            if (other.value(QStringLiteral("time")).toString() == time) {
                showError(t("已存在相同时间的任务，请选择其他时间"));
                return false;
            }
        }
    }
    // Checks only that there is a path, not that the file exists.
    if (type_combo_->currentData() != kSelf && path_edit_->text().trimmed().isEmpty()) {
        showError(t("程序路径不能为空"));
        return false;
    }
    return true;
}

// Builds the record from an empty map, so other keys of the loaded task are not carried over. It
// does no checking of its own and relies on fallbacks for empty values.
QVariantMap AddEditScheduleDialog::get_task() const {
    QVariantMap r;
    QString id = task_ ? task_->value(QStringLiteral("id")).toString() : QString();
    // An edited task keeps its id. Without one, each call asks for a new id, so take the record
    // once and keep it.
    r[QStringLiteral("id")] = id.isEmpty() ? new_record_id() : id;
    const QString name = name_edit_->text().trimmed();
    r[QStringLiteral("name")] = name.isEmpty() ? t("未命名") : name;
    r[QStringLiteral("trigger_mode")] = mode_combo_->currentData().toString() == QLatin1String("chain")
                                            ? QStringLiteral("chain")
                                            : QStringLiteral("time");
    // Stored for chained tasks as well, so a later change to timed start finds a value.
    r[QStringLiteral("time")] = time_picker_->time().toString(QStringLiteral("HH:mm"));
    // Decides by the item data, not by what is visible, so a path left over from another type
    // doesn't get into the record.
    if (type_combo_->currentData() == kSelf) {
        r[QStringLiteral("program")] = kSelf;
        const QString task_id = task_combo_->currentData().toString();
        r[QStringLiteral("args")] = task_id.isEmpty() ? QStringLiteral("main") : task_id;
    } else {
        r[QStringLiteral("program")] = path_edit_->text().trimmed();
        r[QStringLiteral("args")] = args_edit_->text().trimmed();
    }
    // Back to seconds: 30 minutes are stored as 1800, and 0 stays 0 for no limit.
    r[QStringLiteral("timeout")] = timeout_spin_->value() * 60;
    r[QStringLiteral("notify")] = notify_box_->isChecked();
    const QString action = post_combo_->currentData().toString();
    r[QStringLiteral("post_action")] = action.isEmpty() ? QStringLiteral("None") : action;
    r[QStringLiteral("enabled")] = enable_box_->isChecked();
    QVariantList kill;
    // Empty parts are dropped: "a.exe, , b.exe" gives the two names a.exe and b.exe, and an empty
    // field gives an empty list.
    for (const QString& n : kill_edit_->text().split(QLatin1Char(',')))
        if (!n.trimmed().isEmpty()) kill << n.trimmed();
    r[QStringLiteral("kill_processes")] = kill;
    return r;
}

}  // namespace kv

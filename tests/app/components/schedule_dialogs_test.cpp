// The schedule manager and the record editor, driven as a user would: fields, buttons and the
// message boxes they open.
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/common/scheduled_task.h"
#include "app/common/special_programs.h"
#include "app/components/add_edit_schedule_dialog.h"
#include "app/components/schedule_manager_dialog.h"
#include "app/sub_interfaces/log_interface.h"
#include "fluent/check_box.h"
#include "fluent/combo_box.h"
#include "fluent/info_bar.h"
#include "fluent/line_edit.h"
#include "fluent/message_box.h"
#include "fluent/push_button.h"
#include "fluent/spin_box.h"
#include "fluent/time_picker.h"
#include "module/config/config.h"
#include "platform/fake_clock.h"
#include "platform/fake_power_actions.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Handles modal windows as they open: each step waits for a modal widget of its kind, acts on it
// and is done; message boxes are recorded as "title|text".
class ModalScript {
public:
    // The timer also fires inside the nested event loop of a blocking dialog, which is how a
    // script can answer it. Steps therefore have to be queued before the call that opens the
    // dialog.
    ModalScript() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start();
    }
    // Answers the next message box.
    ModalScript& box(bool yes) {
        steps_.push_back([this, yes](QWidget* w) {
            auto* b = qobject_cast<fluent::MessageBox*>(w);
            // False leaves the step in place, to be tried on other widgets and on later ticks.
            if (!b) return false;
            // Recorded before the click, since the click may close the box. A box without a
            // content label is recorded with nothing after the bar.
            boxes << b->titleLabel()->text() + QLatin1Char('|') +
                         (b->contentLabel() ? b->contentLabel()->text() : QString());
            (yes ? static_cast<QAbstractButton*>(b->yesButton()) : b->cancelButton())->click();
            return true;
        });
        return *this;
    }
    // Acts on the next record editor.
    ModalScript& editor(std::function<void(AddEditScheduleDialog*)> act) {
        steps_.push_back([act = std::move(act)](QWidget* w) {
            auto* d = qobject_cast<AddEditScheduleDialog*>(w);
            if (!d) return false;
            // The step is removed only after act returns. A message box opened from inside act
            // therefore needs a second ModalScript to answer it.
            act(d);
            return true;
        });
        return *this;
    }
    // Acts on the next schedule manager.
    ModalScript& manager(std::function<void(ScheduleManagerDialog*)> act) {
        steps_.push_back([act = std::move(act)](QWidget* w) {
            auto* m = qobject_cast<ScheduleManagerDialog*>(w);
            if (!m) return false;
            act(m);
            return true;
        });
        return *this;
    }
    bool done() const { return steps_.empty(); }
    QStringList boxes;

private:
    // Message boxes over a window are child widgets of it, not windows: every visible widget is
    // looked at, each one acted on once.
    void tick() {
        if (steps_.empty()) return;
        // Drops the entries of destroyed widgets, whose pointers have become null.
        handled_.removeAll(nullptr);
        for (QWidget* w : QApplication::allWidgets()) {
            // A handled widget may stay visible for a while after its click; without this check
            // the next step could be spent on it again.
            if (w->isHidden() || handled_.contains(w)) continue;
            // Only the front step is offered a widget, so dialogs are handled in script order, at
            // most one per tick. Returning right after it also avoids going on through a widget
            // list in which the step may have destroyed something.
            if (steps_.front()(w)) {
                handled_.append(w);
                steps_.erase(steps_.begin());
                return;
            }
        }
    }
    QTimer timer_;
    std::vector<std::function<bool(QWidget*)>> steps_;
    // Weak pointers: a new widget that happens to get the address of a destroyed one is not taken
    // for handled.
    QList<QPointer<QWidget>> handled_;
};

// Builds a record whose id is also its name and whose program is the runner itself. Chained
// records get a time too, which lets the tests show that it plays no part in conflicts.
ScheduledRecord rec(const QString& id, const QString& mode, const QString& time, bool enabled = true) {
    return {{"id", id},          {"name", id},     {"trigger_mode", mode}, {"time", time},
            {"program", "self"}, {"args", "main"}, {"enabled", enabled}};
}

struct DialogFixture : ::testing::Test {
    test::TempDir dir{"korvell-schedule-dialogs"};
    std::unique_ptr<test::CwdGuard> cwd;
    void SetUp() override {
        // Code that opens "./assets" finds the real files through this link while the working
        // directory is the temporary folder.
        fs::create_directory_symlink(kv::test::source_dir() / "assets", dir / "assets");
        cwd = std::make_unique<test::CwdGuard>(dir.path());
    }
    // Released here, before the temporary folder, a member of the fixture, is destroyed.
    void TearDown() override { cwd.reset(); }
};

// A time conflict needs two records started by time. Disabled records count, chained ones do not,
// and a record being edited does not collide with itself: "t1" at 04:00 is accepted when it is the
// task on edit.
TEST_F(DialogFixture, EditorRefusesASecondTimeRecordAtTheSameTimeOnly) {
    const QVariantList list = {rec("t1", "time", "04:00"), rec("off", "time", "06:00", false),
                               rec("c", "chain", "05:00")};
    struct Case {
        const char* what;
        // Without a value the editor makes a new record, otherwise it edits this one.
        std::optional<QVariantMap> task;
        QString mode;  // "time" / "chain"
        QTime time;
        QString name;
        int type;       // 0 the runner, 1 an outside program (no path)
        QString error;  // empty: accepted
    } cases[] = {
        {"second time record at 04:00", std::nullopt, "time", QTime(4, 0), "x", 0,
         "错误|已存在相同时间的任务，请选择其他时间"},
        {"a chained one at the same picker time", std::nullopt, "chain", QTime(4, 0), "x", 0, ""},
        {"the existing record unchanged", list[0].toMap(), "time", QTime(4, 0), "t1", 0, ""},
        {"a disabled record counts", std::nullopt, "time", QTime(6, 0), "x", 0,
         "错误|已存在相同时间的任务，请选择其他时间"},
        {"a chained record's time does not", std::nullopt, "time", QTime(5, 0), "x", 0, ""},
        {"blank name", std::nullopt, "time", QTime(7, 0), "  ", 0, "错误|任务名称不能为空"},
        {"outside program without a path", std::nullopt, "time", QTime(7, 0), "x", 1, "错误|程序路径不能为空"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The dialog is given a pointer to it, so it is declared first and outlives the dialog.
        SpecialPrograms none;
        AddEditScheduleDialog d(nullptr, c.task, list, &none);
        d.modeCombo()->setCurrentValue(c.mode);
        d.timePicker()->setTime(c.time);
        d.nameEdit()->setText(c.name);
        d.typeCombo()->setCurrentIndex(c.type);
        ModalScript script;
        // The refusal is shown in a message box that has to be answered, so the answer is queued
        // before validate() is called.
        if (!c.error.isEmpty()) script.box(true);
        EXPECT_EQ(d.validate(), c.error.isEmpty());
        EXPECT_EQ(script.boxes.join(","), c.error);
    }
}

TEST_F(DialogFixture, EditorLoadsAndBuildsRecords) {
    test::TempDir files{"korvell-special"};
    // The file has a comment line and a string containing comment marks. The first must be skipped
    // and the second kept as text, which the check on the filled arguments below confirms.
    const SpecialPrograms specials = SpecialPrograms::load(files.write("s.jsonc", R"({"special_programs": [
        // the farming tool
        {"display_name": "工具箱", "executable": "Farm.exe", "short_name": "farm",
         "default_args": "--auto /* kept */", "kill_processes": ["Farm.exe", "Helper.exe"]}]})"));
    ASSERT_EQ(specials.entries().size(), 1u);

    // A path ending in the special executable in other letters opens as that type, own arguments.
    ScheduledRecord outside{{"id", "o1"},      {"name", "mine"},        {"program", "/opt/x/FARM.EXE"},
                            {"args", "--own"}, {"timeout", 100},        {"kill_processes", "a, ,b"},
                            {"notify", true},  {"post_action", "休眠"}, {"enabled", false}};
    AddEditScheduleDialog d(nullptr, outside, {}, &specials);
    // Index 0 is the runner, 1 an outside program, and the special programs follow; this is the
    // first of them.
    EXPECT_EQ(d.typeCombo()->currentIndex(), 2);
    // The record's own arguments win over the defaults of the special program.
    EXPECT_EQ(d.argsEdit()->text(), "--own");
    EXPECT_EQ(d.pathEdit()->placeholderText(), "Farm.exe 的完整路径");
    EXPECT_EQ(d.timeoutSpin()->value(), 1) << "100 s opens as 1 minute";
    EXPECT_EQ(d.postActionCombo()->currentValue().toString(), "Hibernate") << "found by its label";
    EXPECT_FALSE(d.enableBox()->isChecked());
    EXPECT_TRUE(d.taskCombo()->isHidden());
    QVariantMap built = d.get_task();
    EXPECT_EQ(built.value("id").toString(), "o1");
    // The field counts whole minutes: 100 s is shown as 1 and written back as 60 s, so saving an
    // untouched record can change its timeout.
    EXPECT_EQ(built.value("timeout").toInt(), 60);
    // "a, ,b" is split at the commas, trimmed, and its blank part dropped.
    EXPECT_EQ(built.value("kill_processes").toStringList(), (QStringList{"a", "b"}));
    EXPECT_EQ(built.value("program").toString(), "/opt/x/FARM.EXE");
    // The record came in with the label "休眠" and leaves with the stored value.
    EXPECT_EQ(built.value("post_action").toString(), "Hibernate");
    EXPECT_FALSE(built.value("enabled").toBool());

    // A new record: the runner with a task; picking the special type fills its fields.
    AddEditScheduleDialog fresh(nullptr, std::nullopt, {}, &specials);
    EXPECT_TRUE(fresh.enableBox()->isChecked());
    EXPECT_EQ(fresh.timePicker()->time(), QTime(4, 0));
    EXPECT_TRUE(fresh.pathEdit()->isHidden());
    EXPECT_EQ(fresh.argsLabel()->text(), "选择任务:");
    fresh.timeoutSpin()->setValue(90);
    fresh.taskCombo()->setCurrentIndex(fresh.taskCombo()->findData("daily"));
    // The signal is emitted by hand, as for a user's pick; the record takes its name from the
    // picked task.
    emit fresh.taskCombo()->activated(fresh.taskCombo()->currentIndex());
    EXPECT_EQ(fresh.nameEdit()->text(), fresh.taskCombo()->currentText()) << "a picked task names the record";
    built = fresh.get_task();
    // 90 minutes times 60.
    EXPECT_EQ(built.value("timeout").toInt(), 5400);
    EXPECT_EQ(built.value("program").toString(), "self");
    EXPECT_EQ(built.value("args").toString(), "daily");
    // No id was given, so get_task() has to supply one.
    EXPECT_EQ(built.value("id").toString().size(), 36);
    fresh.typeCombo()->setCurrentIndex(2);
    emit fresh.typeCombo()->activated(2);
    // Picking the special type overwrites the name that the task had given, and fills in the
    // arguments and the list of processes to end.
    EXPECT_EQ(fresh.nameEdit()->text(), "farm");
    EXPECT_EQ(fresh.argsEdit()->text(), "--auto /* kept */");
    EXPECT_EQ(fresh.killEdit()->text(), "Farm.exe, Helper.exe");
    EXPECT_EQ(fresh.argsLabel()->text(), "启动参数:");
    fresh.typeCombo()->setCurrentIndex(1);
    emit fresh.typeCombo()->activated(1);
    // Going back to a plain outside program must not leave the special program's values behind.
    EXPECT_TRUE(fresh.nameEdit()->text().isEmpty());
    EXPECT_TRUE(fresh.killEdit()->text().isEmpty());
    fresh.modeCombo()->setCurrentValue("chain");
    EXPECT_TRUE(fresh.timePicker()->isHidden());

    ModalScript script;
    script.box(true);
    fresh.showModeHelp();
    ASSERT_EQ(script.boxes.size(), 1);
    EXPECT_TRUE(script.boxes[0].startsWith("启动方式说明|按时启动：")) << script.boxes[0].toStdString();
    // Two line breaks make three lines of help.
    EXPECT_EQ(script.boxes[0].count('\n'), 2);
}

TEST_F(DialogFixture, ManagerTableGroupsMovesAddsAndSavesTheWholeList) {
    QVariantList list = {rec("T", "time", "04:00"), rec("C1", "chain", "04:00"), rec("C2", "chain", "04:00", false),
                         rec("lone", "chain", "04:00")};
    // Replaces "lone", so that with the record appended below there are two groups: T with C1 and
    // C2, and E with X.
    list[3] = rec("E", "time", "05:00");
    QVariantMap outside = rec("X", "chain", "04:00");
    outside["program"] = "/opt/tools/run.sh";
    outside["args"] = "-v";
    outside["notify"] = true;
    list.append(outside);
    QVariantList orphan = {rec("orphan", "chain", "04:00")};
    // A chained record belongs to a group only through a time record above it; alone it is no
    // member.
    EXPECT_EQ(chain_group_members(orphan), std::vector<bool>{false}) << "no time record before it";

    LogInterfaceOptions o;
    o.desktop = false;
    // Declared before the console, which is given its address, and so destroyed after it.
    platform::RecordingPowerActions power;
    o.power_actions = &power;
    LogInterface console(nullptr, o);
    std::vector<QVariantList> saved;
    // Each save adds a copy of the list it was given, so the size counts the saves and back() is
    // the latest state.
    ScheduleManagerDialog m(&console, list, [&](const QVariantList& l) { saved.push_back(l); });
    QTableWidget* t = m.table();
    ASSERT_EQ(t->rowCount(), 5);
    EXPECT_EQ(t->item(0, 1)->text(), "T");
    EXPECT_EQ(t->item(1, 1)->text(), "-> C1");
    EXPECT_EQ(t->item(2, 1)->text(), "-> C2") << "a disabled chained record keeps its prefix";
    EXPECT_EQ(t->item(4, 1)->text(), "-> X");
    EXPECT_EQ(t->item(1, 2)->text(), "链式启动");
    EXPECT_EQ(t->item(0, 3)->text(), "本体");
    // The cell shows the bare file name, and the tooltip keeps the full path.
    EXPECT_EQ(t->item(4, 3)->text(), "run.sh");
    EXPECT_EQ(t->item(4, 3)->toolTip(), "/opt/tools/run.sh");
    EXPECT_EQ(t->item(4, 4)->text(), "-v");
    EXPECT_EQ(t->item(4, 5)->text(), "是");
    EXPECT_EQ(t->item(0, 5)->text(), "否");
    // Records started by time are bold across the row, which sets them off from the chained ones
    // under them.
    EXPECT_TRUE(t->item(0, 1)->font().bold());
    EXPECT_TRUE(t->item(3, 5)->font().bold());
    EXPECT_FALSE(t->item(1, 1)->font().bold());
    EXPECT_EQ(t->columnWidth(1), 160);

    // Hints without a selection and on the first row.
    ModalScript hints;
    // Two answers for two hints: the first move has no selection, the second starts from the top
    // row.
    hints.box(true).box(true);
    m.moveUp();
    t->selectRow(0);
    m.moveUp();
    EXPECT_EQ(hints.boxes, (QStringList{"提示|请先选择要上移的任务", "提示|当前任务已经位于最上方"}));
    // A move that was refused must not write the list.
    EXPECT_TRUE(saved.empty());

    // "上移" on the first chained record of the group: it leaves the group.
    t->selectRow(1);
    m.moveUp();
    ASSERT_EQ(saved.size(), 1u);
    // C1 and T change places, giving C1, T, C2, E, X. With no time record above it, C1 loses its
    // arrow.
    EXPECT_EQ(saved.back()[0].toMap().value("id").toString(), "C1");
    EXPECT_EQ(t->item(0, 1)->text(), "C1");
    // The selection follows the moved record, so repeated moves act on the same one.
    EXPECT_EQ(t->currentRow(), 0);
    EXPECT_EQ(t->currentColumn(), 1);

    // Enable toggles only save.
    auto* box = t->cellWidget(2, 0)->findChild<fluent::CheckBox*>();
    // After the move row 2 is C2, the record that was built disabled.
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    box->setChecked(true);
    // The second save comes from the toggle alone, without any button being pressed.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_TRUE(saved.back()[2].toMap().value("enabled").toBool());

    // "添加" through the editor, then "删除" confirmed.
    ModalScript add;
    // Fills in the editor and accepts it while addTask() is still waiting for it to close.
    add.editor([](AddEditScheduleDialog* d) {
        d->nameEdit()->setText("新的");
        d->timePicker()->setTime(QTime(6, 30));
        d->yesButton()->click();
    });
    m.addTask();
    ASSERT_TRUE(add.done());
    ASSERT_EQ(m.tasks().size(), 6);
    // A new record goes to the end of the list.
    EXPECT_EQ(m.tasks().back().toMap().value("name").toString(), "新的");
    EXPECT_EQ(m.tasks().back().toMap().value("time").toString(), "06:30");
    EXPECT_EQ(saved.back().size(), 6);

    ModalScript del;
    // The first answer declines and the second confirms.
    del.box(false).box(true);
    t->selectRow(5);
    m.deleteTask();
    EXPECT_EQ(m.tasks().size(), 6) << "cancelled";
    // The row is not selected again: a cancelled deletion keeps the selection.
    m.deleteTask();
    EXPECT_EQ(m.tasks().size(), 5);
    EXPECT_EQ(del.boxes.value(1), "确认|确认删除选中的定时任务？");
}

TEST_F(DialogFixture, PoliciesAreWrittenAtOnceAndAFailedSaveShowsTheFile) {
    // An unknown policy has to be shown as the first entry, and the text "no" as a switched-off
    // setting, without either being rewritten on opening.
    cfg().set_value("scheduled_on_conflict", "nonsense");
    cfg().set_value("scheduled_chain_continue_on_failure", "no");
    // Differs on purpose from the list handed to the dialog, so that a reload after the failed
    // save can be seen.
    cfg().set_value("scheduled_tasks", nlohmann::json::array({{{"id", "kept"}, {"name", "kept"}}}));
    LogInterfaceOptions o;
    o.desktop = false;
    platform::RecordingPowerActions power;
    o.power_actions = &power;
    LogInterface console(nullptr, o);
    ScheduleManagerDialog m(&console, {rec("a", "time", "04:00")},
                            [](const QVariantList&) { throw std::runtime_error("disk full"); });
    EXPECT_EQ(m.conflictCombo()->currentIndex(), 0);
    EXPECT_EQ(m.chainFailureCombo()->currentIndex(), 1);
    EXPECT_EQ(cfg().get_string("scheduled_on_conflict"), "nonsense") << "opening writes nothing";
    m.conflictCombo()->setCurrentIndex(1);
    // The policy is written as soon as its entry changes, independently of the save callback,
    // which throws here.
    EXPECT_EQ(cfg().get_string("scheduled_on_conflict"), "stop");
    m.chainFailureCombo()->setCurrentIndex(0);
    EXPECT_EQ(cfg().get_value("scheduled_chain_continue_on_failure"), true);

    ModalScript script;
    script.box(true);
    m.table()->selectRow(0);
    // The toggle saves, the callback throws, and its message ends up in an error box. The table is
    // then filled from the configuration, so record "a" gives way to "kept".
    m.table()->cellWidget(0, 0)->findChild<fluent::CheckBox*>()->setChecked(false);
    EXPECT_EQ(script.boxes, QStringList{"错误|disk full"});
    ASSERT_EQ(m.tasks().size(), 1);
    EXPECT_EQ(m.tasks()[0].toMap().value("id").toString(), "kept") << "the table shows what the file holds";
    // The fixture does not restore the configuration, so the test sets these keys itself before
    // later tests read them.
    cfg().set_value("scheduled_on_conflict", "skip");
    cfg().set_value("scheduled_chain_continue_on_failure", true);
    cfg().set_value("scheduled_tasks", nlohmann::json::array());
}

TEST_F(DialogFixture, RunNowWarnsWhileATaskRunsAndStartsTheRecordWhenIdle) {
    // The console starts its runner from the working directory under this name; the link puts the
    // fake runner there.
    fs::create_symlink(kv::test::test_bin_dir() / "kv_fake_runner", dir / platform::exe_name("Korvell Rurodavir"));
    LogInterfaceOptions o;
    o.desktop = false;
    platform::RecordingPowerActions power;
    o.power_actions = &power;
    LogInterface console(nullptr, o);
    console.show();
    // Counts over the whole test: 1 after the stopped task, 2 after the record has run.
    QSignalSpy finished(&console, &LogInterface::taskFinished);
    console.startTask(QStringLiteral("say:busy,sleep:30"));
    // Waits for "busy" on a line of its own, which is the runner's output; in the argument text
    // the word is followed by a comma.
    ASSERT_TRUE(QTest::qWaitFor([&] { return console.logText().contains("\nbusy\n"); }, 10000));
    // Kept to show later that the same process is still running.
    const qint64 pid = console.child()->processId();

    QVariantMap r = rec("R", "time", "04:00");
    r["args"] = "say:should not run";
    ScheduleManagerDialog m(&console, {r}, [](const QVariantList&) {});
    ModalScript script;
    // One answer for the missing selection, one for the confirmation.
    script.box(true).box(true);
    m.runNow();
    EXPECT_EQ(script.boxes.value(0), "提示|请先选择要运行的任务");
    m.table()->selectRow(0);
    m.runNow();
    EXPECT_EQ(script.boxes.value(1), "确认|确认立即运行任务 \"R\" 吗？");
    // Even after confirming, the manager is not accepted while the console is busy; the reason
    // appears as a bar on the console.
    EXPECT_EQ(m.result(), QDialog::Rejected);
    const auto bars = console.findChildren<fluent::InfoBar*>();
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(bars[0]->title(), "任务正在运行");
    EXPECT_EQ(bars[0]->content(), "请先停止当前任务后再启动新任务");
    EXPECT_EQ(bars[0]->duration(), 5000);
    EXPECT_EQ(console.child()->processId(), pid) << "nothing else started";
    EXPECT_FALSE(console.logText().contains("should not run"));
    console.stopTask();
    // The next part needs an idle console, so the stopped task has to finish first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 10000));

    // Idle: the record runs (a manual run remembers the moment) and the dialog closes.
    r["args"] = "say:ran now,exit:0";
    // A new manager is built because the changed arguments are in the local record, not in the
    // list that the first one was given.
    ScheduleManagerDialog idle(&console, {r}, [](const QVariantList&) {});
    ModalScript confirm;
    confirm.box(true);
    idle.table()->selectRow(0);
    idle.runNow();
    EXPECT_EQ(idle.result(), QDialog::Accepted);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 2; }, 10000));
    EXPECT_TRUE(console.logText().contains("\nran now\n"));
    // The memory is keyed by the record's id.
    ASSERT_EQ(console.triggerMemory().count("R"), 1u);
    EXPECT_GT(console.triggerMemory().at("R").manual_at, 0);
}

// The console's button opens the manager on the configured list; what the manager saves goes to
// the configuration at once, a removed record's remembered slot is forgotten, and the label shows
// the new list once the manager has closed.
TEST_F(DialogFixture, TheConsoleButtonOpensTheManagerOnTheConfiguredListAndSavesThroughTheConsole) {
    const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));
    // A fixed noon in a fixed zone makes the status text predictable: 04:00 has passed and 22:00
    // is still to come today. Once "gone" is deleted, the next start is 04:00 on the following
    // day.
    platform::FakeClock clock(static_cast<double>(QDateTime(QDate(2026, 6, 1), QTime(12, 0), berlin).toSecsSinceEpoch()));
    cfg().set_value("scheduled_tasks",
                    nlohmann::json::array({{{"id", "keep"}, {"name", "keep"}, {"trigger_mode", "time"}, {"time", "04:00"}},
                                           {{"id", "gone"}, {"name", "gone"}, {"trigger_mode", "time"}, {"time", "22:00"}}}));
    LogInterfaceOptions o;
    o.desktop = false;
    platform::RecordingPowerActions power;
    o.power_actions = &power;
    o.clock = &clock;
    o.time_zone = berlin;
    LogInterface console(nullptr, o);
    console.show();
    EXPECT_EQ(console.scheduleStatusText(), "已启用: 2，下次: 22:00");
    // A run by hand remembers the record (here the start fails: no runner in this folder).
    const QVariantList configured = read_scheduled_tasks(cfg());
    console.runScheduledTask(configured[1].toMap(), configured, true);
    // The slot must exist before the deletion, otherwise its absence at the end would prove
    // nothing.
    ASSERT_EQ(console.triggerMemory().count("gone"), 1u);

    // A value no table can have, so the later check fails if the manager step never ran.
    int rows = -1;
    // A script of its own: the manager step below is still running when the confirmation opens, so
    // that script cannot answer it.
    ModalScript confirm;  // the delete confirmation inside the manager
    confirm.box(true);
    ModalScript script;
    script.manager([&](ScheduleManagerDialog* m) {
        rows = m->table()->rowCount();
        m->table()->selectRow(1);
        m->deleteButton()->click();
        // Closes the manager without undoing anything, since the deletion was saved when it was
        // confirmed.
        m->cancelButton()->click();
    });
    // Returns once the manager has closed, so the script and the configuration can be checked
    // right away.
    console.scheduleButton()->click();
    ASSERT_TRUE(script.done());
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(confirm.boxes, QStringList{"确认|确认删除选中的定时任务？"});
    const nlohmann::json stored = cfg().get_value("scheduled_tasks");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["id"], "keep");
    EXPECT_EQ(console.triggerMemory().count("gone"), 0u) << "the removed record's slot is forgotten";
    EXPECT_EQ(console.scheduleStatusText(), "已启用: 1，下次: 04:00");
    cfg().set_value("scheduled_tasks", nlohmann::json::array());
}

}  // namespace
}  // namespace kv

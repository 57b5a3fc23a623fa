/*
 * Checks the rules for scheduled records, which are string-keyed maps kept in a list: when one is
 * due, which chained records follow it, and how it becomes a run request. Trigger checks get the
 * moment as epoch seconds together with a fixed time zone, so the results do not depend on the
 * clock or zone of the machine. The memory of fired slots is passed from check to check, which is
 * what stops a record from firing twice. The storage tests work on a small configuration created
 * anew for each test. The last test covers the list of special programs, read from JSON with
 * comments.
 */
#include "app/common/scheduled_task.h"

#include <QDateTime>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/common/special_programs.h"
#include "module/config/config.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

// A zone with summer time, needed for the skipped and the repeated hour below.
const QTimeZone kBerlin(QByteArrayLiteral("Europe/Berlin"));

// Local Berlin time as epoch seconds. Fit for moments that exist exactly once; around the clock
// changes the cases use utc instead, because a local time there can be missing or mean two
// moments.
double berlin(int y, int mo, int d, int h, int mi, int s) {
    return static_cast<double>(QDateTime(QDate(y, mo, d), QTime(h, mi, s), kBerlin).toSecsSinceEpoch());
}
double utc(int y, int mo, int d, int h, int mi, int s) {
    return static_cast<double>(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch());
}

// The id doubles as the name, so an expected list of ids can be read straight from the records.
ScheduledRecord time_record(const QString& id, const QString& time, bool enabled = true) {
    return {{"id", id}, {"name", id}, {"trigger_mode", "time"}, {"time", time}, {"enabled", enabled}};
}
// Has no time of its own; such a record runs only behind another one.
ScheduledRecord chain_record(const QString& id, bool enabled = true) {
    return {{"id", id}, {"name", id}, {"trigger_mode", "chain"}, {"enabled", enabled}};
}

// The ids that fire at each check, in order, over a series of checks sharing one memory.
std::vector<QString> fire_series(const QVariantList& records, const std::vector<double>& checks) {
    // One memory for the whole series. A new one per check would let a record fire again at
    // 04:00:40 after 04:00:10.
    TriggerMemory memory;
    std::vector<QString> fired;
    for (double at : checks) {
        const auto due = next_due_record(records, 0, at, kBerlin, memory);
        // An empty text stands for "nothing due", but a due record without id reads the same. Such
        // records need a direct look at next_due_record.
        fired.push_back(due ? due->record.value("id").toString() : QString());
    }
    return fired;
}

// A slot is a set time on a local date, and it stays due for one minute. For 04:00 the check at
// 04:00:10 fires, 04:00:40 finds the slot remembered and 04:01:10 is too late. The end counts too:
// 23:59 is still due at exactly 00:00:00 of the next day, so the previous date has to be
// considered.
TEST(TriggerCheck, FiresOncePerSlotWithinItsMinute) {
    // An invalid zone would make all moments below meaningless, so the test stops here if the
    // system lacks the zone's data.
    ASSERT_TRUE(kBerlin.isValid());
    // Each check yields at most one record, hence one expected id per moment. With 04:00 and
    // 04:00:05 both due at 04:00:10, x comes first and y has to wait for 04:00:40, still inside
    // its minute. In autumn 02:30 appears at 00:30 and 01:30 UTC; both belong to the same date and
    // set time, so the second finds the slot already used.
    struct Case {
        const char* what;
        QVariantList records;
        std::vector<double> checks;
        std::vector<QString> fired;
    } cases[] = {
        {"04:00 due at 04:00:10, same slot at 04:00:40, gone at 04:01:10",
         {time_record("a", "04:00")},
         {berlin(2026, 6, 1, 4, 0, 10), berlin(2026, 6, 1, 4, 0, 40), berlin(2026, 6, 1, 4, 1, 10)},
         {"a", "", ""}},
        {"23:59 is still due at 00:00:00 the next day, once",
         {time_record("late", "23:59")},
         {berlin(2026, 6, 2, 0, 0, 0), berlin(2026, 6, 2, 0, 0, 30)},
         {"late", ""}},
        {"a launch at 04:00:20 fires at its first check 30 s later",
         {time_record("a", "04:00")},
         {berlin(2026, 6, 1, 4, 0, 50)},
         {"a"}},
        {"the next day is a new slot",
         {time_record("a", "04:00")},
         {berlin(2026, 6, 1, 4, 0, 10), berlin(2026, 6, 2, 4, 0, 10)},
         {"a", "a"}},
        {"unreadable times never fire; disabled and chained records neither",
         {time_record("bad", "25:00"), time_record("short", "4"), time_record("off", "04:00", false),
          ScheduledRecord{{"id", "c"}, {"trigger_mode", " CHAIN "}, {"time", "04:00"}}},
         {berlin(2026, 6, 1, 4, 0, 10), berlin(2026, 6, 2, 1, 0, 10)},
         {"", ""}},
        {"the earlier of two due records first, the other at the next check",
         {time_record("x", "04:00"), time_record("y", "04:00:05")},
         {berlin(2026, 6, 1, 4, 0, 10), berlin(2026, 6, 1, 4, 0, 40), berlin(2026, 6, 1, 4, 1, 10)},
         {"x", "y", ""}},
        // 29 March 2026: 02:00 CET jumps to 03:00 CEST at 01:00 UTC; 02:30 never shows.
        {"a set time in the skipped hour fires once, right after the jump",
         {time_record("spring", "02:30")},
         {utc(2026, 3, 29, 0, 59, 50), utc(2026, 3, 29, 1, 0, 20), utc(2026, 3, 29, 1, 0, 50),
          utc(2026, 3, 29, 1, 1, 20), utc(2026, 3, 29, 1, 30, 20)},
         {"", "spring", "", "", ""}},
        // 25 October 2026: 03:00 CEST goes back to 02:00 CET at 01:00 UTC; 02:30 shows twice.
        {"a set time that shows twice fires once",
         {time_record("autumn", "02:30")},
         {utc(2026, 10, 25, 0, 30, 10), utc(2026, 10, 25, 0, 30, 40), utc(2026, 10, 25, 1, 30, 10),
          utc(2026, 10, 25, 1, 30, 40)},
         {"autumn", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fire_series(c.records, c.checks), c.fired);
    }
}

TEST(TriggerCheck, RecordsWithoutIdAreNeverRememberedAndAManualRunIsNoSlot) {
    // No id and no name, only what makes the record due at 04:00.
    const QVariantList anonymous = {ScheduledRecord{{"trigger_mode", "time"}, {"time", "04:00"}}};
    EXPECT_EQ(fire_series(anonymous, {berlin(2026, 6, 1, 4, 0, 10), berlin(2026, 6, 1, 4, 0, 40)}),
              (std::vector<QString>{"", ""}))
        << "an empty id reads as empty text";
    TriggerMemory memory;
    EXPECT_TRUE(next_due_record(anonymous, 0, berlin(2026, 6, 1, 4, 0, 10), kBerlin, memory));
    // The second check in the same minute returns the record again: without an id there is no key
    // under which its slot could be remembered.
    EXPECT_TRUE(next_due_record(anonymous, 0, berlin(2026, 6, 1, 4, 0, 40), kBerlin, memory));
    EXPECT_TRUE(memory.empty());

    // Run by hand at 03:59:30: the memory holds the moment, so 04:00 still fires.
    const QVariantList records = {time_record("a", "04:00")};
    // A manual run leaves date and time empty and stores only the moment, here 30 seconds before
    // the set time. If it were taken for a used slot, the regular 04:00 run would be lost.
    memory["a"] = TriggerSlot{{}, {}, static_cast<long long>(berlin(2026, 6, 1, 3, 59, 30))};
    const auto due = next_due_record(records, 0, berlin(2026, 6, 1, 4, 0, 10), kBerlin, memory);
    ASSERT_TRUE(due);
    EXPECT_EQ(due->index, 0);

    // Forgetting follows the list.
    memory["gone"] = TriggerSlot{QDate(2026, 6, 1), QTime(4, 0), -1};
    // Drops entries whose id is no longer in the list: "gone" goes and "a" stays. Otherwise the
    // memory would keep growing as records are deleted.
    forget_removed_slots(memory, records);
    EXPECT_EQ(memory.size(), 1u);
    EXPECT_EQ(memory.count("a"), 1u);
}

// The count and the next time follow different rules. Enabled time records count even if their
// time cannot be read, so 04:00, 25:00 and 4 give 3, but only 04:00 can be named as next. Without
// one valid time the text is the same as for an empty list.
TEST(ScheduleStatus, CountsEnabledTimeRecordsAndNamesTheNextValidTime) {
    // At noon 04:00 has passed for today, so 22:00 comes before it; where 04:00 is the only valid
    // time, tomorrow's is named. A time equal to the moment itself still counts as next.
    const double noon = berlin(2026, 6, 1, 12, 0, 0);
    struct Case {
        QVariantList records;
        QString label;
    } cases[] = {
        {{time_record("a", "04:00"), time_record("b", "22:00"), chain_record("c")}, "已启用: 2，下次: 22:00"},
        {{time_record("a", "04:00"), time_record("bad", "25:00"), time_record("short", "4")}, "已启用: 3，下次: 04:00"},
        {{time_record("now", "12:00"), time_record("later", "12:30")}, "已启用: 2，下次: 12:00"},
        {{time_record("off", "13:00", false), chain_record("c")}, "尚未配置定时任务"},
        {{time_record("bad", "25:00")}, "尚未配置定时任务"},
        {{}, "尚未配置定时任务"},
    };
    for (const auto& c : cases) EXPECT_EQ(schedule_status_text(c.records, noon, kBerlin), c.label);
}

// The order of the list defines the chains. Behind A, the disabled C is skipped without ending the
// chain, and the time record E ends it, which leaves B and D; F belongs to E.
TEST(ScheduleChain, EnabledChainedRecordsBehindTheRecordUntilTheNextTimeRecord) {
    const QVariantList list = {time_record("A", "04:00"), chain_record("B"),         chain_record("C", false),
                               chain_record("D"),         time_record("E", "05:00"), chain_record("F")};
    // Joins the ids in chain order, so one comparison checks both membership and sequence; an
    // empty chain gives an empty text.
    auto ids = [](const Chain& chain) {
        QStringList out;
        for (const auto& [record, request] : chain) out << record.value("id").toString();
        return out.join(",");
    };
    EXPECT_EQ(ids(chain_of(list[0].toMap(), list)), "B,D");
    EXPECT_EQ(ids(chain_of(list[4].toMap(), list)), "F");
    EXPECT_EQ(ids(chain_of(list[1].toMap(), list)), "D") << "run now on B brings D";
    EXPECT_EQ(ids(chain_of(list[5].toMap(), list)), "");
    EXPECT_EQ(chain_names(chain_of(list[0].toMap(), list)), "B -> D");
    EXPECT_EQ(ids(chain_of(time_record("elsewhere", "07:00"), list)), "") << "not in the list";

    // Position: a record without id is found as itself, or by name, time, program and args.
    QVariantList anonymous = {ScheduledRecord{{"name", "x"}, {"time", "01:00"}, {"program", "self"}, {"args", "main"}},
                              ScheduledRecord{{"name", ""}, {"trigger_mode", "chain"}, {"args", "daily"}}};
    // A copy with one more field no longer equals the stored record. It is found through name,
    // time, program and args, which are unchanged, so an edit elsewhere in the record does not
    // lose its position.
    ScheduledRecord changed = anonymous[0].toMap();
    changed["notify"] = true;
    EXPECT_EQ(position_of(changed, anonymous), 0);
    // The chained record has an empty name, for which the placeholder text is shown.
    EXPECT_EQ(chain_names(chain_of(changed, anonymous)), "未命名");
}

// A sparse record must still give a complete request, so later steps need not handle absent
// fields. Values are also brought into one form: the text "90" becomes the number 90 and "Chain"
// becomes "chain".
TEST(ScheduleRequest, RecordFieldsWithTheirDefaults) {
    const TaskRequest bare = request_of(ScheduledRecord{{"id", "r1"}});
    EXPECT_EQ(bare.value("program").toString(), "self");
    EXPECT_EQ(bare.value("args").toString(), "");
    EXPECT_EQ(bare.value("timeout").toInt(), 0);
    EXPECT_EQ(bare.value("post_action").toString(), "None");
    EXPECT_FALSE(bare.value("notify").toBool());
    EXPECT_EQ(bare.value("trigger_mode").toString(), "time");
    EXPECT_EQ(bare.value("id").toString(), "r1");

    const TaskRequest full = request_of(ScheduledRecord{{"program", "/bin/x"},
                                                        {"args", "-a"},
                                                        {"timeout", "90"},
                                                        {"name", "n"},
                                                        {"notify", true},
                                                        {"trigger_mode", "Chain"}});
    EXPECT_EQ(full.value("timeout").toInt(), 90);
    EXPECT_EQ(full.value("trigger_mode").toString(), "chain");

    // Process names may come as comma-separated text or as a list. Both are trimmed and lose blank
    // entries, so "a, ,b" gives two names, not three.
    EXPECT_EQ(kill_list_of(ScheduledRecord{{"kill_processes", "a, ,b"}}), (QStringList{"a", "b"}));
    EXPECT_EQ(kill_list_of(ScheduledRecord{{"kill_processes", QVariantList{"x", " ", " y "}}}),
              (QStringList{"x", "y"}));
    EXPECT_TRUE(kill_list_of(ScheduledRecord{}).isEmpty());
}

// GoogleTest builds a new fixture object for each test, so settings changed in one test do not
// reach the next. The store is declared after the folder and is therefore destroyed first, while
// the folder it was created in still exists.
struct StoreFixture : ::testing::Test {
    test::TempDir dir{"korvell-schedules"};
    std::unique_ptr<test::ScratchConfig> store;
    void SetUp() override {
        store = std::make_unique<test::ScratchConfig>(dir.path(),
                                                      "scheduled_tasks: []\n"
                                                      "scheduled_chain_continue_on_failure: true\n"
                                                      "scheduled_run_enable: false\n"
                                                      "scheduled_run_time: \"04:00\"\n");
    }
    Config& config() { return store->get(); }
};

// The setting may hold a boolean, a number or text. Text is compared without regard to case and
// outer spaces, so " NO " means false just like "false"; of the numbers, 0 is false and 1 is true.
TEST_F(StoreFixture, ContinueOnFailureReadsTextsAsThePolicySays) {
    const std::pair<nlohmann::json, bool> cases[] = {
        {true, true},    {false, false}, {"false", false}, {" NO ", false}, {"0", false},
        {"stop", false}, {"yes", true},  {"true", true},   {1, true},       {0, false},
    };
    for (const auto& [value, expected] : cases) {
        config().set_value("scheduled_chain_continue_on_failure", value);
        EXPECT_EQ(continue_on_failure(config()), expected) << value.dump();
    }
}

TEST_F(StoreFixture, ListsReadBackAndOddValuesReadAsNone) {
    // The second record carries a nested list and a number, to show that the trip through the
    // configuration keeps more than plain texts.
    const QVariantList records = {
        time_record("a", "04:00"),
        ScheduledRecord{{"id", "b"}, {"kill_processes", QVariantList{"x", "y"}}, {"timeout", 5400}}};
    write_scheduled_tasks(config(), records);
    const QVariantList back = read_scheduled_tasks(config());
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0].toMap().value("time").toString(), "04:00");
    EXPECT_EQ(back[1].toMap().value("timeout").toInt(), 5400);
    EXPECT_EQ(kill_list_of(back[1].toMap()), (QStringList{"x", "y"}));
    // Looks at the stored JSON directly, because toInt() above would also accept the number saved
    // as text.
    EXPECT_EQ(config().get_value("scheduled_tasks")[1]["timeout"], 5400) << "a whole number stays whole";

    // A setting of the wrong type reads as an empty list, and inside a list the entries that are
    // not objects are skipped. One damaged entry thus does not cost the user the readable records.
    config().set_value("scheduled_tasks", "not a list");
    EXPECT_TRUE(read_scheduled_tasks(config()).isEmpty());
    config().set_value("scheduled_tasks", nlohmann::json::array({1, "x", {{"id", "kept"}}}));
    const QVariantList mixed = read_scheduled_tasks(config());
    ASSERT_EQ(mixed.size(), 1);
    EXPECT_EQ(mixed[0].toMap().value("id").toString(), "kept");
}

// The old on/off switch with its single time is turned into one ordinary record. The migration
// runs at each start, so it must do nothing when the switch is off, when it has already run, or
// when records exist.
TEST_F(StoreFixture, LegacySwitchBecomesOneRecordOnce) {
    EXPECT_FALSE(migrate_legacy_schedule(config())) << "switch off";
    config().set_value("scheduled_run_enable", true);
    config().set_value("scheduled_run_time", "05:30");
    const auto made = migrate_legacy_schedule(config());
    ASSERT_TRUE(made);
    const QVariantList records = read_scheduled_tasks(config());
    ASSERT_EQ(records.size(), 1);
    const ScheduledRecord r = records[0].toMap();
    EXPECT_EQ(r.value("name").toString(), "完整运行");
    EXPECT_EQ(r.value("time").toString(), "05:30");
    EXPECT_EQ(r.value("args").toString(), "main");
    EXPECT_EQ(r.value("program").toString(), "self");
    EXPECT_TRUE(r.value("enabled").toBool());
    EXPECT_EQ(r.value("id").toString().size(), 36);
    // The default is true, so this passes only if the migration really stored false. That stored
    // value is what a second start finds.
    EXPECT_FALSE(config().get_bool("scheduled_run_enable", true));
    EXPECT_FALSE(migrate_legacy_schedule(config())) << "a second start changes nothing";
    EXPECT_EQ(read_scheduled_tasks(config()).size(), 1);

    // Records already there: nothing is added even with the switch on.
    config().set_value("scheduled_run_enable", true);
    // The switch is on again here, so it is the existing record alone that prevents a second one.
    EXPECT_FALSE(migrate_legacy_schedule(config()));
    EXPECT_EQ(read_scheduled_tasks(config()).size(), 1);
}

TEST(SpecialPrograms, CommentsGoAndQuotedTextStays) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"{\"a\": 1} // note\n", "{\"a\": 1} \n"},
        {"/* head\n */{\"u\": \"http://x\"}", "{\"u\": \"http://x\"}"},
        {"{'q': \"a\\\"//b\"}", "{'q': \"a\\\"//b\"}"},
        {"{\"s\": 'it''s /* no */'}", "{\"s\": 'it''s /* no */'}"},
        {"[1, /* open", "[1, "},
        {"a/b", "a/b"},
        {"{\"a\": 1, // bare CR\r\"b\": 2}", "{\"a\": 1, \r\"b\": 2}"},
        {"{\"a\": 1, // CRLF\r\n\"b\": 2}", "{\"a\": 1, \r\n\"b\": 2}"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_json_comments(c.in), c.out) << c.in;

    test::TempDir dir{"korvell-special"};
    const auto file = dir.write("special_programs.jsonc", R"({
  // outside tools
  "special_programs": [
    /* the farming tool */
    {"display_name": "农场工具", "executable": "Farm.exe", "short_name": "farm",
     "default_args": "--url http://example.invalid//x", "kill_processes": ["Farm.exe", "Helper.exe"]},
    {"display_name": "第二", "executable": "two.sh"}
  ]
})");
    // The arguments in the file contain // inside quotes on purpose, so loading checks the comment
    // removal together with the JSON parsing.
    const SpecialPrograms programs = SpecialPrograms::load(file);
    ASSERT_EQ(programs.entries().size(), 2u);
    EXPECT_EQ(programs.entries()[0].default_args, "--url http://example.invalid//x");
    EXPECT_EQ(programs.entries()[0].kill_processes, (std::vector<std::string>{"Farm.exe", "Helper.exe"}));
    ASSERT_NE(programs.match_path("/opt/tools/FARM.EXE"), nullptr);
    EXPECT_EQ(programs.match_path("/opt/tools/FARM.EXE")->short_name, "farm");
    // The addresses are compared: the result points into the entries of programs and may be used
    // only as long as that object lives.
    EXPECT_EQ(programs.match_path("C:\\x\\Two.SH"), &programs.entries()[1]);
    EXPECT_EQ(programs.match_path("/opt/farm.exe.bak"), nullptr);

    // A file saved with bare CR line ends keeps what follows each comment.
    const SpecialPrograms cr = SpecialPrograms::load(dir.write(
        "cr.jsonc", "{ // tools\r\"special_programs\": [ // first\r{\"executable\": \"a.exe\"}]}"));
    // If only LF ended a comment, the first one would swallow the rest of this text and no entry
    // would be left.
    ASSERT_EQ(cr.entries().size(), 1u);
    EXPECT_EQ(cr.entries()[0].executable, "a.exe");

    // A missing file, broken JSON and an absent key each give an empty list instead of an
    // exception, so a caller needs no special handling for them.
    EXPECT_TRUE(SpecialPrograms::load(dir / "missing.jsonc").entries().empty());
    EXPECT_TRUE(SpecialPrograms::load(dir.write("broken.jsonc", "{\"special_programs\": [")).entries().empty());
    EXPECT_TRUE(SpecialPrograms::load(dir.write("nokey.jsonc", "{}")).entries().empty());
}

}  // namespace
}  // namespace kv

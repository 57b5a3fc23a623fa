#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kv {

class Config;

// One record of `scheduled_tasks`: id, name, trigger_mode ("time" or "chain"), time ("HH:mm"),
// program ("self" = the runner), args, timeout (s), notify, post_action, enabled, kill_processes.
using ScheduledRecord = QVariantMap;
// A start request for the task console (see LogInterface).
using TaskRequest = QVariantMap;
using ChainPair = std::pair<ScheduledRecord, TaskRequest>;
using Chain = std::vector<ChainPair>;

// "chain" or "time" (anything else, and a missing mode, is "time").
QString trigger_mode_of(const ScheduledRecord& record);
bool record_enabled(const ScheduledRecord& record);
// The set time when it reads as a time of day ("H:m" or "H:m:s", whole numbers in range).
std::optional<QTime> parse_record_time(const QString& text);
// The record's time text ("00:00" when absent).
QString record_time_text(const ScheduledRecord& record);
// `kill_processes` as a list of names (a comma-separated text is split); blanks trimmed, empty
// names dropped.
QStringList kill_list_of(const ScheduledRecord& record);
// The console's start request of a record.
TaskRequest request_of(const ScheduledRecord& record);
// The record's place in the list: same non-empty id, else an equal record, else the first with
// the same name, time, program and args; nullopt when none.
std::optional<int> position_of(const ScheduledRecord& record, const QVariantList& records);
// The enabled chained records right after the record (a disabled chained record is skipped, any
// other mode ends the chain).
Chain chain_of(const ScheduledRecord& record, const QVariantList& records);
// "a -> b -> c": a record's name, else its request's name, else "未命名".
QString chain_names(const Chain& chain);
// The record's name, "未命名" when it has none.
QString record_name_or_unnamed(const ScheduledRecord& record);

// What the trigger memory holds for a record: the local date and set time that last fired, or
// the moment (epoch seconds) of a manual run.
struct TriggerSlot {
    QDate date;
    QTime time;
    long long manual_at = -1;
    bool operator==(const TriggerSlot& other) const = default;
};
using TriggerMemory = std::map<QString, TriggerSlot>;

struct DueRecord {
    int index = 0;
    ScheduledRecord record;
};

// Walks the records from `from` in list order and returns the first enabled time record that is
// due at `now` (epoch seconds) in `zone`: within 60 s after its set time on the local clock. Its
// slot is remembered in `memory` (a record without id is never remembered). A record fires at most
// once per local date; a set time that the clock skips fires at the first check after the jump.
std::optional<DueRecord> next_due_record(const QVariantList& records, int from, double now, const QTimeZone& zone,
                                         TriggerMemory& memory);

// "已启用: {count}，下次: {time}" for the enabled time records, or "尚未配置定时任务".
QString schedule_status_text(const QVariantList& records, double now, const QTimeZone& zone);

// Whether a failed chain step lets the chain go on (`scheduled_chain_continue_on_failure`).
bool continue_on_failure(const Config& config);

// The configured records: a value that is no list reads as none; entries that are no mapping are
// skipped.
QVariantList read_scheduled_tasks(const Config& config);
// Writes the whole list at once (throws the store's error).
void write_scheduled_tasks(Config& config, const QVariantList& records);
// Forgets the remembered slots of ids no longer in the list.
void forget_removed_slots(TriggerMemory& memory, const QVariantList& records);

// Turns the old single daily full run into a record, once: returns it when it was made.
std::optional<ScheduledRecord> migrate_legacy_schedule(Config& config);

// A new random id (UUID version 4, 36 characters).
QString new_record_id();

// The post-run actions in the editor's order: key and untranslated label.
const std::vector<std::pair<QString, QString>>& post_actions();
// The label of a key (translated); an unknown key shows itself.
QString post_action_label(const QString& key);

}  // namespace kv

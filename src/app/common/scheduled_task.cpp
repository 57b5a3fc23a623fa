/*
 * Works out which scheduled records are to start and keeps their list in the configuration.
 * Records come from read_scheduled_tasks as variant maps; next_due_record picks one by the local
 * clock, and chain_of follows the list from that record to collect its chained successors, each
 * paired with the start request that request_of builds. List order therefore carries meaning, as
 * it decides which chained records belong to which time record. What has already fired lives in a
 * TriggerMemory owned by the caller, which next_due_record fills and forget_removed_slots prunes.
 */
#include "app/common/scheduled_task.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/common/qt_text.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notify_text.h"

namespace kv {

namespace {

// Goes through JSON text inside a one-element array, because a QJsonDocument holds only an array
// or object at its top level; the wrapper lets a bare value pass the same way.
QVariant to_variant(const nlohmann::json& value) {
    const nlohmann::json wrapped = nlohmann::json::array({value});
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(wrapped.dump()));
    return doc.array().at(0).toVariant();
}

// The reverse of to_variant, with the same one-element wrapper, taken off again after parsing.
nlohmann::json to_json(const QVariant& value) {
    QJsonArray wrapped;
    wrapped.append(QJsonValue::fromVariant(value));
    return nlohmann::json::parse(QJsonDocument(wrapped).toJson(QJsonDocument::Compact).toStdString()).at(0);
}

int seconds_of_day(const QTime& t) {
    return t.msecsSinceStartOfDay() / 1000;
}

// The wall-clock interval [from, to) of local seconds of the day that the clock skipped at the
// last transition before `at`, on its date; nullopt when the last transition skipped nothing.
struct SkippedHour {
    QDate date;
    int from = 0;
    int to = 0;
    long long jump = 0;  // epoch seconds of the transition
};

// Compares the UTC offsets on both sides of the latest transition; only a growing offset means
// that the clock jumped forward. With offsets 3600 before and 7200 after, a jump at 02:00 local
// gives from = 7200 and to = 10800, so 02:00:00 to 02:59:59 never showed.
std::optional<SkippedHour> last_skipped_hour(const QTimeZone& zone, long long at) {
    if (!zone.hasTransitions()) return std::nullopt;
    // previousTransition looks strictly before its argument, so the extra second lets a transition
    // exactly at `at` count.
    const QTimeZone::OffsetData t = zone.previousTransition(QDateTime::fromSecsSinceEpoch(at + 1, Qt::UTC));
    if (!t.atUtc.isValid()) return std::nullopt;
    const long long jump = t.atUtc.toSecsSinceEpoch();
    const int after = t.offsetFromUtc;
    const int before = zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(jump - 1, Qt::UTC));
    if (after <= before) return std::nullopt;
    // Reading the instant of the jump with the old offset gives the wall time at which the skipped
    // interval begins.
    const QDateTime local_before = QDateTime::fromSecsSinceEpoch(jump, Qt::OffsetFromUTC, before);
    SkippedHour h;
    h.date = local_before.date();
    h.from = seconds_of_day(local_before.time());
    h.to = h.from + (after - before);
    h.jump = jump;
    return h;
}

}  // namespace

// Case and surrounding blanks don't matter, so " Chain " counts as "chain".
QString trigger_mode_of(const ScheduledRecord& record) {
    const QString mode =
        record.value(QStringLiteral("trigger_mode"), QStringLiteral("time")).toString().trimmed().toLower();
    return mode == QLatin1String("chain") ? mode : QStringLiteral("time");
}

// A record without the key counts as enabled.
bool record_enabled(const ScheduledRecord& record) {
    return record.value(QStringLiteral("enabled"), true).toBool();
}

std::optional<QTime> parse_record_time(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(':'));
    // This check also keeps the loop below inside the three-element array. "4:5" passes and
    // becomes 04:05:00, while "4" is refused.
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    int values[3] = {0, 0, 0};
    for (int i = 0; i < parts.size(); ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok) return std::nullopt;
    }
    if (values[0] < 0 || values[0] > 23 || values[1] < 0 || values[1] > 59 || values[2] < 0 || values[2] > 59)
        return std::nullopt;
    return QTime(values[0], values[1], values[2]);
}

QString record_time_text(const ScheduledRecord& record) {
    return record.value(QStringLiteral("time"), QStringLiteral("00:00")).toString();
}

// A missing value fits neither branch and gives an empty list.
QStringList kill_list_of(const ScheduledRecord& record) {
    const QVariant value = record.value(QStringLiteral("kill_processes"));
    QStringList raw;
    if (value.typeId() == QMetaType::QString)
        raw = value.toString().split(QLatin1Char(','));
    else if (value.canConvert<QVariantList>())
        for (const QVariant& v : value.toList()) raw << v.toString();
    QStringList names;
    for (const QString& n : raw)
        if (!n.trimmed().isEmpty()) names << n.trimmed();
    return names;
}

// Fills in a default for each missing key, so the request has the same set of keys for every
// record. The time, enabled and kill_processes entries are not copied; code that needs them has to
// read the record.
TaskRequest request_of(const ScheduledRecord& record) {
    TaskRequest r;
    r[QStringLiteral("program")] = record.value(QStringLiteral("program"), QStringLiteral("self")).toString();
    r[QStringLiteral("args")] = record.value(QStringLiteral("args"), QString()).toString();
    const QVariant timeout = record.value(QStringLiteral("timeout"));
    // Missing, blank and non-numeric timeouts all end up as 0.
    r[QStringLiteral("timeout")] = timeout.toString().trimmed().isEmpty() ? 0 : timeout.toInt();
    r[QStringLiteral("name")] = record.value(QStringLiteral("name"), QString()).toString();
    r[QStringLiteral("notify")] = record.value(QStringLiteral("notify"), false).toBool();
    r[QStringLiteral("post_action")] = record.value(QStringLiteral("post_action"), QStringLiteral("None")).toString();
    r[QStringLiteral("id")] = record.value(QStringLiteral("id")).toString();
    r[QStringLiteral("trigger_mode")] = trigger_mode_of(record);
    return r;
}

// Tries the strongest match over the whole list before a weaker one. A record whose id is not in
// the list still goes on to the comparisons by content.
std::optional<int> position_of(const ScheduledRecord& record, const QVariantList& records) {
    const QString id = record.value(QStringLiteral("id")).toString();
    if (!id.isEmpty())
        for (int i = 0; i < records.size(); ++i)
            if (records[i].toMap().value(QStringLiteral("id")).toString() == id) return i;
    for (int i = 0; i < records.size(); ++i)
        if (records[i].toMap() == record) return i;
    const char* keys[] = {"name", "time", "program", "args"};
    for (int i = 0; i < records.size(); ++i) {
        const QVariantMap other = records[i].toMap();
        bool same = true;
        // Values missing on both sides compare equal, so two records without args can still match.
        for (const char* k : keys) same = same && other.value(QLatin1String(k)) == record.value(QLatin1String(k));
        if (same) return i;
    }
    return std::nullopt;
}

// For the list time A, disabled chain B, chain C, time D, the chain of A is just C: B is passed
// over without ending the chain, and D ends it. A record that can't be found has an empty chain.
Chain chain_of(const ScheduledRecord& record, const QVariantList& records) {
    Chain chain;
    const auto at = position_of(record, records);
    if (!at) return chain;
    for (int i = *at + 1; i < records.size(); ++i) {
        const ScheduledRecord next = records[i].toMap();
        if (trigger_mode_of(next) != QLatin1String("chain")) break;
        if (!record_enabled(next)) continue;
        chain.emplace_back(next, request_of(next));
    }
    return chain;
}

QString chain_names(const Chain& chain) {
    QStringList names;
    for (const auto& [record, request] : chain) {
        QString name = record.value(QStringLiteral("name")).toString();
        if (name.isEmpty()) name = request.value(QStringLiteral("name")).toString();
        if (name.isEmpty()) name = q(kv::tr("未命名"));
        names << name;
    }
    return names.join(QStringLiteral(" -> "));
}

QString record_name_or_unnamed(const ScheduledRecord& record) {
    const QString name = record.value(QStringLiteral("name")).toString();
    return name.isEmpty() ? q(kv::tr("未命名")) : name;
}

// Returns one record per call. To get others due at the same moment, call again with `from` set to
// the returned index plus one.
std::optional<DueRecord> next_due_record(const QVariantList& records, int from, double now, const QTimeZone& zone,
                                         TriggerMemory& memory) {
    const auto now_s = static_cast<long long>(now);
    const QDateTime local = QDateTime::fromSecsSinceEpoch(now_s, zone);
    const int tod = seconds_of_day(local.time());
    const std::optional<SkippedHour> skipped = last_skipped_hour(zone, now_s);
    for (int i = std::max(from, 0); i < records.size(); ++i) {
        const ScheduledRecord record = records[i].toMap();
        if (!record_enabled(record) || trigger_mode_of(record) != QLatin1String("time")) continue;
        const auto set = parse_record_time(record_time_text(record));
        if (!set) continue;
        int elapsed = tod - seconds_of_day(*set);
        QDate date = local.date();
        // The set time is still ahead today, so its last occurrence was yesterday. Set 23:59:30
        // and now 00:00:10 give 10 - 86370 + 86400 = 40 seconds, which is due and belongs to
        // yesterday's date.
        if (elapsed < 0) {
            elapsed += 86400;
            date = date.addDays(-1);
        }
        bool due = elapsed <= 60;
        // With 02:00 to 03:00 skipped, a record set to 02:30 has 1805 seconds elapsed at 03:00:05
        // and would be missed; counted from the jump it is 5 seconds late and due.
        if (!due && skipped && skipped->date == local.date() && seconds_of_day(*set) >= skipped->from &&
            seconds_of_day(*set) < skipped->to) {
            // The set time never showed on the clock today: it comes due at the jump.
            const long long since_jump = now_s - skipped->jump;
            due = since_jump >= 0 && since_jump <= 60;
            date = skipped->date;
        }
        if (!due) continue;
        // The slot names the occurrence, not the moment of the check, so repeated checks within
        // the 60 seconds build an equal slot. The same holds when the clock is set back and shows
        // the set time twice on one date.
        const TriggerSlot slot{date, *set, -1};
        const QString id = record.value(QStringLiteral("id")).toString();
        if (!id.isEmpty()) {
            auto it = memory.find(id);
            if (it != memory.end() && it->second == slot) continue;
            // Stored before the record is returned, so the occurrence counts as fired whatever the
            // caller then does with it.
            memory[id] = slot;
        }
        return DueRecord{i, record};
    }
    return std::nullopt;
}

// Takes the shortest wait until a set time, wrapping past midnight: at 23:00 a record set to 04:00
// waits 14400 - 82800 + 86400 = 18000 seconds. On a tie the earlier record in the list wins.
QString schedule_status_text(const QVariantList& records, double now, const QTimeZone& zone) {
    const QDateTime local = QDateTime::fromSecsSinceEpoch(static_cast<long long>(now), zone);
    const int tod = seconds_of_day(local.time());
    int count = 0;
    int best_wait = std::numeric_limits<int>::max();
    QString best_time;
    for (const QVariant& v : records) {
        const ScheduledRecord record = v.toMap();
        if (!record_enabled(record) || trigger_mode_of(record) != QLatin1String("time")) continue;
        // Counted before the time is parsed, so a record with an unreadable time is in the count
        // but can't be the next one.
        ++count;
        const QString text = record_time_text(record);
        const auto set = parse_record_time(text);
        if (!set) continue;
        int wait = seconds_of_day(*set) - tod;
        if (wait < 0) wait += 86400;
        if (wait < best_wait) {
            best_wait = wait;
            best_time = text;
        }
    }
    if (best_time.isNull()) return q(kv::tr("尚未配置定时任务"));
    return q(trf("已启用: {count}，下次: {time}", fmt::arg("count", count), fmt::arg("time", best_time.toStdString())));
}

// The stored value may have any JSON type, and each type is tested before it is read because a
// mismatched get throws. Blank text, zero and null mean stop; a list or mapping means go on.
bool continue_on_failure(const Config& config) {
    const nlohmann::json value = config.get_value("scheduled_chain_continue_on_failure", true);
    if (value.is_string()) {
        const QString text = q(value.get<std::string>()).trimmed().toLower();
        if (text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no") ||
            text == QLatin1String("stop"))
            return false;
        return !text.isEmpty();
    }
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    return !value.is_null();
}

QVariantList read_scheduled_tasks(const Config& config) {
    const nlohmann::json value = config.get_value("scheduled_tasks", nlohmann::json::array());
    QVariantList records;
    if (value.is_null()) return records;
    if (!value.is_array()) {
        log().warning(fmt::format("scheduled_tasks is not a list ({}); no schedules", value.type_name()));
        return records;
    }
    // Skipped entries shift the later ones, so an index into the result need not be the index in
    // the stored value.
    for (const auto& item : value)
        if (item.is_object()) records << to_variant(item);
    return records;
}

void write_scheduled_tasks(Config& config, const QVariantList& records) {
    nlohmann::json list = nlohmann::json::array();
    // The full list is converted before the store is touched, so a failed conversion leaves the
    // stored tasks as they were.
    for (const QVariant& r : records) list.push_back(to_json(r));
    config.set_value("scheduled_tasks", list);
}

void forget_removed_slots(TriggerMemory& memory, const QVariantList& records) {
    for (auto it = memory.begin(); it != memory.end();) {
        bool kept = false;
        for (const QVariant& r : records) kept = kept || r.toMap().value(QStringLiteral("id")).toString() == it->first;
        // erase returns the next valid iterator; advancing an erased one would be undefined.
        it = kept ? std::next(it) : memory.erase(it);
    }
}

std::optional<ScheduledRecord> migrate_legacy_schedule(Config& config) {
    try {
        const nlohmann::json tasks = config.get_value("scheduled_tasks", nlohmann::json::array());
        // A filled list wins over the old setting, which also stops a second call from adding the
        // record again.
        if ((tasks.is_array() && !tasks.empty()) || !config.get_bool("scheduled_run_enable", false))
            return std::nullopt;
        ScheduledRecord record;
        record[QStringLiteral("id")] = new_record_id();
        record[QStringLiteral("name")] = QStringLiteral("完整运行");
        record[QStringLiteral("trigger_mode")] = QStringLiteral("time");
        record[QStringLiteral("time")] = q(config.get_string("scheduled_run_time", "04:00"));
        record[QStringLiteral("program")] = QStringLiteral("self");
        record[QStringLiteral("args")] = QStringLiteral("main");
        record[QStringLiteral("timeout")] = 0;
        record[QStringLiteral("notify")] = false;
        record[QStringLiteral("post_action")] = QStringLiteral("None");
        record[QStringLiteral("enabled")] = true;
        // The list is written before the old switch is cleared. If this write throws, the switch
        // is still on and a later call can try again.
        write_scheduled_tasks(config, QVariantList{record});
        config.set_value("scheduled_run_enable", false);
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString new_record_id() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

const std::vector<std::pair<QString, QString>>& post_actions() {
    // Built once, on the first call, so it keeps the source labels. A translated label stored here
    // would stay in the language of that first call; post_action_label translates on each call
    // instead.
    static const std::vector<std::pair<QString, QString>> table = {
        {QStringLiteral("None"), QString::fromUtf8(tr_noop("无操作"))},
        {QStringLiteral("Shutdown"), QString::fromUtf8(tr_noop("关机"))},
        {QStringLiteral("Sleep"), QString::fromUtf8(tr_noop("睡眠"))},
        {QStringLiteral("Hibernate"), QString::fromUtf8(tr_noop("休眠"))},
        {QStringLiteral("Restart"), QString::fromUtf8(tr_noop("重启"))},
        {QStringLiteral("Logoff"), QString::fromUtf8(tr_noop("注销"))},
        {QStringLiteral("TurnOffDisplay"), QString::fromUtf8(tr_noop("关闭显示器"))},
    };
    return table;
}

QString post_action_label(const QString& key) {
    for (const auto& [k, label] : post_actions())
        if (k == key) return q(kv::tr(label.toStdString()));
    return key;
}

}  // namespace kv

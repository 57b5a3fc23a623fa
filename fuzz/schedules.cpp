// The schedules of a config.yaml of any bytes: the records read, the next one due found and the
// status line made for a few moments and zones, chains followed, records written back.
#include <exception>
#include <filesystem>

#include <QTimeZone>

#include "app/common/scheduled_task.h"
#include "fuzz_support.h"
#include "module/config/config.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& dir = kv::fuzz::work_dir();
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "assets") fs::remove_all(entry.path());
    kv::fuzz::write_bytes(dir / "config.yaml", kv::fuzz::view(data, size));
    try {
        kv::Config config("./assets/config/version.txt", "./assets/config/config.example.yaml", "./config.yaml");
        if (!config.problem().empty()) return 0;
        const QVariantList records = kv::read_scheduled_tasks(config);
        kv::TriggerMemory memory;
        for (const char* zone : {"UTC", "Asia/Shanghai", "America/Sao_Paulo"}) {
            const QTimeZone tz(zone);
            for (double now : {1.7672256e9, 1.7672256e9 + 43200.5, 4102444800.0}) {
                for (int from = 0; from < 2; ++from) {
                    if (auto due = kv::next_due_record(records, from, now, tz, memory)) {
                        (void)kv::chain_of(due->record, records);
                        (void)kv::request_of(due->record);
                    }
                }
                (void)kv::schedule_status_text(records, now, tz);
            }
        }
        for (const QVariant& r : records) {
            const kv::ScheduledRecord record = r.toMap();
            (void)kv::record_time_text(record);
            (void)kv::kill_list_of(record);
            (void)kv::chain_names(kv::chain_of(record, records));
            (void)kv::position_of(record, records);
        }
        kv::forget_removed_slots(memory, records);
        (void)kv::migrate_legacy_schedule(config);
        kv::write_scheduled_tasks(config, records);
    } catch (const std::exception&) {
    }
    return 0;
}

#pragma once
// The crash record: latest values of the common and custom parameters mirrored into buffers
// allocated in advance (256 bytes each, the last byte always zero), the statistics events raised
// while the process crashes, the file they are written to and its sending at the next start.
//
// File: <common cache>/umb_stat/.crash_record/crash_record, one record a line in the record file
// format of the retry files. Write builds the new contents (old records and the pending events)
// in a temporary file and renames it over the old one, so a reader never sees a torn file; a torn
// last line is not read back. Send hands every record with an "event_id" to the common manager
// and adds an upload listener beside the common manager's others (CommonStat::AddUploadListener)
// that removes the file once delivered batches cover the records it sent.
//
// Thread contract: Configure, SetParamValue and SetCustomValue from any thread; AddCrashStatEvent
// and Write only on the one thread that handles a crash (no lock); Send from any thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/StatManager.h"
#include "platform/Mutex.h"
#include "platform/NoDestructor.h"

namespace umb_stat {

class CrashRecord {
  public:
    static constexpr size_t kSlotBytes = 256;
    static constexpr uint32_t kExtraSlots = 64;

    static CrashRecord& GetInstance();

    void Configure(const std::vector<uint32_t>& ids, const std::vector<CustomParam>& custom);
    void SetParamValue(uint32_t id, const std::string& key, const std::string& value);
    void SetCustomValue(const std::string& name, const std::string& value);
    void AddCrashStatEvent(uint32_t event_id, const std::map<std::string, std::string>& params);
    // False when the events stay pending (no folder, file not writable).
    bool Write();
    // Number of records handed to the common manager.
    size_t Send();

    std::string GetCrashRecordDir();
    std::string GetCrashRecordPath();

    uint32_t ParamSlotCount();
    uint32_t CustomSlotCount();
    size_t PendingCount() const { return pending_.size(); }
    // The mirrored pairs as Write would collect them.
    std::map<std::string, std::string> CollectValues();

    // Forgets slots, pending events, the id base and the counter; for tests only.
    void ResetForTesting();

  private:
    friend class platform::NoDestructor<CrashRecord>;
    CrashRecord() = default;
    using Slot = std::array<char, kSlotBytes>;
    static void CopyToSlot(Slot& slot, const std::string& text);

    // Guards the slot tables and Configure. The slot buffers, the pending events and the id base
    // are read without it on the crash path (each buffer keeps its last byte zero).
    platform::Mutex mutex_;
    std::map<uint32_t, uint32_t> param_slots_ GUARDED_BY(mutex_);
    uint32_t param_slot_count_ = 0;
    std::unique_ptr<Slot[]> param_keys_;
    std::unique_ptr<Slot[]> param_values_;
    std::map<std::string, uint32_t> custom_slots_ GUARDED_BY(mutex_);
    uint32_t custom_slot_count_ = 0;
    std::unique_ptr<Slot[]> custom_keys_;
    std::unique_ptr<Slot[]> custom_values_;
    std::vector<std::pair<uint32_t, std::map<std::string, std::string>>> pending_;
    std::string stat_id_base_;
    std::atomic<uint32_t> event_counter_{0};
};

}  // namespace umb_stat

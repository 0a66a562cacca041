/*
 * Mirrors the common parameter values in fixed-size memory slots and stores crash events, together
 * with those values, in a record file. Configure assigns the slots and has to run before the
 * setters have any effect. Write combines queued events with the mirrored values and adds them to
 * the file. Send reads the file back, passes each record to the common manager and leaves an
 * upload listener behind that deletes the file after delivery. Until the common cache folder is
 * known, both Write and Send give up early.
 */
#include "telemetry/stat/CrashRecord.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "engine/base/FileUtils.h"
#include "engine/base/TimeUtils.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"
#include "telemetry/stat/CommonStat.h"
#include "telemetry/stat/StatRecordFile.h"

namespace umb_stat {
namespace {

// A single key means that a repeated Send replaces the earlier listener instead of adding a
// second.
constexpr const char* kListenerKey = "crash_record";

// The complete lines of a file: a last line without its line feed was torn by a kill and is left
// out.
std::string ReadCompleteLines(const std::string& path) {
    std::string text = avbase::util::ReadFile(path);
    // "a\nb" yields "a\n", and a file without any line feed yields nothing. Dropping the torn tail
    // also keeps Write from gluing a new record onto it.
    const size_t end = text.rfind('\n');
    if (end == std::string::npos) return {};
    text.resize(end + 1);
    return text;
}

}  // namespace

CrashRecord& CrashRecord::GetInstance() {
    static platform::NoDestructor<CrashRecord> instance;
    return *instance;
}

void CrashRecord::CopyToSlot(Slot& slot, const std::string& text) {
    // Longer text is cut to kSlotBytes - 1 bytes, which leaves room for the terminator.
    const size_t n = std::min(text.size(), kSlotBytes - 1);
    std::memcpy(slot.data(), text.data(), n);
    slot[n] = '\0';
}

void CrashRecord::Configure(const std::vector<uint32_t>& ids,
                            const std::vector<CustomParam>& custom) {
    platform::MutexLock lock(mutex_);
    // An empty list leaves the earlier assignment in force.
    if (!ids.empty()) {
        param_slots_.clear();
        for (uint32_t i = 0; i < ids.size(); ++i) param_slots_[ids[i]] = i;
        // The arrays are allocated once and not resized by later calls, because CollectValues
        // reads them without the lock and must not see them freed. A later, longer list can use
        // the kExtraSlots spare slots; the setters ignore positions beyond those.
        if (param_slot_count_ == 0) {
            param_slot_count_ = static_cast<uint32_t>(ids.size()) + kExtraSlots;
            param_keys_ = std::make_unique<Slot[]>(param_slot_count_);
            param_values_ = std::make_unique<Slot[]>(param_slot_count_);
        }
    }
    if (!custom.empty()) {
        custom_slots_.clear();
        for (uint32_t i = 0; i < custom.size(); ++i) custom_slots_[custom[i].name] = i;
        if (custom_slot_count_ == 0) {
            custom_slot_count_ = static_cast<uint32_t>(custom.size()) + kExtraSlots;
            custom_keys_ = std::make_unique<Slot[]>(custom_slot_count_);
            custom_values_ = std::make_unique<Slot[]>(custom_slot_count_);
        }
    }
    // Created once and then kept, so all events share one base.
    if (stat_id_base_.empty()) stat_id_base_ = avbase::util::CreateUuid();
}

void CrashRecord::SetParamValue(uint32_t id, const std::string& key, const std::string& value) {
    platform::MutexLock lock(mutex_);
    auto it = param_slots_.find(id);
    if (it == param_slots_.end() || it->second >= param_slot_count_) return;
    // The key is rewritten with every value because a later Configure may have given this slot to
    // another id.
    CopyToSlot(param_keys_[it->second], key);
    CopyToSlot(param_values_[it->second], value);
}

void CrashRecord::SetCustomValue(const std::string& name, const std::string& value) {
    platform::MutexLock lock(mutex_);
    auto it = custom_slots_.find(name);
    if (it == custom_slots_.end() || it->second >= custom_slot_count_) return;
    CopyToSlot(custom_keys_[it->second], name);
    CopyToSlot(custom_values_[it->second], value);
}

void CrashRecord::AddCrashStatEvent(uint32_t event_id,
                                    const std::map<std::string, std::string>& params) {
    std::map<std::string, std::string> copy = params;
    // With base "u" the events get "u_0", "u_1" and so on, replacing any crash_stat_id the caller
    // passed.
    copy["crash_stat_id"] = stat_id_base_ + "_" + std::to_string(event_counter_.fetch_add(1));
    pending_.emplace_back(event_id, std::move(copy));
}

std::map<std::string, std::string> CrashRecord::CollectValues() {
    std::map<std::string, std::string> out;
    // Buffers keep their last byte zero, so a read racing a write stays inside the buffer.
    for (uint32_t i = 0; i < param_slot_count_; ++i) {
        // An empty key marks a slot that has not been set. Custom slots are read after the
        // parameter slots, so they win when both hold the same key.
        if (param_keys_[i][0] == '\0') continue;
        out[param_keys_[i].data()] = param_values_[i].data();
    }
    for (uint32_t i = 0; i < custom_slot_count_; ++i) {
        if (custom_keys_[i][0] == '\0') continue;
        out[custom_keys_[i].data()] = custom_values_[i].data();
    }
    return out;
}

bool CrashRecord::Write() {
    const std::map<std::string, std::string> collected = CollectValues();
    std::vector<StatRecord> records;
    for (const auto& [event_id, params] : pending_) {
        StatRecord record;
        record.params = params;
        record.params["event_id"] = std::to_string(event_id);
        // Mirrored values replace an event's own parameters of the same name.
        for (const auto& [key, value] : collected) record.params[key] = value;
        records.push_back(std::move(record));
    }
    const std::string dir = GetCrashRecordDir();
    // Each failure return leaves pending_ untouched, so a later Write can try the same events
    // again.
    if (dir.empty()) return false;
    avbase::util::MakeDirs(dir);
    const std::string path = dir + "crash_record";
    // The old complete lines and the new records go to a temporary file that then replaces the
    // record file, so a kill at any moment leaves either the old or the new file.
    std::ostringstream text;
    text << ReadCompleteLines(path);
    WriteStatRecords(text, records, true);
    const std::string body = text.str();
    const std::string temp = path + ".tmp";
    if (!avbase::util::WriteFile(temp, body.data(), body.size(), false)) {
        avbase::util::RemoveFile(temp);
        return false;
    }
    // The temporary file sits in the same folder, so the rename stays within one file system and
    // can replace the record file in one step.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        avbase::util::RemoveFile(temp);
        return false;
    }
    // Cleared only once the records are in place. Keeping them would store them twice, since the
    // next Write carries over the existing lines.
    pending_.clear();
    return true;
}

size_t CrashRecord::Send() {
    StatManager* manager = GetCommonStatManager();
    if (!manager) return 0;
    const std::string path = GetCrashRecordPath();
    if (path.empty() || !avbase::util::PathExists(path)) return 0;
    std::istringstream in(ReadCompleteLines(path));
    std::vector<StatRecord> records = ReadStatRecords(in);
    if (records.empty()) return 0;
    size_t sent = 0;
    uint64_t last_seq = 0;
    for (StatRecord& record : records) {
        auto it = record.params.find("event_id");
        // Records without an event id cannot be sent and are not counted.
        if (it == record.params.end()) continue;
        const uint32_t event_id =
            static_cast<uint32_t>(std::strtoul(it->second.c_str(), nullptr, 10));
        // The id travels as SendStat's own argument, so the copy that Write put among the
        // parameters is taken out again.
        record.params.erase(it);
        const uint64_t seq =
            manager->SendStat(event_id, std::move(record.params), StatPriority::kHigh, {}, {});
        last_seq = std::max(last_seq, seq);
        ++sent;
    }
    // Strategies report each delivered batch with the sequence of its last record. The file goes
    // once delivery covers what was sent: the batch that ends with the last record sent, or the
    // second batch delivered after the send (the first may have been in flight already; records
    // are batched in the order they came). The manager's other listeners are still called.
    auto delivered = std::make_shared<std::atomic<uint32_t>>(0);
    // DispatchUpload calls copies of the listener, so the counter lives in a shared_ptr that all
    // copies use.
    CommonStat::GetInstance().AddUploadListener(
        kListenerKey, [path, last_seq, delivered](StatPriority, uint64_t seq, bool from_retry) {
            if (from_retry) return;
            const uint32_t count = delivered->fetch_add(1) + 1;
            // With last_seq 12, a first batch ending at 5 keeps the file and the second batch
            // removes it, whereas a first batch ending at 12 removes it at once. Retried batches
            // were left out of the count above.
            if (count < 2 && seq != last_seq) return;
            avbase::util::RemoveFile(path);
            // Removing itself here works because DispatchUpload holds no lock during the call and
            // runs a copy, so the captured values stay valid.
            CommonStat::GetInstance().RemoveUploadListener(kListenerKey);
        });
    // Flushed after the listener is registered, so that deliveries caused by the flush are
    // noticed.
    manager->Flush();
    return sent;
}

std::string CrashRecord::GetCrashRecordDir() {
    // Passing true returns the folder chosen earlier without recomputing it; it is empty until
    // Setup has chosen one.
    const std::string cache = CommonStat::GetInstance().GetCacheDir(true);
    if (cache.empty()) return {};
    return cache + "/umb_stat/.crash_record/";
}

std::string CrashRecord::GetCrashRecordPath() {
    const std::string dir = GetCrashRecordDir();
    return dir.empty() ? std::string() : dir + "crash_record";
}

uint32_t CrashRecord::ParamSlotCount() {
    platform::MutexLock lock(mutex_);
    return param_slot_count_;
}

uint32_t CrashRecord::CustomSlotCount() {
    platform::MutexLock lock(mutex_);
    return custom_slot_count_;
}

void CrashRecord::ResetForTesting() {
    platform::MutexLock lock(mutex_);
    param_slots_.clear();
    // A zero count is what makes the next Configure allocate again. The record file and a
    // registered upload listener are not touched by this reset.
    param_slot_count_ = 0;
    param_keys_.reset();
    param_values_.reset();
    custom_slots_.clear();
    custom_slot_count_ = 0;
    custom_keys_.reset();
    custom_values_.reset();
    pending_.clear();
    stat_id_base_.clear();
    event_counter_.store(0);
}

}  // namespace umb_stat

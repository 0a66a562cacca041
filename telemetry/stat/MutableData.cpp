/*
 * Issues sequence numbers from memory while the file holds a number at least as high, so a restart
 * goes on above what was issued. For a new block, Reserve raises writing_, has the file written
 * with it, and then raises reserved_, which is what lets NextSequence go on. sync_mutex_ orders
 * the file work and is taken before state_mutex_, which guards the numbers and is not held during
 * a write. NextSequence waits until the stored numbers are loaded, as they decide where counting
 * starts.
 */
#include "telemetry/stat/MutableData.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <utility>

#include "engine/base/FileUtils.h"
#include "engine/base/TextEncoding.h"
#include "platform/MutexLock.h"
#include "telemetry/stat/StatManagerImpl.h"

namespace umb_stat {
namespace {

// The document must be an object, which ParseSequences checks first. A missing, negative,
// fractional or non-numeric member reads as 0.
uint64_t UnsignedMember(const rapidjson::Document& doc, const char* name) {
    auto it = doc.FindMember(name);
    if (it == doc.MemberEnd() || !it->value.IsUint64()) return 0;
    return it->value.GetUint64();
}

// The low and high numbers of a file text; false when it is not Base64 of a JSON object.
bool ParseSequences(const std::string& text, uint64_t out[2]) {
    const std::string json = avbase::util::Base64Decode(text.c_str());
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    if (doc.HasParseError() || !doc.IsObject()) return false;
    out[0] = UnsignedMember(doc, "low_seq");
    out[1] = UnsignedMember(doc, "high_seq");
    return true;
}

}  // namespace

MutableData::MutableData(std::string businessType, std::string cacheDir, uint32_t number,
                         Poster poster)
    : PersistentData(std::move(businessType), std::move(cacheDir), number),
      poster_(std::move(poster)),
      persisted_(!GetFilePath().empty()) {
    // Started in the body, when the members have their initial values and virtual calls reach this
    // class, so the loaded numbers are not overwritten by the initialisers.
    ScheduleSync(true);
}

// The last write has to happen here and not in the base destructor, where virtual calls would no
// longer reach this class's Serialize and GetFilePath. A record that is still loading writes
// nothing, because its zeros would replace the stored numbers.
MutableData::~MutableData() {
    {
        platform::RecursiveMutexLock sync(sync_mutex_);
        if (!loading_) {
            // A newer record of the same file may have reserved above this one while it went (a
            // re-acquired pair): its ceiling stays rather than the exact numbers of this one.
            const std::string path = GetFilePath();
            uint64_t on_disk[2] = {0, 0};
            const bool read = !path.empty() && avbase::util::PathExists(path) &&
                              ParseSequences(avbase::util::ReadFile(path), on_disk);
            bool overtaken = false;
            {
                platform::MutexLock lock(state_mutex_);
                for (int p = 0; p < 2; ++p) {
                    // With a ceiling of 64 here, 128 on disk can only come from another writer and
                    // is kept; 64 or less is replaced by the last issued number.
                    overtaken |= read && on_disk[p] > std::max(reserved_[p], writing_[p]);
                }
                final_ = !overtaken;
            }
            dirty_ = false;
            if (!overtaken) WriteNow();
        }
    }
    MarkDestroyed();
}

uint64_t MutableData::NextSequence(int32_t priority) {
    if (priority != 0 && priority != 1) return 0;
    platform::MutexLock lock(state_mutex_);
    WaitLoaded(lock);
    uint64_t& seq = seq_[priority];
    if (seq == std::numeric_limits<uint64_t>::max()) seq = 0;  // wraps rather than overflows
    // A loop, because other threads can use up the fresh block between the reservation and the
    // moment this thread has the lock again.
    while (seq + 1 > reserved_[priority]) {
        // The block ran out before its ahead-write landed: wait for that write or write here.
        lock.unlock();
        {
            platform::RecursiveMutexLock sync(sync_mutex_);
            Reserve(priority, false);
        }
        lock.lock();
    }
    const uint64_t next = ++seq;
    bool ahead = false;
    // With a block of 64 the task is posted at number 32, when 32 are left. The flag keeps a
    // second task for this priority from being posted while one is pending.
    if (persisted_ && !ahead_posted_[priority] &&
        reserved_[priority] - next <= block_[priority] / 2) {
        ahead_posted_[priority] = true;
        ahead = true;
    }
    // Unlocked first, since a poster may run the task at once and Reserve takes state_mutex_
    // itself.
    lock.unlock();
    if (ahead) ReserveAhead(priority);
    return next;
}

void MutableData::ReserveAhead(int32_t priority) {
    std::weak_ptr<PersistentData> weak = weak_from_this();
    std::function<void()> task = [weak, priority] {
        auto self = std::static_pointer_cast<MutableData>(weak.lock());
        if (!self) return;
        // Declared after self, so the mutex is released before a last reference held by the task
        // can destroy the record.
        platform::RecursiveMutexLock sync(self->sync_mutex_);
        self->Reserve(priority, true);
    };
    if (poster_) {
        poster_(std::move(task));
        return;
    }
    StatManagerImpl::StatLooper().post(
        std::move(task),
        {"MutableData_ReserveAhead", "BaseStat-IO-" + std::to_string(GetNumber())});
}

void MutableData::Reserve(int32_t priority, bool ahead) {
    uint64_t target = 0;
    {
        platform::MutexLock lock(state_mutex_);
        if (ahead) ahead_posted_[priority] = false;
        const uint64_t seq = seq_[priority];
        // A rare-path caller finds the numbers it needs already on disk when a write landed.
        if (!ahead && reserved_[priority] > seq) return;
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        uint64_t& block = block_[priority];
        const bool fast = reserved_at_ms_[priority] != 0 && now - reserved_at_ms_[priority] < 1000;
        // Quick use grows the block 64, 128, 256 and so on up to 4096. The time 0 means nothing
        // was reserved yet.
        block = fast ? std::min(block * 2, kMaxReserveBlock) : kReserveBlock;
        reserved_at_ms_[priority] = now;
        // Ahead: the block counts from the last number issued; rare path: from the next one.
        const uint64_t from = ahead ? seq : seq + 1;
        const uint64_t room = std::numeric_limits<uint64_t>::max() - from;
        // From seq 0 the rare path gets 1 + 63 = 64, from seq 64 it gets 128. Near the top of the
        // range, room caps the target so that the sum cannot overflow.
        target = from + std::min(room, block - 1);
        // A late ahead task can find a ceiling that is already high enough; it must not lower it.
        if (target <= reserved_[priority]) return;
        writing_[priority] = std::max(writing_[priority], target);
    }
    if (!destroyed_ && persisted_) {
        WriteNow();  // failures are logged; the numbers then live in memory only
    }
    platform::MutexLock lock(state_mutex_);
    // Raised after the write, so no caller gets a number from the new block before the write was
    // tried.
    reserved_[priority] = std::max(reserved_[priority], target);
}

std::string MutableData::Serialize() {
    uint64_t low, high;
    {
        platform::MutexLock lock(state_mutex_);
        // With 10 issued and a ceiling of 64, a running record stores 64 and would resume at 65
        // after a kill; the final write stores 10 and resumes at 11.
        low = final_ ? seq_[0] : std::max({seq_[0], reserved_[0], writing_[0]});
        high = final_ ? seq_[1] : std::max({seq_[1], reserved_[1], writing_[1]});
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("low_seq");
    writer.Uint64(low);
    writer.Key("high_seq");
    writer.Uint64(high);
    writer.EndObject();
    return avbase::util::Base64Encode(buffer.GetString(), buffer.GetSize());
}

bool MutableData::Deserialize(const std::string& text) {
    uint64_t values[2];
    if (!ParseSequences(text, values)) return false;
    platform::MutexLock lock(state_mutex_);
    // All three start equal, so the first number after a load needs a new reservation: a stored 64
    // leads to a ceiling of 128 before 65 is issued.
    for (int p = 0; p < 2; ++p) seq_[p] = reserved_[p] = writing_[p] = values[p];
    return true;
}

std::string MutableData::GetDirPath() const {
    const std::string dir = GetCacheDir();
    // An empty folder gives an empty file path too, which makes the constructor clear persisted_;
    // the numbers then live in memory.
    if (dir.empty()) return {};
    return AppendChar(AppendChar(dir, '/') + ".mutable_data", '/');
}

std::string MutableData::GetFilePath() const {
    const std::string dir = GetDirPath();
    if (dir.empty()) return {};
    return dir + GetBusinessType() + "_" + "config.txt";
}

}  // namespace umb_stat

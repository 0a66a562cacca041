#include "telemetry/stat/MutableData.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "engine/base/TextEncoding.h"
#include "platform/MutexLock.h"

namespace umb_stat {
namespace {

uint64_t UnsignedMember(const rapidjson::Document& doc, const char* name) {
    auto it = doc.FindMember(name);
    if (it == doc.MemberEnd() || !it->value.IsUint64()) return 0;
    return it->value.GetUint64();
}

}  // namespace

MutableData::MutableData(std::string businessType, std::string cacheDir, uint32_t number)
    : PersistentData(std::move(businessType), std::move(cacheDir), number) {
    ScheduleSync(true);
}

MutableData::~MutableData() {
    {
        platform::RecursiveMutexLock sync(sync_mutex_);
        if (!loading_) {
            {
                platform::MutexLock lock(state_mutex_);
                final_ = true;
            }
            dirty_ = false;
            WriteNow();
        }
    }
    MarkDestroyed();
}

uint64_t MutableData::NextSequence(int32_t priority) {
    if (priority != 0 && priority != 1) return 0;
    // The sync mutex first: a block is reserved on disk before its first number leaves.
    platform::RecursiveMutexLock sync(sync_mutex_);
    platform::MutexLock lock(state_mutex_);
    WaitLoaded(lock);
    uint64_t& seq = priority == 1 ? high_seq_ : low_seq_;
    uint64_t& reserved = priority == 1 ? high_reserved_ : low_reserved_;
    if (seq == std::numeric_limits<uint64_t>::max()) seq = 0;  // wraps rather than overflows
    const uint64_t next = seq + 1;
    if (next > reserved) {
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        uint64_t& block = block_[priority];
        const bool fast = reserved_at_ms_[priority] != 0 && now - reserved_at_ms_[priority] < 1000;
        block = fast ? std::min(block * 2, kMaxReserveBlock) : kReserveBlock;
        reserved_at_ms_[priority] = now;
        const uint64_t room = std::numeric_limits<uint64_t>::max() - next;
        reserved = next + std::min(room, block - 1);
        if (!destroyed_ && !GetFilePath().empty()) {
            lock.unlock();
            WriteNow();  // failures are logged; the numbers then live in memory only
            lock.lock();
        }
    }
    seq = next;
    return next;
}

std::string MutableData::Serialize() {
    uint64_t low, high;
    {
        platform::MutexLock lock(state_mutex_);
        low = final_ ? low_seq_ : std::max(low_seq_, low_reserved_);
        high = final_ ? high_seq_ : std::max(high_seq_, high_reserved_);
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
    const std::string json = avbase::util::Base64Decode(text.c_str());
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    if (doc.HasParseError() || !doc.IsObject()) return false;
    const uint64_t low = UnsignedMember(doc, "low_seq");
    const uint64_t high = UnsignedMember(doc, "high_seq");
    platform::MutexLock lock(state_mutex_);
    low_seq_ = low_reserved_ = low;
    high_seq_ = high_reserved_ = high;
    return true;
}

std::string MutableData::GetDirPath() const {
    const std::string dir = GetCacheDir();
    if (dir.empty()) return {};
    return AppendChar(AppendChar(dir, '/') + ".mutable_data", '/');
}

std::string MutableData::GetFilePath() const {
    const std::string dir = GetDirPath();
    if (dir.empty()) return {};
    return dir + GetBusinessType() + "_" + "config.txt";
}

}  // namespace umb_stat

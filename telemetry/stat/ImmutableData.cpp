/*
 * Holds one uuid string under the state lock and mirrors it to a Base64 text file through the load
 * and save hooks of its base class. Construction starts the load, and readers wait for it to
 * finish. The first uuid set is written immediately under the sync lock, and the destructor writes
 * a change that is still marked dirty.
 */
#include "telemetry/stat/ImmutableData.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <utility>

#include "engine/base/TextEncoding.h"
#include "platform/MutexLock.h"

namespace umb_stat {

ImmutableData::ImmutableData(std::string businessType, std::string cacheDir, uint32_t number)
    : PersistentData(std::move(businessType), std::move(cacheDir), number) {
    // Started here and not in the base constructor, where virtual calls would not yet reach this
    // class's Deserialize and GetFilePath.
    ScheduleSync(true);
}

ImmutableData::~ImmutableData() {
    // A uuid stored less than 500 ms ago has its save cancelled by now: write it here.
    {
        platform::RecursiveMutexLock sync(sync_mutex_);
        // This write cannot be left to the base destructor, because by then Serialize and
        // GetFilePath of this class are out of reach.
        if (dirty_.exchange(false) && !loading_) WriteNow();
    }
    MarkDestroyed();
}

std::string ImmutableData::GetUuid() {
    platform::MutexLock lock(state_mutex_);
    WaitLoaded(lock);
    return uuid_;
}

std::string ImmutableData::SetUuidIfEmpty(const std::string& uuid) {
    std::string held;
    bool changed = false;
    {
        platform::MutexLock lock(state_mutex_);
        WaitLoaded(lock);
        // The first uuid wins: with "a" held, passing "b" changes nothing and returns "a".
        if (uuid_.empty() && !uuid.empty()) {
            uuid_ = uuid;
            changed = true;
        }
        held = uuid_;
    }
    if (changed) {
        // The installation's identity is written at once: a process killed in its first
        // half-second must not come back as a new installation.
        platform::RecursiveMutexLock sync(sync_mutex_);
        // The state lock is released by now, which matters because Serialize takes it itself.
        if (!destroyed_) {
            dirty_ = false;
            WriteNow();
        }
        return held;
    }
    ScheduleSync(false);
    return held;
}

std::string ImmutableData::Serialize() {
    std::string uuid;
    {
        platform::MutexLock lock(state_mutex_);
        uuid = uuid_;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("uuid");
    writer.String(uuid.data(), static_cast<rapidjson::SizeType>(uuid.size()));
    writer.EndObject();
    return avbase::util::Base64Encode(buffer.GetString(), buffer.GetSize());
}

bool ImmutableData::Deserialize(const std::string& text) {
    const std::string json = avbase::util::Base64Decode(text.c_str());
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    // Unreadable text leaves uuid_ untouched. A valid object without a string "uuid" is accepted
    // as an empty uuid, which SetUuidIfEmpty can still fill.
    if (doc.HasParseError() || !doc.IsObject()) return false;
    std::string uuid;
    auto it = doc.FindMember("uuid");
    if (it != doc.MemberEnd() && it->value.IsString()) {
        uuid.assign(it->value.GetString(), it->value.GetStringLength());
    }
    platform::MutexLock lock(state_mutex_);
    uuid_ = std::move(uuid);
    return true;
}

std::string ImmutableData::GetDirPath() const {
    const std::string dir = GetCacheDir();
    if (dir.empty()) return {};
    return AppendChar(AppendChar(dir, '/') + ".immutable_data", '/');
}

std::string ImmutableData::GetFilePath() const {
    const std::string dir = GetDirPath();
    // No cache folder means an empty path, not a path relative to the working directory.
    if (dir.empty()) return {};
    return dir + GetBusinessType() + "_" + "config.txt";
}

}  // namespace umb_stat

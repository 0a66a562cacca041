/*
 * Holds the process-wide tags, cache folder and upload listeners behind the common statistics
 * manager. Adding tags republishes the list of common parameters to both the manager and the crash
 * record. Tags, listeners and set-up state have separate locks, and the tag and listener locks are
 * released before other components are called.
 */
#include "telemetry/stat/CommonStat.h"

#include <utility>

#include "engine/base/FileUtils.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"
#include "telemetry/stat/CrashRecord.h"

namespace umb_stat {

CommonStat& CommonStat::GetInstance() {
    static platform::NoDestructor<CommonStat> instance;
    return *instance;
}

const std::vector<uint32_t>& CommonStat::CommonParamIds() {
    // Order matters: CrashRecord::Configure uses an id's position in this list as its slot number.
    static const std::vector<uint32_t> ids = {5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                              15, 16, 32, 17, 18, 19, 20, 25, 31};
    return ids;
}

StatManager* CommonStat::GetManager() {
    // Setup holds this lock for its whole run, so a caller gets either null or a manager that is
    // fully set up.
    platform::MutexLock setup_lock(setup_mutex_);
    return manager_.get();
}

std::string CommonStat::GetCacheDir(bool keep_current) {
    if (!keep_current) {
        cache_dir_ = avbase::util::GetAppSupportDir();
        // An empty support folder stays empty, so callers can tell that there is no folder instead
        // of getting a path at the file system root.
        if (!cache_dir_.empty()) cache_dir_ += "/umb_stat_" + name_;
    }
    return cache_dir_;
}

std::string CommonStat::GetCommonTag(const std::string& key) {
    platform::MutexLock lock(mutex_);
    auto it = tags_.find(key);
    return it == tags_.end() ? std::string() : it->second;
}

void CommonStat::AddCommonTags(const std::map<std::string, std::string>& tags) {
    if (tags.empty()) return;
    {
        platform::MutexLock lock(mutex_);
        // Tags with other keys stay. The lock ends with this block because PushCommonParams takes
        // mutex_ again through GetCommonTagKeys.
        for (const auto& [key, value] : tags) tags_[key] = value;
    }
    PushCommonParams();
}

std::vector<std::string> CommonStat::GetCommonTagKeys() {
    platform::MutexLock lock(mutex_);
    std::vector<std::string> keys;
    for (const auto& entry : tags_) keys.push_back(entry.first);
    return keys;
}

void CommonStat::PushCommonParams() {
    StatManager* manager = GetCommonStatManager();
    // Tags added before Setup are only stored; Setup calls this method again once the manager is
    // registered.
    if (!manager) return;
    std::vector<CustomParam> custom;
    for (std::string& key : GetCommonTagKeys()) {
        // Only the names are passed on; the manager fetches each value through the getter
        // installed by Setup.
        custom.push_back({std::move(key), CustomParamKind::kString});
    }
    manager->SetPublicParams(CommonParamIds(), custom);
    CrashRecord::GetInstance().Configure(CommonParamIds(), custom);
}

void CommonStat::AddUploadListener(const std::string& key, UploadListener listener) {
    platform::MutexLock lock(listener_mutex_);
    listeners_[key] = std::move(listener);
}

void CommonStat::RemoveUploadListener(const std::string& key) {
    platform::MutexLock lock(listener_mutex_);
    listeners_.erase(key);
}

void CommonStat::DispatchUpload(StatPriority priority, uint64_t seq, bool from_retry) {
    std::vector<UploadListener> listeners;
    {
        platform::MutexLock lock(listener_mutex_);
        // Calling copies lets a listener add or remove listeners, itself included, without
        // deadlock. One removed during a dispatch may still be called from the copy.
        for (const auto& entry : listeners_) listeners.push_back(entry.second);
    }
    for (const UploadListener& listener : listeners) {
        if (listener) listener(priority, seq, from_retry);
    }
}

std::string GetCommonInstallUuid(StatManager* manager) {
    StatManager* common = GetCommonStatManager();
    if (!common || !manager) return {};
    const StatManagerConfig* own = manager->GetConfig();
    const StatManagerConfig* theirs = common->GetConfig();
    // Managers of the common business type, the common manager included, get an empty answer.
    if (!own || !theirs || own->businessType == theirs->businessType) return {};
    return common->GetInstallUuid();
}

}  // namespace umb_stat

/*
 * Both loading and saving go through SyncData: while loading_ is true a run reads the file, and
 * later runs write the current values. ScheduleSync sets dirty_ and then either calls SyncData
 * directly or posts it as a delayed task. Subclasses supply the text form and the paths, and wait
 * in WaitLoaded until the first run has cleared loading_.
 */
#include "telemetry/stat/PersistentData.h"

#include <sys/stat.h>

#include <utility>

#include "engine/base/FileUtils.h"
#include "engine/base/SystemLog.h"
#include "engine/core/async/TaskLooper.h"
#include "platform/MutexLock.h"
#include "telemetry/stat/ReplaceFile.h"

namespace umb_stat {

std::string AppendChar(const std::string& text, char c) {
    std::string out = text;
    out += c;
    return out;
}

PersistentData::PersistentData(std::string businessType, std::string cacheDir, uint32_t number)
    : cacheDir_(std::move(cacheDir)), businessType_(std::move(businessType)), number_(number) {}

PersistentData::~PersistentData() {
    MarkDestroyed();
}

// Taking sync_mutex_ waits for a load or save running on another thread, and later runs stop at
// destroyed_. Clearing loading_ releases the threads in WaitLoaded even if nothing was loaded.
void PersistentData::MarkDestroyed() {
    {
        platform::RecursiveMutexLock sync(sync_mutex_);
        destroyed_ = true;
    }
    {
        platform::MutexLock lock(state_mutex_);
        loading_ = false;
    }
    state_cv_.notify_all();
}

void PersistentData::WaitLoaded(platform::MutexLock& lock) {
    state_cv_.wait(lock.native(), [this] { return !loading_.load(); });
}

void PersistentData::ScheduleSync(bool immediate) {
    if (destroyed_) return;
    platform::RecursiveMutexLock sync(sync_mutex_);
    // Checked again because the record may have been marked while this thread waited for the
    // mutex.
    if (destroyed_) return;
    bool expected = false;
    if (!dirty_.compare_exchange_strong(expected, true)) return;  // a save is pending
    if (immediate) {
        SyncData();
        return;
    }
    // A weak pointer, so a waiting task does not keep the record alive. With changes at 0 and 200
    // ms, the second finds dirty_ set and returns; the task at 500 ms writes both.
    std::weak_ptr<PersistentData> weak = weak_from_this();
    avbase::async_task::PostDelayedTask(
        [weak] {
            if (auto self = weak.lock()) self->SyncData();
        },
        500, {"SyncDataDelay", "BaseStat-IO-" + std::to_string(number_)});
}

void PersistentData::SyncData() {
    if (destroyed_) return;
    platform::RecursiveMutexLock sync(sync_mutex_);
    if (destroyed_) return;
    bool expected = true;
    if (!dirty_.compare_exchange_strong(expected, false)) return;
    EnsureDir();
    const std::string path = GetFilePath();
    if (loading_) {
        if (!path.empty() && avbase::util::PathExists(path)) {
            const std::string text = avbase::util::ReadFile(path);
            if (Deserialize(text)) {
                load_status_ = LoadStatus::kLoaded;
            } else {
                load_status_ = LoadStatus::kCorrupt;
                AVBASE_SYSLOG(
                    "PersistentData: %s is not a saved record (%zu bytes); starting afresh",
                    path.c_str(), text.size());
            }
        }
        {
            // Changed under the state mutex, so a waiter that has just tested loading_ cannot miss
            // the wake-up.
            platform::MutexLock lock(state_mutex_);
            loading_ = false;
        }
        state_cv_.notify_all();
        return;
    }
    if (!path.empty()) WriteNow();
}

bool PersistentData::WriteNow() {
    const std::string path = GetFilePath();
    if (path.empty()) return false;
    EnsureDir();
    if (ReplaceFile(path, Serialize(), 0600)) return true;
    AVBASE_SYSLOG("PersistentData: cannot write %s; values kept in memory", path.c_str());
    return false;
}

void PersistentData::EnsureDir() {
    const std::string dir = GetDirPath();
    // A folder that already exists keeps its mode.
    if (dir.empty() || avbase::util::IsDirectory(dir)) return;
    avbase::util::MakeDirs(dir);
    ::chmod(dir.c_str(), 0700);
}

}  // namespace umb_stat

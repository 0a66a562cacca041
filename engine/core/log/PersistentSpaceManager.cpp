/*
 * Counts the bytes of finished log files per process, module and session folder, and deletes old
 * session folders from disk. The folder record ties the two together: closing a file adds its
 * bytes to all three counts, and removing a folder looks up how much to take off, and for which
 * module. Elimination decides from what it finds on disk and not from the counters, so folders
 * left by earlier processes count too.
 */
#include "engine/core/log/PersistentSpaceManager.h"

#include <algorithm>
#include <cstdlib>

#include "engine/base/FileUtils.h"
#include "engine/base/PathUtils.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/log/LogManager.h"
#include "engine/core/log/LoggerStatEvents.h"
#include "engine/core/log/PersistExecutor.h"
#include "engine/core/log/SessionConfig.h"
#include "engine/core/log/SessionFolderLock.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace umb_logger {
namespace {

// The decimal number after the last "_" of a session folder's name; 0 when there is none.
int64_t SessionTimeOf(const std::string& name) {
    // "7_x_1700000000" gives 1700000000, while "7_x" and "7_" give 0. A folder with time 0 sorts
    // before the dated ones and counts as expired.
    const size_t underscore = name.rfind('_');
    if (underscore == std::string::npos) return 0;
    const std::string digits = name.substr(underscore + 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::strtoll(digits.c_str(), nullptr, 10);
}

uint64_t FolderSize(const std::string& folder) {
    uint64_t total = 0;
    for (const std::string& name : avbase::util::ListDirectory(folder, avbase::util::kListFiles)) {
        total += avbase::util::GetFileSize(avbase::util::JoinPath(folder, name));
    }
    return total;
}

// A failed exchange reloads `current`, so the difference is worked out again from the newest
// value. Taking 150 from 100 leaves 0; a wrapped result would be huge and put the module over its
// limit.
void SubtractSaturating(std::atomic<uint64_t>& counter, uint64_t bytes) {
    uint64_t current = counter.load(std::memory_order_relaxed);
    while (!counter.compare_exchange_weak(current, current > bytes ? current - bytes : 0,
                                          std::memory_order_relaxed)) {
    }
}

}  // namespace

PersistentSpaceManager& PersistentSpaceManager::Instance() {
    static ::platform::NoDestructor<PersistentSpaceManager> manager;  // never destroyed
    return *manager;
}

PersistentSpaceManager::PersistentSpaceManager() {
    // The limits are plain integers read without a lock, which holds because they are written only
    // here.
    module_limits_.fill(kDefaultModuleLimit);
}

void PersistentSpaceManager::RecordLogFileFinish(uint32_t module, uint64_t bytes,
                                                 const std::string& session_folder) {
    // The module indexes the counter array below, so one out of range has to leave before anything
    // is recorded.
    if (!IsValidModule(module)) return;
    {
        platform::MutexLock lock(folders_mutex_);
        FolderBytes& record = folder_bytes_[session_folder];
        record.module = module;
        record.bytes += bytes;
    }
    process_bytes_.fetch_add(bytes, std::memory_order_relaxed);
    module_bytes_[module].fetch_add(bytes, std::memory_order_relaxed);
}

void PersistentSpaceManager::RecordSessionRemoved(const std::string& session_folder) {
    // The record is copied and erased under one lock, so a second call for the same folder finds
    // nothing and its bytes leave the counters only once.
    FolderBytes record;
    {
        platform::MutexLock lock(folders_mutex_);
        auto it = folder_bytes_.find(session_folder);
        if (it == folder_bytes_.end()) return;  // written by an earlier process
        record = it->second;
        folder_bytes_.erase(it);
    }
    SubtractSaturating(process_bytes_, record.bytes);
    SubtractSaturating(module_bytes_[record.module], record.bytes);
}

uint64_t PersistentSpaceManager::moduleBytes(uint32_t module) const {
    return IsValidModule(module) ? module_bytes_[module].load(std::memory_order_relaxed) : 0;
}

uint64_t PersistentSpaceManager::moduleLimit(uint32_t module) const {
    return IsValidModule(module) ? module_limits_[module] : 0;
}

std::vector<PersistentSpaceManager::Session> PersistentSpaceManager::ListSessions(
    uint32_t module) const {
    std::vector<Session> sessions;
    // kAllModules equals kModuleCount, so that one value past the valid modules is let through and
    // larger ones give an empty list.
    if (module > kAllModules) return sessions;
    const LogGlobalConfig& config = LogManager::GetInstance().GetGlobalConfig();
    for (uint32_t m = 0; m < kModuleCount; ++m) {
        if (module != kAllModules && module != m) continue;
        const std::string folder = config.GetModuleFolder(m);
        if (folder.empty()) continue;
        for (const std::string& name :
             avbase::util::ListDirectory(folder, avbase::util::kListDirectories)) {
            sessions.push_back(
                Session{avbase::util::JoinPath(folder, name), m, SessionTimeOf(name)});
        }
    }
    // EliminateLogs depends on this order to stop early; sessions with equal times stay in module
    // order.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const Session& a, const Session& b) { return a.time < b.time; });
    return sessions;
}

void PersistentSpaceManager::EliminateLogsAsync() {
    bool expected = false;
    // Only the caller that turns the flag from false to true posts a task.
    if (!elimination_running_.compare_exchange_strong(expected, true)) return;
    auto task = GetPersistLooper().post(
        [this] {
            EliminateLogs();
            elimination_running_.store(false, std::memory_order_release);
        },
        {"EliminateLogs", kPersistGroup});
    // Without a task nothing else would clear the flag, and every later request would return at
    // the exchange above.
    if (!task) elimination_running_.store(false, std::memory_order_release);
}

void PersistentSpaceManager::ForgetRemovedSessions() {
    // The paths are copied first because RecordSessionRemoved takes folders_mutex_ itself and
    // erases from the map. It also keeps the disk checks outside the lock.
    std::vector<std::string> recorded;
    {
        platform::MutexLock lock(folders_mutex_);
        for (const auto& entry : folder_bytes_) recorded.push_back(entry.first);
    }
    for (const std::string& folder : recorded) {
        if (!avbase::util::PathExists(folder)) RecordSessionRemoved(folder);
    }
}

size_t PersistentSpaceManager::EliminateLogs() {
    ForgetRemovedSessions();
    const std::vector<Session> sessions = ListSessions(kAllModules);
    std::vector<uint64_t> sizes;
    sizes.reserve(sessions.size());
    uint64_t remaining = 0;
    for (const Session& s : sessions) {
        sizes.push_back(FolderSize(s.path));
        remaining += sizes.back();
    }
    // 20160 minutes are 1209600 seconds, so at time 1700000000 a session from 1698790400 or
    // earlier is expired.
    const int64_t cutoff =
        avbase::util::CurrentTimeSeconds(0) - static_cast<int64_t>(expiry_minutes_ * 60);
    const LogGlobalConfig& global = LogManager::GetInstance().GetGlobalConfig();
    size_t deleted = 0;
    for (size_t i = 0; i < sessions.size(); ++i) {
        const Session& s = sessions[i];
        const bool expired = s.time <= cutoff;
        const bool over_size = remaining > total_size_limit_;
        // Sessions come oldest first and `remaining` never grows, so once one is neither expired
        // nor over the size limit, no later one can be. With unexpired sessions of 30, 15 and 20
        // MiB, the first goes at 65 MiB and the loop ends at 35.
        if (!expired && !over_size) break;
        SessionFolderLock lock(s.path);
        bool held_elsewhere = false;
        const bool taken = lock.TryLock(&held_elsewhere);
        // When the lock cannot be taken though nobody holds it, an expired folder is still
        // deleted, but one that is merely over the size limit stays.
        if (taken || (!held_elsewhere && expired)) {
            SessionConfig cfg;
            // Read before the removal, since "cfg.txt" goes with the folder. A folder whose
            // settings cannot be read is removed without a report.
            if (ReadSessionConfig(s.path + "/cfg.txt", &cfg)) {
                ReportSessionEliminated(LoggerEventIdentity{s.module, cfg.business_session_id,
                                                            cfg.app_ids, cfg.trace_id},
                                        sizes[i], cfg.upload, over_size, expired,
                                        global.GetTotalSizeLimit(), global.GetExpiryMinutes());
            }
            if (avbase::util::RemovePath(s.path)) {
                RecordSessionRemoved(s.path);
                ++deleted;
            }
        }
        // Runs for folders that were kept as well, so `remaining` is the size of the sessions not
        // yet looked at.
        remaining -= std::min(remaining, sizes[i]);
    }
    return deleted;
}

void PersistentSpaceManager::ResetCountersForTesting() {
    platform::MutexLock lock(folders_mutex_);
    folder_bytes_.clear();
    process_bytes_.store(0);
    for (auto& bytes : module_bytes_) bytes.store(0);
}

}  // namespace umb_logger

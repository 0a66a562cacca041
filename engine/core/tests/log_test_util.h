#pragma once
// Shared helpers of the logger tests: a temporary data root, a statistics manager that records
// what it is sent, waits on conditions, and readers of session files.

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/FileUtils.h"
#include "engine/base/StatManager.h"
#include "engine/core/log/LogManager.h"
#include "engine/core/log/PersistExecutor.h"
#include "engine/core/log/PersistentSpaceManager.h"
#include "platform/DataRoot.h"

namespace umb_logger::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when destroyed.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zanfo_log_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) path_ = buf.data();
    }
    ~TempDir() {
        if (!path_.empty()) avbase::util::RemovePath(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Records every event it is sent. Install with umb_stat::SetCommonStatManager.
class RecordingStatManager : public umb_stat::StatManager {
public:
    struct Event {
        uint32_t id = 0;
        std::map<std::string, std::string> fields;
        std::map<std::string, double> metrics;
        umb_stat::StatPriority priority = umb_stat::StatPriority::kLow;
        bool aggregated = false;
        uint32_t period_ms = 0;
        uint32_t count_limit = 0;
    };

    uint64_t SendStat(uint32_t event_id, std::map<std::string, std::string> params,
                      umb_stat::StatPriority priority, std::vector<uint32_t>,
                      std::vector<umb_stat::CustomParam>, std::string*) override {
        std::lock_guard lock(mutex_);
        events_.push_back(Event{event_id, std::move(params), {}, priority, false, 0, 0});
        return events_.size();
    }
    void Aggregate(uint32_t event_id, std::map<std::string, std::string> dimensions,
                   std::map<std::string, double> metrics, umb_stat::StatPriority priority,
                   uint32_t period_ms, uint32_t count_threshold) override {
        std::lock_guard lock(mutex_);
        events_.push_back(Event{event_id, std::move(dimensions), std::move(metrics), priority, true,
                                period_ms, count_threshold});
    }
    std::string GetInstallUuid() override { return "install-1"; }
    std::string GetSessionId() override { return "stat-session-1"; }

    std::vector<Event> Events(uint32_t id) const {
        std::lock_guard lock(mutex_);
        std::vector<Event> out;
        for (const Event& e : events_) {
            if (e.id == id) out.push_back(e);
        }
        return out;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// Installs a recording manager as the common one for the scope.
class ScopedStatManager {
public:
    ScopedStatManager() { umb_stat::SetCommonStatManager(&manager_); }
    ~ScopedStatManager() { umb_stat::SetCommonStatManager(nullptr); }
    RecordingStatManager& operator*() { return manager_; }
    RecordingStatManager* operator->() { return &manager_; }

private:
    RecordingStatManager manager_;
};

template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline std::vector<std::string> ListNames(const std::string& dir, uint32_t filter) {
    return avbase::util::ListDirectory(dir, filter);
}

inline std::string ReadAll(const std::string& path) {
    return avbase::util::ReadFile(path);
}

// The log files of a session folder in write order (index, then attempt).
inline std::vector<std::string> LogFiles(const std::string& folder) {
    std::vector<std::pair<std::pair<long, long>, std::string>> files;
    for (const std::string& name : ListNames(folder, avbase::util::kListFiles)) {
        long index = 0;
        long attempt = 0;
        char tail[8] = {};
        if (std::sscanf(name.c_str(), "%ld_%ld.%4s", &index, &attempt, tail) == 3 &&
            std::string(tail) == "log") {
            files.push_back({{index, attempt}, folder + "/" + name});
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (auto& f : files) out.push_back(f.second);
    return out;
}

// The stored lines of a session folder, in order (each file's text up to its zero fill).
inline std::vector<std::string> StoredLines(const std::string& folder) {
    std::vector<std::string> lines;
    for (const std::string& path : LogFiles(folder)) {
        std::string text = ReadAll(path);
        text.resize(std::strlen(text.c_str()));
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
    }
    return lines;
}

// Ends every module's session and waits until the sinks have finished on the persist executor.
inline void EndAllSessions() {
    for (uint32_t m = 0; m < kModuleCount; ++m)
        LogManager::GetInstance().GetController(m)->EndSession();
    WaitForPersistExecutor(60000);
}

}  // namespace umb_logger::test

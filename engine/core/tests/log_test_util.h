#pragma once
// Shared helpers of the logger tests: a log manager started on a data root, readers of session
// files and the end of every session. The temporary data root, the recording statistics manager
// and the waits come from testing/. Used from the test thread.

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
#include "engine/core/log/StoredLogLines.h"
#include "platform/DataRoot.h"
#include "testing/StatRecorder.h"
#include "testing/TestKit.h"

namespace umb_logger::test {

inline std::vector<std::string> ListNames(const std::string& dir, uint32_t filter) {
    return avbase::util::ListDirectory(dir, filter);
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

// The stored lines of a session folder, in order; a torn last line of a file is no line.
inline std::vector<std::string> StoredLines(const std::string& folder) {
    std::vector<std::string> lines;
    for (const std::string& path : LogFiles(folder)) {
        const std::string text = testkit::ReadFileText(path);
        for (std::string_view line : SplitStoredLogLines(text)) lines.emplace_back(line);
    }
    return lines;
}

// Points the data root at `root` and starts a fresh log manager there.
inline void StartLogManagerAt(const std::string& root) {
    platform::SetDataRoot(root);
    LogManager::GetInstance().ResetForTesting();
    PersistentSpaceManager::Instance().ResetCountersForTesting();
    LogManager::GetInstance().Start();
}

// Resets the log manager and the data root.
inline void StopLogManager() {
    LogManager::GetInstance().ResetForTesting();
    platform::SetDataRoot("");
}

// Ends every module's session and waits until the sinks have finished on the persist executor.
inline void EndAllSessions() {
    for (uint32_t m = 0; m < kModuleCount; ++m)
        LogManager::GetInstance().GetController(m)->EndSession();
    WaitForPersistExecutor(60000);
}

}  // namespace umb_logger::test

/*
 * Holds the logger-wide texts under one mutex and derives each module's folder from the log
 * folder.
 */
#include "engine/core/log/LogGlobalConfig.h"

#include "engine/core/log/LogTypes.h"
#include "platform/MutexLock.h"

namespace umb_logger {

std::string LogGlobalConfig::GetLogFolder() const {
    platform::MutexLock lock(mutex_);
    return log_folder_;
}

std::string LogGlobalConfig::SetLogFolderIfEmpty(const std::string& folder) {
    platform::MutexLock lock(mutex_);
    // The first non-empty folder wins; later callers get that one back, whatever they passed.
    if (log_folder_.empty()) log_folder_ = folder;
    return log_folder_;
}

std::string LogGlobalConfig::GetModuleFolder(uint32_t module) const {
    if (!IsValidModule(module)) return {};
    // Works on a copy, since GetLogFolder takes and releases the mutex itself.
    std::string folder = GetLogFolder();
    if (folder.empty()) return {};
    // With the log folder "/D/umb_logger" the result starts with "/D/umb_logger/umb_logger/", so
    // the directory name appears twice.
    folder += "/umb_logger/";
    folder += ModuleName(module);
    return folder;
}

std::string LogGlobalConfig::GetSdkName() const {
    platform::MutexLock lock(mutex_);
    return sdk_name_;
}

std::string LogGlobalConfig::GetSdkVersion() const {
    platform::MutexLock lock(mutex_);
    return sdk_version_;
}

void LogGlobalConfig::ResetLogFolderForTesting() {
    platform::MutexLock lock(mutex_);
    log_folder_.clear();
}

}  // namespace umb_logger

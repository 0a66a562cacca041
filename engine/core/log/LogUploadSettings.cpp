#include "engine/core/log/LogUploadSettings.h"

#include <mutex>
#include "platform/MutexLock.h"

namespace umb_logger {
namespace {

platform::Mutex& SettingsMutex() {
    static platform::Mutex mutex;
    return mutex;
}

LogUploadSettings& Settings() {
    static LogUploadSettings settings;
    return settings;
}

}  // namespace

LogUploadSettings GetLogUploadSettings() {
    platform::MutexLock lock(SettingsMutex());
    return Settings();
}

void SetLogUploadSettings(const LogUploadSettings& settings) {
    platform::MutexLock lock(SettingsMutex());
    Settings() = settings;
}

}  // namespace umb_logger

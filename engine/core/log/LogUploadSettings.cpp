#include "engine/core/log/LogUploadSettings.h"

#include <mutex>

#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace umb_logger {
namespace {

// Never destroyed: upload tasks on the default executor may still read them while the process
// exits.
platform::Mutex& SettingsMutex() {
    static platform::NoDestructor<platform::Mutex> mutex;
    return *mutex;
}

LogUploadSettings& Settings() {
    static platform::NoDestructor<LogUploadSettings> settings;
    return *settings;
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

#include "engine/core/log/LogUploadSettings.h"

#include <mutex>

namespace umb_logger {
namespace {

std::mutex& SettingsMutex() {
    static std::mutex mutex;
    return mutex;
}

LogUploadSettings& Settings() {
    static LogUploadSettings settings;
    return settings;
}

}  // namespace

LogUploadSettings GetLogUploadSettings() {
    std::lock_guard lock(SettingsMutex());
    return Settings();
}

void SetLogUploadSettings(const LogUploadSettings& settings) {
    std::lock_guard lock(SettingsMutex());
    Settings() = settings;
}

}  // namespace umb_logger

#include "engine/core/log/LogTypes.h"

namespace umb_logger {
namespace {
constexpr const char* kLevelTexts[kLevelCount] = {"SENSITIVE", "V", "D", "I", "W", "E", "NONE"};
constexpr const char* kModuleNames[kModuleCount] = {"common", "player", "live",  "shortvideo",
                                                    "rtc",    "im",     "media", "app"};
}  // namespace

bool IsValidLevel(int32_t level) {
    return level >= 0 && level < kLevelCount;
}

bool IsValidModule(uint32_t module) {
    return module < kModuleCount;
}

const char* LevelText(int32_t level) {
    return IsValidLevel(level) ? kLevelTexts[level] : "?";
}

const char* ModuleName(uint32_t module) {
    return IsValidModule(module) ? kModuleNames[module] : "unknown";
}

}  // namespace umb_logger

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

std::string_view LogMessage::Joined(std::string& scratch) const {
    if (!joined.view().empty()) return joined.view();
    scratch.clear();
    scratch.reserve(local_time.size() + body.size() + 2);
    scratch += '[';
    scratch += local_time;
    scratch += ']';
    scratch += body;
    return scratch;
}

}  // namespace umb_logger

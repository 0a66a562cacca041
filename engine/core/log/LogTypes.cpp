/*
 * Maps level and module numbers to their texts and builds a line's joined text from its fields.
 */
#include "engine/core/log/LogTypes.h"

namespace umb_logger {
namespace {
// Indexed by LogLevel, so the order must follow the enum's values.
constexpr const char* kLevelTexts[kLevelCount] = {"SENSITIVE", "V", "D", "I", "W", "E", "NONE"};
constexpr const char* kModuleNames[kModuleCount] = {"common", "player", "live",  "shortvideo",
                                                    "rtc",    "im",     "media", "app"};
}  // namespace

const char* LevelText(int32_t level) {
    return IsValidLevel(level) ? kLevelTexts[level] : "?";
}

const char* ModuleName(uint32_t module) {
    return IsValidModule(module) ? kModuleNames[module] : "unknown";
}

// The returned view points into scratch and is valid until scratch changes; the 2 extra characters
// are the brackets.
std::string_view LogMessage::JoinFields(std::string& scratch) const {
    scratch.clear();
    scratch.reserve(local_time.size() + body.size() + 2);
    scratch += '[';
    scratch += local_time;
    scratch += ']';
    scratch += body;
    return scratch;
}

}  // namespace umb_logger

#pragma once
// Levels, modules and the line record shared by the central log function and its sinks.

#include <cstdint>
#include <string>

namespace umb_logger {

enum LogLevel : int32_t {
    kLevelSensitive = 0,
    kLevelVerbose = 1,
    kLevelDebug = 2,
    kLevelInfo = 3,
    kLevelWarning = 4,
    kLevelError = 5,
    kLevelNone = 6,
};
inline constexpr int32_t kLevelCount = 7;

// Eight modules, each a component of the product family; this framework writes as module 3.
inline constexpr uint32_t kModuleCount = 8;
inline constexpr uint32_t kModuleCommon = 0;
inline constexpr uint32_t kModuleFramework = 3;

bool IsValidLevel(int32_t level);
bool IsValidModule(uint32_t module);
// "SENSITIVE", "V", "D", "I", "W", "E", "NONE"; "?" for a level out of range.
const char* LevelText(int32_t level);
// Lower-case folder name of a module ("common" for 0, "shortvideo" for 3); "unknown" out of range.
const char* ModuleName(uint32_t module);

// One line, built by UmbLog on the caller's stack and handed to the sinks when finished.
struct LogMessage {
    int32_t level = kLevelInfo;
    uint32_t module = kModuleCommon;
    std::string local_time;  // "%04d-%02d-%02d %02d:%02d:%02d.%03d"
    std::string tag;
    std::string body;  // header fields, tag and message, without the local time
};
using LogLine = LogMessage;  // the earlier name, still used by test helpers

}  // namespace umb_logger

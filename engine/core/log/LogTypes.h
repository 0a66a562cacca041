#pragma once
// Levels, modules and the line record shared by the central log function and its sinks.

#include <cstdint>
#include <string>
#include <string_view>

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

// Eight modules, each a component of the product family; this framework writes as module 3, the
// render logs with it. Common takes the lines of the layers below the logger (platform, base
// services, task executors), rtc the real-time base's stream log and media the audio engine's.
inline constexpr uint32_t kModuleCount = 8;
inline constexpr uint32_t kModuleCommon = 0;
inline constexpr uint32_t kModuleFramework = 3;
inline constexpr uint32_t kModuleRtc = 4;
inline constexpr uint32_t kModuleMedia = 6;

inline bool IsValidLevel(int32_t level) {
    return level >= 0 && level < kLevelCount;
}
inline bool IsValidModule(uint32_t module) {
    return module < kModuleCount;
}
// "SENSITIVE", "V", "D", "I", "W", "E", "NONE"; "?" for a level out of range.
const char* LevelText(int32_t level);
// Lower-case folder name of a module ("common" for 0, "shortvideo" for 3); "unknown" out of range.
const char* ModuleName(uint32_t module);

// A view of text owned by someone else for the duration of one call. A copy holds nothing, so a
// copied line never points into a buffer that is gone.
class BorrowedText {
  public:
    BorrowedText() = default;
    BorrowedText(const BorrowedText&) noexcept {}
    BorrowedText& operator=(const BorrowedText&) noexcept {
        view_ = {};
        return *this;
    }
    void Set(std::string_view view) { view_ = view; }
    std::string_view view() const { return view_; }

  private:
    std::string_view view_;
};

// One line, built by UmbLog and handed to the sinks when finished. UmbLog fills local_time, tag
// and body only when a sink or the ring reads them (LogSink::ReadsLineFields); `joined` always.
struct LogMessage {
    int32_t level = kLevelInfo;
    uint32_t module = kModuleCommon;
    std::string local_time;  // "%04d-%02d-%02d %02d:%02d:%02d.%03d"
    std::string tag;
    std::string body;  // header fields, tag and message, without the local time
    // "[" local_time "]" + body in one piece, when the builder has it (UmbLog sets it for the
    // sinks of its own call); empty in lines built by hand and in copies.
    BorrowedText joined;

    // "[" local_time "]" + body: `joined` when set, else built from the fields into `scratch`.
    std::string_view Joined(std::string& scratch) const {
        return joined.view().empty() ? JoinFields(scratch) : joined.view();
    }
    // The same text built from the fields into `scratch`.
    std::string_view JoinFields(std::string& scratch) const;
};
using LogLine = LogMessage;  // the earlier name, still used by test helpers

}  // namespace umb_logger

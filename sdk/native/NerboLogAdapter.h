#pragma once
// The product's side of the logger: module 3 (umb_logger::kModuleFramework). Start configures
// the module once per process (observer, upload hooks, remote configuration, console and file sinks
// at the mapped level, uptime and process/thread fields, upload off); the level may be set before.
// Print writes a message as it is, never as a format; tag and file name are cut to 255 bytes (the
// logger cuts the message). A level outside 2..7 switches the module off (SetLevel) or drops the
// line (Print); either is logged as a warning, Print's once per process. UploadLog asks the logger
// for module 3's lines of [start, end] (milliseconds since 1970, widened to whole seconds); start >
// end only warns. Failures (no module, no configuration) are logged, never thrown.
//
// Process-wide; every operation is safe from any thread.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zerivo::nerbo {

inline constexpr uint32_t kNerboLogModule = 3;

class NerboLogAdapter {
  public:
    // False when the adapter was already started or starting.
    static bool Start();
    static void SetLevel(int32_t level);
    static int32_t GetLevel();
    static void Print(int32_t level, const char* tag, const char* file, int32_t line,
                      const char* message);
    // Print with a message given in pieces, written one after another as one text.
    static void PrintText(int32_t level, const char* tag, const char* file, int32_t line,
                          std::initializer_list<std::string_view> message);
    static std::string GetLogPath();
    static std::string GetUUID();  // the common statistics manager's install uuid, or ""
    static void UploadLog(uint64_t start, uint64_t end);
    // Product level 2..7 to logger level 1, 2, 3, 4, 5, 5; any other value to none (6).
    static int32_t ConvertLogLevel(int32_t level);
};

}  // namespace zerivo::nerbo

// The flat native interface over the adapter.
std::string nerbo_TesqoLogPath();
void nerbo_TesqoLogSetLevel(int32_t level);
void nerbo_TesqoLogPrint(int32_t level, const char* tag, const char* file, int32_t line,
                         const char* message);
std::string nerbo_TesqoLogUUID();
void nerbo_TesqoUploadLog(uint64_t start, uint64_t end);

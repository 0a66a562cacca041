#pragma once
// The two logs of the render foundation. The engine log (tolm::LogMessage, tag "TOLM") serves the
// render engine, loaders and pools; the renderer log (RendererLogMessage, tag "RENDERER") serves
// the render hardware interface and images. A message object is made at the call site, called once
// with a printf format, and dropped.
//
// Levels 2 to 7 print as V, D, I, W, E, F (verbose, debug, info, warning, error, fatal). Defaults:
// the engine log writes every level, the renderer log warnings (5) and above.
//
// Both are thin fronts over the engine's logger: a line goes to the logger as a line of the
// framework module under its tag, levels 2 to 7 as the logger's levels 1 to 5 (fatal as error),
// so the logger's switches filter it too; nothing is written to standard output.
// Engine log: a message below the minimum is dropped; it is cut to 1022 characters; with a hook it
// goes only to the hook, else with a stream set by SetLogFilePointer one line
// "%s.%03d: %c/TOLM [%s:%d] %s\n" (local time "%F %T", milliseconds, letter, file, line, message)
// goes to that stream, else to the logger. Renderer log: a message below its minimum is dropped;
// it goes to the hook when one is set, else to the logger (which keeps 2047 characters).
//
// Thread contract: settings are process-wide and meant to be set at start-up (they are atomic, so
// changing them while others log is safe); messages may be written from any thread, each line in
// one write.

#include <cstdarg>
#include <cstdio>

namespace tolm {

using LogLevel = int;

inline constexpr LogLevel kLogVerbose = 2;
inline constexpr LogLevel kLogDebug = 3;
inline constexpr LogLevel kLogInfo = 4;
inline constexpr LogLevel kLogWarning = 5;
inline constexpr LogLevel kLogError = 6;
inline constexpr LogLevel kLogFatal = 7;

// The hook receives (level, tag, -1, source file, line, "", message).
using LogCallback = void (*)(int level, const char* tag, int unused, const char* file, int line,
                             const char* empty, const char* message);

// Minimum level of both logs.
void SetLogLevel(LogLevel level);
// The engine log's stream (null: the logger); returns the previous one.
FILE* SetLogFilePointer(FILE* stream);
// The hook of both logs (null removes it).
void SetLogCallback(LogCallback callback);

// The letter of a level; '?' outside 2 to 7.
char LogLevelLetter(LogLevel level);

class LogMessage {
  public:
    LogMessage(const char* file, int line, LogLevel level)
        : file_(file), line_(line), level_(level) {}
    void operator()(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  private:
    const char* file_;
    int line_;
    LogLevel level_;
};

// The renderer log's own settings (what the two setters above call for the renderer side).
void SetRendererLogLevel(LogLevel level);
void SetRendererLogCallback(LogCallback callback);

class RendererLogMessage {
  public:
    RendererLogMessage(const char* file, int line, LogLevel level)
        : file_(file), line_(line), level_(level) {}
    void operator()(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  private:
    const char* file_;
    int line_;
    LogLevel level_;
};

}  // namespace tolm

// Writes one engine-log line from this source file and line: TOLM_LOG(level)(format, ...).
#define TOLM_LOG(level) TOLM_LOG_AS(__FILE_NAME__, (level))
// The same under a unit name of the caller's choosing, with this line.
#define TOLM_LOG_AS(unit, level) ::tolm::LogMessage((unit), __LINE__, (level))

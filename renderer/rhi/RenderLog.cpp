/*
 * Formats log messages and sends each one to a single destination. Engine messages go to the
 * callback if one is set, else to the stream, else to the central logger; renderer messages skip
 * the stream step. Each path has its own level and callback, held in atomics so that they can be
 * changed while other threads log. The engine setters for level and callback also overwrite the
 * renderer's values, so a separate renderer setting must be made after them.
 */
#include "renderer/rhi/RenderLog.h"

#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "engine/core/log/LogTypes.h"
#include "engine/core/log/UmbLog.h"

namespace tolm {
namespace {

std::atomic<LogLevel> gEngineLevel{kLogVerbose};
std::atomic<LogLevel> gRendererLevel{kLogWarning};
std::atomic<FILE*> gEngineStream{nullptr};
std::atomic<LogCallback> gEngineHook{nullptr};
std::atomic<LogCallback> gRendererHook{nullptr};

// "%s.%03d: %c/<tag> [%s:%d] %s\n" written with one call, so lines of threads do not mix.
void WriteLine(FILE* stream, LogLevel level, const char* tag, const char* file, int line,
               const char* message) {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[64];
    strftime(stamp, sizeof(stamp), "%F %T", &local);
    // Microseconds are cut to milliseconds and padded to three digits, so 7250 prints as .007.
    fprintf(stream, "%s.%03d: %c/%s [%s:%d] %s\n", stamp, int(now.tv_usec / 1000),
            LogLevelLetter(level), tag, file ? file : "", line, message);
}

// Levels 2 to 7 as the logger's 1 to 5, fatal as error.
void ToLogger(LogLevel level, const char* tag, const char* file, int line, const char* message) {
    const int32_t central =
        std::clamp<int32_t>(level - 1, umb_logger::kLevelVerbose, umb_logger::kLevelError);
    // The text is passed as an argument to "%s", so percent signs in it are not read as format
    // directives.
    UmbLog(central, umb_logger::kModuleFramework, file ? file : "", static_cast<uint32_t>(line),
           tag, "%s", message);
}

}  // namespace

char LogLevelLetter(LogLevel level) {
    static constexpr char kLetters[] = "VDIWEF";
    return level >= kLogVerbose && level <= kLogFatal ? kLetters[level - kLogVerbose] : '?';
}

void SetLogLevel(LogLevel level) {
    gEngineLevel.store(level);
    SetRendererLogLevel(level);
}

FILE* SetLogFilePointer(FILE* stream) {
    // Returns the previous stream so the caller can restore it; neither stream is closed here.
    return gEngineStream.exchange(stream);
}

void SetLogCallback(LogCallback callback) {
    gEngineHook.store(callback);
    SetRendererLogCallback(callback);
}

void SetRendererLogLevel(LogLevel level) {
    gRendererLevel.store(level);
}

void SetRendererLogCallback(LogCallback callback) {
    gRendererHook.store(callback);
}

void LogMessage::operator()(const char* format, ...) const {
    if (level_ < gEngineLevel.load() || !format) return;
    char message[1023];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(message, sizeof(message), format, args);  // at most 1022 chars
    va_end(args);
    // After a formatting error the buffer can't be relied on, so an empty message is sent on.
    if (n < 0) message[0] = '\0';
    // The callback is loaded once, so the null test and the call use the same pointer even if
    // another thread replaces it.
    if (LogCallback hook = gEngineHook.load()) {
        hook(level_, "TOLM", -1, file_, line_, "", message);
        return;
    }
    if (FILE* stream = gEngineStream.load()) {
        WriteLine(stream, level_, "TOLM", file_, line_, message);
        return;
    }
    ToLogger(level_, "TOLM", file_, line_, message);
}

void RendererLogMessage::operator()(const char* format, ...) const {
    if (level_ < gRendererLevel.load() || !format) return;
    std::string message(128, '\0');
    va_list args;
    va_start(args, format);
    va_list again;
    // The first formatting pass uses up args, so a possible second pass needs its own copy.
    va_copy(again, args);
    int n = vsnprintf(message.data(), message.size() + 1, format, args);
    // A result of 128 still fits, as the terminator goes in the string's extra byte. A result of
    // 200 grows the string and formats again.
    if (n >= 0 && size_t(n) > message.size()) {
        message.resize(size_t(n));
        n = vsnprintf(message.data(), message.size() + 1, format, again);
    }
    va_end(again);
    va_end(args);
    if (n < 0) return;
    // Cuts the unused tail, so a 10-character message doesn't keep the 128 initial characters.
    message.resize(size_t(n));
    if (LogCallback hook = gRendererHook.load()) {
        hook(level_, "RENDERER", -1, file_, line_, "", message.c_str());
        return;
    }
    ToLogger(level_, "RENDERER", file_, line_, message.c_str());
}

}  // namespace tolm

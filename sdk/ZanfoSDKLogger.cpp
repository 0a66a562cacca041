/*
 * Turns an SDK log call into one line of the native log adapter. LogFormat fills the printf
 * format, cuts the source path to its file name and hands both to the shared logger; both
 * logWithLevel overloads then map the level and pass the text on in pieces. The log id is a lone
 * atomic that no log line here reads.
 */
#include "sdk/ZanfoSDKLogger.h"

#include <atomic>
#include <cstdio>
#include <string_view>

#include "engine/base/PathUtils.h"
#include "platform/NoDestructor.h"
#include "sdk/native/NerboLogAdapter.h"

namespace zanfo {
namespace {

std::atomic<int64_t> gSDKLoggerLogId{0};

// The adapter's level for an SDK level; 0 (none) for values it cannot take without wrapping.
int32_t SDKLoggerAdapterLevel(uint64_t level) {
    // The test comes before the narrowing: 4294967300 cast to 32 bits would be 4 and print as
    // info.
    return level <= 7 ? static_cast<int32_t>(level) : 0;
}

}  // namespace

const ZanfoSDKLogger& ZanfoSDKLogger::SharedLogger() {
    static platform::NoDestructor<const ZanfoSDKLogger> shared("SDK_LINUX_GLOBAL");
    return *shared;
}

int64_t ZanfoSDKLogger::LogId() {
    return gSDKLoggerLogId.load();
}

void ZanfoSDKLogger::setLogId(int64_t logId) {
    gSDKLoggerLogId.store(logId);
}

std::string ZanfoSDKLogger::FileName(const char* path) {
    if (!path) return {};
    std::string name = avbase::util::GetFileName(path);
    // An empty name alone does not show that the path is the root; the normalized path does.
    if (name.empty() && avbase::util::NormalizePath(path) == "/") return "/";
    return name;
}

void ZanfoSDKLogger::LogFormat(uint64_t level, const char* file, int32_t line, const char* function,
                               const char* format, ...) {
    va_list args;
    va_start(args, format);
    // A count of 1 only selects formatting, so "%%" becomes "%" even in a call without further
    // arguments.
    const std::string message = FormatLogMsgWithArgsCount(1, format, args);
    va_end(args);
    SharedLogger().logWithLevel(level, FileName(file).c_str(), line, function, message);
}

std::string ZanfoSDKLogger::FormatLogMsgWithArgsCount(uint64_t count, const char* format,
                                                      va_list args) {
    if (!format) return {};
    if (count == 0) return format;
    // A vsnprintf pass uses up its va_list, so measuring and filling each run on their own copy of
    // `args`.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // Negative means a formatting error, zero an empty message; both give "".
    if (length <= 0) return {};
    std::string text(static_cast<size_t>(length), '\0');
    va_list fill;
    va_copy(fill, args);
    // The extra byte is for the terminating zero: with size() alone, the last character would be
    // cut.
    std::vsnprintf(text.data(), text.size() + 1, format, fill);
    va_end(fill);
    return text;
}

int32_t ZanfoSDKLogger::LogLevelForSDKLevel(uint64_t level) {
    return zerivo::nerbo::NerboLogAdapter::ConvertLogLevel(SDKLoggerAdapterLevel(level));
}

void ZanfoSDKLogger::logWithLevel(uint64_t level, const std::string& fileName, int32_t line,
                                  const std::string& funcName, const std::string& msg) const {
    // The text " [<funcName>] <msg>" goes in pieces: the line is its only copy.
    zerivo::nerbo::NerboLogAdapter::PrintText(SDKLoggerAdapterLevel(level), tag_.c_str(),
                                              fileName.c_str(), line, {" [", funcName, "] ", msg});
}

void ZanfoSDKLogger::logWithLevel(uint64_t level, const char* fileName, int32_t line,
                                  const char* funcName, const std::string& msg) const {
    zerivo::nerbo::NerboLogAdapter::PrintText(
        SDKLoggerAdapterLevel(level), tag_.c_str(), fileName ? fileName : "", line,
        {" [", funcName ? std::string_view(funcName) : std::string_view(), "] ", msg});
}

}  // namespace zanfo

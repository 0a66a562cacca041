#include "sdk/ZanfoSDKLogger.h"

#include <cstdio>

#include "engine/base/PathUtils.h"
#include "engine/core/log/LogTypes.h"
#include "engine/core/log/ScopedFunctionLog.h"
#include "engine/core/log/UmbLog.h"
#include "platform/NoDestructor.h"

namespace zanfo {

const ZanfoSDKLogger& ZanfoSDKLogger::SharedLogger() {
    static platform::NoDestructor<const ZanfoSDKLogger> shared("SDK_IOS_GLOBAL");
    return *shared;
}

std::string ZanfoSDKLogger::FileName(const char* path) {
    if (!path) return {};
    std::string name = avbase::util::GetFileName(path);
    if (name.empty() && avbase::util::NormalizePath(path) == "/") return "/";
    return name;
}

std::string ZanfoSDKLogger::FormatLogMsgWithArgsCount(uint64_t count, const char* format,
                                                      va_list args) {
    if (!format) return {};
    if (count == 0) return format;
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) return {};
    std::string text(static_cast<size_t>(length), '\0');
    va_list fill;
    va_copy(fill, args);
    std::vsnprintf(text.data(), text.size() + 1, format, fill);
    va_end(fill);
    return text;
}

int32_t ZanfoSDKLogger::LogLevelForSDKLevel(uint64_t level) {
    // The SDK's levels are the scoped function log's (2 verbose ... 6 and 7 error).
    return level <= 7 ? zerivo::nerbo::ScopedFunctionLog::LogLevelOf(static_cast<int32_t>(level))
                      : umb_logger::kLevelNone;
}

void ZanfoSDKLogger::logWithLevel(uint64_t level, const std::string& fileName, int32_t line,
                                  const std::string& funcName, const std::string& msg) const {
    const int32_t logLevel = LogLevelForSDKLevel(level);
    if (logLevel == umb_logger::kLevelNone) return;
    UmbLog(logLevel, umb_logger::kModuleFramework, fileName.c_str(),
           line < 0 ? 0U : static_cast<uint32_t>(line), tag_.c_str(), " [%s] %s", funcName.c_str(),
           msg.c_str());
}

}  // namespace zanfo

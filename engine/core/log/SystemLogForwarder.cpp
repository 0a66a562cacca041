/*
 * Connects the platform's system log to UmbLog through one callback that is set or cleared.
 */
#include "engine/core/log/SystemLogForwarder.h"

#include <string_view>

#include "engine/core/log/LogTypes.h"
#include "engine/core/log/UmbLog.h"
#include "platform/SystemLog.h"

namespace umb_logger {
namespace {

// Forward casts the platform level straight to a logger level, so these values must stay equal.
static_assert(static_cast<int>(platform::SystemLogLevel::kInfo) == kLevelInfo &&
              static_cast<int>(platform::SystemLogLevel::kWarning) == kLevelWarning &&
              static_cast<int>(platform::SystemLogLevel::kError) == kLevelError);

void Forward(platform::SystemLogLevel level, const char* tag, const char* file, int line,
             std::string_view text) {
    // The view need not end in a zero byte, so its length is passed along.
    UmbLog(static_cast<int32_t>(level), kModuleCommon, file, static_cast<uint32_t>(line),
           tag ? tag : "", "%.*s", static_cast<int>(text.size()), text.data());
}

}  // namespace

void InstallSystemLogForwarder() {
    platform::SetSystemLogForwarder(&Forward);
}

void RemoveSystemLogForwarder() {
    platform::SetSystemLogForwarder(nullptr);
}

}  // namespace umb_logger

#include "engine/core/log/ConsoleSink.h"

#include <cstring>
#include <string>

#include "platform/SystemLog.h"

namespace umb_logger {

void ConsoleSink::Write(const LogMessage& line) {
    std::string scratch;
    const std::string_view joined = line.Joined(scratch);
    // One write per line: the joined text and its "\n" go out together.
    char stack_text[4096];
    if (joined.size() < sizeof(stack_text)) {
        std::memcpy(stack_text, joined.data(), joined.size());
        stack_text[joined.size()] = '\n';
        platform::WriteSystemLog(std::string_view(stack_text, joined.size() + 1));
        return;
    }
    std::string text(joined);
    text += '\n';
    platform::WriteSystemLog(text);
}

}  // namespace umb_logger

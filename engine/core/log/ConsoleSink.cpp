#include "engine/core/log/ConsoleSink.h"

#include <string>

#include "platform/SystemLog.h"

namespace umb_logger {

void ConsoleSink::Write(const LogMessage& line) {
    std::string text;
    text.reserve(line.local_time.size() + line.body.size() + 4);
    text += '[';
    text += line.local_time;
    text += ']';
    text += line.body;
    text += '\n';
    platform::WriteSystemLog(text);
}

}  // namespace umb_logger

#include "engine/core/log/ConsoleSink.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace umb_logger {

void ConsoleSink::Write(const LogLine& line) {
    std::string text;
    text.reserve(line.local_time.size() + line.body.size() + 4);
    text += '[';
    text += line.local_time;
    text += ']';
    text += line.body;
    text += '\n';
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere to report a console failure
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace umb_logger

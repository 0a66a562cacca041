#include "platform/SystemLog.h"

#include <unistd.h>

#include "platform/WriteAll.h"

namespace platform {

void WriteSystemLog(std::string_view text) {
    WriteAll(STDERR_FILENO, text.data(), text.size());
}

}  // namespace platform

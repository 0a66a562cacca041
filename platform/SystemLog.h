#pragma once
// The system log of this platform: standard error. Each call writes its text in as few write
// calls as the kernel allows (one for lines below the pipe buffer size), so that lines of
// concurrent threads stay whole. Safe from any thread; failures are ignored (there is nowhere
// left to report them).

#include <string_view>

namespace platform {

void WriteSystemLog(std::string_view text);

}  // namespace platform

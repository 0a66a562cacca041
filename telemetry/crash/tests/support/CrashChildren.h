#pragma once
// Child processes of the crash tests: how a child ended and what it wrote to its pipe, and the
// statistics events a child prints ("event <id>" lines, then "key=value" lines).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace umb_crash::crash_test {

struct ChildEnd {
    bool hung = false;  // still alive at the limit: killed
    bool signaled = false;
    int termsig = 0;
    int exitCode = -1;
    std::string output;
    std::chrono::milliseconds elapsed{0};
};

// Waits for `pid` (polling; killed with SIGKILL after `limit`), then reads `readFd` to its end and
// closes it. `start` is when the child was started.
ChildEnd WaitChild(pid_t pid, int readFd, std::chrono::steady_clock::time_point start,
                   std::chrono::seconds limit = std::chrono::seconds(60));

using StatEvents = std::vector<std::pair<uint32_t, std::map<std::string, std::string>>>;
StatEvents ParseStatEvents(const std::string& text);

}  // namespace umb_crash::crash_test

#pragma once
// The machine's load for a bench's report: the 1, 5 and 15 minute load averages and the number of
// processors, so that figures taken on a shared machine say how busy it was. Pure; any thread.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace benchsupport {

// "load average 6.43 11.26 10.35 on 8 CPUs"; "load average unknown" when it cannot be read.
inline std::string LoadText() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3) return "load average unknown";
    char text[96];
    std::snprintf(text, sizeof(text), "load average %.2f %.2f %.2f on %ld CPUs", load[0], load[1],
                  load[2], sysconf(_SC_NPROCESSORS_ONLN));
    return text;
}

// Prints LoadText() on a line of its own after `indent`.
inline void PrintLoad(const char* indent = "") {
    std::printf("%s%s\n", indent, LoadText().c_str());
}

}  // namespace benchsupport

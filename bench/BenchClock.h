#pragma once
// Shared parts of every bench that need no GL: wall, process and thread CPU clocks, peak RSS,
// medians, the output of a shell command and the CPU time of a child process (the outside
// reference tools).

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace benchsupport {

// The rounds a bench runs: ZANFO_BENCH_ROUNDS when set (at least 1), else the bench's default.
inline int Rounds(int fallback) {
    const char* given = std::getenv("ZANFO_BENCH_ROUNDS");
    return given ? std::max(1, std::atoi(given)) : fallback;
}

inline double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CPU time of the whole process, driver threads included.
inline double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// CPU time of the calling thread.
inline double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Peak resident set of this process, in kB.
inline long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A field of /proc/self/status in kB ("VmRSS" now, "VmHWM" its peak since the last reset); -1
// when unreadable.
inline long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    }
    return -1;
}

// The start of a python3 reference script that measures its own peak RSS growth: the modules the
// references use are imported first; status(field) reads a /proc/self/status figure in kB; the
// peak is reset and `before` holds VmRSS, so that status('VmHWM') - before is the growth of what
// follows.
inline constexpr const char* kPythonPeakRssPrelude = R"PY(
import json, os, plistlib, sys, time
def status(field):
    with open('/proc/self/status') as f:
        for line in f:
            if line.startswith(field + ':'):
                return int(line.split()[1])
    return -1
with open('/proc/self/clear_refs', 'w') as f:
    f.write('5')
before = status('VmRSS')
)PY";

// Resets the peak resident set ("VmHWM") to the current one; false when the kernel refuses.
inline bool ResetPeakRss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

struct Times {
    double wall = 0;
    double cpu = 0;
};

// The middle value (upper middle for an even count); 0 for none.
inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Standard output of `command` run through the shell; empty when it cannot start.
inline std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
    pclose(pipe);
    return out;
}

// Runs argv (looked up on PATH) and waits for it with wait4: the child's user + system CPU
// seconds, or -1 when it cannot start or does not exit with 0.
inline double RunTimed(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Runs `rounds` rounds of both sides, alternating which goes first, so that neither always finds
// the caches and the CPU clock as the other left them.
template <typename Ours, typename Reference>
void RunAlternated(int rounds, Ours&& ours, Reference&& reference) {
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            ours();
            reference();
        } else {
            reference();
            ours();
        }
    }
}

}  // namespace benchsupport

#pragma once
// Cost of a bench's child process (an export of ours or an outside reference tool): wall time and
// CPU time from wait4, peak RSS from GNU time, their medians over rounds and the lines that report
// them. A spawned process's own ru_maxrss starts at the spawning process's peak (the kernel keeps
// the peak of the address space an exec leaves), so the child runs under /usr/bin/time, a small
// process whose forked child starts clean. Plain functions, called from the bench's main thread.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchClock.h"

namespace benchsupport {

struct ChildCost {
    double wall = -1;  // seconds
    double cpu = -1;   // user + system seconds
    long rssKb = -1;   // peak resident set
};

// Runs argv (looked up on PATH) under /usr/bin/time and waits for it; -1 fields when it cannot
// start or fails.
inline ChildCost RunChild(const std::vector<std::string>& args) {
    char rssPath[] = "/tmp/bench_child_rss_XXXXXX";
    const int rssFd = mkstemp(rssPath);
    if (rssFd < 0) return {};
    close(rssFd);
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", rssPath};
    timed.insert(timed.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (const auto& a : timed) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ChildCost cost;
    const double start = WallSeconds();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start /usr/bin/time (Debian package time)\n");
        unlink(rssPath);
        return cost;
    }
    int status = 0;
    rusage usage{};
    const bool ran =
        wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const double wall = WallSeconds() - start;
    long rssKb = -1;
    std::ifstream(rssPath) >> rssKb;
    unlink(rssPath);
    if (!ran || rssKb <= 0) {
        std::fprintf(stderr, "child %s failed\n", args[0].c_str());
        return cost;
    }
    cost.wall = wall;
    cost.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    cost.rssKb = rssKb;
    return cost;
}

// Median of each field over the rounds.
inline ChildCost MedianCost(const std::vector<ChildCost>& runs) {
    std::vector<double> wall, cpu, rss;
    for (const ChildCost& c : runs) {
        wall.push_back(c.wall);
        cpu.push_back(c.cpu);
        rss.push_back(double(c.rssKb));
    }
    return {Median(wall), Median(cpu), long(Median(rss))};
}

// True when `command` ran through the shell and exited with 0.
inline bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// `s` in single quotes for a shell command line.
inline std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// The number of video packets in `path` as ffprobe counts them; -1 when it cannot tell.
inline int64_t VideoPacketCount(const std::string& path) {
    FILE* pipe = popen(("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                        "stream=nb_read_packets -of default=nw=1:nk=1 " +
                        Quote(path))
                           .c_str(),
                       "r");
    if (!pipe) return -1;
    long long frames = -1;
    if (std::fscanf(pipe, "%lld", &frames) != 1) frames = -1;
    pclose(pipe);
    return frames;
}

// The bench's work folder: `given` when set, else a new "<tmp>/<prefix>_XXXXXX"; empty when it
// cannot be made.
inline std::string BenchFolder(const char* given, const std::string& prefix) {
    if (given && *given) return given;
    std::string pattern = std::filesystem::temp_directory_path() / (prefix + "_XXXXXX");
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// The editor benches' source: 10 s of 1920x1080 testsrc2 at 30 fps with a sine of `hertz`, H.264
// with a key frame each second and AAC.
inline bool MakeFullHdToneClip(const std::string& path, int hertz) {
    return Shell(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=10 "
        "-f lavfi -i sine=f=" +
        std::to_string(hertz) +
        ":d=10 -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac " + Quote(path));
}

// One line of a child's cost, after `indent`.
inline void PrintCost(const char* name, const ChildCost& c, const char* indent = "") {
    std::printf("%s%-8s wall %7.2f s  cpu %7.2f s  peak RSS %7.1f MB\n", indent, name, c.wall,
                c.cpu, double(c.rssKb) / 1024.0);
}

// The ratios of our cost to the reference tool's, after `indent`.
inline void PrintRatio(const ChildCost& ours, const ChildCost& theirs, const char* indent = "") {
    std::printf(
        "%sratio    wall %.2f x  cpu %.2f x  peak RSS %.2f x  (target wall <= 1.0, RSS <= 1.0)\n",
        indent, ours.wall / theirs.wall, ours.cpu / theirs.cpu,
        double(ours.rssKb) / double(theirs.rssKb));
}

}  // namespace benchsupport

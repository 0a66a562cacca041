#pragma once
// CPU time of an export child's threads grouped by stage: a sampler reads every thread's CPU time
// every 20 ms while it runs (threads that end early are counted up to their last sample), and
// PrintStages prints milliseconds per frame by stage, the process's whole CPU time (getrusage)
// and the part no sample saw (threads that lived between two samples).
// The sampler runs a thread of its own; Stop and seen() are for the thread that made it.

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace benchsupport {

// CPU seconds of each live thread of this process, by thread id: (name, seconds).
using ThreadCpu = std::map<std::string, std::pair<std::string, double>>;
inline ThreadCpu ReadThreadCpu() {
    ThreadCpu threads;
    const long ticks = sysconf(_SC_CLK_TCK);
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return threads;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::atof(field.c_str());
            if (i == 15) stime = std::atof(field.c_str());
        }
        threads[entry->d_name] = {name, (utime + stime) / double(ticks)};
    }
    closedir(tasks);
    return threads;
}

class ThreadCpuSampler {
  public:
    ThreadCpuSampler()
        : thread_([this] {
              while (!done_.load()) {
                  Sample();
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~ThreadCpuSampler() { Stop(); }
    ThreadCpuSampler(const ThreadCpuSampler&) = delete;
    ThreadCpuSampler& operator=(const ThreadCpuSampler&) = delete;
    void Stop() {
        if (!thread_.joinable()) return;
        done_.store(true);
        thread_.join();
        Sample();
    }
    const ThreadCpu& seen() const { return seen_; }

  private:
    void Sample() {
        for (auto& [tid, entry] : ReadThreadCpu()) seen_[tid] = entry;
    }
    ThreadCpu seen_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The stage a thread belongs to, by the name its queue or library gave it.
inline std::string StageOf(const std::string& name) {
    const auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
    if (has("video_pool") || has("vpool") || has("decod") || has("dec")) return "decode";
    if (has("render")) return "compose";
    // libx264's worker threads take the name of the encoder plugin's thread that starts them.
    if (has("video_ep") || has("video_enc")) return "encoder feed + libx264";
    if (has("x264") || has("compress") || has("session")) return "encode";
    if (has("audio") || has("aac") || has("conf")) return "audio";
    if (has("mux")) return "muxing";
    if (has("llvmpipe")) return "compose (GL)";
    if (has("editor_service")) return "service";
    // Threads the codec libraries start without names of their own take their creator's.
    if (has("zanfo_bench")) return "unnamed codec";
    return "other";
}

// Stops the sampler and prints CPU ms per frame by stage, with the thread names of each.
inline void PrintStages(ThreadCpuSampler& sampler, int frames) {
    sampler.Stop();
    std::map<std::string, double> byStage;
    std::map<std::string, std::string> names;
    double sampled = 0;
    for (const auto& [tid, entry] : sampler.seen()) {
        const auto& [name, seconds] = entry;
        const std::string stage = StageOf(name);
        byStage[stage] += seconds;
        sampled += seconds;
        if (names[stage].find(name) == std::string::npos) {
            names[stage] += (names[stage].empty() ? "" : ", ") + name;
        }
    }
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    const double whole = double(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                         double(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
    std::printf("CPU ms per frame by stage (%d frames):\n", frames);
    for (const auto& [stage, seconds] : byStage) {
        std::printf("  %-23s %7.2f  (%s)\n", stage.c_str(), seconds * 1000.0 / frames,
                    names[stage].c_str());
    }
    std::printf("  %-23s %7.2f  (threads that lived between two samples)\n", "not sampled",
                std::max(0.0, whole - sampled) * 1000.0 / frames);
    std::printf("  %-23s %7.2f\n", "whole process", whole * 1000.0 / frames);
}

}  // namespace benchsupport

// Lines per second and call latency of the central log function with the persistent file sink,
// against a plain reference writing the same lines to a file with fputs and one fflush at the end
// of the batch, in one run.
//
// Equal work on both sides: the same number of threads, the same line text and size (the
// reference's line is the header the log function builds, with a time text, and the same
// message, formatted with snprintf), every line in a file when the batch ends (the log function's
// batch waits until the persist executor has stored its lines; the reference flushes its buffer
// once, when the batch's threads are done),
// and fresh files in every batch (the log function's session folders are deleted between
// batches, the reference's file is truncated), outside the measured time.
//
// Batches of the two sides alternate (A B B A ...); each side's figure is the median of its
// batches' lines/s, and p99 is over every single call of that side ("p99_call_us": what a
// logging thread waits). The last line of each thread count is the ratio log/reference, then the
// machine's load.
//
// Options: --rounds=N (batches per side, default 15), --lines=N (lines per batch, default
// 20000), --threads=1,4 (thread counts to run).

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchLoad.h"
#include "engine/base/FileUtils.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/log/LogManager.h"
#include "engine/core/log/PersistExecutor.h"
#include "engine/core/log/PersistentSpaceManager.h"
#include "engine/core/log/UmbLog.h"
#include "platform/DataRoot.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kModule = umb_logger::kModuleFramework;
constexpr const char* kTag = "bench";

struct Options {
    int rounds = 15;
    int lines = 20000;
    std::vector<int> threads = {1, 4};
};

std::string BenchRoot() {
    static const std::string root = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/zanfo_logger_bench_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        return std::string(::mkdtemp(buf.data()) ? buf.data() : "");
    }();
    return root;
}

const std::string& Payload() {
    static const std::string payload(80, 'p');
    return payload;
}

void SetUpLogger() {
    platform::SetDataRoot(BenchRoot());
    umb_logger::LogManager& manager = umb_logger::LogManager::GetInstance();
    manager.Start();
    umb_logger::LogConfig& config = manager.GetController(kModule)->GetConfig();
    config.SetConsoleEnabled(false);
    config.SetFileEnabled(true);
}

// Closes the session and deletes its folders, returning the module's quota.
void DropSessions() {
    umb_logger::LogManager& manager = umb_logger::LogManager::GetInstance();
    manager.GetController(kModule)->EndSession();
    umb_logger::WaitForPersistExecutor(60000);
    const std::string module_folder = manager.GetGlobalConfig().GetModuleFolder(kModule);
    for (const auto& name :
         avbase::util::ListDirectory(module_folder, avbase::util::kListDirectories)) {
        const std::string folder = module_folder + "/" + name;
        avbase::util::RemovePath(folder);
        umb_logger::PersistentSpaceManager::Instance().RecordSessionRemoved(folder);
    }
}

// One side of the comparison: writes `count` lines from the calling thread.
class Side {
  public:
    virtual ~Side() = default;
    virtual const char* name() const = 0;
    virtual void BeforeBatch() {}
    virtual void WriteLines(int thread, int count, std::vector<double>* call_us) = 0;
    // Returns once every line of the batch is in a file.
    virtual void FinishBatch() {}
    virtual void AfterBatch() {}
};

class LogSide final : public Side {
  public:
    const char* name() const override { return "UmbLog"; }
    void WriteLines(int thread, int count, std::vector<double>* call_us) override {
        for (int i = 0; i < count; ++i) {
            const auto t0 = Clock::now();
            UmbLog(umb_logger::kLevelInfo, kModule, __FILE__, 99, kTag, "value=%d %s",
                   thread * 1000000 + i, Payload().c_str());
            call_us->push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    void FinishBatch() override { umb_logger::WaitForPersistExecutor(60000); }
    void AfterBatch() override { DropSessions(); }
};

class ReferenceSide final : public Side {
  public:
    ReferenceSide() : path_(BenchRoot() + "/reference.log") {
        // The header the log function writes in front of this message, time text included.
        header_ = "[" + avbase::util::FormatLocalTime(0, true, false, true) + "]" +
                  umb_logger::BuildHeader(umb_logger::kLevelInfo, kModule, __FILE__, 99, kTag);
    }
    ~ReferenceSide() override {
        if (file_) std::fclose(file_);
    }
    const char* name() const override { return "fputs"; }
    void BeforeBatch() override {
        if (file_) std::fclose(file_);
        file_ = std::fopen(path_.c_str(), "w");  // truncated: new pages, as new log files
    }
    void WriteLines(int thread, int count, std::vector<double>* call_us) override {
        if (!file_) return;
        char line[4096];
        for (int i = 0; i < count; ++i) {
            const auto t0 = Clock::now();
            std::snprintf(line, sizeof(line), "%svalue=%d %s\n", header_.c_str(),
                          thread * 1000000 + i, Payload().c_str());
            std::fputs(line, file_);
            call_us->push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    // The stream's buffer into the file: every line is in it when this returns.
    void FinishBatch() override {
        if (file_) std::fflush(file_);
    }

  private:
    std::string path_;
    std::string header_;
    std::FILE* file_ = nullptr;
};

struct Samples {
    std::vector<double> lines_per_s;
    std::vector<double> call_us;
};

// One batch of `lines` lines split over `threads` threads, started together.
void RunBatch(Side& side, int threads, int lines, Samples* out) {
    side.BeforeBatch();
    std::vector<std::vector<double>> calls(static_cast<size_t>(threads));
    for (auto& c : calls) c.reserve(static_cast<size_t>(lines / threads + 1));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            side.WriteLines(t, lines / threads, &calls[static_cast<size_t>(t)]);
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    const auto start = Clock::now();
    go.store(true, std::memory_order_release);
    for (auto& w : workers) w.join();
    side.FinishBatch();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    side.AfterBatch();
    const int written = lines / threads * threads;
    out->lines_per_s.push_back(seconds > 0 ? written / seconds : 0);
    for (auto& c : calls) out->call_us.insert(out->call_us.end(), c.begin(), c.end());
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * p));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

void Report(const Side& side, int threads, const Samples& s) {
    std::printf(
        "%-14s threads=%d  lines_per_s median=%.0f (min %.0f max %.0f)  p50_call_us=%.3f "
        "p99_call_us=%.3f p999_call_us=%.3f\n",
        side.name(), threads, Median(s.lines_per_s),
        *std::min_element(s.lines_per_s.begin(), s.lines_per_s.end()),
        *std::max_element(s.lines_per_s.begin(), s.lines_per_s.end()), Percentile(s.call_us, 0.5),
        Percentile(s.call_us, 0.99), Percentile(s.call_us, 0.999));
}

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--rounds=", 0) == 0) {
            o.rounds = std::max(1, std::atoi(arg.c_str() + 9));
        } else if (arg.rfind("--lines=", 0) == 0) {
            o.lines = std::max(1, std::atoi(arg.c_str() + 8));
        } else if (arg.rfind("--threads=", 0) == 0) {
            o.threads.clear();
            for (const char* p = arg.c_str() + 10; *p;) {
                o.threads.push_back(std::max(1, std::atoi(p)));
                p = std::strchr(p, ',');
                if (!p) break;
                ++p;
            }
        } else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
        }
    }
    if (o.threads.empty()) o.threads = {1};
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    if (BenchRoot().empty()) {
        std::fprintf(stderr, "cannot make the bench folder\n");
        return 1;
    }
    SetUpLogger();
    LogSide log;
    ReferenceSide reference;
    std::printf("%d lines per batch, %d batches per side, alternated\n", options.lines,
                options.rounds);
    for (const int threads : options.threads) {
        // A warm-up batch on each side, not counted.
        Samples warm;
        RunBatch(log, threads, options.lines, &warm);
        RunBatch(reference, threads, options.lines, &warm);
        Samples a;
        Samples b;
        for (int r = 0; r < options.rounds; ++r) {
            if (r % 2 == 0) {
                RunBatch(log, threads, options.lines, &a);
                RunBatch(reference, threads, options.lines, &b);
            } else {
                RunBatch(reference, threads, options.lines, &b);
                RunBatch(log, threads, options.lines, &a);
            }
        }
        Report(log, threads, a);
        Report(reference, threads, b);
        std::printf("ratio threads=%d  lines_per_s log/reference=%.2f  p99 log/reference=%.2f\n",
                    threads, Median(a.lines_per_s) / Median(b.lines_per_s),
                    Percentile(a.call_us, 0.99) / Percentile(b.call_us, 0.99));
        benchsupport::PrintLoad();
    }
    umb_logger::WaitForPersistExecutor(60000);
    avbase::util::RemovePath(BenchRoot());
    return 0;
}

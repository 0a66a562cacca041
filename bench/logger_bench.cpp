// Throughput and call latency of the central log function with the persistent file sink on,
// against fprintf + fflush of a line of the same size to a plain file, in the same run.
//
// Each iteration writes one batch of lines and, for the log function, waits until the persist
// executor has stored them, so "lines_per_s" counts lines on disk (in the mapped files).
// "p99_call_us" is the 99th percentile of single calls: what a logging thread waits.
// Between batches the session is closed and its folder deleted (as an upload would), outside
// the measured time, so that the module's write quota never stops the sink.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/base/FileUtils.h"
#include "engine/core/log/LogManager.h"
#include "engine/core/log/PersistExecutor.h"
#include "engine/core/log/PersistentSpaceManager.h"
#include "engine/core/log/UmbLog.h"
#include "platform/DataRoot.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 10000;
constexpr uint32_t kModule = umb_logger::kModuleFramework;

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

double Percentile99(std::vector<double>& samples) {
    if (samples.empty()) return 0;
    const size_t k = samples.size() * 99 / 100;
    std::nth_element(samples.begin(), samples.begin() + static_cast<long>(k), samples.end());
    return samples[k];
}

const std::string& Payload() {
    static const std::string payload(80, 'p');
    return payload;
}

void BM_UmbLogFileSink(benchmark::State& state) {
    SetUpLogger();
    std::vector<double> call_us;
    call_us.reserve(kBatch * 16);
    double total_s = 0;
    int64_t lines = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            const auto t0 = Clock::now();
            UmbLog(umb_logger::kLevelInfo, kModule, __FILE__, __LINE__, "bench", "value=%d %s", i,
                   Payload().c_str());
            call_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        umb_logger::WaitForPersistExecutor(60000);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total_s += seconds;
        lines += kBatch;
        state.PauseTiming();
        DropSessions();
        state.ResumeTiming();
    }
    state.counters["lines_per_s"] = total_s > 0 ? static_cast<double>(lines) / total_s : 0;
    state.counters["p99_call_us"] = Percentile99(call_us);
}
BENCHMARK(BM_UmbLogFileSink)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FprintfFflush(benchmark::State& state) {
    const std::string path = BenchRoot() + "/fprintf.log";
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        state.SkipWithError("cannot open the comparison file");
        return;
    }
    // A header of the same shape as the log function's, so the lines are of the same size.
    const char* header =
        "[2024-01-01 00:00:00.000][000:000][12345:12345][I](logger_bench.cpp:99):[bench]";
    std::vector<double> call_us;
    call_us.reserve(kBatch * 16);
    double total_s = 0;
    int64_t lines = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            const auto t0 = Clock::now();
            std::fprintf(file, "%svalue=%d %s\n", header, i, Payload().c_str());
            std::fflush(file);
            call_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total_s += seconds;
        lines += kBatch;
        state.PauseTiming();
        std::rewind(file);  // keep the file small between batches
        state.ResumeTiming();
    }
    std::fclose(file);
    state.counters["lines_per_s"] = total_s > 0 ? static_cast<double>(lines) / total_s : 0;
    state.counters["p99_call_us"] = Percentile99(call_us);
}
BENCHMARK(BM_FprintfFflush)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    umb_logger::WaitForPersistExecutor(60000);
    avbase::util::RemovePath(BenchRoot());
    return 0;
}

// The statistics pipeline under load: 1,000,000 events from 8 threads through one report object
// against the same events written as JSON lines with fwrite by 8 threads, in the same run.
//
// What each side does per event on the sending thread (the part "caller ns/event" times):
//   fwrite   formats one JSON line holding every field a record carries (e, t, stat_log_ver,
//            stat_log_id, stat_log_prio, stat_log_seq from one shared atomic counter,
//            install_uuid, appid, ver, device, args) and appends it with fwrite to one shared
//            FILE (its lock, its buffer, a write(2) into the page cache about every 4 KiB); the
//            last thread flushes. That is all of its work: about 290 bytes of text per event.
//   report   formats the args text, stamps the time and queues a compact event (one allocation,
//            an atomic exchange and an atomic add, about 90 bytes). The rest happens later on the
//            statistics thread and is not on the senders' clock: the record above is built with the
//            same fields (the sequence reserved in blocks on disk), cached, and either posted as a
//            signed LZ4 log group to the local HTTPS server or, past the cache cap, spilled to
//            retry files that are resent later. So the two sides end with the same record contents,
//            but the report's output costs more in total; "records built" shows how long the
//            statistics thread needs. Past TesqoEventReport::kMaxQueuedBytes senders build records
//            themselves.
// fwrite runs first, so that the statistics thread's backlog does not take its processors.
//
// A third side sends the same events straight through StatManager::SendStat (8 threads, after
// the report object's backlog has been built) and times every call.
//
//   caller ns/event  what a sending thread pays per event (wall time of the 8-thread run / events)
//   ratio            report object / fwrite (target <= 1.0)
//   SendStat         its caller ns/event and ratio to fwrite, and the p99.9 and slowest single
//                    call (targets: <= 5 ms and <= 50 ms)
//   records built    when the statistics thread had built every record, from the first send
//   records/s        records the local log server counted while the pipeline drained
//   serialise+LZ4    MB/s of raw log-group bytes built and compressed, against `lz4 -1` on the
//                    same bytes
//   peak RSS         of the whole run
//
// Needs python3, openssl and lz4 (the local server and the reference compressor).

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/FileUtils.h"
#include "engine/base/StatManager.h"
#include "engine/base/TimeUtils.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "telemetry/event_report/TesqoEventReportRegistry.h"
#include "telemetry/log_producer/LogApi.h"
#include "telemetry/stat/StatPipeline.h"
#include "telemetry/tests/StatServerEnv.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kThreads = 8;
constexpr int kEventsPerThread = 125000;

struct Shared {
    std::unique_ptr<zanfo_test::StatServerEnv> env;
    std::unique_ptr<testkit::TempDir> dir;
    avbase::mirdle::TesqoEventReport* report = nullptr;
    std::FILE* json = nullptr;
    double report_ns = 0;
    double fwrite_ns = 0;
    Clock::time_point report_start;
    std::atomic<uint64_t> json_seq{0};
    double built_s = 0;
    double send_stat_ns = 0;
    // Per-call SendStat times (ns), one vector per sending thread.
    std::vector<std::vector<uint32_t>> send_stat_calls =
        std::vector<std::vector<uint32_t>>(kThreads);
};

Shared& S() {
    static Shared s;
    return s;
}

void SetUp() {
    Shared& s = S();
    if (s.report) return;
    s.env = std::make_unique<zanfo_test::StatServerEnv>();
    s.dir = std::make_unique<testkit::TempDir>("telemetry_bench");
    umb_stat::InstallStatPipeline();
    avbase::mirdle::TesqoEventReport::SetGlobalStatCacheDir(s.dir->path());
    s.report = avbase::mirdle::TesqoEventReport::CreateEventReport({});
    s.report->SetParams("appid * 42 *||* ver * 1.2.3 *||* device * bench");
    s.json = std::fopen((s.dir->path() + "/events.jsonl").c_str(), "wb");
}

void BM_ReportObject(benchmark::State& state) {
    if (state.thread_index() == 0) SetUp();
    const auto start = Clock::now();
    if (state.thread_index() == 0) S().report_start = start;
    int i = 0;
    for (auto _ : state) {
        S().report->SendEvent(6001, umb_stat::StatPriority::kLow, "play=%d&thread=%d&fps=%d", i++,
                              static_cast<int>(state.thread_index()), 30);
    }
    if (state.thread_index() == 0) {
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        S().report_ns = ns / (static_cast<double>(kThreads) * kEventsPerThread);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_JsonLinesFwrite(benchmark::State& state) {
    if (state.thread_index() == 0) SetUp();
    const auto start = Clock::now();
    int i = 0;
    char line[512];
    for (auto _ : state) {
        const auto seq = static_cast<unsigned long long>(S().json_seq.fetch_add(1) + 1);
        const int n = std::snprintf(
            line, sizeof(line),
            "{\"e\":\"6001\",\"t\":\"%lld\",\"stat_log_ver\":\"1.0.0\",\"stat_log_id\":"
            "\"B6114883-E83A-4C62-9468-13EC42C3470B-%llu\",\"stat_log_prio\":\"1\","
            "\"stat_log_seq\":\"%llu\",\"install_uuid\":\"835790E2-5057-4FE3-910A-460CDE9ABD1E\","
            "\"appid\":\"42\",\"ver\":\"1.2.3\",\"device\":\"bench\",\"args\":\"play=%d&"
            "thread=%d&fps=30\"}\n",
            static_cast<long long>(avbase::util::CurrentTimeMillis(0)), seq, seq, i++,
            static_cast<int>(state.thread_index()));
        std::fwrite(line, 1, static_cast<size_t>(n), S().json);
    }
    if (state.thread_index() == 0) {
        std::fflush(S().json);
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        S().fwrite_ns = ns / (static_cast<double>(kThreads) * kEventsPerThread);
    }
    state.SetItemsProcessed(state.iterations());
}

// Seconds from the first send until the statistics thread had taken every queued event.
double SecondsUntilBuilt() {
    Shared& s = S();
    while (s.report->QueuedBytes() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::chrono::duration<double>(Clock::now() - s.report_start).count();
}

// Runs once the report object's backlog is built, so that it does not share the statistics
// thread with it (the threads start their loops together).
void BM_StatManagerSendStat(benchmark::State& state) {
    if (state.thread_index() == 0) {
        SetUp();
        S().built_s = SecondsUntilBuilt();
    }
    umb_stat::StatManager* manager = S().report->GetStatManager();
    std::vector<uint32_t>& calls = S().send_stat_calls[static_cast<size_t>(state.thread_index())];
    calls.reserve(kEventsPerThread);
    const auto start = Clock::now();
    int i = 0;
    for (auto _ : state) {
        const auto before = Clock::now();
        manager->SendStat(6002,
                          {{"play", std::to_string(i++)},
                           {"thread", std::to_string(state.thread_index())},
                           {"fps", "30"}},
                          umb_stat::StatPriority::kLow, {}, {});
        calls.push_back(static_cast<uint32_t>(std::min<int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before).count(),
            UINT32_MAX)));
    }
    if (state.thread_index() == 0) {
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        S().send_stat_ns = ns / (static_cast<double>(kThreads) * kEventsPerThread);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_JsonLinesFwrite)->Threads(kThreads)->Iterations(kEventsPerThread)->UseRealTime();
BENCHMARK(BM_ReportObject)->Threads(kThreads)->Iterations(kEventsPerThread)->UseRealTime();
BENCHMARK(BM_StatManagerSendStat)->Threads(kThreads)->Iterations(kEventsPerThread)->UseRealTime();

void PrintSendStat() {
    std::vector<uint32_t> all;
    for (const auto& calls : S().send_stat_calls) all.insert(all.end(), calls.begin(), calls.end());
    if (all.empty()) return;
    std::sort(all.begin(), all.end());
    const size_t p999 = std::min(all.size() - 1, all.size() * 999 / 1000);
    std::printf(
        "SendStat caller ns/event %.1f, fwrite %.1f, ratio %.2f; per call p99.9 %.3f ms, "
        "slowest %.3f ms\n",
        S().send_stat_ns, S().fwrite_ns, S().fwrite_ns > 0 ? S().send_stat_ns / S().fwrite_ns : 0.0,
        all[p999] / 1e6, all.back() / 1e6);
}

// Logs (top-level field 1) in a serialised log group.
size_t CountLogs(const std::string& group) {
    size_t pos = 0, logs = 0;
    auto varint = [&](uint64_t* out) {
        uint64_t v = 0;
        for (int shift = 0; pos < group.size() && shift < 64; shift += 7) {
            const auto b = static_cast<uint8_t>(group[pos++]);
            v |= uint64_t{b & 0x7fu} << shift;
            if (!(b & 0x80)) {
                *out = v;
                return true;
            }
        }
        return false;
    };
    uint64_t key = 0, len = 0;
    while (pos < group.size() && varint(&key)) {
        if ((key & 7) == 2) {
            if (!varint(&len) || len > group.size() - pos) break;
            pos += len;
        } else if ((key & 7) == 0) {
            if (!varint(&len)) break;
        } else {
            break;
        }
        if ((key >> 3) == 1) ++logs;
    }
    return logs;
}

// Records the server counted within `seconds` after the sends ended.
double ServerRecordsPerSecond(int seconds) {
    Shared& s = S();
    s.report->GetStatManager()->Flush();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const int posts = s.env->server.Count("log");
    size_t records = 0;
    for (const auto& name :
         avbase::util::ListDirectory(s.env->server.dir(), avbase::util::kListFiles)) {
        if (name.size() > 3 && name.substr(name.size() - 3) == ".pb") {
            records += CountLogs(avbase::util::ReadFile(s.env->server.dir() + "/" + name));
        }
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("server: %d posts, %zu records in %.1f s\n", posts, records, secs);
    return static_cast<double>(records) / secs;
}

// MB/s of raw group bytes built and compressed; writes the raw bytes for the reference tool.
double SerialiseLz4MBps(const std::string& raw_file) {
    std::vector<std::string> keys = {
        "e", "t", "appid", "ver", "device", "args", "stat_log_seq", "stat_log_id", "install_uuid"};
    std::vector<std::string> values = {"6001",
                                       "1700000000123",
                                       "42",
                                       "1.2.3",
                                       "bench",
                                       "play=1234&thread=3&fps=30",
                                       "123456",
                                       "B6114883-E83A-4C62-9468-13EC42C3470B-99",
                                       "835790E2-5057-4FE3-910A-460CDE9ABD1E"};
    std::vector<const char*> kp, vp;
    std::vector<size_t> kl, vl;
    for (size_t i = 0; i < keys.size(); ++i) {
        kp.push_back(keys[i].c_str());
        kl.push_back(keys[i].size());
        vp.push_back(values[i].c_str());
        vl.push_back(values[i].size());
    }
    std::string raw_all;
    uint64_t raw_bytes = 0;
    const auto start = Clock::now();
    for (int g = 0; g < 4000; ++g) {
        auto builder = umb_grx::log_group_create();
        for (int r = 0; r < 120; ++r) {
            umb_grx::log_group_add_log(builder.get(), 1700000000, static_cast<int32_t>(kp.size()),
                                       kp.data(), kl.data(), vp.data(), vl.data());
        }
        auto buf = umb_grx::log_group_to_lz4_buffer(builder.get());
        raw_bytes += buf ? buf->raw_length : 0;
        benchmark::DoNotOptimize(buf);
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    {
        auto builder = umb_grx::log_group_create();
        for (int r = 0; r < 120; ++r) {
            umb_grx::log_group_add_log(builder.get(), 1700000000, static_cast<int32_t>(kp.size()),
                                       kp.data(), kl.data(), vp.data(), vl.data());
        }
        auto plain = umb_grx::log_group_to_buffer(builder.get());
        std::string one(plain->data.begin(), plain->data.begin() + plain->length);
        for (int g = 0; g < 4000; ++g) raw_all += one;
    }
    avbase::util::WriteFile(raw_file, raw_all.data(), raw_all.size(), false);
    return static_cast<double>(raw_bytes) / secs / 1e6;
}

double Lz4ToolMBps(const std::string& raw_file) {
    const uint64_t size = avbase::util::GetFileSize(raw_file);
    const auto start = Clock::now();
    testkit::RunCommand("lz4 -1 -q -f " + testkit::ShellQuote(raw_file) + " " +
                        testkit::ShellQuote(raw_file + ".lz4"));
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(size) / secs / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Shared& s = S();
    if (!s.report) return 0;
    std::printf("caller ns/event: report object %.1f, fwrite JSON lines %.1f, ratio %.2f\n",
                s.report_ns, s.fwrite_ns, s.fwrite_ns > 0 ? s.report_ns / s.fwrite_ns : 0.0);
    const double built = s.built_s > 0 ? s.built_s : SecondsUntilBuilt();
    std::printf("records built: %d in %.2f s from the first send (%.0f/s)\n",
                kThreads * kEventsPerThread, built, kThreads * kEventsPerThread / built);
    PrintSendStat();
    std::printf("records/s counted by the local server: %.0f\n", ServerRecordsPerSecond(20));
    const std::string raw = s.dir->path() + "/groups.raw";
    const double ours = SerialiseLz4MBps(raw);
    std::printf("serialise+LZ4 %.0f MB/s, lz4 -1 %.0f MB/s (raw group bytes)\n", ours,
                Lz4ToolMBps(raw));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::fclose(s.json);
    std::fflush(stdout);
    // The pipeline's threads must end before the process does.
    avbase::mirdle::TesqoEventReport::Release(s.report);
    avbase::mirdle::TesqoEventReportRegistry::Get().WaitForReleases(60000);
    s.env.reset();
    return 0;
}

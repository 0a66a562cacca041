// The public layer's reporting under load, each against a plain reference in the same run.
//
// Events: 1,000,000 TesqoEventReporterUGC::sendEvent calls of 4-key dictionaries from 8 threads
// into one reporter (made by createWithConfig; its statistics cache in a temp folder, records
// posted to the local log server), against the same events written as JSON lines by fwrite from
// 8 threads into one shared FILE (its lock and buffer; the last thread's fflush ends the run).
// Both sides build the same dictionary per event; the reference formats it as one JSON object
// with the event id and the time and writes it. The reporter's side encodes it, stamps the time
// and queues it; the statistics thread builds and sends the records later, off the senders'
// clock ("built ms" shows when it had taken them, and the next round starts only then).
//
//   caller ns/event  wall time of the 8 sending threads over the events
//   ratio            sendEvent / fwrite (target <= 1.0)
//
// It runs twice: with the report object's own bound of queued events, and with that bound at
// 32 MiB (past it senders build records themselves), which shows what the RSS target costs the
// callers.
//
// Logger: ZanfoSDKLogger lines into module 3's file sink (set up as the log adapter does, with
// uptime and pid:tid, console off) against fputs of the same lines (the same header, a fresh time
// text each, its date and seconds formatted once a second, the same message) into one FILE and
// one fflush when the batch's threads are done. A batch is 100,000 lines, within the module's
// quota of 20 MiB (past it the sink drops lines, which would time less work than the
// reference's). A logger batch ends when the persist executor has stored its lines; its session
// folders are deleted between batches, outside the time. Each side makes its files inside the
// time (the logger its session folder and files, the reference its fopen of a new file) and has
// the last round's removed outside it. After each round, outside the time, the lines each side
// stored are counted as a reader of the logger's files takes them; a round that lost one fails
// the bench ("stored lines/bytes" shows the last round of each side).
//
//   lines/s          lines of a batch over its wall time, at 1 and 8 threads
//   ratio            ZanfoSDKLogger / fputs (target >= 1.0)
//
// The sides alternate (A B B A ...; ZANFO_BENCH_ROUNDS rounds each, default 5) and each figure is
// the median of its rounds. "RSS growth MiB" is the peak resident size over a part's rounds less
// the resident size before them (target < 64). The machine's load is printed.
// Needs python3 and openssl (the local server).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/BenchClock.h"
#include "bench/BenchLoad.h"
#include "engine/base/FileUtils.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/log/LogManager.h"
#include "engine/core/log/PersistExecutor.h"
#include "engine/core/log/PersistentSpaceManager.h"
#include "engine/core/log/UmbLog.h"
#include "platform/DataRoot.h"
#include "sdk/ZanfoSDKLogger.h"
#include "sdk/native/NativeEventReporting.h"
#include "sdk/native/NerboLogAdapter.h"
#include "sdk/public/TesqoEventReporterUGC.h"
#include "sdk/public/ZanfoParamDict.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "telemetry/event_report/TesqoEventReportRegistry.h"
#include "telemetry/tests/StatServerEnv.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kThreads = 8;
constexpr int kEvents = 1000000;
constexpr int kEventsPerThread = kEvents / kThreads;
constexpr int32_t kEventId = 6001;
constexpr int kSmallQueueMiB = 32;
// A batch's lines stay within the module's quota of closed files (20 MiB of about 180-byte
// lines), past which the sink drops lines: every line of a batch is stored.
constexpr int kLoggerLines = 100000;
constexpr uint32_t kLoggerModule = zerivo::nerbo::kNerboLogModule;

double MiB(long kb) {
    return static_cast<double>(kb) / 1024.0;
}

// Runs body(thread) on `threads` threads started together, then `finish` on the calling thread;
// the wall seconds from the start until `finish` returned.
double RunThreads(int threads, const std::function<void(int)>& body,
                  const std::function<void()>& finish = {}) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            body(t);
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    const auto start = Clock::now();
    go.store(true, std::memory_order_release);
    for (auto& worker : workers) worker.join();
    if (finish) finish();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The dictionary of one event, as an application builds it.
zanfo::ZanfoParamDict ReportBenchEvent(int thread, int index) {
    return {{"play", index}, {"thread", thread}, {"scene", "edit timeline"}, {"fps", 29.97}};
}

void AppendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

// {"e":"6001","t":"<ms>","play":"..",...}\n
void AppendJsonLine(std::string& out, int32_t eventId, const zanfo::ZanfoParamDict& dict) {
    out += "{\"e\":\"";
    out += std::to_string(eventId);
    out += "\",\"t\":\"";
    out += std::to_string(avbase::util::CurrentTimeMillis(0));
    out += '"';
    for (const auto& [key, value] : dict) {
        out += ',';
        AppendJsonString(out, key);
        out += ':';
        AppendJsonString(out, value.text());
    }
    out += "}\n";
}

void BM_ReporterSendEvent(benchmark::State& state) {
    zanfo_test::StatServerEnv env;
    if (!env.server.ok()) {
        state.SkipWithError("local server did not start");
        return;
    }
    // The server takes every post unchecked, so that it costs the machine little.
    env.server.Control(R"({"state": {"verify": false}})");
    testkit::TempDir dir("sdk_report_bench");
    zerivo::nerbo::SetupNativeEventReporting(dir.File("umb_stat"));
    zanfo::TesqoEventReporterConfigUGC config;
    config.projectName = zanfo_test::StatServerEnv::kProject;
    config.logStore = "nerbo";
    std::shared_ptr<zanfo::TesqoEventReporterUGC> reporter =
        zanfo::TesqoEventReporterUGC::createWithConfig(config);
    const std::shared_ptr<avbase::mirdle::TesqoEventReport> report =
        reporter ? avbase::mirdle::TesqoEventReport::FindEventReport(reporter->getEventReportId())
                 : nullptr;
    if (!report) {
        state.SkipWithError("the reporter has no report object");
        return;
    }
    const size_t queueBound = static_cast<size_t>(state.range(0)) << 20;
    if (queueBound > 0) report->SetMaxQueuedBytes(queueBound);
    const std::string jsonPath = dir.File("events.jsonl");

    const int rounds = benchsupport::Rounds(5);
    std::vector<double> sendNs, fwriteNs, builtMs;
    std::atomic<int> failed{0};
    const auto send = [&] {
        const auto start = Clock::now();
        const double seconds = RunThreads(kThreads, [&](int t) {
            for (int i = 0; i < kEventsPerThread; ++i) {
                if (reporter->sendEvent(kEventId, ReportBenchEvent(t, i)) != 0) {
                    failed.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
        sendNs.push_back(seconds * 1e9 / kEvents);
        // The next round starts once the statistics thread has taken this one's events.
        while (report->QueuedBytes() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        builtMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    const auto reference = [&] {
        std::FILE* file = std::fopen(jsonPath.c_str(), "wb");  // truncated: fresh pages each round
        if (!file) {
            failed.fetch_add(1);
            return;
        }
        const double seconds = RunThreads(
            kThreads,
            [&](int t) {
                std::string line;
                for (int i = 0; i < kEventsPerThread; ++i) {
                    line.clear();
                    AppendJsonLine(line, kEventId, ReportBenchEvent(t, i));
                    std::fwrite(line.data(), 1, line.size(), file);
                }
            },
            [&] { std::fflush(file); });
        std::fclose(file);
        fwriteNs.push_back(seconds * 1e9 / kEvents);
    };

    benchsupport::ResetPeakRss();
    const long before = benchsupport::StatusKb("VmRSS");
    for (auto _ : state) benchsupport::RunAlternated(rounds, send, reference);
    const double growth = MiB(benchsupport::StatusKb("VmHWM") - before);
    if (failed.load() != 0) state.SkipWithError("a send or the reference failed");

    const double ours = benchsupport::Median(sendNs);
    const double ref = benchsupport::Median(fwriteNs);
    state.counters["sendEvent ns/event"] = ours;
    state.counters["fwrite ns/event"] = ref;
    state.counters["ratio"] = ours / ref;
    state.counters["built ms"] = benchsupport::Median(builtMs);
    state.counters["RSS growth MiB"] = growth;
    const std::string bound =
        queueBound > 0 ? std::to_string(state.range(0)) + " MiB" : std::string("default");
    std::printf(
        "events (queue bound %s): medians of %d alternated rounds of %d from %d threads: "
        "sendEvent %.1f ns/event, fwrite JSON lines %.1f ns/event, ratio %.2f (target <= 1.0); "
        "built %.0f ms; RSS growth %.1f MiB (target < 64); %s\n",
        bound.c_str(), rounds, kEvents, kThreads, ours, ref, ours / ref,
        benchsupport::Median(builtMs), growth, benchsupport::LoadText().c_str());
    std::fflush(stdout);

    reporter->destroy();
    reporter.reset();
    avbase::mirdle::TesqoEventReport::SetGlobalStatCacheDir("");
    avbase::mirdle::TesqoEventReportRegistry::Get().WaitForReleases(60000);
    zanfo_test::StatServerEnv::WaitForReleaseThreads();
}

// The logger's lines: a message the application formatted, through the shared logger.
constexpr const char* kLoggerFile = "ZanfoEditor.cpp";
constexpr int32_t kLoggerLine = 812;
constexpr const char* kLoggerFunc = "exportToPath";
constexpr uint64_t kLoggerSdkLevel = 4;

std::string LoggerBenchMessage(int thread, int index) {
    return "export progress " + std::to_string(thread) + "/" + std::to_string(index) +
           " frames=1800 size=1280x720 encoder=libx264 queue=3";
}

// The local time as the logger's lines show it ("2024-01-31 12:00:00.123"), its date and
// seconds formatted once a second per thread, as a careful writer of lines would.
size_t ReferenceTimeText(char* out) {
    thread_local time_t cachedSecond = -1;
    thread_local char cachedText[32];
    thread_local size_t cachedLength = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != cachedSecond) {
        tm local{};
        localtime_r(&now.tv_sec, &local);
        cachedLength = std::strftime(cachedText, sizeof(cachedText), "%Y-%m-%d %H:%M:%S", &local);
        cachedSecond = now.tv_sec;
    }
    std::memcpy(out, cachedText, cachedLength);
    const int millis = static_cast<int>(now.tv_nsec / 1000000);
    out[cachedLength] = '.';
    out[cachedLength + 1] = static_cast<char>('0' + millis / 100);
    out[cachedLength + 2] = static_cast<char>('0' + millis / 10 % 10);
    out[cachedLength + 3] = static_cast<char>('0' + millis % 10);
    return cachedLength + 4;
}

// What a side stored: its lines and their bytes ("\n" included), as a reader of the logger's
// files takes them (the text up to the first zero byte, complete lines only).
struct StoredText {
    size_t lines = 0;
    uint64_t bytes = 0;
};

StoredText CountStored(const std::string& path) {
    StoredText stored;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return stored;
    static char buffer[1 << 16];
    uint64_t offset = 0;
    bool ended = false;
    while (!ended) {
        size_t n = std::fread(buffer, 1, sizeof(buffer), file);
        if (n == 0) break;
        if (const void* zero = std::memchr(buffer, '\0', n)) {
            n = static_cast<size_t>(static_cast<const char*>(zero) - buffer);
            ended = true;
        }
        const std::string_view text(buffer, n);
        stored.lines += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        const size_t last = text.rfind('\n');
        if (last != std::string_view::npos) stored.bytes = offset + last + 1;
        offset += n;
    }
    std::fclose(file);
    return stored;
}

// Closes module 3's session, counts the lines its files hold and deletes its folders, returning
// the module's quota.
StoredText DropLoggerSessions() {
    umb_logger::LogManager& manager = umb_logger::LogManager::GetInstance();
    manager.GetController(kLoggerModule)->EndSession();
    umb_logger::WaitForPersistExecutor(60000);
    const std::string moduleFolder = manager.GetGlobalConfig().GetModuleFolder(kLoggerModule);
    StoredText stored;
    for (const auto& name :
         avbase::util::ListDirectory(moduleFolder, avbase::util::kListDirectories)) {
        const std::string folder = moduleFolder + "/" + name;
        for (const auto& file : avbase::util::ListDirectory(folder, avbase::util::kListFiles)) {
            if (file.size() < 4 || file.compare(file.size() - 4, 4, ".log") != 0) continue;
            const StoredText counted = CountStored(folder + "/" + file);
            stored.lines += counted.lines;
            stored.bytes += counted.bytes;
        }
        avbase::util::RemovePath(folder);
        umb_logger::PersistentSpaceManager::Instance().RecordSessionRemoved(folder);
    }
    return stored;
}

void BM_SDKLoggerLines(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    testkit::TempDir dir("sdk_logger_bench");
    platform::SetDataRoot(dir.path());
    umb_logger::LogManager& manager = umb_logger::LogManager::GetInstance();
    manager.ResetForTesting();
    manager.Start();
    umb_logger::LogConfig& config = manager.GetController(kLoggerModule)->GetConfig();
    config.SetConsoleEnabled(false);
    config.SetFileEnabled(true);
    config.SetFileLevel(umb_logger::kLevelVerbose);
    config.SetShowUptime(true);
    config.SetShowPidTid(true);
    const zanfo::ZanfoSDKLogger& logger = zanfo::ZanfoSDKLogger::SharedLogger();
    const int32_t level = zanfo::ZanfoSDKLogger::LogLevelForSDKLevel(kLoggerSdkLevel);
    const std::string refPath = dir.File("reference.log");
    const int perThread = kLoggerLines / threads;
    const int lines = perThread * threads;

    std::vector<double> oursPerS, refPerS;
    // Lines and bytes each side stored in its last round, counted outside the time; a round of
    // either side that stored fewer lines than it was given fails the bench.
    StoredText oursStored, refStored;
    bool allStored = true;
    const auto logLines = [&] {
        const double seconds = RunThreads(
            threads,
            [&](int t) {
                for (int i = 0; i < perThread; ++i) {
                    logger.logWithLevel(kLoggerSdkLevel, kLoggerFile, kLoggerLine, kLoggerFunc,
                                        LoggerBenchMessage(t, i));
                }
            },
            [] { umb_logger::WaitForPersistExecutor(60000); });
        oursPerS.push_back(lines / seconds);
        oursStored = DropLoggerSessions();
        allStored = allStored && oursStored.lines == static_cast<size_t>(lines);
    };
    bool refOk = true;
    const auto reference = [&] {
        // The last round's file goes outside the time, as the logger's sessions do; making the
        // new one counts, as the logger's session folder and first file count on its side.
        avbase::util::RemoveFile(refPath);
        const auto openStart = Clock::now();
        std::FILE* file = std::fopen(refPath.c_str(), "w");
        const double openSeconds = std::chrono::duration<double>(Clock::now() - openStart).count();
        if (!file) {
            refOk = false;
            return;
        }
        const double seconds = RunThreads(
            threads,
            [&](int t) {
                // The header the logger builds on this thread, then a time text per line.
                const std::string header = umb_logger::BuildHeader(
                    level, kLoggerModule, kLoggerFile, kLoggerLine, logger.tag().c_str());
                const std::string middle = header + " [" + kLoggerFunc + "] ";
                std::string line;
                for (int i = 0; i < perThread; ++i) {
                    char time[32];
                    line.assign(1, '[');
                    line.append(time, ReferenceTimeText(time));
                    line += ']';
                    line += middle;
                    line += LoggerBenchMessage(t, i);
                    line += '\n';
                    std::fputs(line.c_str(), file);
                }
            },
            [&] { std::fflush(file); });
        std::fclose(file);
        refPerS.push_back(lines / (openSeconds + seconds));
        refStored = CountStored(refPath);
        allStored = allStored && refStored.lines == static_cast<size_t>(lines);
    };

    const int rounds = benchsupport::Rounds(5);
    // A warm-up round of each side, not counted.
    logLines();
    reference();
    oursPerS.clear();
    refPerS.clear();
    benchsupport::ResetPeakRss();
    const long before = benchsupport::StatusKb("VmRSS");
    for (auto _ : state) benchsupport::RunAlternated(rounds, logLines, reference);
    const double growth = MiB(benchsupport::StatusKb("VmHWM") - before);
    if (!refOk) state.SkipWithError("the reference file could not be written");
    if (!allStored) state.SkipWithError("a side did not store every line of a round");

    const double ours = benchsupport::Median(oursPerS);
    const double ref = benchsupport::Median(refPerS);
    state.counters["ZanfoSDKLogger lines/s"] = ours;
    state.counters["fputs lines/s"] = ref;
    state.counters["ratio"] = ours / ref;
    state.counters["RSS growth MiB"] = growth;
    std::printf(
        "logger: medians of %d alternated rounds of %d lines from %d thread(s): ZanfoSDKLogger "
        "%.0f lines/s, fputs+fflush %.0f lines/s, ratio %.2f (target >= 1.0); RSS growth %.1f "
        "MiB (target < 64); stored lines/bytes %zu/%llu and %zu/%llu; %s\n",
        rounds, lines, threads, ours, ref, ours / ref, growth, oursStored.lines,
        static_cast<unsigned long long>(oursStored.bytes), refStored.lines,
        static_cast<unsigned long long>(refStored.bytes), benchsupport::LoadText().c_str());
    std::fflush(stdout);
    manager.ResetForTesting();
    platform::SetDataRoot("");
}

// The report object's own queue bound, then a bound that keeps the backlog under the RSS target
// (senders past it build records themselves).
BENCHMARK(BM_ReporterSendEvent)
    ->Arg(0)
    ->Arg(kSmallQueueMiB)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SDKLoggerLines)
    ->Arg(1)
    ->Arg(kThreads)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The log upload of a 10 MiB session (50 files of the real logger's lines) through the logger's
// statistics manager to the local log server, against the same lines compressed by one
// `lz4 -1 -m` over all the files and posted, file by file, by one `curl` whose `--next` posts
// share one connection to the same server, in the same run.
//
//   lines/s          lines delivered per second of the upload's wall time
//   upload ms        from handing over the closed session until its folder is gone
//   reference ms     the one lz4 run and the one curl run
//   ratio            upload / reference (target <= 1.5)
//   RSS growth MiB   resident size after the first upload minus before (target < 64)
//
// The session folder is copied once and put back before each round; the two sides alternate
// (A B B A ...) and each figure is the median of its rounds. The machine's load is printed.
// Needs python3, openssl, lz4 and curl (the local server and the reference).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchClock.h"
#include "bench/BenchLoad.h"
#include "engine/base/FileUtils.h"
#include "engine/base/StatManager.h"
#include "engine/core/log/LogManager.h"
#include "engine/core/log/LogSinkRegistry.h"
#include "engine/core/log/LogUploadExecutor.h"
#include "engine/core/log/LogUploadSettings.h"
#include "engine/core/log/PersistExecutor.h"
#include "engine/core/log/PersistentLogMessageObserver.h"
#include "engine/core/log/PersistentSpaceManager.h"
#include "engine/core/log/UmbLog.h"
#include "telemetry/stat/StatPipeline.h"
#include "telemetry/tests/StatServerEnv.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace umb_logger;
constexpr size_t kFiles = 50;
constexpr int kRounds = 5;

class FacadeObserver : public LogObserver {
  public:
    umb_stat::StatManager* CreateStatManager() override { return new umb_stat::StatManager(); }
    void DestroyStatManager(umb_stat::StatManager* manager) override { delete manager; }
};

double ResidentMiB() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

std::vector<std::string> LogFiles(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& name : avbase::util::ListDirectory(folder, avbase::util::kListFiles)) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) {
            out.push_back(folder + "/" + name);
        }
    }
    return out;
}

void BM_LogUpload(benchmark::State& state) {
    zanfo_test::StatServerEnv env;
    if (!env.server.ok()) {
        state.SkipWithError("local server did not start");
        return;
    }
    // The server takes every post unchecked, so both senders cost it the same.
    env.server.Control(R"({"state": {"verify": false}})");
    umb_stat::InstallStatPipeline();
    LogManager& manager = LogManager::GetInstance();
    manager.ResetForTesting();
    PersistentSpaceManager::Instance().ResetCountersForTesting();
    LogUploadSettings settings;
    settings.config_service_url = env.server.Url("/config");
    SetLogUploadSettings(settings);
    manager.SetObserver(std::make_shared<FacadeObserver>());
    manager.Start();

    // A session of 50 files written by the real logger.
    LogMessageController& controller = *manager.GetController(kModuleFramework);
    controller.GetConfig().SetConsoleEnabled(false);
    int64_t written = 0;
    std::string folder;
    for (;;) {
        for (int i = 0; i < 2000; ++i, ++written) {
            UmbLog(kLevelInfo, kModuleFramework, "PlayerCore.cpp", 812, "Player",
                   "frame %lld rendered: pts=%lld size=1920x1080 queue=%d cost=%dus",
                   static_cast<long long>(written), static_cast<long long>(written * 33), 3,
                   static_cast<int>(written % 997));
        }
        WaitForPersistExecutor(60000);
        auto sink = std::dynamic_pointer_cast<PersistentLogMessageObserver>(
            LogSinkRegistry::Instance().GetFileSink(kModuleFramework, false));
        if (!sink) break;
        folder = sink->sessionFolder();
        if (LogFiles(folder).size() > kFiles) break;
    }
    controller.EndSession();
    WaitForPersistExecutor(60000);
    // The reference's input: each file's lines (without the zero fill).
    testkit::TempDir ref("log_upload_bench");
    std::vector<std::string> files = LogFiles(folder);
    uint64_t lines = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string text = testkit::ReadFileText(files[i]);
        text.resize(std::strlen(text.c_str()));
        for (char c : text) lines += c == '\n';
        testkit::WriteFileText(ref.File(std::to_string(i) + ".log"), text);
    }

    // The reference: one lz4 over every file, then one curl posting them in order.
    std::string curl = "curl -s";
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0) curl += " --next -s";
        curl += " -o /dev/null --cacert " + testkit::ShellQuote(env.server.ca_file()) +
                " --data-binary @" + std::to_string(i) + ".log.lz4 " +
                env.server.Url("/logstores/ref/shards/lb");
    }
    const std::string script =
        "cd " + testkit::ShellQuote(ref.path()) + " && lz4 -1 -m -q -f *.log && " + curl;

    // The session as written, put back before each round (the upload deletes it).
    const std::filesystem::path kept = std::filesystem::path(ref.path()) / "session";
    std::filesystem::copy(folder, kept, std::filesystem::copy_options::recursive);

    std::vector<double> upload_ms;
    std::vector<double> reference_ms;
    double rss_growth = 0;
    bool delivered = true;
    const auto upload = [&] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        std::filesystem::copy(kept, folder, std::filesystem::copy_options::recursive, ec);
        const double rss_before = ResidentMiB();
        const auto start = Clock::now();
        UploadExecutor::GetInstance().UploadClosedSession(kModuleFramework, folder);
        UploadExecutor::GetInstance().WaitIdleForTesting(600000);
        upload_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (upload_ms.size() == 1) rss_growth = ResidentMiB() - rss_before;
        if (avbase::util::PathExists(folder)) delivered = false;
    };
    const auto reference = [&] {
        const auto start = Clock::now();
        const bool ok = testkit::RunCommand(script).ok();
        reference_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!ok) state.SkipWithError("reference lz4/curl run failed");
    };
    for (auto _ : state) {
        benchsupport::RunAlternated(kRounds, upload, reference);
    }
    if (!delivered) state.SkipWithError("the session was not delivered");
    const double upload_median = benchsupport::Median(upload_ms);
    const double reference_median = benchsupport::Median(reference_ms);
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["lines/s"] = static_cast<double>(lines) / (upload_median / 1000.0);
    state.counters["upload ms"] = upload_median;
    state.counters["reference ms"] = reference_median;
    state.counters["ratio"] = upload_median / reference_median;
    state.counters["RSS growth MiB"] = rss_growth;
    std::printf(
        "medians of %d alternated rounds: upload %.0f ms, reference %.0f ms, ratio %.2f; %s\n",
        kRounds, upload_median, reference_median, upload_median / reference_median,
        benchsupport::LoadText().c_str());
    manager.SetObserver(nullptr);
    manager.ResetForTesting();
    SetLogUploadSettings(LogUploadSettings{});
}

BENCHMARK(BM_LogUpload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The log upload of a 10 MiB session (50 files of the real logger's lines) through the logger's
// statistics manager to the local log server, against the same lines, file by file, compressed
// with `lz4 -1` and posted with `curl --data-binary` to the same server, in the same run.
//
//   lines/s          lines delivered per second of the upload's wall time
//   upload ms        from handing over the closed session until its folder is gone
//   reference ms     the 50 `lz4 -1` + `curl` runs
//   ratio            upload / reference (target <= 1.5)
//   RSS growth MiB   resident size after the upload minus before (target < 64)
//
// Needs python3, openssl, lz4 and curl (the local server and the reference).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

    double upload_ms = 0;
    double reference_ms = 0;
    double rss_growth = 0;
    for (auto _ : state) {
        const double rss_before = ResidentMiB();
        const auto start = Clock::now();
        UploadExecutor::GetInstance().UploadClosedSession(kModuleFramework, folder);
        UploadExecutor::GetInstance().WaitIdleForTesting(600000);
        upload_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        rss_growth = ResidentMiB() - rss_before;

        const std::string script = "cd " + testkit::ShellQuote(ref.path()) +
                                   " && for f in *.log; do lz4 -1 -q -f \"$f\" " +
                                   "\"$f.lz4\" && curl -s -o /dev/null --cacert " +
                                   testkit::ShellQuote(env.server.ca_file()) +
                                   " --data-binary \"@$f.lz4\" " +
                                   env.server.Url("/logstores/ref/shards/lb") + " || exit 1; done";
        const auto ref_start = Clock::now();
        const bool ok = testkit::RunCommand(script).ok();
        reference_ms = std::chrono::duration<double, std::milli>(Clock::now() - ref_start).count();
        if (!ok) state.SkipWithError("reference lz4/curl run failed");
    }
    if (avbase::util::PathExists(folder)) state.SkipWithError("the session was not delivered");
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["lines/s"] = static_cast<double>(lines) / (upload_ms / 1000.0);
    state.counters["upload ms"] = upload_ms;
    state.counters["reference ms"] = reference_ms;
    state.counters["ratio"] = upload_ms / reference_ms;
    state.counters["RSS growth MiB"] = rss_growth;
    manager.SetObserver(nullptr);
    manager.ResetForTesting();
    SetLogUploadSettings(LogUploadSettings{});
}

BENCHMARK(BM_LogUpload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

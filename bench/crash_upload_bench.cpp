// The upload of 20 stored 256 KiB crash reports by CrashUploader::UploadAll to the local HTTPS
// server's "/upload" route, against the same files compressed by one `gzip -6` run and posted,
// file by file, by one `curl -F file=@...` whose `--next` posts share one connection to the same
// route, in the same run.
//
//   upload ms        UploadAll of the 20 reports (each compressed, posted, answered, deleted)
//   reference ms     the gzip run and the curl run
//   ratio            upload / reference (target <= 1.0)
//   gzip MB/s        GzipCompress over the 20 reports, and `gzip -6 -n -c` over the same files in
//                    one run (target: GzipCompress >= gzip); "size ratio" is the bytes of
//                    GzipCompress over gzip's (target within 1 %)
//   peak x report    the most heap (operator new) held at once during one UploadOne, over the
//                    report's size (target <= 3)
//
// The reports are put back before each round (the upload deletes them); the two sides alternate
// (A B A B ...) and each figure is the median of its rounds. The machine's load is printed.
// Needs python3, openssl, gzip and curl (the local server and the reference).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchClock.h"
#include "bench/BenchLoad.h"
#include "engine/base/FileUtils.h"
#include "telemetry/crash/CrashUploader.h"
#include "telemetry/tests/support/TelemetryTestServer.h"
#include "testing/TestKit.h"

// Live and peak heap bytes of operator new, for the peak of one upload. AddressSanitizer keeps its
// own operator new (sanitizer builds only check that the bench builds; no peak there).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZANFO_CRASH_BENCH_NO_PEAK 1
#endif
#endif
namespace {
std::atomic<int64_t> g_crashBenchLive{0};
std::atomic<int64_t> g_crashBenchPeak{0};
}  // namespace

#ifndef ZANFO_CRASH_BENCH_NO_PEAK
namespace {

void* CrashBenchAllocate(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    const int64_t live = g_crashBenchLive.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                         static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = g_crashBenchPeak.load();
    while (live > peak && !g_crashBenchPeak.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void CrashBenchFree(void* p) {
    if (!p) return;
    g_crashBenchLive.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}
}  // namespace

void* operator new(size_t size) {
    return CrashBenchAllocate(size);
}
void* operator new[](size_t size) {
    return CrashBenchAllocate(size);
}
void operator delete(void* p) noexcept {
    CrashBenchFree(p);
}
void operator delete[](void* p) noexcept {
    CrashBenchFree(p);
}
void operator delete(void* p, size_t) noexcept {
    CrashBenchFree(p);
}
void operator delete[](void* p, size_t) noexcept {
    CrashBenchFree(p);
}
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kReports = 20;
constexpr size_t kReportBytes = 256 * 1024;
constexpr int kRounds = 7;
constexpr int kGzipRounds = 21;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A crash report's text: thread headers, frames with addresses and image offsets, registers.
std::string CrashBenchReport(uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::string text = "Process: demo [" + std::to_string(rng() % 30000) + "]\nCrashed Thread: 0\n";
    char line[160];
    int frame = 0;
    while (text.size() < kReportBytes) {
        if (frame % 24 == 0) {
            text += "\nThread " + std::to_string(frame / 24) + ":\n";
        }
        const uint64_t address = 0x7f0000000000ull + (rng() & 0xffffffffull);
        std::snprintf(line, sizeof(line), "%-3d %-20s 0x%016llx %s + %llu\n", frame % 24,
                      (rng() % 3 == 0) ? "libzanfo.so.0" : "libc.so.6",
                      static_cast<unsigned long long>(address),
                      (rng() % 2) ? "RenderNode::Draw" : "std::thread::_State::_M_run",
                      static_cast<unsigned long long>(rng() % 4096));
        text += line;
        if (++frame % 96 == 0) {
            for (int r = 0; r < 16; ++r) {
                std::snprintf(line, sizeof(line), "  x%-2d: 0x%016llx%s", r,
                              static_cast<unsigned long long>(rng()), r % 4 == 3 ? "\n" : "");
                text += line;
            }
        }
    }
    text.resize(kReportBytes);
    return text;
}

std::string CrashBenchName(int index) {
    char name[128];
    std::snprintf(name, sizeof(name), "app1_1.0.0-std_20240101_uid-7_202401010000%02d_0_core.crash",
                  index);
    return name;
}

void BM_CrashUpload(benchmark::State& state) {
    zanfo_test::TelemetryTestServer server;
    if (!server.ok()) {
        state.SkipWithError("local server did not start");
        return;
    }
    server.InstallTls();
    testkit::TempDir dir("crash_upload_bench");
    const std::string kept = dir.File("kept");
    const std::string logs = dir.File("logs");
    const std::string ref = dir.File("ref");
    for (const std::string& folder : {kept, logs, ref, dir.File("tmp")}) {
        avbase::util::MakeDirs(folder);
    }
    std::vector<std::string> reports;
    std::string refFiles;
    for (int i = 0; i < kReports; ++i) {
        reports.push_back(CrashBenchReport(static_cast<uint32_t>(i)));
        testkit::WriteFileText(kept + "/" + CrashBenchName(i), reports.back());
        refFiles += " " + CrashBenchName(i);
    }

    umb_crash::CrashUploadSettings settings;
    settings.url = server.UploadUrl();
    settings.logsDir = logs;
    settings.tmpDir = dir.File("tmp");
    settings.timeout = std::chrono::seconds(30);
    int delivered = 0;
    settings.onUploadResult = [&](const umb_crash::CrashFileRecord&,
                                  const umb_crash::CrashUploadResult& result) {
        delivered += result.code == 200;
    };
    umb_crash::SetCrashUploadSettings(settings);

    // The reference: one gzip run over every file, then one curl posting them in order.
    std::string curl = "curl -s";
    for (int i = 0; i < kReports; ++i) {
        if (i > 0) curl += " --next -s";
        curl += " -f -o /dev/null --cacert " + testkit::ShellQuote(server.ca_file()) +
                " -F file=@" + CrashBenchName(i) + ".gz " + server.Url("/upload");
    }
    const std::string script = "cd " + testkit::ShellQuote(ref) +
                               " && cp ../kept/*.crash . && gzip -6 -n -f" + refFiles + " && " +
                               curl;
    const auto putBack = [&] {
        for (int i = 0; i < kReports; ++i) {
            std::filesystem::copy_file(kept + "/" + CrashBenchName(i),
                                       logs + "/" + CrashBenchName(i),
                                       std::filesystem::copy_options::overwrite_existing);
        }
        testkit::RunCommand("rm -f " + testkit::ShellQuote(ref) + "/*");
    };

    std::vector<double> uploadMs, referenceMs, gzipMs, refGzipMs;
    bool ok = true;
    const auto upload = [&] {
        putBack();
        delivered = 0;
        const auto start = Clock::now();
        umb_crash::CrashUploader::UploadAll();
        uploadMs.push_back(MsSince(start));
        ok &= delivered == kReports;
    };
    const auto reference = [&] {
        putBack();
        const auto start = Clock::now();
        ok &= testkit::RunCommand(script).ok();
        referenceMs.push_back(MsSince(start));
    };
    size_t ourBytes = 0;
    const auto compress = [&] {
        const auto start = Clock::now();
        size_t bytes = 0;
        for (const std::string& report : reports) {
            bytes += umb_crash::CrashUploader::GzipCompress(report).size();
        }
        gzipMs.push_back(MsSince(start));
        ourBytes = bytes;
    };
    const std::string refGzip =
        "cd " + testkit::ShellQuote(kept) + " && gzip -6 -n -c" + refFiles + " > /dev/null";
    const auto referenceGzip = [&] {
        const auto start = Clock::now();
        ok &= testkit::RunCommand(refGzip).ok();
        refGzipMs.push_back(MsSince(start));
    };
    for (auto _ : state) {
        benchsupport::RunAlternated(kRounds, upload, reference);
        benchsupport::RunAlternated(kGzipRounds, compress, referenceGzip);
    }
    size_t refBytes = 0;
    for (int i = 0; i < kReports; ++i) {
        refBytes +=
            std::stoul("0" + testkit::RunCommand(
                                 "gzip -6 -n -c " +
                                 testkit::ShellQuote(kept + "/" + CrashBenchName(i)) + " | wc -c")
                                 .output);
    }

    // One upload's peak heap over its report.
    putBack();
    const int64_t base = g_crashBenchLive.load();
    g_crashBenchPeak.store(base);
    umb_crash::CrashUploader::UploadOne(umb_crash::CrashFileRecord::FromName(CrashBenchName(0)));
#ifdef ZANFO_CRASH_BENCH_NO_PEAK
    const double peakRatio = -1;
#else
    const double peakRatio =
        static_cast<double>(g_crashBenchPeak.load() - base) / static_cast<double>(kReportBytes);
#endif

    if (!ok) state.SkipWithError("an upload or the reference failed");
    const double mb = static_cast<double>(kReports * kReportBytes) / 1e6;
    const double up = benchsupport::Median(uploadMs);
    const double refMs = benchsupport::Median(referenceMs);
    const double gz = benchsupport::Median(gzipMs);
    const double refGz = benchsupport::Median(refGzipMs);
    state.counters["upload ms"] = up;
    state.counters["reference ms"] = refMs;
    state.counters["ratio"] = up / refMs;
    state.counters["GzipCompress MB/s"] = mb / (gz / 1000.0);
    state.counters["gzip -6 MB/s"] = mb / (refGz / 1000.0);
    state.counters["size ratio"] = static_cast<double>(ourBytes) / static_cast<double>(refBytes);
    state.counters["peak x report"] = peakRatio;
    std::printf(
        "medians of %d (gzip: %d) alternated rounds: upload %.1f ms, reference %.1f ms, ratio "
        "%.2f; GzipCompress %.1f MB/s, gzip -6 %.1f MB/s, bytes %zu vs %zu (%.4f); peak %.2fx "
        "report; %s\n",
        kRounds, kGzipRounds, up, refMs, up / refMs, mb / (gz / 1000.0), mb / (refGz / 1000.0),
        ourBytes, refBytes, static_cast<double>(ourBytes) / static_cast<double>(refBytes),
        peakRatio, benchsupport::LoadText().c_str());
    umb_crash::SetCrashUploadSettings(umb_crash::CrashUploadSettings{});
}

BENCHMARK(BM_CrashUpload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

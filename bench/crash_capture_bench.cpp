// Fault to report closed: a child with 50 threads parked in libcrashmod.so writes through a null
// pointer in the library with crash capture started (report, crash worker, death by SIGSEGV),
// against the same child without capture run under `gdb -batch` printing `thread apply all bt` at
// the fault, in the same run.
//
//   capture ms     from the child's stamp just before the fault to the child's death
//   reference ms   from the same stamp to gdb's exit after printing every thread's backtrace
//   ratio          capture / reference (target <= 1.0)
//
// The two sides alternate (A B A B ...); each figure is the median of its rounds. The machine's
// load is printed. Needs gdb.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchClock.h"
#include "bench/BenchLoad.h"
#include "testing/TestKit.h"

namespace {

constexpr int kCaptureBenchRounds = 10;

int64_t CaptureBenchNowNs() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Runs args with standard output (and error) into a pipe; milliseconds from the "F <ns>" stamp to
// the process's end, -1 when there is no stamp. `output` gets what it printed.
double CaptureBenchRun(const std::vector<std::string>& args, std::string* output) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return -1;
    }
    output->clear();
    char buffer[65536];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof(buffer))) > 0;) {
        output->append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const int64_t end = CaptureBenchNowNs();
    close(fds[0]);
    const size_t at = output->rfind("F ", 0) == 0 ? 0 : output->find("\nF ");
    if (at == std::string::npos) return -1;
    const long long stamp = std::atoll(output->c_str() + at + (at == 0 ? 2 : 3));
    return static_cast<double>(end - stamp) / 1e6;
}

void BM_CrashCapture(benchmark::State& state) {
    testkit::TempDir root("crash_capture_bench");
    const std::string child = ZANFO_CRASH_CHILD;
    const std::vector<std::string> capture = {child,    "null_write", root.path(),
                                              "--park", "50",         "--stamp"};
    const std::vector<std::string> reference = {
        "gdb",          "-batch", "-nx",        "-q",
        "-ex",          "run",    "-ex",        "thread apply all bt",
        "--args",       child,    "null_write", root.path(),
        "--no-capture", "--park", "50",         "--stamp"};
    const int rounds = benchsupport::Rounds(kCaptureBenchRounds);
    std::vector<double> ours, theirs;
    std::string output;
    bool ok = true;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (int side = 0; side < 2; ++side) {
                const bool our_turn = (side == 0) == (round % 2 == 0);
                const double ms = CaptureBenchRun(our_turn ? capture : reference, &output);
                ok &= ms >= 0;
                if (!our_turn) ok &= output.find("crashmod_null_write") != std::string::npos;
                (our_turn ? ours : theirs).push_back(ms);
            }
        }
    }
    if (!ok) {
        state.SkipWithError("a run failed (no stamp, or gdb printed no crashmod frame)");
        return;
    }
    const double capture_ms = benchsupport::Median(ours);
    const double reference_ms = benchsupport::Median(theirs);
    state.counters["capture_ms"] = capture_ms;
    state.counters["reference_ms"] = reference_ms;
    state.counters["ratio"] = capture_ms / reference_ms;
    std::printf(
        "crash capture, 50 threads: capture %.1f ms, gdb -batch %.1f ms, ratio %.3f "
        "(target <= 1.0), %d rounds\n",
        capture_ms, reference_ms, capture_ms / reference_ms, rounds);
    benchsupport::PrintLoad("  ");
}

}  // namespace

BENCHMARK(BM_CrashCapture)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

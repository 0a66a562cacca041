/*
 * Checks how much of the stored log survives when the writing process is killed. A table test
 * first fixes how a file's text is split into whole lines, and the kill test then uses that
 * splitter on real files. It runs this binary again as a child whose threads log through one file
 * sink and publish their progress in a mapped file shared with the parent. After the kill, the
 * parent compares those counts with the lines on disk. A count may rise only after its call has
 * returned, or lines that were never fully handed over would be reported as lost.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <thread>

#include "engine/core/log/PersistentLogMessageObserver.h"
#include "engine/core/log/StoredLogLines.h"
#include "engine/core/tests/log_test_util.h"
#include "testing/TestKit.h"

// POSIX has the program declare this itself; KillRun copies it to build the child's environment.
extern char** environ;

namespace umb_logger {
namespace {

TEST(StoredLogLinesTest, OnlyCompleteLinesBeforeTheFirstZeroByteCount) {
    using Lines = std::vector<std::string_view>;
    struct Case {
        const char* name;
        std::string text;
        Lines lines;
    };
    // Built by count, because a string made from a plain literal would end at the first zero byte.
    const std::string zeros(16, '\0');
    const Case cases[] = {
        {"lines then the zero fill", "[a]one\n[b]two\n" + zeros, {"[a]one", "[b]two"}},
        {"torn last line", "[a]one\n[b]tw" + zeros, {"[a]one"}},
        // A copy cut short may have stored its end before its middle.
        {"torn line with a gap", "[a]one\n[b]t" + zeros + "o\n" + zeros, {"[a]one"}},
        {"full file, torn at its end", "[a]one\n[b]two", {"[a]one"}},
        {"full file, complete", "[a]one\n[b]two\n", {"[a]one", "[b]two"}},
        {"only zeros", zeros, {}},
        {"empty", "", {}},
        {"only a torn line", "[a]on", {}},
        {"lines after a zero byte are damage", "[a]one\n" + zeros + "[c]three\n", {"[a]one"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitStoredLogLines(c.text), c.lines) << c.name;
    }
}

// The kill test runs this binary again with kChildEnv naming a folder; the child writes lines
// through a file sink from kThreads threads and publishes, per thread, how many of its Write
// calls have returned, in a shared file, until it is killed.
constexpr const char* kChildEnv = "ZANFO_LOG_KILL_CHILD";
constexpr int kThreads = 4;
constexpr int kLinesPerThread = 50000;  // 200,000 lines in all
// The padding also exposes a line cut near its end, since the parser requires all 40 characters.
const std::string kPad(40, 'k');

// Used on both sides: the child logs this text, and the parent builds it again to work out the
// size of a missing line.
std::string Body(int thread, int n) {
    return "t=" + std::to_string(thread) + " n=" + std::to_string(n) + " " + kPad;
}

// Layout of the shared file, the same in both processes because they run the same binary. Each
// thread writes only its own slot of returned, so no two writers meet.
struct Progress {
    int64_t returned[kThreads];
    int64_t done;
};

// Returns null on failure. The file must already have its full size, since touching a mapped page
// beyond its end raises SIGBUS. The mapping outlives the descriptor, and being shared it keeps the
// child's last stores after the child is dead.
Progress* MapProgress(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* m = ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return m == MAP_FAILED ? nullptr : static_cast<Progress*>(m);
}

TEST(LogKillChild, WritesUntilKilled) {
    const char* dir = std::getenv(kChildEnv);
    if (dir == nullptr) GTEST_SKIP() << "started by the kill test only";
    Progress* progress = MapProgress(std::string(dir) + "/progress");
    ASSERT_NE(progress, nullptr);
    PersistentSpaceManager::Instance().ResetCountersForTesting();
    PersistentLogMessageObserver::Settings settings;
    settings.module = kModuleFramework;
    settings.level = kLevelVerbose;
    const std::string module_folder = std::string(dir) + "/module";
    settings.module_folder = [module_folder] { return module_folder; };
    auto sink = PersistentLogMessageObserver::Create(std::move(settings));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread index is captured by value because the loop goes on changing it; the sink and
        // the progress pointer can be references, as this function never returns while the threads
        // run.
        threads.emplace_back([&, t] {
            LogMessage line;
            line.level = kLevelInfo;
            line.module = kModuleFramework;
            // A constant time gives each line the same head, which ParseStoredLine compares
            // literally.
            line.local_time = "2024-05-06 07:08:09.010";
            for (int n = 0; n < kLinesPerThread; ++n) {
                line.body = Body(t, n);
                sink->Dispatch(line);
                __atomic_store_n(&progress->returned[t], n + 1, __ATOMIC_RELEASE);
            }
        });
    }
    for (auto& th : threads) th.join();
    // Ends the parent's wait if every line is written before the kill arrives.
    __atomic_store_n(&progress->done, 1, __ATOMIC_RELEASE);
    for (;;) ::pause();  // the sink never ends: only the kill stops the process
}

// The figures of one kill. Here stored may exceed returned minus missing, because it also counts
// lines whose calls had not yet been published.
struct RunResult {
    int64_t returned = 0;
    int64_t stored = 0;
    int64_t missing = 0;
    uint64_t missing_bytes = 0;
};

// A whole line the child wrote: "[<time>]t=<thread> n=<number> <pad>" with a thread and a number
// in range.
bool ParseStoredLine(std::string_view line, int* thread, int* number) {
    constexpr std::string_view head = "[2024-05-06 07:08:09.010]t=";
    if (line.substr(0, head.size()) != head) return false;
    // The view has no terminating zero, so each step is bounded by the end pointer.
    const char* p = line.data() + head.size();
    const char* end = line.data() + line.size();
    auto r = std::from_chars(p, end, *thread);
    if (r.ec != std::errc() || *thread < 0 || *thread >= kThreads) return false;
    constexpr std::string_view mid = " n=";
    if (std::string_view(r.ptr, end - r.ptr).substr(0, mid.size()) != mid) return false;
    r = std::from_chars(r.ptr + mid.size(), end, *number);
    if (r.ec != std::errc() || *number < 0 || *number >= kLinesPerThread) return false;
    const std::string_view rest(r.ptr, end - r.ptr);
    // Comparing the whole remainder rejects a shortened line as well as two lines run together.
    return !rest.empty() && rest[0] == ' ' && rest.substr(1) == kPad;
}

// Starts the child in `dir`, kills it once `kill_after` calls have returned, and compares what
// the calls returned with the stored lines.
void KillRun(const std::string& dir, int64_t kill_after, RunResult* result) {
    const std::string progress_path = dir + "/progress";
    // Writing a zeroed Progress gives the file the size that both mappings need and starts all
    // counts at 0.
    const Progress zero{};
    ASSERT_TRUE(testkit::WriteFileBytes(progress_path, &zero, sizeof(zero)));
    Progress* progress = MapProgress(progress_path);
    ASSERT_NE(progress, nullptr);

    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    char exe[4096] = {};
    // readlink adds no terminator; leaving out the last byte of the zeroed buffer guarantees one.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    std::vector<std::string> env_text = {std::string(kChildEnv) + "=" + dir};
    for (char** e = environ; *e != nullptr; ++e) {
        // An inherited value is dropped, so the child finds only the folder set above.
        if (std::strncmp(*e, kChildEnv, std::strlen(kChildEnv)) != 0) env_text.emplace_back(*e);
    }
    std::vector<char*> envp;
    // The pointers lead into the strings of env_text, which must not grow from here on, as a
    // reallocation could move them.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=LogKillChild.WritesUntilKilled";
    char* argv[] = {exe, filter.data(), nullptr};
    // The copy made by dup2 does not inherit close-on-exec, so the child keeps its silenced output
    // while this descriptor closes at exec.
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(null_fd, STDOUT_FILENO);
        ::execve(exe, argv, envp.data());
        ::_exit(127);
    }
    ::close(null_fd);

    // The slots are read one after another while the child runs, so the sum can lag behind, but it
    // never exceeds what has returned.
    auto returned = [&] {
        int64_t sum = 0;
        for (int t = 0; t < kThreads; ++t)
            sum += __atomic_load_n(&progress->returned[t], __ATOMIC_ACQUIRE);
        return sum;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    int status = 0;
    bool exited = false;
    while (returned() < kill_after && !__atomic_load_n(&progress->done, __ATOMIC_ACQUIRE) &&
           std::chrono::steady_clock::now() < deadline) {
        // This also reaps a child that ended early; its pid may then be reused, so it must not be
        // signalled below.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (!exited) {
        ::kill(pid, SIGKILL);
        // Once this returns the child can write no more, so the counts and files read below are
        // final.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    // A failed exec or a failed assertion in the child stops the run here instead of passing as a
    // kill without losses.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended on its own, status " << status;

    int64_t counts[kThreads];
    for (int t = 0; t < kThreads; ++t) counts[t] = progress->returned[t];
    ::munmap(progress, sizeof(Progress));

    // stored[t][n]: line n of thread t was found.
    std::vector<std::vector<bool>> stored(kThreads, std::vector<bool>(kLinesPerThread, false));
    const std::string module_folder = dir + "/module";
    for (const auto& name : test::ListNames(module_folder, avbase::util::kListDirectories)) {
        const std::string folder = module_folder + "/" + name;
        // Every file has its full size, except that the kill may have come while the newest
        // one was being made: then it holds no line yet.
        const auto files = test::LogFiles(folder);
        int last[kThreads];
        std::fill(std::begin(last), std::end(last), -1);
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string text = testkit::ReadFileText(files[i]);
            if (i + 1 == files.size() && text.size() < PersistentLogMessageObserver::kFileSize) {
                EXPECT_EQ(text.find_first_not_of('\0'), std::string::npos) << files[i];
            } else {
                EXPECT_EQ(text.size(), PersistentLogMessageObserver::kFileSize) << files[i];
            }
            for (const std::string_view line : SplitStoredLogLines(text)) {
                int t = -1;
                int n = -1;
                ASSERT_TRUE(ParseStoredLine(line, &t, &n)) << "not a whole stored line: " << line;
                // Strictly greater also catches a line stored twice. Gaps pass here and are
                // counted as missing below.
                ASSERT_GT(n, last[t]) << "thread " << t << " out of order";
                last[t] = n;
                stored[t][n] = true;
                ++result->stored;
            }
        }
    }
    for (int t = 0; t < kThreads; ++t) {
        result->returned += counts[t];
        for (int n = 0; n < counts[t]; ++n) {
            if (stored[t][n]) continue;
            ++result->missing;
            result->missing_bytes += 26 + Body(t, n).size();  // "[" time "]" body "\n"
        }
    }
}

TEST(LogKillTest, KilledWritersLoseAtMostOneFileOfReturnedLines) {
    if (std::getenv(kChildEnv) != nullptr) GTEST_SKIP();
    std::mt19937 random(std::random_device{}());
    // The upper bound is 199,999, one short of the total, so the target is always reached before
    // the last call returns.
    std::uniform_int_distribution<int64_t> moment(1, int64_t{kThreads} * kLinesPerThread - 1);
    for (int run = 0; run < 6; ++run) {
        testkit::TempDir dir;
        ASSERT_FALSE(dir.path().empty());
        const int64_t kill_after = run == 0 ? 1 : moment(random);  // the first before any folder
        RunResult r;
        KillRun(dir.path(), kill_after, &r);
        // A fatal assertion inside KillRun only leaves that function, so the test has to stop
        // itself.
        if (HasFatalFailure()) return;
        std::printf("kill after %lld returned calls: %lld returned, %lld stored, %lld missing\n",
                    static_cast<long long>(kill_after), static_cast<long long>(r.returned),
                    static_cast<long long>(r.stored), static_cast<long long>(r.missing));
        EXPECT_LE(r.missing_bytes, PersistentLogMessageObserver::kFileSize)
            << r.missing << " returned lines missing after the kill at " << kill_after;
    }
}

}  // namespace
}  // namespace umb_logger

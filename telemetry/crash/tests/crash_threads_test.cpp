// Threads and frames: GetAllThreads over parked named threads (names and frames against
// `addr2line`), a thread blocking the capture signal, threads exiting mid-capture, more threads
// than slots; the frame walk on looping and unmapped chains; frame lines, module matching and the
// exception texts.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <link.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ThreadName.h"
#include "telemetry/crash/CrashThreads.h"

namespace {

using namespace umb_crash;

// The program's load bias (0 unless it is position-independent): addr2line takes addresses less it.
uint64_t ThreadsTestExeBias() {
    // dl_iterate_phdr stops as soon as the callback returns non-zero, so the value is written
    // once, from the first entry.
    uint64_t bias = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            *static_cast<uint64_t*>(data) = info->dlpi_addr;
            return 1;  // the first entry is the program
        },
        &bias);
    return bias;
}

// Threads parked in ThreadsTestParked until released.
class ThreadsTestPark {
  public:
    // A test that leaves early through a failed assertion still wakes and joins its threads. After
    // an explicit Release this finds an empty list and joins nothing.
    ~ThreadsTestPark() { Release(); }

    // Returns only when every started thread is parked. A stackBytes of 0 keeps the default stack
    // size. A park serves for one release: released_ and parked_ are not reset, so it must not be
    // started again afterwards.
    void Start(size_t count, bool blockCapture, size_t stackBytes = 0) {
        for (size_t i = 0; i < count; ++i) {
            // The unique_ptr keeps ownership until pthread_create has succeeded, so a failed
            // creation frees the arguments. Each thread needs its own copy, because index changes
            // while earlier threads may still be starting.
            auto args = std::make_unique<Args>(Args{this, i, blockCapture});
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            if (stackBytes != 0) pthread_attr_setstacksize(&attr, stackBytes);
            pthread_t thread;
            ASSERT_EQ(pthread_create(&thread, &attr, &ThreadsTestPark::Main, args.get()), 0);
            args.release();  // the thread owns it now
            pthread_attr_destroy(&attr);
            threads_.push_back(thread);
        }
        // Waiting here means that names and signal masks are in place before a test captures
        // anything, since each thread sets both before it parks.
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return parked_ == threads_.size(); });
    }

    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex, so a thread cannot check the flag, miss the notification and
            // then sleep for good.
            released_ = true;
        }
        cv_.notify_all();
        for (pthread_t thread : threads_) pthread_join(thread, nullptr);
        // A pthread_t may be joined only once, so the list is emptied for the later call from the
        // destructor.
        threads_.clear();
    }

    // Kept out of line so that it has a frame and a symbol of its own, which the addr2line check
    // looks for by name.
    __attribute__((noinline)) static void Park(ThreadsTestPark* park) {
        std::unique_lock<std::mutex> lock(park->mutex_);
        // The mutex stays held from this increment until the wait below releases it. When Start
        // sees the full count, each thread has therefore already entered its wait.
        ++park->parked_;
        park->cv_.notify_all();
        park->cv_.wait(lock, [&] { return park->released_; });
    }

  private:
    struct Args {
        ThreadsTestPark* park;
        size_t index;
        bool blockCapture;
    };
    static void* Main(void* raw) {
        // Takes over the arguments that Start released, so they are freed when the thread ends.
        std::unique_ptr<Args> args(static_cast<Args*>(raw));
        if (args->blockCapture) {
            // Blocked before parking, so the mask is in force by the time Start returns. The
            // thread can then never answer the capture, which must give up on it after the wait.
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, ThreadCaptureSignal());
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
        }
        // Linux keeps at most 15 characters of a thread name. The longest used here,
        // "crashmod-1999", has 13 and survives whole, so the tests can read the index back.
        platform::SetCurrentThreadName((args->blockCapture ? "blocked-" : "crashmod-") +
                                       std::to_string(args->index));
        Park(args->park);
        return nullptr;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    size_t parked_ = 0;
    bool released_ = false;
    std::vector<pthread_t> threads_;
};

// Returns the command's standard output, or an empty string when the pipe cannot be opened, in
// which case the find checks of the callers fail.
std::string ThreadsTestRun(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

class CrashThreadsTest : public ::testing::Test {
  protected:
    // Done once for the suite, before any test in it captures threads. The walk and frame tests
    // use suites of their own without this step.
    static void SetUpTestSuite() { ASSERT_TRUE(SetupThreadCapture()); }
};

TEST_F(CrashThreadsTest, CapturesParkedNamedThreadsWithTheirFrames) {
    ThreadsTestPark park;
    park.Start(50, false);
    ThreadsTestPark blocked;
    blocked.Start(1, true);

    uint32_t crashedIndex = 9999;
    const ThreadRecordList threads = GetAllThreads(&crashedIndex, 1000);
    // 50 parked threads, the blocked one and the calling thread make 52. Other threads of the
    // process may add to that, so this is a lower bound.
    ASSERT_GE(threads.size(), 52u);
    ASSERT_LT(crashedIndex, threads.size());
    EXPECT_TRUE(threads[crashedIndex]->crashed);
    EXPECT_FALSE(threads[crashedIndex]->frames.empty());

    const BinaryImageList images = GetBinaryImages();
    // readlink does not terminate its result. The zeroed buffer and the size less one guarantee a
    // terminator.
    char exe[512] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    std::vector<bool> seen(50, false);
    bool sawBlocked = false;
    for (const auto& thread : threads) {
        SCOPED_TRACE(thread->name);
        // The loop variable refers to the element in the list itself, so the pointer difference is
        // its position, which the stored index must equal.
        EXPECT_EQ(thread->index, static_cast<uint32_t>(&thread - &threads[0]));
        if (thread->name == "blocked-0") {
            sawBlocked = true;
            EXPECT_TRUE(thread->frames.empty());
            // 110 is ETIMEDOUT on Linux: the blocked signal is never handled, so waiting for this
            // thread runs out. The record stays in the list, with the error text taking the place
            // of frames.
            EXPECT_EQ(thread->error, "Fail to get information about thread: 110");
            EXPECT_EQ(FormatThreadFrames(*thread, images), thread->error + "\n");
            continue;
        }
        if (thread->name.rfind("crashmod-", 0) != 0) continue;
        // Drops the nine characters of "crashmod-", so "crashmod-7" gives 7.
        const size_t n = std::stoul(thread->name.substr(9));
        ASSERT_LT(n, seen.size());
        seen[n] = true;
        EXPECT_TRUE(thread->error.empty());
        ASSERT_GE(thread->frames.size(), 3u);
        // The innermost frames are in libc (the futex wait), an outer one in the test itself.
        ThreadRecord bound = *thread;
        BindImages(bound, images);
        bool inExe = false;
        for (const auto& frame : bound.frames) {
            // One frame inside the test's own executable is enough to show that the walk got out
            // of libc and back to the parking code.
            inExe |= frame->image != nullptr && frame->image->path == exe;
        }
        EXPECT_TRUE(inExe);
    }
    EXPECT_TRUE(sawBlocked);
    // Each of the 50 threads must have turned up; the index names the missing one.
    for (size_t n = 0; n < seen.size(); ++n) EXPECT_TRUE(seen[n]) << n;

    // addr2line names the parking function among one thread's frames.
    for (const auto& thread : threads) {
        // One thread is enough for this check, as all of them are parked in the same function.
        if (thread->name != "crashmod-7") continue;
        std::string command = "addr2line -f -e '" + std::string(exe) + "'";
        for (const auto& frame : thread->frames) {
            char address[24];
            // A return address points behind the call and may already belong to the next function,
            // so one is taken off to land inside the call. Taking off the load bias as well turns
            // the run-time address into the one addr2line expects in the file.
            std::snprintf(
                address, sizeof(address), " 0x%llx",
                static_cast<unsigned long long>(frame->address - 1 - ThreadsTestExeBias()));
            command += address;
        }
        // addr2line is run without demangling, so the mangled name is searched for: the 4 is the
        // length of "Park".
        EXPECT_NE(ThreadsTestRun(command).find("ThreadsTestPark4Park"), std::string::npos);
    }
}

TEST_F(CrashThreadsTest, ThreadsExitingMidCaptureAreHarmless) {
    std::atomic<bool> stop{false};
    // Short-lived threads come and go for the whole test, so a thread may vanish between being
    // listed and being signalled.
    std::thread spawner([&] {
        while (!stop.load()) {
            std::thread([] {}).join();
        }
    });
    for (int round = 0; round < 30; ++round) {
        // Repeated 30 times, as whether an exit falls into the middle of a capture is a matter of
        // timing. The calling thread exists throughout and must be found each time.
        const ThreadCaptureResult result = CaptureThreads(500);
        ASSERT_TRUE(result.crashedFound);
        // Only the first count slots belong to this capture.
        for (size_t i = 0; i < result.count; ++i) {
            const ThreadSlot& slot = CapturedThreadSlot(i);
            EXPECT_LE(slot.frameCount, kMaxBacktraceAddresses);
            // Gone before the signal (ESRCH), or answered, or past the wait.
            EXPECT_TRUE(slot.error == 0 || slot.error == ESRCH ||
                        slot.error == kThreadCaptureTimedOut)
                << slot.error;
        }
    }
    // The spawner checks the flag between threads, so the join waits for one short thread at most.
    stop = true;
    spawner.join();
}

TEST_F(CrashThreadsTest, MoreThreadsThanSlotsStayBounded) {
    ThreadsTestPark park;
    // The small stacks keep the address space for 2000 threads down.
    park.Start(2000, false, 64 * 1024);
    uint32_t crashedIndex = 0;
    const ThreadCaptureResult result = CaptureThreads(5000);
    EXPECT_EQ(result.count, kDefaultThreadSlots);
    // At least 2001 threads exist, the parked ones and the caller, so those that found no slot
    // number at least 2001 less the slots. Other threads can only raise the number.
    EXPECT_GE(result.omitted, 2001 - kDefaultThreadSlots);
    const ThreadRecordList threads = GetAllThreads(&crashedIndex, 5000);
    EXPECT_EQ(threads.size(), kDefaultThreadSlots);
    for (const auto& thread : threads) {
        // Despite the crowd, each thread that did get a slot must have answered. An error is
        // accepted only on the record marked as crashed.
        EXPECT_TRUE(thread->error.empty() || thread->crashed) << thread->name << thread->error;
    }
}

// Frames a fault handler takes from its signal's context, kept in static storage.
uint64_t g_threads_test_frames[kMaxBacktraceAddresses];
// Globals, because a signal handler receives no argument of the test's own. They are read only
// after raise has returned.
size_t g_threads_test_frame_count = 0;

void ThreadsTestHandler(int, siginfo_t*, void* context) {
    g_threads_test_frame_count =
        CaptureContextBacktrace(context, 0, g_threads_test_frames, kMaxBacktraceAddresses);
}

// Needs a frame and symbol of its own, since the test looks for this function's name in the
// backtrace.
__attribute__((noinline)) void ThreadsTestRaiser() {
    ::raise(SIGUSR2);
    asm volatile("" ::: "memory");  // keeps the call from being a tail call
}

// The innermost frame is where the signal hit (inside libc's raise); the function that called it
// follows, though libc keeps no frame pointers.
TEST(CrashThreadsWalkTest, ContextBacktraceKeepsTheCallerOfRaise) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_sigaction = ThreadsTestHandler;
    // SA_SIGINFO makes the system call the three-argument handler, whose last argument is the
    // context the walk starts from.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    // The previous action is kept and put back right after the raise, so later tests find SIGUSR2
    // as it was.
    ASSERT_EQ(::sigaction(SIGUSR2, &action, &previous), 0);
    // A signal raised by a thread for itself is handled before raise returns, so the frames are
    // complete on the next line.
    ThreadsTestRaiser();
    ::sigaction(SIGUSR2, &previous, nullptr);

    ASSERT_GE(g_threads_test_frame_count, 3u);
    const BinaryImageList images = GetBinaryImages();
    const auto first = FindBinaryImage(images, g_threads_test_frames[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, "libc.so.6");
    char exe[512] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    std::string command = "addr2line -f -e '" + std::string(exe) + "'";
    // Starts at 1, because frame 0 is the interrupted address in libc and not a return address.
    // The caller has to appear within the next five frames.
    for (size_t i = 1; i < g_threads_test_frame_count && i < 6; ++i) {
        char address[24];
        std::snprintf(
            address, sizeof(address), " 0x%llx",
            static_cast<unsigned long long>(g_threads_test_frames[i] - 1 - ThreadsTestExeBias()));
        command += address;
    }
    EXPECT_NE(ThreadsTestRun(command).find("ThreadsTestRaiser"), std::string::npos);
}

TEST(CrashThreadsWalkTest, FramePointerWalkEndsOnBrokenChains) {
    // Larger than a full walk needs, so the first check is stopped by the step limit and not by
    // the capacity.
    uint64_t out[kMaxFramePointerSteps + 8];
    // A chain of 60 frames, each above the last: the walk stops after 50 steps.
    std::vector<uint64_t> stack(2 * 64);
    for (size_t i = 0; i + 1 < 64; ++i) {
        // Each frame is two words as on a real stack: the address of the next frame up, then the
        // return address. The last pair stays zero, but the walk reaches its limit before that.
        stack[2 * i] = reinterpret_cast<uint64_t>(&stack[2 * (i + 1)]);
        stack[2 * i + 1] = 0x1000 + i;
    }
    const auto base = reinterpret_cast<uint64_t>(&stack[0]);
    // The given address 0xabc is stored first and is not counted as a step. The 50 steps follow,
    // so out[50] holds the return address of frame 49, 0x1031.
    EXPECT_EQ(WalkFramePointerChain(0xabc, base, out, std::size(out)), kMaxFramePointerSteps + 1);
    EXPECT_EQ(out[0], 0xabcu);
    EXPECT_EQ(out[1], 0x1000u);
    EXPECT_EQ(out[50], 0x1000u + 49);
    // The capacity bounds it too.
    EXPECT_EQ(WalkFramePointerChain(0xabc, base, out, 3), 3u);

    // A frame pointing at itself, or back down: one return address, then the walk stops.
    uint64_t loop[2] = {0, 0x2222};
    // The saved pointer leads to the frame itself. A next frame must lie higher than the current
    // one, so the walk keeps 0xabc's counterpart 1 and 0x2222, and ends with two entries.
    loop[0] = reinterpret_cast<uint64_t>(&loop[0]);
    EXPECT_EQ(WalkFramePointerChain(1, reinterpret_cast<uint64_t>(loop), out, std::size(out)), 2u);
    EXPECT_EQ(out[1], 0x2222u);

    // Into unmapped memory: stops there; unmapped at once or a zero fp: nothing.
    uint64_t dangling[2] = {0x10, 0x3333};
    EXPECT_EQ(WalkFramePointerChain(1, reinterpret_cast<uint64_t>(dangling), out, std::size(out)),
              2u);
    // When the very first frame cannot be read, even the starting address is not kept. That
    // differs from a readable frame with a useless return address, which gives one entry.
    EXPECT_EQ(WalkFramePointerChain(1, 0x10, out, std::size(out)), 0u);
    EXPECT_EQ(WalkFramePointerChain(1, 0, out, std::size(out)), 0u);
    // A return address below 2 ends the chain without being kept.
    uint64_t end[2] = {0, 1};
    EXPECT_EQ(WalkFramePointerChain(1, reinterpret_cast<uint64_t>(end), out, std::size(out)), 1u);
}

TEST(CrashThreadsFrameTest, FrameLinesAndOwnImageForm) {
    auto own = std::make_shared<BinaryImage>();
    // The four images lie side by side, 0x1000 bytes each, and end is the last address inside.
    // Each is a copy of the first with its own range, name and path, and covers a different naming
    // problem.
    own->start = 0x7f0000000000;
    own->end = 0x7f0000000fff;
    own->name = "libzanfo.so.0";
    own->path = "/opt/app/lib/libzanfo.so.0";
    auto spaced = std::make_shared<BinaryImage>(*own);
    spaced->start = 0x7f0000001000;
    spaced->end = 0x7f0000001fff;
    spaced->name = "lib zanfo.so";
    spaced->path = "/opt/app/lib/lib zanfo.so";
    auto longName = std::make_shared<BinaryImage>(*own);
    longName->start = 0x7f0000002000;
    longName->end = 0x7f0000002fff;
    longName->name = "libzanfo_with_a_much_longer_name_here.so";
    longName->path = "/opt/app/lib/" + longName->name;
    auto system = std::make_shared<BinaryImage>(*own);
    system->start = 0x7f0000003000;
    system->end = 0x7f0000003fff;
    system->name = "libc.so.6";
    system->path = "/usr/lib/x86_64-linux-gnu/libc.so.6";
    const BinaryImageList images = {own, spaced, longName, system};

    // The same images again as a table of fixed slots: FormatFrameLine works from this one,
    // BindImages from the list. Slot order equals list order, which the per-slot check below
    // relies on.
    auto table = std::make_unique<ImageTable>();
    for (const auto& image : images) {
        ImageSlot& slot = table->images[table->count++];
        slot.start = image->start;
        slot.end = image->end;
        std::snprintf(slot.path, sizeof(slot.path), "%s", image->path.c_str());
    }
    // The number at the end is the decimal offset in the image: 0x7f0000001020 less the start
    // 0x7f0000001000 is 32. The own form leaves out the repeated name, and names that contain a
    // space or overflow the column are written whole and without padding.
    const struct {
        uint64_t address;
        const char* line;     // FormatFrameLine
        const char* ownForm;  // ToString once bound, the line when outside every image
        // True for the library under /usr/lib and also for an address in no image.
        bool outside;
    } cases[] = {
        {0x7f0000000010,
         "0   libzanfo.so.0                       0x00007f0000000010 libzanfo.so.0 + 16",
         "0   libzanfo.so.0                       0x00007f0000000010 16", false},
        {0x7f0000001020,
         "1   lib zanfo.so                        0x00007f0000001020 lib zanfo.so + 32",
         "1   lib zanfo.so 0x00007f0000001020 32", false},
        {0x7f0000002030,  // the name is cut to its column, kept whole in the symbol
         "2   libzanfo_with_a_much_longer_name_he 0x00007f0000002030 "
         "libzanfo_with_a_much_longer_name_here.so + 48",
         "2   libzanfo_with_a_much_longer_name_here.so 0x00007f0000002030 48", false},
        {0x7f0000003040,
         "3   libc.so.6                           0x00007f0000003040 libc.so.6 + 64",
         "3   libc.so.6                           0x00007f0000003040 64", true},
        {0x10, "4   ???                                 0x0000000000000010 0x0000000000000010 + 0",
         "4   ???                                 0x0000000000000010 0x0000000000000010 + 0", true},
    };
    ThreadRecord thread;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.line);
        char line[256];
        FormatFrameLine(i, c.address, table.get(), line, sizeof(line));
        EXPECT_STREQ(line, c.line);
        // The line just written is parsed back, so the checks after binding cover the whole way
        // from address to text to frame.
        auto frame = StackFrame::FromLine(line);
        thread.frames.push_back(frame);
    }
    BindImages(thread, images);
    std::string expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& frame = *thread.frames[i];
        EXPECT_EQ(frame.address, cases[i].address);
        EXPECT_EQ(frame.ToString(), cases[i].ownForm);
        // Cases 0 to 3 lie in the image of the same number, so table->images[i] is the right slot.
        // Case 4 has no image and is left out.
        if (i < 4) {  // the fault handler's form of the same frame
            char line[256];
            FormatOwnFrameLine(i, cases[i].address, table->images[i], line, sizeof(line));
            EXPECT_EQ(line, frame.ToString());
        }
        EXPECT_EQ(frame.IsOutsideAppBundle(), cases[i].outside);
        // The formatting below gets a list without the system library. Only the first three frames
        // then take the own form, while frame 3 keeps its full line like the unknown frame 4.
        expected += (i < 3 ? cases[i].ownForm : cases[i].line) + std::string("\n");
    }
    EXPECT_EQ(thread.frames[4]->imageName, "???");
    // Without an image there is no start to subtract, so the offset is the address itself.
    EXPECT_EQ(thread.frames[4]->OffsetInImage(), 0x10u);
    EXPECT_EQ(FormatThreadFrames(thread, {own, spaced, longName}), expected);

    // Short and malformed lines: no address, no crash.
    for (const char* line : {"", "0", "0   name", "0   x                                   0x12"}) {
        // The last of these has its columns in place but too few address digits. Unparsable lines
        // are kept word for word, so ToString gives back the input.
        const auto frame = StackFrame::FromLine(line);
        EXPECT_EQ(frame->address, 0u) << line;
        EXPECT_EQ(frame->ToString(), line);
    }
    // Lines alone carry no thread details: the record counts as the crashed thread, with index 0
    // and no name.
    const auto record = ThreadRecord::FromLines({cases[0].line, cases[4].line});
    EXPECT_TRUE(record->crashed);
    EXPECT_EQ(record->index, 0u);
    EXPECT_TRUE(record->name.empty());
    ASSERT_EQ(record->frames.size(), 2u);
    EXPECT_EQ(record->frames[0]->imageName, "libzanfo.so.0");
}

TEST(CrashThreadsFrameTest, MatchingModuleComparesLinuxNames) {
    ThreadRecord thread;
    for (const char* name : {"libc.so.6", "libzanfo.so.0", "libcrashmod.so"}) {
        auto frame = std::make_shared<StackFrame>();
        // Only the name is filled in, as matching needs neither addresses nor bound images.
        frame->imageName = name;
        thread.frames.push_back(frame);
    }
    const struct {
        // A module matches the full file name, the name without "lib" and the endings, or a form
        // in between such as "zanfo.so". Part of a name, like "zanf", and different case do not
        // match. The result is the entry from the set, not the image's name.
        std::set<std::string> modules;
        const char* match;
    } cases[] = {
        {{"zanfo"}, "zanfo"},
        {{"libzanfo.so.0"}, "libzanfo.so.0"},
        {{"crashmod", "zanfo"}, "crashmod"},  // the set's order, not the frames'
        {{"zanf", "zanfo.so"}, "zanfo.so"},
        {{"other", "Zanfo"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchingModule(thread, c.modules), c.match);
    // A thread without frames matches nothing, whatever the set holds.
    EXPECT_EQ(MatchingModule(ThreadRecord{}, {"zanfo"}), "");
}

TEST(CrashThreadsFrameTest, ExceptionTexts) {
    const struct {
        int32_t type, signal;
        const char* text;
    } types[] = {
        {1, 11, "EXC_BAD_ACCESS (SIGSEGV)"},
        {1, 7, "EXC_BAD_ACCESS (SIGBUS)"},
        {2, 4, "EXC_BAD_INSTRUCTION (SIGILL)"},
        {3, 8, "EXC_ARITHMETIC (SIGFPE)"},
        {6, 5, "EXC_BREAKPOINT (SIGTRAP)"},
        {10, 6, "EXC_CRASH (SIGABRT)"},
        {13, 31, "EXC_CORPSE_NOTIFY (SIGSYS)"},
        {0, 0, "???0 (?\?\?0)"},
        {14, 32, "???14 (?\?\?32)"},
        {-1, -5, "?\?\?-1 (?\?\?-5)"},
    };
    for (const auto& c : types) EXPECT_EQ(FormatExceptionType(c.type, c.signal), c.text);

    // The result is a flat list of labels, each followed by its value. For type 1 a subtype is
    // added, built from the first code as the reason and the second as the address.
    EXPECT_EQ(
        ExceptionInfo(1, 11, 1, 0),
        (std::vector<std::string>{"Exception Type", "EXC_BAD_ACCESS (SIGSEGV)", "Exception Codes",
                                  "0x0000000000000001, 0x0000000000000000", "Exception Subtype",
                                  "KERN_INVALID_ADDRESS at 0x0000000000000000"}));
    // Type 10 gets no subtype, so the list ends after four strings.
    EXPECT_EQ(ExceptionInfo(10, 6, 0, 0),
              (std::vector<std::string>{"Exception Type", "EXC_CRASH (SIGABRT)", "Exception Codes",
                                        "0x0000000000000000, 0x0000000000000000"}));
    // Element 5 is the subtype's text. Code 56 still has a name while 0 and 57 fall back to the
    // number, and the address is padded to 16 digits: 0xdead becomes 0x000000000000dead.
    EXPECT_EQ(ExceptionInfo(1, 11, 0, 0xdead)[5], "???0 at 0x000000000000dead");
    EXPECT_EQ(ExceptionInfo(1, 11, 56, 1)[5], "KERN_NOT_FOUND at 0x0000000000000001");
    EXPECT_EQ(ExceptionInfo(1, 11, 57, 1)[5], "???57 at 0x0000000000000001");
    EXPECT_EQ(ExceptionInfo(1, 11, 2, 1)[5], "KERN_PROTECTION_FAILURE at 0x0000000000000001");
}

TEST(CrashThreadsFrameTest, BacktracesOfTheCallingThread) {
    const std::vector<std::string> lines = CurrentThreadBacktrace(0);
    ASSERT_GE(lines.size(), 2u);
    // The frame number is padded to four columns, the layout StackFrame::FromLine takes apart on
    // the next line.
    EXPECT_EQ(lines[0].substr(0, 4), "0   ");
    const auto frame = StackFrame::FromLine(lines[0]);
    EXPECT_NE(frame->address, 0u);
    // Without a context the signal form is the caller's own backtrace.
    EXPECT_FALSE(SignalBacktrace(nullptr, 0).empty());
    // No addresses give no lines, not a placeholder.
    EXPECT_TRUE(SymbolizeAddresses({}).empty());
}

}  // namespace

// HandleCrash from a real signal handler: one complete report with the crashed thread's frames,
// a parked thread's name and frames, the images and the stack match, no allocation on the
// faulting thread; the exception block and extra text of a fault that is not a signal; no
// registered module or no usable frame, no report and no callback.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/DataRoot.h"
#include "telemetry/crash/CrashBinaryImages.h"
#include "telemetry/crash/CrashDumpContext.h"
#include "telemetry/crash/CrashFiles.h"
#include "telemetry/crash/CrashLog.h"
#include "telemetry/crash/CrashThreads.h"
#include "telemetry/crash/PosixCrashCapture.h"
#include "telemetry/crash/PosixCrashReport.h"
#include "testing/AllocationCounter.h"
#include "testing/TestKit.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC and clang announce the sanitizers in different ways. The clang question sits in a nested #if
// because a preprocessor without __has_feature could not parse the call on a shared line.
#define CRASH_HANDLER_TEST_MALLOC_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CRASH_HANDLER_TEST_MALLOC_HOOK 1
#endif
#endif
#ifdef CRASH_HANDLER_TEST_MALLOC_HOOK
#include <sanitizer/allocator_interface.h>
#endif

namespace {

using namespace umb_crash;

#ifdef CRASH_HANDLER_TEST_MALLOC_HOOK
// malloc calls that do not pass through operator new count too (the sanitizer's hook).
void HandlerTestMallocHook(const volatile void*, size_t) {
    testkit::CountAllocation();
}
// The installer takes the hooks as a pair. Only allocations are counted, so this one has nothing
// to do.
void HandlerTestFreeHook(const volatile void*) {}
// Initialising this constant installs the hooks before main runs; its value is never read, hence
// maybe_unused.
[[maybe_unused]] const int kHandlerTestHooks =
    __sanitizer_install_malloc_and_free_hooks(HandlerTestMallocHook, HandlerTestFreeHook);
#endif

// What the signal handler and the callback saw; written in the handler, read after it returned.
struct HandlerTestSeen {
    bool result = false;
    int callbacks = 0;
    int32_t crashType = -1;
    CrashFileRecord record;
    std::string module;
    CrashStackMatch match;
    // Starts at a value other than the 0 the test expects, so a callback that never stored its
    // result cannot pass for a good one.
    uint32_t captureResult = 99;
};
// Global because neither a signal handler nor the captureless callback below can be handed a
// pointer to the test.
HandlerTestSeen g_handler_seen;

// Runs on the faulting thread's own stack, as the action is installed without SA_ONSTACK. The
// context is passed on untouched, because it holds the registers of the interrupted code.
void HandlerTestSignal(int sig, siginfo_t* info, void* context) {
    g_handler_seen.result = HandleCrash({kCrashTypeSignal, sig, info, context, ""});
}

// The frame of the fault: its return address lies in this function's body.
[[gnu::noinline]] void HandlerTestRaise() {
    // raise signals the calling thread and returns only after the handler has, so the fault path
    // runs on the thread whose allocations are counted and its results are ready afterwards.
    raise(SIGUSR1);
    // Keeps work after the call. Otherwise the compiler could turn raise into a tail jump, and no
    // return address in this function would be left on the stack.
    asm volatile("" ::: "memory");
}

size_t HandlerTestReportCount() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(getLogsDir())) {
        count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
}

// The fault fields a null write leaves in the capture.
void HandlerTestNullWriteFields() {
    // The test raises SIGUSR1, which carries no fault address, so the fields are set by hand. The
    // report has to take its exception block from them: it is expected to name SIGSEGV although
    // another signal was delivered. The object is shared, so the values last until TearDown puts
    // the defaults back.
    PosixCrashCapture& capture = PosixCrashCapture::Shared();
    capture.SetExceptionType(kExcBadAccess);
    capture.SetSignal(SIGSEGV);
    capture.SetCode(SEGV_MAPERR);
    capture.SetSubcode(0);
}

// The data root, the reserved buffers and the callback are set up once for the suite; the signal
// action, the log folder and the module list are renewed for each test.
class CrashHandlerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = new testkit::TempDir("crash_handler");
        // The root has to be in place before the folders are made under it, and the report is
        // reserved here, well outside the stretch in which allocations are counted.
        platform::SetDataRoot(root_->path());
        ASSERT_TRUE(setupRootDir());
        ReserveCrashReport();
        PosixCrashCapture::Shared().Init([](const CrashFileRecord& record, int32_t crashType,
                                            const std::string& module, const CrashStackMatch& match,
                                            uint32_t result) {
            // Runs in the signal handler: copies into texts reserved below, so nothing allocates.
            HandlerTestSeen& seen = g_handler_seen;
            ++seen.callbacks;
            seen.crashType = crashType;
            seen.captureResult = result;
            seen.record.filePath.assign(record.filePath);
            seen.record.fileName.assign(record.fileName);
            seen.record.crashId.assign(record.crashId);
            seen.module.assign(module);
            seen.match.moduleFirstIndex = match.moduleFirstIndex;
            seen.match.appFirstIndex = match.appFirstIndex;
            seen.match.crashTag.assign(match.crashTag);
            seen.match.crashMsg.assign(match.crashMsg);
            seen.match.stackId.assign(match.stackId);
        });
        // assign reuses a buffer only while the text fits. The MD5 texts have 32 characters and
        // the tag 16, against 64 reserved; a text longer than its buffer would allocate inside the
        // handler and spoil the expected count of zero.
        g_handler_seen.record.filePath.reserve(4096);
        g_handler_seen.record.fileName.reserve(1024);
        g_handler_seen.record.crashId.reserve(64);
        g_handler_seen.module.reserve(1024);
        g_handler_seen.match.crashTag.reserve(64);
        g_handler_seen.match.crashMsg.reserve(1024);
        g_handler_seen.match.stackId.reserve(64);
    }
    static void TearDownTestSuite() {
        platform::SetDataRoot("");
        delete root_;
    }

    void SetUp() override {
        struct sigaction action = {};
        action.sa_sigaction = HandlerTestSignal;
        // SA_SIGINFO selects the handler form with three arguments; HandleCrash needs the third,
        // the context.
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &action, &previous_), 0);
        // Reports left by an earlier test would falsify the file counts.
        for (const auto& entry : std::filesystem::directory_iterator(getLogsDir())) {
            std::filesystem::remove_all(entry.path());
        }
        // Only these two are reset. The other fields keep what an earlier test left, so a test
        // must see its callback counted before it reads them.
        g_handler_seen.callbacks = 0;
        g_handler_seen.result = false;
        // The bare file name is what the tests register as a module and expect back as the crashed
        // module.
        exeName_ = std::filesystem::read_symlink("/proc/self/exe").filename().string();
        CrashDumpContext::GetInstance().ResetForTesting("libzanfo.so");
    }
    void TearDown() override {
        sigaction(SIGUSR1, &previous_, nullptr);
        CrashDumpContext::GetInstance().ResetForTesting("libzanfo.so");
        PosixCrashCapture& capture = PosixCrashCapture::Shared();
        // Puts back the EXC_CRASH, SIGABRT and zero codes that the test of the default exception
        // expects without setting them, so the order of the tests does not matter.
        capture.SetExceptionType(kExcCrash);
        capture.SetSignal(SIGABRT);
        capture.SetCode(0);
        capture.SetSubcode(0);
    }

    void RegisterOwnExecutable() {
        // An ASSERT leaves only this helper: the calling test is marked failed but runs on.
        ASSERT_TRUE(CrashDumpContext::GetInstance().AddModules({exeName_}));
    }

    static inline testkit::TempDir* root_ = nullptr;
    struct sigaction previous_ = {};
    std::string exeName_;
};

// A thread parked under a name, so that the report shows another thread's name line and frames.
class HandlerTestParked {
  public:
    HandlerTestParked() {
        thread_ = std::thread([this] {
            // Linux takes thread names of up to 15 characters. This one has 14; a longer one would
            // be refused and the report would not show it.
            pthread_setname_np(pthread_self(), "crashhandler-p");
            ready_.Open();
            release_.Wait();
        });
        // Returns only once the thread has named itself, so a report written from here on can show
        // the name.
        ready_.Wait();
    }
    ~HandlerTestParked() {
        // The gate must open before the join, or the join would wait forever.
        release_.Open();
        thread_.join();
    }
    // The thread's lambda holds `this`, so the object has to stay where it is.
    HandlerTestParked(const HandlerTestParked&) = delete;
    HandlerTestParked& operator=(const HandlerTestParked&) = delete;

  private:
    testkit::Gate ready_;
    testkit::Gate release_;
    std::thread thread_;
};

// The text between `from` (found at or after `at`) and the next empty line.
std::string HandlerTestBlock(const std::string& report, size_t at) {
    // `at` must be a position inside the report, since substr throws for npos; the callers assert
    // that their search succeeded. Without an empty line the block runs to the end.
    const size_t end = report.find("\n\n", at);
    return report.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST_F(CrashHandlerTest, SignalHandlerWritesOneCompleteReportWithoutAllocating) {
    RegisterOwnExecutable();
    HandlerTestNullWriteFields();
    // Started before the counter, because creating a thread allocates.
    HandlerTestParked parked;
    int allocations;
    {
        testkit::ThreadAllocationCounter counter;
        HandlerTestRaise();
        // Read before the first assertion, whose messages may allocate on this same thread.
        allocations = counter.Stop();
    }
    ASSERT_TRUE(g_handler_seen.result);
    EXPECT_EQ(allocations, 0) << "the fault path allocates nothing";
    ASSERT_EQ(g_handler_seen.callbacks, 1);
    EXPECT_EQ(g_handler_seen.crashType, kCrashTypeSignal);
    EXPECT_EQ(g_handler_seen.captureResult, 0u);
    EXPECT_EQ(g_handler_seen.module, exeName_);
    EXPECT_EQ(HandlerTestReportCount(), 1u);
    EXPECT_EQ(g_handler_seen.record.filePath, getLogsDir() + "/" + g_handler_seen.record.fileName);
    EXPECT_EQ(g_handler_seen.record.crashId, Md5Text(g_handler_seen.record.filePath));

    // The stack match: the first own frame is the return into HandlerTestRaise, and the libc
    // frames of raise before it are outside the application.
    const CrashStackMatch& match = g_handler_seen.match;
    // At least 1, because index 0 belongs to the libc side of raise.
    EXPECT_GE(match.moduleFirstIndex, 1);
    EXPECT_EQ(match.appFirstIndex, match.moduleFirstIndex);
    EXPECT_EQ(match.crashMsg, exeName_);
    EXPECT_EQ(match.stackId.size(), 32u);
    ASSERT_EQ(match.crashTag.size(), 16u);
    auto table = std::make_unique<ImageTable>();
    ASSERT_TRUE(CollectImageTable(table.get()));
    const auto raiseAt = reinterpret_cast<uint64_t>(&HandlerTestRaise);
    const ImageSlot* own = FindImageSlot(*table, raiseAt);
    ASSERT_NE(own, nullptr);
    // The tag is the frame's offset from the image start, in hex. With the raiser at offset
    // 0x1200, a tag of 1209 gives 4617, just inside the function.
    const uint64_t offset = std::stoull(match.crashTag, nullptr, 16);
    // Strictly greater, as a return address lies behind the call instruction; 256 bytes are ample
    // for so small a body.
    EXPECT_GT(own->start + offset, raiseAt);
    EXPECT_LT(own->start + offset, raiseAt + 256) << "the tag is the return into the raiser";

    const std::string report = testkit::ReadFileText(g_handler_seen.record.filePath);
    for (const std::string piece : {
             "\nException Type:    EXC_BAD_ACCESS (SIGSEGV)\n",
             "\nException Subtype: KERN_INVALID_ADDRESS at 0x0000000000000000\n",
             "\nLast Exception Backtrace:\n",
             "\nwk_crash_type:",
             "\nwk_crashTag:",
         }) {
        EXPECT_NE(report.find(piece), std::string::npos) << piece << "\n" << report;
    }
    // rfind from position 0 can match only at the very start, so this tests a prefix.
    EXPECT_EQ(report.rfind("Incident Identifier: ", 0), 0u) << report.substr(0, 200);
    // The crashed thread's own frame shows its offset in the image; the parked thread its frames.
    const size_t crashed = report.find(" Crashed:\n");
    ASSERT_NE(crashed, std::string::npos) << report;
    const std::string crashedBlock = HandlerTestBlock(report, crashed);
    // Only the first 35 characters are looked for, so a longer executable name may be cut in the
    // frame line.
    EXPECT_NE(crashedBlock.find(exeName_.substr(0, 35)), std::string::npos) << crashedBlock;
    // The frame line shows in decimal the same offset the tag gives in hex. The space and the
    // newline around it keep a longer number from matching.
    EXPECT_NE(crashedBlock.find(" " + std::to_string(offset) + "\n"), std::string::npos)
        << crashedBlock;
    const size_t parkedName = report.find(" name:  crashhandler-p\n");
    ASSERT_NE(parkedName, std::string::npos) << report;
    const std::string parkedBlock = HandlerTestBlock(report, parkedName);
    // Frame 0 must follow directly on the line that ends in a colon.
    EXPECT_NE(parkedBlock.find(":\n0   "), std::string::npos) << parkedBlock;
    EXPECT_EQ(parkedBlock.find("Fail to get information"), std::string::npos) << parkedBlock;

    // The images: the test's executable with its whole build id.
    char id[2 * kMaxBuildIdBytes + 1] = {};
    for (size_t i = 0; i < own->buildIdLength; ++i) {
        // Size 3 is two digits and the terminator, which the next byte's digits overwrite. The
        // buffer has room for kMaxBuildIdBytes bytes.
        std::snprintf(id + 2 * i, 3, "%02X", own->buildId[i]);
    }
    const size_t images = report.find("Binary Images:\n");
    ASSERT_NE(images, std::string::npos);
    // Searched from the image list on, so that the same text earlier in the report cannot satisfy
    // it.
    EXPECT_NE(report.find(std::string("<") + id + "> " + own->path, images), std::string::npos)
        << report.substr(images, 2000);
    const std::string tail = "##ALL_INFO_END_FLAG##\n\n";
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << "the report is complete";
}

TEST_F(CrashHandlerTest, FaultOutsideASignalShowsItsExtraTextAndTheDefaultException) {
    RegisterOwnExecutable();
    const char* extra =
        "Application Specific Information:\n*** Terminating app due to uncaught exception "
        "'std::runtime_error', reason: 'boom'\n";
    // Called directly, with no signal information and no context, so the handler takes no part and
    // the stack is that of the call itself.
    ASSERT_TRUE(HandleCrash({kCrashTypeUncaughtException, SIGABRT, nullptr, nullptr, extra}));
    ASSERT_EQ(g_handler_seen.callbacks, 1);
    EXPECT_EQ(g_handler_seen.crashType, kCrashTypeUncaughtException);
    const std::string report = testkit::ReadFileText(g_handler_seen.record.filePath);
    // This form has two spaces after the colon, where the form with a subtype has four; the search
    // is exact about both.
    EXPECT_NE(report.find("\nException Type:  EXC_CRASH (SIGABRT)\n"
                          "Exception Codes: 0x0000000000000000, 0x0000000000000000\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("Exception Subtype"), std::string::npos) << "zero codes: no subtype";
    // The extra text ends in a newline of its own, so the one added here makes the empty line
    // before the backtrace.
    EXPECT_NE(report.find("\n\n" + std::string(extra) + "\nLast Exception Backtrace:\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\nwk_crash_type:"), std::string::npos);
    // The value is looked for from its key on. Were the key missing, the start would be npos and
    // this search would fail too.
    EXPECT_NE(report.find(" 2\n", report.find("\nwk_crash_type:")), std::string::npos);
    EXPECT_NE(report.find("\nwk_crash_type_detail:"), std::string::npos);
    EXPECT_NE(report.find(" EXC_CRASH (SIGABRT)\n", report.find("\nwk_crash_type_detail:")),
              std::string::npos);
    // No raise lies in between here, so the first own frame may be index 0.
    EXPECT_GE(g_handler_seen.match.moduleFirstIndex, 0);
    EXPECT_EQ(g_handler_seen.match.appFirstIndex, g_handler_seen.match.moduleFirstIndex);
}

TEST_F(CrashHandlerTest, NoModuleFrameOrNoUsableFrameWritesNothing) {
    // A frame chain of unmapped return addresses, walked from a context whose program counter the
    // unwinder does not know.
    uint64_t chain[2] = {0, 0x7ffffffff000};
    // pc and fp count only with fakeContext; without it HandleCrash gets a null context. The first
    // case thus has a real stack but no module to match, while the others have the module but no
    // frame to use.
    struct Case {
        const char* name;
        bool registerOwn;
        bool fakeContext;
        uint64_t pc;
        uint64_t fp;
    };
    for (const Case& c : {
             Case{"unregistered", false, false, 0, 0},
             Case{"no frame pointer", true, true, 0x10, 0},
             Case{"unmapped chain", true, true, 0x10, reinterpret_cast<uint64_t>(chain)},
             Case{"unreadable chain", true, true, 0x10, 0x8},
         }) {
        SCOPED_TRACE(c.name);
        // A registration outlasts the round, so each case starts from a cleared list.
        CrashDumpContext::GetInstance().ResetForTesting("libzanfo.so");
        if (c.registerOwn) RegisterOwnExecutable();
        g_handler_seen.callbacks = 0;
        ucontext_t context = {};
        // These register names tie the test to x86-64 Linux. The other registers stay zero.
        context.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(c.pc);
        context.uc_mcontext.gregs[REG_RBP] = static_cast<greg_t>(c.fp);
        EXPECT_FALSE(HandleCrash(
            {kCrashTypeSignal, SIGSEGV, nullptr, c.fakeContext ? &context : nullptr, ""}));
        EXPECT_EQ(g_handler_seen.callbacks, 0);
        EXPECT_EQ(HandlerTestReportCount(), 0u);
    }
}

}  // namespace

// The crash tests' child: sets up crash capture with libcrashmod registered as a module (unless
// --no-capture), then runs one fault of the library.
//
//   zanfo_crash_child <fault> <data root> [--no-capture] [--unregistered] [--earlier-handler]
//                     [--deadline-ms N] [--park N] [--park-blocking N] [--stamp] [--silent-host]
//                     [--maps-copy FILE] [--block-malloc] [--ring-line] [--hold-ring]
//                     [--fork-first]
//   zanfo_crash_child reserve <data root> [--park N]
//
// Faults: null_write, abort, trap, divide, throw, new_huge, recurse, recurse_thread, abort_thread,
// at_once (8 library threads at the same moment). --earlier-handler installs an SA_SIGINFO handler
// for SIGSEGV before the capture; it writes "E <si_addr>" to standard output and leaves the fault
// to the default action. --silent-host uploads to a local listener that never answers. --stamp
// writes "F <CLOCK_MONOTONIC nanoseconds>" to standard output just before the fault. Just before
// the fault too: --maps-copy copies /proc/self/maps to FILE; --block-malloc makes every later
// malloc and free block forever (any thread). --ring-line puts an error line into the log ring
// at start; --hold-ring has a thread hold the ring's lock from before the fault on. --fork-first
// runs the fault in a forked child first, writes "G <its signal>" and "P <own pid>", then faults
// itself.
//
// "reserve" faults nothing: it writes what the capture's Start and N threads named after it add
// to the process's memory ("M <figure> <bytes>", see CrashChildReserve) and exits 0.
//
// Exit 90: the capture did not start; 91: unknown fault or arguments; 0: the fault did not end
// the process.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/EnvManager.h"
#include "engine/core/log/LogRing.h"
#include "platform/DataRoot.h"
#include "platform/ThreadName.h"
#include "telemetry/crash/CrashSDK.h"
#include "telemetry/crash/CrashSDKConfig.h"
#include "telemetry/crash/CrashSDKCore.h"
#include "telemetry/crash/CrashUploader.h"
#include "telemetry/crash/PosixCrashCapture.h"
#include "telemetry/crash/tests/crashmod/CrashMod.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CRASH_CHILD_SANITIZER_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CRASH_CHILD_SANITIZER_MALLOC 1
#endif
#endif
#ifdef CRASH_CHILD_SANITIZER_MALLOC
#include <sanitizer/allocator_interface.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CRASH_CHILD_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CRASH_CHILD_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

// Once set, every malloc and free blocks its thread for good.
std::atomic<bool> g_child_block_malloc{false};

void CrashChildMallocGate() {
    if (!g_child_block_malloc.load(std::memory_order_relaxed)) return;
    for (;;) pause();
}

}  // namespace

#ifdef CRASH_CHILD_SANITIZER_MALLOC
// The sanitizer owns malloc: its hooks run inside every allocation and release.
namespace {
void CrashChildMallocHook(const volatile void*, size_t) {
    CrashChildMallocGate();
}
void CrashChildFreeHook(const volatile void*) {
    CrashChildMallocGate();
}
[[maybe_unused]] const int kCrashChildHooks =
    __sanitizer_install_malloc_and_free_hooks(CrashChildMallocHook, CrashChildFreeHook);
}  // namespace
#else
// The executable's own malloc family interposes the C library's for the whole process.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) {
    CrashChildMallocGate();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    CrashChildMallocGate();
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    CrashChildMallocGate();
    return __libc_realloc(block, size);
}
void free(void* block) {
    CrashChildMallocGate();
    __libc_free(block);
}
}
#endif

namespace {

void CrashChildEarlierHandler(int sig, siginfo_t* info, void*) {
    char line[64];
    const int length = snprintf(line, sizeof(line), "E %p\n", info->si_addr);
    if (length > 0 && write(STDOUT_FILENO, line, static_cast<size_t>(length)) < 0) _exit(92);
    signal(sig, SIG_DFL);
}

// A loopback listener that takes connections into its backlog and never answers; the upload
// settings point at it. Kept open for the process.
void CrashChildSilentHost() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(fd, 16) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        _exit(93);
    }
    umb_crash::CrashUploadSettings settings;
    settings.url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/upload";
    settings.timeout = std::chrono::seconds(600);
    umb_crash::SetCrashUploadSettings(settings);
}

void CrashChildCopyMaps(const char* to) {
    const int in = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) _exit(94);
    char buffer[4096];
    for (ssize_t got; (got = read(in, buffer, sizeof(buffer))) > 0;) {
        if (write(out, buffer, static_cast<size_t>(got)) != got) _exit(94);
    }
    close(in);
    close(out);
}

// A thread that takes the log ring's lock and keeps it; returns once it holds it.
void CrashChildHoldRing() {
    static std::atomic<bool> held{false};
    std::thread([] {
        umb_logger::LogRing::Instance().HoldLockForTesting([] {
            held.store(true);
            for (;;) pause();
        });
    }).detach();
    while (!held.load()) usleep(1000);
}

void CrashChildRingLine() {
    umb_logger::LogMessage line;
    line.level = umb_logger::kLevelError;
    line.module = umb_logger::kModuleFramework;
    line.local_time = "2026-12-17 03:45:00.000";
    line.body = "crash child ring line";
    umb_logger::LogRing::Instance().Add(line);
}

// Anonymous memory the process can use, from /proc/self/smaps: each mapping's range and resident
// bytes. Files' pages (code, read-only data) stay out, and so do the address sanitizer's shadow
// and small-block heap space, which it maps in chunks shared by many blocks; large blocks get
// mappings of their own and count.
struct CrashChildMapping {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t rss = 0;
};

bool CrashChildSanitizerSpace(uint64_t start) {
#ifdef CRASH_CHILD_ADDRESS_SANITIZER
    // x86_64 AddressSanitizer: shadow 0x7fff8000..0x10007fff8000, heap 0x600000000000..
    return (start >= 0x7fff8000ULL && start < 0x10007fff8000ULL) ||
           (start >= 0x600000000000ULL && start < 0x640000000000ULL);
#else
    (void)start;
    return false;
#endif
}

std::vector<CrashChildMapping> CrashChildMeasure() {
    std::vector<CrashChildMapping> mappings;
    std::ifstream in("/proc/self/smaps");
    bool counted = false;
    for (std::string line; std::getline(in, line);) {
        unsigned long long start = 0, end = 0, inode = 0;
        char perms[8] = {};
        int path_at = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %*x %*x:%*x %llu %n", &start, &end, perms,
                        &inode, &path_at) == 4) {
            const std::string path = line.substr(static_cast<size_t>(path_at));
            counted = inode == 0 && std::strncmp(perms, "---", 3) != 0 &&
                      (path.empty() || path == "[heap]" || path == "[stack]") &&
                      !CrashChildSanitizerSpace(start);
            if (counted) mappings.push_back({start, end, 0});
        } else if (counted && line.rfind("Rss:", 0) == 0) {
            mappings.back().rss = std::stoull(line.substr(4)) * 1024;
        }
    }
    return mappings;
}

// What `after` holds beyond `before`. Mappings merge and split, so each later mapping counts by its
// bytes outside every earlier one or by how far its resident bytes exceed those of the earlier
// mappings inside it, whichever is more.
int64_t CrashChildGrowth(const std::vector<CrashChildMapping>& before,
                         const std::vector<CrashChildMapping>& after) {
    int64_t growth = 0;
    for (const CrashChildMapping& m : after) {
        uint64_t covered = 0, old_rss = 0;
        for (const CrashChildMapping& old : before) {
            const uint64_t low = std::max(old.start, m.start), high = std::min(old.end, m.end);
            if (low >= high) continue;
            covered += high - low;
            if (old.start >= m.start && old.end <= m.end) old_rss += old.rss;
        }
        const int64_t added = static_cast<int64_t>(m.end - m.start - covered);
        const int64_t touched = static_cast<int64_t>(m.rss) - static_cast<int64_t>(old_rss);
        growth += std::max<int64_t>({added, touched, 0});
    }
    return growth;
}

// Starts `count` threads that name themselves `prefix`-N through the platform and park.
void CrashChildNamedThreads(const std::string& prefix, size_t count) {
    static std::atomic<size_t> parked{0};
    const size_t target = parked.load() + count;
    for (size_t i = 0; i < count; ++i) {
        std::thread([prefix, i] {
            platform::SetCurrentThreadName(prefix + std::to_string(i));
            parked.fetch_add(1);
            for (;;) pause();
        }).detach();
    }
    while (parked.load() < target) usleep(1000);
}

// "M thread <bytes>": one thread named before the capture starts (the baseline); "M process
// <bytes>": the capture's Start; "M library_thread <bytes>": one thread named after Start, less the
// baseline thread.
int CrashChildReserve(size_t threads) {
    const size_t count = threads > 0 ? threads : 16;
    const std::vector<CrashChildMapping> m0 = CrashChildMeasure();
    CrashChildNamedThreads("plain-", count);
    const std::vector<CrashChildMapping> m1 = CrashChildMeasure();
    umb_crash::InstallPosixCrashCapture();
    if (!umb_crash::PosixCrashCapture::Shared().Start()) return 90;
    const std::vector<CrashChildMapping> m2 = CrashChildMeasure();
    CrashChildNamedThreads("named-", count);
    const std::vector<CrashChildMapping> m3 = CrashChildMeasure();
    const int64_t plain = CrashChildGrowth(m0, m1) / static_cast<int64_t>(count);
    const int64_t named = CrashChildGrowth(m2, m3) / static_cast<int64_t>(count);
    std::printf("M threads %zu\nM thread %lld\nM process %lld\nM library_thread %lld\n", count,
                static_cast<long long>(plain), static_cast<long long>(CrashChildGrowth(m1, m2)),
                static_cast<long long>(named - plain));
    std::fflush(stdout);
    return 0;
}

bool CrashChildStart(bool registered, long deadline_ms) {
    auto& env = avbase::EnvManager::GetInstance();
    env.SetOption("umb_crash_switch", "true");
    for (int32_t e = 0; e < 4; ++e) {  // statistics go to a closed loopback port
        env.SetBusinessLogConfig(e, "base",
                                 avbase::BusinessLogConfig("proj", "common", "127.0.0.1:1", ""));
        env.SetDefaultTokenEndpoint(e, "https://127.0.0.1:1");
    }
    umb_crash::InstallPosixCrashCapture();  // its report writer too
    if (deadline_ms > 0) {
        umb_crash::PosixCrashCapture::SetFaultDeadline(std::chrono::milliseconds(deadline_ms));
        umb_crash::CrashSDKCore::GetInstance().SetCrashWorkerDeadline(
            std::chrono::milliseconds(deadline_ms / 2));
    }
    umb_crash::CrashSDKConfig config;
    config.crashAppId = "crash-child";
    config.sdkVersion = "1.0.0";
    config.sdkName = "crashmod";
    config.module = "crashmod";
    std::shared_ptr<umb_crash::CrashSDK> sdk = umb_crash::CrashSDK::Create(config);
    if (registered) sdk->AddModule("libcrashmod.so");
    return sdk->Start();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 91;
    const std::string fault = argv[1];
    platform::SetDataRoot(argv[2]);
    bool capture = true, registered = true, earlier = false, stamp = false, silent = false;
    bool block_malloc = false, ring_line = false, hold_ring = false, fork_first = false;
    const char* maps_copy = nullptr;
    long deadline_ms = 0, park = 0, park_blocking = 0;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-capture") {
            capture = false;
        } else if (arg == "--unregistered") {
            registered = false;
        } else if (arg == "--silent-host") {
            silent = true;
        } else if (arg == "--stamp") {
            stamp = true;
        } else if (arg == "--block-malloc") {
            block_malloc = true;
        } else if (arg == "--ring-line") {
            ring_line = true;
        } else if (arg == "--hold-ring") {
            hold_ring = true;
        } else if (arg == "--fork-first") {
            fork_first = true;
        } else if (arg == "--maps-copy" && i + 1 < argc) {
            maps_copy = argv[++i];
        } else if (arg == "--earlier-handler") {
            earlier = true;
        } else if (arg == "--deadline-ms" && i + 1 < argc) {
            deadline_ms = std::atol(argv[++i]);
        } else if (arg == "--park" && i + 1 < argc) {
            park = std::atol(argv[++i]);
        } else if (arg == "--park-blocking" && i + 1 < argc) {
            park_blocking = std::atol(argv[++i]);
        } else {
            return 91;
        }
    }
    // Sanitizer run-times install fault handlers of their own; start from the defaults.
    for (int sig : umb_crash::SignalInterruptCapture::kSignals) signal(sig, SIG_DFL);
    if (earlier) {
        struct sigaction action = {};
        action.sa_sigaction = CrashChildEarlierHandler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, nullptr);
    }
    if (fault == "reserve") return CrashChildReserve(static_cast<size_t>(park));
    if (silent) CrashChildSilentHost();
    if (capture && !CrashChildStart(registered, deadline_ms)) return 90;
    if (ring_line) CrashChildRingLine();
    if (park > 0)
        crashmod_park_threads(static_cast<size_t>(park), static_cast<size_t>(park_blocking));
    const std::map<std::string, void (*)()> faults = {
        {"null_write", crashmod_null_write},
        {"abort", crashmod_abort},
        {"trap", crashmod_trap},
        {"divide", crashmod_divide_by_zero},
        {"throw", crashmod_throw},
        {"new_huge", crashmod_new_huge},
        {"recurse", crashmod_recurse},
        {"abort_thread", crashmod_abort_thread},
        {"recurse_thread", crashmod_recurse_thread},
        {"at_once", [] { crashmod_fault_at_once(8); }},
    };
    const auto found = faults.find(fault);
    if (found == faults.end()) return 91;
    if (stamp) {
        timespec now = {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("F %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
    }
    if (fork_first) {
        const pid_t child = fork();
        if (child == 0) {
            found->second();
            _exit(0);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) return 95;
        std::printf("G %d\nP %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0,
                    static_cast<int>(getpid()));
        std::fflush(stdout);
    }
    if (hold_ring) CrashChildHoldRing();
    if (maps_copy != nullptr) CrashChildCopyMaps(maps_copy);
    if (block_malloc) g_child_block_malloc.store(true);
    found->second();
    return 0;
}

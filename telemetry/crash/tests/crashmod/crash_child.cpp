// The crash tests' child: sets up crash capture with libcrashmod registered as a module (unless
// --no-capture), then runs one fault of the library.
//
//   zanfo_crash_child <fault> <data root> [--no-capture] [--unregistered] [--earlier-handler]
//                     [--deadline-ms N] [--park N] [--park-blocking N] [--stamp] [--silent-host]
//
// Faults: null_write, abort, trap, divide, throw, new_huge, recurse, recurse_thread, abort_thread.
// --earlier-handler installs an SA_SIGINFO handler for SIGSEGV before the capture; it writes
// "E <si_addr>" to standard output and leaves the fault to the default action. Exit 90: the
// --silent-host uploads to a local listener that never answers. --stamp writes "F <CLOCK_MONOTONIC
// nanoseconds>" to standard output just before the fault. Exit 90: the capture did not start; 91:
// unknown fault or arguments; 0: the fault did not end the process.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "engine/base/EnvManager.h"
#include "platform/DataRoot.h"
#include "telemetry/crash/CrashSDK.h"
#include "telemetry/crash/CrashSDKConfig.h"
#include "telemetry/crash/CrashSDKCore.h"
#include "telemetry/crash/CrashUploader.h"
#include "telemetry/crash/PosixCrashCapture.h"
#include "telemetry/crash/tests/crashmod/CrashMod.h"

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
    if (silent) CrashChildSilentHost();
    if (capture && !CrashChildStart(registered, deadline_ms)) return 90;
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
    };
    const auto found = faults.find(fault);
    if (found == faults.end()) return 91;
    if (stamp) {
        timespec now = {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("F %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
    }
    found->second();
    return 0;
}

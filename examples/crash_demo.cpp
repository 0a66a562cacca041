// Crash capture end to end: the demo starts itself as a child that sets up crash capture with its
// own image registered as a module and writes through a null pointer. The parent prints the
// signal the child died of, then starts the crash SDK as the next launch would, prints the stored
// report and runs addr2line on the crash tag (the faulting frame's offset in the image).
//
//   zanfo_crash_demo [FOLDER]   # FOLDER: data root (default: a fresh folder under /tmp)

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/base/EnvManager.h"
#include "platform/DataRoot.h"
#include "telemetry/crash/CrashSDK.h"
#include "telemetry/crash/PosixCrashCapture.h"

namespace {

volatile int* volatile g_demo_null = nullptr;

__attribute__((noinline)) void DemoWriteThroughNull() {
    *g_demo_null = 42;
}

std::shared_ptr<umb_crash::CrashSDK> DemoStartCrashSdk(const std::string& root) {
    platform::SetDataRoot(root);
    auto& env = avbase::EnvManager::GetInstance();
    env.SetOption("umb_crash_switch", "true");
    for (int32_t e = 0; e < 4; ++e) {  // no statistics host in the demo: a closed local port
        env.SetBusinessLogConfig(e, "base",
                                 avbase::BusinessLogConfig("demo", "common", "127.0.0.1:1", ""));
        env.SetDefaultTokenEndpoint(e, "https://127.0.0.1:1");
    }
    umb_crash::InstallPosixCrashCapture();
    umb_crash::CrashSDKConfig config;
    config.crashAppId = "crash-demo";
    config.sdkVersion = "1.0.0";
    config.sdkName = "crash_demo";
    config.module = "crash_demo";
    std::shared_ptr<umb_crash::CrashSDK> sdk = umb_crash::CrashSDK::Create(config);
    sdk->AddModule("zanfo_crash_demo");
    return sdk;
}

int DemoChild(const std::string& root) {
    std::shared_ptr<umb_crash::CrashSDK> sdk = DemoStartCrashSdk(root);
    if (!sdk->Start()) {
        std::cerr << "crash capture did not start\n";
        return 2;
    }
    DemoWriteThroughNull();
    return 0;
}

std::string DemoSelfPath() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child") return DemoChild(argv[2]);
    std::string root;
    if (argc > 1) {
        root = argv[1];
    } else {
        char folder[] = "/tmp/zanfo_crash_demo_XXXXXX";
        if (mkdtemp(folder) == nullptr) return 1;
        root = folder;
    }
    const std::string self = DemoSelfPath();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(self.c_str(), self.c_str(), "--child", root.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return 1;
    if (!WIFSIGNALED(status)) {
        std::cout << "child exited with " << WEXITSTATUS(status) << "\n";
        return 1;
    }
    std::cout << "child died of signal " << WTERMSIG(status) << " (" << strsignal(WTERMSIG(status))
              << ")\n";

    // The next launch reads the crash's description.
    std::shared_ptr<umb_crash::CrashSDK> sdk = DemoStartCrashSdk(root);
    const umb_crash::CrashDescInfo crash = sdk->GetLastCrashInfo();
    if (crash.logPath.empty()) {
        std::cout << "no crash report was written\n";
        return 1;
    }
    std::ifstream report(crash.logPath);
    std::ostringstream text;
    text << report.rdbuf();
    std::cout << "report " << crash.logPath << ":\n" << text.str() << "\n";
    std::cout << "crash tag " << crash.crashTag << " in " << crash.crashMsg << ", addr2line:\n"
              << std::flush;
    const std::string command = "addr2line -f -C -e '" + self + "' 0x" + crash.crashTag;
    return std::system(command.c_str()) == 0 ? 0 : 1;
}

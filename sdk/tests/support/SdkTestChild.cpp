/*
 * Starts the running executable again with posix_spawn and keeps the write end of a pipe whose
 * read end becomes the child's standard input. Closing that end gives the child an end of file,
 * which its flush loop takes as the order to exit, and the parent then collects the wait status.
 * The server's addresses travel as three environment variables, which the child turns back into
 * process-wide settings.
 */
#include "sdk/tests/support/SdkTestChild.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/base/CurlHttpTransport.h"
#include "engine/base/EnvManager.h"
#include "telemetry/crash/CrashUploader.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "telemetry/tests/StatServerEnv.h"
#include "testing/TestKit.h"

extern char** environ;

namespace zanfo_sdk_test {
namespace {

constexpr const char* kChildLogEndpoint = "ZANFO_SDK_TEST_LOG_ENDPOINT";
constexpr const char* kChildTokenHost = "ZANFO_SDK_TEST_TOKEN_HOST";
constexpr const char* kChildCaFile = "ZANFO_SDK_TEST_CA_FILE";
constexpr const char* kClosedPort = "127.0.0.1:1";

void PointDestinations(const std::string& logEndpoint, const std::string& tokenUrl) {
    auto& env = avbase::EnvManager::GetInstance();
    env.SetOption("umb_crash_switch", "true");
    // Indexes 0 to 3 all get the same destinations, so it does not matter which of them the code
    // under test selects.
    for (int32_t e = 0; e < 4; ++e) {
        for (const char* business : {"base", "Nerbo", "logger"}) {
            const std::string store = std::string(business) == "base"    ? "common"
                                      : std::string(business) == "Nerbo" ? "nerbo"
                                                                         : "logger";
            env.SetBusinessLogConfig(e, business,
                                     avbase::BusinessLogConfig(zanfo_test::StatServerEnv::kProject,
                                                               store, logEndpoint, ""));
        }
        env.SetDefaultTokenEndpoint(e, tokenUrl);
    }
    env.SetStsClientKey(zanfo_test::StatServerEnv::kClientKey);
    umb_crash::CrashUploadSettings upload;
    // Crash uploads go to the closed port even when a server was named for logs and tokens.
    upload.url = std::string("https://") + kClosedPort + "/upload";
    upload.timeout = std::chrono::seconds(5);
    umb_crash::SetCrashUploadSettings(upload);
}

}  // namespace

ChildEnvironment ServerEnvironment(const zanfo_test::StatServerEnv& env) {
    return {{kChildLogEndpoint, env.server.LogEndpoint()},
            {kChildTokenHost, env.server.TokenHost()},
            {kChildCaFile, env.server.ca_file()}};
}

SdkTestChild::SdkTestChild(const std::string& file, const std::string& test,
                           const ChildEnvironment& environment, const std::string& logPath)
    : log_path_(logPath) {
    int pipe_fds[2] = {-1, -1};
    // Close-on-exec keeps the write end out of the child. With its own copy open, the child would
    // never see the end of its standard input.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {"/proc/self/exe", "--zanfo_test_file=" + file,
                                     "--gtest_also_run_disabled_tests", "--gtest_filter=" + test};
    std::vector<char*> argv;
    // Pointers are taken only after the vector is complete, since growth would move the strings
    // and leave the pointers dangling. The same holds for `variables` below.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) variables.emplace_back(*e);
    for (const auto& [key, value] : environment) variables.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Comes after the open of standard output, so both streams share one file offset and do not
    // overwrite each other in the log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[0]);
    // `pid_` stays -1 here, so started() is false and Wait() returns -1 at once.
    if (spawned != 0) {
        close(pipe_fds[1]);
        return;
    }
    pid_ = pid;
    stdin_fd_ = pipe_fds[1];
}

SdkTestChild::~SdkTestChild() {
    // Release has to come first: a child still waiting for end of file would otherwise run until
    // the limit and be killed.
    Release();
    Wait();
}

void SdkTestChild::Release() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    // Forgetting the descriptor makes a second call harmless; the number may already belong to
    // another file.
    stdin_fd_ = -1;
}

int SdkTestChild::Wait(std::chrono::seconds limit) {
    // A child is reaped once only. Later calls return the stored status and ignore their limit.
    if (pid_ <= 0 || waited_) return status_;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            break;
        }
        if (std::chrono::steady_clock::now() - start > limit) {
            kill(pid_, SIGKILL);
            // Reaps the killed child but leaves `status_` at -1, so a timeout can be told from a
            // child that died of its own signal.
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    waited_ = true;
    return status_;
}

std::string SdkTestChild::Output() const {
    return testkit::ReadFileText(log_path_);
}

bool UseServerFromEnvironment() {
    const char* endpoint = std::getenv(kChildLogEndpoint);
    const char* token = std::getenv(kChildTokenHost);
    const char* ca = std::getenv(kChildCaFile);
    if (endpoint == nullptr || token == nullptr || ca == nullptr) return false;
    avbase::network::CurlHttpTransport::TlsSettings tls;
    tls.ca_file = ca;
    // A directory that does not exist leaves `ca_file` as the source of trusted authorities.
    tls.ca_path = "/nonexistent";
    avbase::network::CurlHttpTransport::SetTlsSettings(tls);
    avbase::network::CurlHttpTransport::SetHostPins(
        {{std::string("*.") + zanfo_test::TelemetryTestServer::kDomain, "127.0.0.1"}});
    PointDestinations(endpoint, std::string("https://") + token);
    return true;
}

void UseClosedDestinations() {
    PointDestinations(kClosedPort, std::string("https://") + kClosedPort);
}

void FlushUntilReleasedThenExit(int64_t reportId) {
    for (bool released = false; !released;) {
        // Looked up anew in each round, as the report may not exist yet or may be gone again.
        if (auto report = avbase::mirdle::TesqoEventReport::FindEventReport(reportId)) {
            report->FlushQueuedEvents();
            if (umb_stat::StatManager* manager = report->GetStatManager()) manager->Flush();
        }
        pollfd in = {STDIN_FILENO, POLLIN, 0};
        // The 50 ms timeout is also the pause between flushes. A byte that arrives does not end
        // the loop; end of file or a read error does.
        if (poll(&in, 1, 50) > 0) {
            char byte;
            released = read(STDIN_FILENO, &byte, 1) <= 0;
        }
    }
    // _exit does not flush stdio buffers, so without this the last test output would be missing
    // from the log.
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace zanfo_sdk_test

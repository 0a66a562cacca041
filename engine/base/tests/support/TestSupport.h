#pragma once
// Helpers of the base services' tests beyond the project-wide kit (testing/TestKit.h): random
// bytes, child processes that announce a port, the proxy-free environment of the local servers and
// how long the tests wait on a condition. Used from the test thread.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zanfo_test {

// How long the base tests wait on a condition before they fail.
inline constexpr std::chrono::milliseconds kWaitTimeout = std::chrono::seconds(10);

std::string RandomBytes(size_t count);

// The Python interpreter for helper scripts: the system's when there is one (a wrapper found
// first on PATH may be slow to start), else "python3" from PATH.
std::string Python();

// A child process started from an argument list; killed and reaped on destruction.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    bool running() const { return pid_ > 0; }
    // The next line of the child's standard output ("" at its end or after the time-out).
    std::string ReadLine(std::chrono::milliseconds timeout);

  private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string pending_;
};

// Test servers listen on 127.0.0.1: no proxy of the environment may stand between.
void ClearProxyEnvironment();

}  // namespace zanfo_test

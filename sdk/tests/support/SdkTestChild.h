#pragma once
// Child processes of the SDK tests, for what happens once per process (registration, crashes):
// the parent runs one disabled test of this executable in a fresh process, with the statistics
// destinations of its StatServerEnv handed over through the environment, and releases the child
// by closing its standard input. Parent side: SdkTestChild, ServerEnvironment. Child side:
// UseServerFromEnvironment, UseClosedDestinations, FlushUntilReleasedThenExit.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace zanfo_test {
class StatServerEnv;
}

namespace zanfo_sdk_test {

using ChildEnvironment = std::map<std::string, std::string>;

// The variables that point a child's destinations at `env`'s server.
ChildEnvironment ServerEnvironment(const zanfo_test::StatServerEnv& env);

class SdkTestChild {
  public:
    // Starts `<this executable> --zanfo_test_file=<file> --gtest_filter=<test>` (disabled tests
    // included) with `environment` added; standard output and error go to `logPath`.
    SdkTestChild(const std::string& file, const std::string& test,
                 const ChildEnvironment& environment, const std::string& logPath);
    ~SdkTestChild();  // releases and waits
    SdkTestChild(const SdkTestChild&) = delete;
    SdkTestChild& operator=(const SdkTestChild&) = delete;

    bool started() const { return pid_ > 0; }
    // Closes the child's standard input: FlushUntilReleasedThenExit ends the child.
    void Release();
    // Waits for the end (SIGKILL after `limit`); the wait status, -1 when not started or killed.
    int Wait(std::chrono::seconds limit = std::chrono::seconds(60));
    // What the child wrote so far.
    std::string Output() const;

  private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int status_ = -1;
    bool waited_ = false;
    std::string log_path_;
};

// Child side: points the destinations of "base", "Nerbo" and "logger", the token endpoint and the
// trusted authority at the server the parent named. False when the variables are missing.
bool UseServerFromEnvironment();
// Child side: statistics, tokens and crash uploads to a closed loopback port; crash switch on.
void UseClosedDestinations();
// Child side: builds and flushes the report object's events every 50 ms until the parent
// releases the child (end of standard input), then ends the process at once, with status 1 when
// the test has failed. Exit-time destruction is skipped: the logger's and the statistics'
// background tasks still run then.
[[noreturn]] void FlushUntilReleasedThenExit(int64_t reportId);

}  // namespace zanfo_sdk_test

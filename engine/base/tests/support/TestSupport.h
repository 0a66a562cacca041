#pragma once
// Helpers for the base services' tests: temporary folders, shell commands (openssl, gzip),
// child processes that announce a port, and waiting on conditions.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zanfo_test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

struct CommandResult {
    int exit_code = -1;
    std::string output;  // standard output
};
// Runs a command through /bin/sh; standard error passes through.
CommandResult RunShell(const std::string& command);
// Quotes a text for /bin/sh.
std::string ShellQuote(const std::string& text);

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);
std::string RandomBytes(size_t count);

// The source tree's root (ZANFO_SOURCE_DIR, else derived from this file's location).
std::string SourceDir();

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

// Polls `condition` until it holds or `timeout` passes; returns its last value.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Names of the threads of this process, as the kernel keeps them.
std::vector<std::string> ThreadNames();

}  // namespace zanfo_test

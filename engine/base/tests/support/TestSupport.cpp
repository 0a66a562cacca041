/*
 * Gives the tests random data, a Python interpreter path and helper processes whose output can be
 * read with a time limit. ChildProcess connects the child's standard output to a pipe; ReadLine
 * collects the bytes in pending_ and hands out one line at a time, and the destructor ends the
 * child.
 */
#include "engine/base/tests/support/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace zanfo_test {

std::string RandomBytes(size_t count) {
    std::string out(count, '\0');
    size_t done = 0;
    // getrandom may return fewer bytes than asked, or -1 when a signal interrupts it, so the loop
    // asks again for the rest.
    while (done < count) {
        const ssize_t n = getrandom(out.data() + done, count - done, 0);
        if (n > 0) done += static_cast<size_t>(n);
    }
    return out;
}

std::string Python() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

ChildProcess::ChildProcess(const std::vector<std::string>& args) {
    int fds[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copy that dup2 makes on
    // standard output does not inherit the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    // If the parent kept this write end open, ReadLine would not see the end of the child's
    // output.
    close(fds[1]);
    out_fd_ = fds[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
}

std::string ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Bytes after the newline stay for the next call: "PORT 1\nab" returns "PORT 1" and keeps
        // "ab".
        if (const size_t nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd pfd{out_fd_, POLLIN, 0};
        if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) return {};
        char buf[512];
        const ssize_t n = read(out_fd_, buf, sizeof(buf));
        if (n <= 0) return {};
        pending_.append(buf, static_cast<size_t>(n));
    }
}

void ClearProxyEnvironment() {
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
        unsetenv(name);
    }
}

}  // namespace zanfo_test

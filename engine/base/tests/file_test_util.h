#pragma once
// Helpers of the file tests: named cases run in a forked child, so that a call that blocks
// forever (a FIFO's open, an endless device read) or needs process-wide limits (a file-size limit)
// fails the test instead of hanging or disturbing it. Call from the test thread of a process that
// runs no other threads.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace avbase::util::test {

using ChildCase = std::pair<std::string, std::function<bool()>>;

// Runs the cases in order in one child process. Answers "" when every case returned true, else one
// line per failed case, or the case that still ran when `timeout` passed (the child is killed).
inline std::string RunCasesInChild(const std::vector<ChildCase>& cases,
                                   std::chrono::seconds timeout = std::chrono::seconds(20)) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        close(fds[0]);
        auto say = [&](const std::string& line) {
            const std::string text = line + "\n";
            [[maybe_unused]] const ssize_t n = write(fds[1], text.data(), text.size());
        };
        for (const auto& [name, run] : cases) {
            say("start " + name);
            if (!run()) say("FAILED " + name);
        }
        say("end");
        _exit(0);
    }
    close(fds[1]);
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool open = true;
    while (open && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(fds[0], chunk, sizeof(chunk));
        if (n <= 0) {
            open = false;
        } else {
            output.append(chunk, static_cast<size_t>(n));
        }
    }
    close(fds[0]);
    if (open) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);

    std::string failures;
    std::string current;
    bool ended = false;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("start ", 0) == 0) current = line.substr(6);
        if (line.rfind("FAILED ", 0) == 0) failures += line + "\n";
        if (line == "end") ended = true;
    }
    if (!ended) failures += (open ? "still running: " : "child died in: ") + current + "\n";
    return failures;
}

}  // namespace avbase::util::test

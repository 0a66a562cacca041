/*
 * Reaps a child process into a ChildEnd with its fate and output, and groups printed lines into
 * events, each opened by an "event" line and filled by the lines after it.
 */
#include "telemetry/crash/tests/support/CrashChildren.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

namespace umb_crash::crash_test {

ChildEnd WaitChild(pid_t pid, int readFd, std::chrono::steady_clock::time_point start,
                   std::chrono::seconds limit) {
    ChildEnd child;
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() - start > limit) {
            kill(pid, SIGKILL);
            // Blocks until the killed child is reaped, so no zombie stays and the status read
            // below is usually that of SIGKILL.
            waitpid(pid, &status, 0);
            child.hung = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    char buffer[4096];
    // Reaches its end only once every write end of the pipe is closed, so the caller must not keep
    // its own copy open.
    for (ssize_t got; (got = read(readFd, buffer, sizeof(buffer))) > 0;) {
        child.output.append(buffer, static_cast<size_t>(got));
    }
    close(readFd);
    child.signaled = WIFSIGNALED(status);
    child.termsig = child.signaled ? WTERMSIG(status) : 0;
    child.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return child;
}

StatEvents ParseStatEvents(const std::string& text) {
    StatEvents events;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("event ", 0) == 0) {
            events.push_back({static_cast<uint32_t>(std::stoul(line.substr(6))), {}});
        } else if (!events.empty()) {
            // Splits at the first '=': "a=b=c" gives key "a" and value "b=c".
            const size_t eq = line.find('=');
            events.back().second[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return events;
}

}  // namespace umb_crash::crash_test

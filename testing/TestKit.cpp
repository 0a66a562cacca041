/*
 * Helpers for tests that run external tools, handle files, wait on other threads and compare data.
 * Shell work funnels through RunCommand, which gathers output and exit status; RunReported adds a
 * message on failure, and the batch helpers spread such calls over threads with
 * ForEachConcurrently. Failures come back as false, an empty value or a null document, so callers
 * must check results.
 */
#include "testing/TestKit.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace testkit {
namespace detail {

// Calls work(i) for every i below `count` on a few threads at once; true when every call did.
bool ForEachConcurrently(size_t count, const std::function<bool(size_t)>& work) {
    // hardware_concurrency may report 0, hence the floor of 2; three items on eight cores get
    // three threads, and no items get none and return true.
    const size_t width = std::min<size_t>(count, std::max(2u, std::thread::hardware_concurrency()));
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> workers;
    for (size_t w = 0; w < width; ++w) {
        workers.emplace_back([&] {
            // The atomic increment hands each index to one worker. A failure doesn't end the loop,
            // so the remaining items still run and report.
            for (size_t i = next++; i < count; i = next++) {
                if (!work(i)) ok = false;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    return ok;
}

// Runs `command` with its standard error in the output; on failure reports both on stderr.
bool RunReported(const std::string& command) {
    const CommandResult r = RunCommand(command, true);
    if (r.ok()) return true;
    std::fprintf(stderr, "command failed (exit status %d): %s\n%s\n", r.status, command.c_str(),
                 r.output.c_str());
    return false;
}

}  // namespace detail

TempDir::TempDir(const std::string& prefix) {
    // With an error code the lookup can't throw; /tmp stands in when it fails.
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::string pattern =
        ((ec ? std::filesystem::path("/tmp") : base) / (prefix + "_XXXXXX")).string();
    // mkdtemp overwrites the six X's in place. If it fails, path_ stays empty, which the
    // destructor reads as nothing to remove.
    if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const {
    return path_ + "/" + name;
}

std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

CommandResult RunCommand(const std::string& command, bool with_stderr) {
    CommandResult result;
    // The parentheses make the redirection cover a whole list such as "a; b", not just its last
    // command.
    const std::string full = with_stderr ? "(" + command + ") 2>&1" : command;
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return result;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) result.output.append(buf, n);
    const int status = pclose(pipe);
    // A command shell ended by a signal has no exit code and gives -1, as does a failed pclose.
    result.status = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result;
}

bool RunAll(const std::vector<std::string>& commands) {
    return detail::ForEachConcurrently(commands.size(),
                                       [&](size_t i) { return detail::RunReported(commands[i]); });
}

std::string ScientificPython(const std::string& modules) {
    static std::mutex mutex;
    static std::map<std::string, std::string> found;
    // Held through the probing too, so simultaneous callers wait and each module list is probed
    // once.
    std::lock_guard<std::mutex> lock(mutex);
    const auto known = found.find(modules);
    if (known != found.end()) return known->second;
    std::string python;
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
        const std::string probe =
            std::string(candidate) + " -c " + ShellQuote("import " + modules) + " 2>/dev/null";
        if (RunCommand(probe).ok()) {
            python = candidate;
            break;
        }
    }
    // An empty result is kept as well: a failed search isn't repeated in this process.
    return found[modules] = python;
}

std::string PythonCommand(const std::string& python, const std::string& script) {
    // With no interpreter the line runs the shell's false, which ignores its arguments and exits
    // nonzero, so the caller sees an ordinary failure.
    return (python.empty() ? std::string("false") : python) + " " +
           ShellQuote(SourceDir() + "/" + script);
}

std::string FfmpegCommand(const std::string& args) {
    // Nobody attends these runs: -nostdin stops ffmpeg reading the terminal, and -y overwrites
    // outputs without asking.
    return "ffmpeg -hide_banner -loglevel error -nostdin -y " + args;
}

bool Ffmpeg(const std::string& args) {
    return detail::RunReported(FfmpegCommand(args));
}

bool FfmpegAll(const std::vector<std::string>& arg_lists) {
    return detail::ForEachConcurrently(arg_lists.size(),
                                       [&](size_t i) { return Ffmpeg(arg_lists[i]); });
}

bool FfmpegChains(const std::vector<std::vector<std::string>>& chains) {
    // Chains run side by side, but the steps of one run in order on one thread, so a step may read
    // what an earlier one wrote. A failure skips the rest of its own chain only.
    return detail::ForEachConcurrently(chains.size(), [&](size_t i) {
        for (const std::string& args : chains[i]) {
            if (!Ffmpeg(args)) return false;
        }
        return true;
    });
}

rapidjson::Document FfprobeJson(const std::string& args, const std::string& file) {
    rapidjson::Document doc;
    const CommandResult r =
        RunCommand("ffprobe -v error -of json " + args + " " + ShellQuote(file));
    // A failed run and unparsable output both end as a null document, so check IsNull before
    // looking up members.
    if (!r.ok() || doc.Parse(r.output.c_str()).HasParseError()) doc.SetNull();
    return doc;
}

namespace {

// The whole file, in one buffer sized once for a regular file (raw video files run to hundreds of
// megabytes); empty when unreadable.
template <typename Buffer>
Buffer ReadWhole(const std::string& path) {
    // Opening at the end makes tellg give the size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    if (size < 0) return {};
    Buffer out(static_cast<size_t>(size), 0);
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(out.data()), size)) return {};
    // Pseudo-files report no size; whatever they hold follows.
    char chunk[65536];
    // The last, short read fails yet leaves its bytes in gcount, so they are still appended; the
    // read after it gets 0 and ends the loop.
    while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0)
        out.insert(out.end(), chunk, chunk + in.gcount());
    return out;
}

}  // namespace

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    return ReadWhole<std::vector<uint8_t>>(path);
}

std::string ReadFileText(const std::string& path) {
    return ReadWhole<std::string>(path);
}

bool WriteFileBytes(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing first flushes the buffer, so a write error that only shows then, such as a full
    // disk, reaches the result.
    out.close();
    return static_cast<bool>(out);
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    return WriteFileBytes(path, bytes.data(), bytes.size());
}

bool WriteFileText(const std::string& path, const std::string& text) {
    return WriteFileBytes(path, text.data(), text.size());
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so a zero timeout still checks it once, and a
    // check that turns true late still succeeds.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The limit applies to each pause between rises, not to the whole wait: with a stall of 100 ms, a
// count rising every 50 ms may take seconds to reach its target.
bool WaitUntilCount(const std::function<size_t()>& count, size_t target,
                    std::chrono::milliseconds stall) {
    size_t last = count();
    auto deadline = std::chrono::steady_clock::now() + stall;
    while (last < target) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const size_t now = count();
        if (now > last) {
            last = now;
            deadline = std::chrono::steady_clock::now() + stall;
        } else if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
    }
    return true;
}

// Sharing the future lets many threads wait on one gate. promise_ must be declared before opened_,
// since members are initialised in declaration order.
Gate::Gate() : opened_(promise_.get_future().share()) {}

void Gate::Open() {
    // A second set_value would throw, so call_once makes repeated or simultaneous opens harmless.
    std::call_once(once_, [this] { promise_.set_value(); });
}

bool Gate::Wait(std::chrono::milliseconds timeout) const {
    return opened_.wait_for(timeout) == std::future_status::ready;
}

bool Gate::IsOpen() const {
    return opened_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::string KernelThreadName(pid_t tid) {
    // Linux keeps at most 15 characters of a thread's name here. If the thread has already ended
    // the open fails and the name is empty.
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        names.push_back(KernelThreadName(static_cast<pid_t>(std::atol(entry->d_name))));
    }
    closedir(dir);
    return names;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t count) {
    if (count == 0) return 999.0;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    // Identical data would divide by zero below, so it gets the same fixed 999.0 as empty input.
    // Bytes that all differ by 1 give an mse of 1 and about 48.13 dB.
    if (sum == 0) return 999.0;
    const double mse = sum / static_cast<double>(count);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::string SourceDir() {
    const char* dir = std::getenv("ZANFO_SOURCE_DIR");
    // A variable set but empty counts as unset, and the compiled-in directory is used.
    return (dir && *dir) ? dir : ZANFO_TESTKIT_SOURCE_DIR;
}

}  // namespace testkit

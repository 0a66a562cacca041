#pragma once
// Helpers shared by the tests of every folder. Thread contract: each function may be called from
// any thread; TempDir belongs to its creator, a Gate may be shared by any threads. Failures of the
// outside tools are reported through results (exit status, empty output), never by throwing and
// never as test failures, so that a test may expect a tool to fail; the quiet ffmpeg runs also
// write a failing command and its messages to standard error.

#include <sys/types.h>

#include <rapidjson/document.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace testkit {

// A fresh folder under the system's temp folder (std::filesystem::temp_directory_path), removed
// with everything in it on destruction. path() is empty when the folder could not be made.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "zanfo_test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string File(const std::string& name) const;

  private:
    std::string path_;
};

struct CommandResult {
    int status = -1;     // the command's exit status; -1 when it could not run or was killed
    std::string output;  // what it wrote to standard output (and standard error when asked), as is
    bool ok() const { return status == 0; }
};

// Runs `command` through /bin/sh. Standard error passes through unless `with_stderr` asks for it
// in the output.
CommandResult RunCommand(const std::string& command, bool with_stderr = false);
// `text` quoted for /bin/sh.
std::string ShellQuote(const std::string& text);
// Runs the shell commands concurrently (a few at a time); true when every one exits with 0. A
// failing command and its messages are written to standard error.
bool RunAll(const std::vector<std::string>& commands);

// The first of "python3" (the one on PATH) and "/usr/bin/python3" that imports `modules` (an
// import list such as "numpy" or "numpy, scipy"); empty when neither does. Each list is tried
// once a process.
std::string ScientificPython(const std::string& modules = "numpy, scipy");
// The shell command that runs the script at `script` (a path from the source tree's root, such as
// "engine/audio/dsp/tests/py/x.py") with the interpreter `python`; arguments may follow. With no
// interpreter (an empty `python`) the command fails.
std::string PythonCommand(const std::string& python, const std::string& script);

// The shell command of one quiet ffmpeg run: `ffmpeg -hide_banner -loglevel error -nostdin -y
// <args>`. `args` is shell text: quote paths with ShellQuote.
std::string FfmpegCommand(const std::string& args);
// Runs FfmpegCommand(args); true on exit status 0.
bool Ffmpeg(const std::string& args);
// Runs the ffmpeg argument lists concurrently (a few at a time); true when every one succeeded.
bool FfmpegAll(const std::vector<std::string>& arg_lists);
// Runs the chains concurrently (a few at a time), each chain's argument lists in order; a chain
// stops at its first failure. True when every run succeeded.
bool FfmpegChains(const std::vector<std::vector<std::string>>& chains);
// `ffprobe -v error -of json <args> <file>` parsed; a document that is not an object when ffprobe
// fails or prints no JSON.
rapidjson::Document FfprobeJson(const std::string& args, const std::string& file);

std::vector<uint8_t> ReadFileBytes(const std::string& path);  // empty when unreadable
std::string ReadFileText(const std::string& path);            // bytes as is; empty when unreadable
// Replace the file's contents; true when every byte was written.
bool WriteFileBytes(const std::string& path, const void* data, size_t size);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool WriteFileText(const std::string& path, const std::string& text);

// Polls `condition` every millisecond until it holds (true) or `timeout` passes (false).
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Polls `count` until it reaches `target` (true); false once it has not grown for `stall`. For
// waits on work that advances at the machine's speed: a slow machine passes, a stuck one fails.
bool WaitUntilCount(const std::function<size_t()>& count, size_t target,
                    std::chrono::milliseconds stall = std::chrono::seconds(30));

// A one-shot gate: Wait() blocks until some thread calls Open(). Wait gives up after its time-out
// (false) so that a broken component fails the test instead of hanging it. Open may be called
// any number of times, from any thread.
class Gate {
  public:
    Gate();
    void Open();
    bool Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool IsOpen() const;

  private:
    std::promise<void> promise_;
    std::shared_future<void> opened_;
    std::once_flag once_;
};

// The kernel's names of this process's threads (at most 15 bytes each), in no particular order.
std::vector<std::string> ThreadNames();
// The kernel's name of one thread of this process; empty when there is no such thread.
std::string KernelThreadName(pid_t tid);

// Peak signal-to-noise ratio in dB of two 8-bit sample arrays of `count` samples; a large finite
// value (999) when they are equal.
double Psnr(const uint8_t* a, const uint8_t* b, size_t count);

// The source tree's root: ZANFO_SOURCE_DIR (which CTest sets), else the tree the kit was built
// from.
std::string SourceDir();

}  // namespace testkit

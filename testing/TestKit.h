#pragma once
// Helpers shared by the tests of every folder. Thread contract: each function may be called from
// any thread; TempDir belongs to its creator. Failures of the outside tools are reported through
// results (exit status, empty output), never by throwing.

#include <rapidjson/document.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testkit {

// A fresh folder under the system's temp folder, removed with everything in it on destruction.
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
    int status = -1;     // the command's exit status; -1 when it could not run
    std::string output;  // what it wrote to standard output (and standard error when asked)
    bool ok() const { return status == 0; }
};

// Runs `command` through /bin/sh.
CommandResult RunCommand(const std::string& command, bool with_stderr = false);
// `text` quoted for /bin/sh.
std::string ShellQuote(const std::string& text);

// Runs `ffmpeg -hide_banner -loglevel error -nostdin -y <args>`; true on exit status 0.
bool Ffmpeg(const std::string& args);
// Runs the ffmpeg argument lists concurrently (a few at a time); true when every one succeeded.
bool FfmpegAll(const std::vector<std::string>& arg_lists);
// `ffprobe -v error -of json <args> <file>` parsed; a document that is not an object on failure.
rapidjson::Document FfprobeJson(const std::string& args, const std::string& file);

std::vector<uint8_t> ReadFileBytes(const std::string& path);  // empty when unreadable
std::string ReadFileText(const std::string& path);            // empty when unreadable
bool WriteFileBytes(const std::string& path, const void* data, size_t size);
bool WriteFileText(const std::string& path, const std::string& text);

// Polls `condition` every millisecond until it holds (true) or `timeout` passes (false).
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Peak signal-to-noise ratio in dB of two 8-bit sample arrays of `count` samples; a large finite
// value (999) when they are equal.
double Psnr(const uint8_t* a, const uint8_t* b, size_t count);

// The source tree's root (ZANFO_SOURCE_DIR, which CTest sets; else the current folder).
std::string SourceDir();

}  // namespace testkit

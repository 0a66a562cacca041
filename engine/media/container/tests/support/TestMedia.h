#pragma once
// Helpers of the container tests: a scratch folder, media made by the ffmpeg command-line tools,
// ffprobe output parsed as JSON, a recorder of log lines, and small box and file utilities.
// Used from the test thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace container_test {

// A fresh folder under the system temp folder, removed with its contents on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

struct CommandResult {
    int exit_code = -1;
    std::string output;  // stdout, and stderr when asked for
};
CommandResult Run(const std::string& command, bool with_stderr = false);

// Runs `ffmpeg -v error -y <args>` and fails the current test when it does not succeed.
void Ffmpeg(const std::string& args);
// Runs chains of ffmpeg argument lists: the chains in parallel, each chain's commands in order.
// Fails the current test when any command fails.
void FfmpegParallel(const std::vector<std::vector<std::string>>& chains);
// Makes the named files of the test corpus in `dir` (in parallel), each from a fixed recipe:
//   h264_aac.mp4  2 s 176x144 25 fps H.264 (groups of 12, B-frames) and stereo AAC 44.1 kHz
//   hevc_aac.mp4  the same with HEVC (open groups of 12 with leading pictures)
//   rot90.mov     h264_aac.mp4 copied into MOV with a display rotation of 90 degrees clockwise
//   anim.gif      1 s 64x48 at 10 fps
//   audio.m4a, audio.mp3, audio.wav   1 s of a 440 Hz tone, 44.1 kHz
//   part0.mp4, part1.mp4, part2.mp4   2 s H.264 + AAC parts as a recorder writes them
//   part_small.mp4  a 2 s part of another size (160x120)
//   dub.m4a       3 s of a 660 Hz stereo tone, AAC
void MakeCorpus(const TempDir& dir, const std::vector<std::string>& names);
// Parses `ffprobe -v error -of json <args> <file>`.
rapidjson::Document Ffprobe(const std::string& args, const std::string& file);

// Packets of the file's first video ("v") or audio ("a") stream as ffprobe counts them (0 without
// such a stream). One ffprobe run per file version, remembered by path, size and change time.
size_t PacketCount(const std::string& file, const std::string& kind);

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Top-level ISO BMFF box types of a file, in file order.
std::vector<std::string> TopLevelBoxes(const std::string& path);
// The payload of the first box of the given type anywhere under the file's moov (searched by its
// four-character code), empty when absent.
std::vector<uint8_t> FindBoxPayload(const std::string& path, const std::string& type);

// Records every line of module 3 that the central log function writes (debug level and up)
// while it lives; restores the unconfigured logger afterwards.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Whether a line contains the text (and the tag, when given).
    bool Contains(const std::string& text, const std::string& tag = "") const;
    std::vector<std::string> Lines() const;
    void Clear();

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// One syntax structure printed by ffmpeg's trace_headers filter: its title ("Sequence Parameter
// Set", ...) and every element's values in order (a name repeats for indexed elements of loops).
struct TraceSection {
    std::string title;
    std::vector<std::pair<std::string, int64_t>> elements;
    // The values of an element, in order; "name[0]" style names match exactly.
    std::vector<int64_t> All(const std::string& name) const;
    bool Has(const std::string& name) const { return !All(name).empty(); }
    int64_t Get(const std::string& name) const;  // the first value; fails the test when absent
};
// The sections that `ffmpeg -i file -c copy -bsf:v trace_headers -f null -` prints, in order.
std::vector<TraceSection> TraceHeaders(const std::string& file);

// Microseconds from a time-base tick value ("pts" of ffprobe) and a "num/den" time base.
int64_t TicksToMicros(int64_t ticks, const std::string& time_base);
// Seconds text of ffprobe ("1.000000") to microseconds, rounded.
int64_t SecondsToMicros(const std::string& seconds);

}  // namespace container_test

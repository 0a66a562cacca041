#pragma once
// Helpers of the container tests over the project-wide kit (testing/TestKit.h): the test corpus
// made by the ffmpeg command-line tools, packet counts from ffprobe, ISO BMFF boxes, the syntax
// structures ffmpeg's trace_headers filter prints, time conversions and the decode check of a
// written file. Used from the test thread only.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testing/TestKit.h"

namespace container_test {

// Makes the named files of the test corpus in `dir` (in one ffmpeg run, and one more for
// rot90.mov), each from a fixed recipe; a failing ffmpeg run fails the current test:
//   h264_aac.mp4  2 s 176x144 25 fps H.264 (groups of 12, B-frames) and stereo AAC 44.1 kHz
//   hevc_aac.mp4  the same with HEVC (open groups of 12 with leading pictures)
//   rot90.mov     h264_aac.mp4 copied into MOV with a display rotation of 90 degrees clockwise
//   anim.gif      1 s 64x48 at 10 fps
//   audio.m4a, audio.mp3, audio.wav   1 s of a 440 Hz tone, 44.1 kHz
//   part0.mp4, part1.mp4, part2.mp4   2 s H.264 + AAC parts as a recorder writes them
//   part_small.mp4  a 2 s part of another size (160x120)
//   dub.m4a       3 s of a 660 Hz stereo tone, AAC
void MakeCorpus(const testkit::TempDir& dir, const std::vector<std::string>& names);
// Packets of the file's first video ("v") or audio ("a") stream as ffprobe counts them (0 without
// such a stream). One ffprobe run per file version, remembered by path, size and change time.
size_t PacketCount(const std::string& file, const std::string& kind);

// Top-level ISO BMFF box types of a file, in file order.
std::vector<std::string> TopLevelBoxes(const std::string& path);
// The payload of the first box of the given type anywhere under the file's moov (searched by its
// four-character code), empty when absent.
std::vector<uint8_t> FindBoxPayload(const std::string& path, const std::string& type);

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

// While it lives, files of this process may not grow past `bytes`: writes beyond fail (with
// SIGXFSZ ignored) instead of ending the process. The limit is process-wide.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    uint64_t old_soft_ = 0;
    void (*old_handler_)(int) = nullptr;
};

// Microseconds from a time-base tick value ("pts" of ffprobe) and a "num/den" time base.
int64_t TicksToMicros(int64_t ticks, const std::string& time_base);
// Seconds text of ffprobe ("1.000000") to microseconds, rounded.
int64_t SecondsToMicros(const std::string& seconds);

// What `ffmpeg -v error -i file -f null -` prints: nothing for a clean file.
std::string DecodeErrors(const std::string& file);

}  // namespace container_test

#pragma once
// Test clips of the media utility tests, made once per process with ffmpeg (lavfi testsrc2 and
// sine, H.264 and AAC) in a folder removed at exit, and the outside readings the tests compare
// with: ffmpeg pictures and PCM, ffprobe packet lists.

#include <cstdint>
#include <string>
#include <vector>

namespace media_utils_test {

// 10 s 640x360 at 30 fps, key frame every second (-g 30, B-frames), 440 Hz AAC, stored with a
// display matrix that turns it 90° clockwise (ffmpeg shows it through transpose=clock).
const std::string& RotatedClip();
// 10 s 320x240 at 30 fps, -g 30 -bf 0, 440 Hz AAC, no rotation.
const std::string& PlainClip();
// 8 s of 1 kHz AAC audio only.
const std::string& DubAudio();
// Three 2 s parts of the plain clip's form.
const std::vector<std::string>& Parts();
// A fresh path in the clip folder.
std::string NewPath(const std::string& name);

// ffmpeg's picture of `args` (input options, input and filters) as raw RGBA bytes; empty on
// failure.
std::vector<uint8_t> FfmpegRgba(const std::string& args);
// The file's first audio stream decoded to mono 32-bit float PCM at its own rate.
std::vector<float> FfmpegPcm(const std::string& file);

struct ProbedPacket {
    int64_t pts = 0;
    int64_t duration = 0;
    bool key = false;
};
// ffprobe's packets of one stream ("v:0" or "a:0") in file order, times in the stream's time
// base; `time_base` receives its denominator over numerator as a rate when given.
std::vector<ProbedPacket> ProbePackets(const std::string& file, const std::string& stream,
                                       double* time_base = nullptr);
// ffmpeg's framemd5 lines of the file's video copied as is: dts, pts and duration in tenths of a
// millisecond from the first dts (so files of other time bases or start offsets compare), size
// and hash.
std::vector<std::string> VideoFramemd5(const std::string& args);

}  // namespace media_utils_test

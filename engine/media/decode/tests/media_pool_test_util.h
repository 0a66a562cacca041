#pragma once
// Helpers of the audio-decoder and media-pool tests over the project-wide kit
// (testing/TestKit.h): reference decodes by the ffmpeg command-line tool as raw PCM and frame
// times from ffprobe. Header-only; used from the test thread.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "testing/TestKit.h"

namespace pool_test {

// One second in microseconds, the unit of the pools' times.
inline constexpr int64_t kSec = 1000000;

// The interleaved signed 16-bit samples ffmpeg decodes from a file, after `filters` (an -af
// chain, or empty).
inline std::vector<int16_t> FfmpegS16(const std::string& file, const std::string& filters = "") {
    const std::string af = filters.empty() ? "" : " -af " + filters;
    const std::string raw = testkit::RunCommand("ffmpeg -nostdin -v error -i " +
                                                testkit::ShellQuote(file) + af + " -f s16le -")
                                .output;
    std::vector<int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}

// Presentation times (microseconds) of the video frames ffprobe lists, in display order.
inline std::vector<int64_t> FfprobeFrameTimes(const std::string& file) {
    const std::string out =
        testkit::RunCommand(
            "ffprobe -v error -select_streams v:0 -show_frames -show_entries frame=pts_time "
            "-of csv=p=0 " +
            testkit::ShellQuote(file))
            .output;
    std::vector<int64_t> times;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        times.push_back(std::llround(std::stod(line) * 1e6));
    }
    std::sort(times.begin(), times.end());
    return times;
}

}  // namespace pool_test

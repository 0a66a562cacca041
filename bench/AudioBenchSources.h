#pragma once
// The eight sources the audio benches mix: stereo 44.1 kHz tones and noise of `seconds`, made by
// ffmpeg into `dir` as "source<i><extension>" with the given output options (for example
// {"-c:a", "pcm_s16le"} and ".wav"). The paths, or none when ffmpeg failed (said on stderr).

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchClock.h"

namespace benchsupport {

inline constexpr int kAudioBenchSources = 8;

inline std::vector<std::string> MakeAudioBenchSources(const std::filesystem::path& dir, int seconds,
                                                      const std::vector<std::string>& output,
                                                      const std::string& extension) {
    const char* sources[kAudioBenchSources] = {
        "sine=frequency=220",       "sine=frequency=440",     "sine=frequency=660",
        "sine=frequency=1000",      "sine=frequency=1500",    "anoisesrc=c=pink:a=0.1",
        "anoisesrc=c=white:a=0.05", "anoisesrc=c=brown:a=0.1"};
    std::vector<std::string> files;
    for (int i = 0; i < kAudioBenchSources; ++i) {
        files.push_back((dir / ("source" + std::to_string(i) + extension)).string());
        std::vector<std::string> args = {
            "ffmpeg",
            "-nostdin",
            "-v",
            "error",
            "-y",
            "-f",
            "lavfi",
            "-i",
            std::string(sources[i]) + ":sample_rate=44100:duration=" + std::to_string(seconds),
            "-ac",
            "2"};
        args.insert(args.end(), output.begin(), output.end());
        args.push_back(files.back());
        if (RunTimed(args) < 0) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", files.back().c_str());
            return {};
        }
    }
    return files;
}

}  // namespace benchsupport

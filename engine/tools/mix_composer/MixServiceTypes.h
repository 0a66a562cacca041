#pragma once
// The records a mix is configured with, and the mix composer's result codes.
// MixStreamInfo: one file for a track (times in the file, microseconds; the path is borrowed for
// the call). OutputParam: the output file, its size and video settings, the duration reference
// track, the mix track (whose first file gives the copied audio's format and the report's
// comparison values), the audio tracks with their weights and the echo-cancellation pairs.
// Plain values.

#include <cstdint>
#include <string>
#include <vector>

namespace zerivo::nerbo {

inline constexpr int32_t kMixErrorGeneric = -1;
inline constexpr int32_t kMixErrorBadHandle = -2;
inline constexpr int32_t kMixErrorWrongState = -4;
inline constexpr int32_t kMixErrorBadArgument = -2;  // NaN, negative or out-of-range values
inline constexpr int32_t kMixErrorOutputIsInput = -20003003;
inline constexpr int32_t kMixErrorNoTrack = -20003005;
inline constexpr int32_t kMixErrorBadSize = -10007006;

struct MixStreamInfo {
    const char* path = nullptr;
    int32_t trackId = 0;
    int64_t startTime = 0;
    int64_t endTime = 0;
    int32_t displayMode = 1;
};

struct MixAudioTrack {
    int32_t trackId = 0;
    float weight = 1.0f;
};

struct MixEchoPair {
    int32_t trackId = 0;
    int32_t farTrackId = 0;
};

struct OutputParam {
    std::string path;
    int32_t durationRefTrackId = 0;
    int32_t mixTrackId = 0;
    std::vector<MixAudioTrack> audioTracks;
    std::vector<MixEchoPair> echoPairs;
    int32_t width = 0;
    int32_t height = 0;
    int32_t crf = 23;
    int32_t bitrate = 0;  // bit/s
    int32_t videoQuality = 0;
    int32_t fps = 25;
    int32_t gop = 25;
};

}  // namespace zerivo::nerbo

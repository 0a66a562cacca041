#pragma once
// Argument records of the music and dubbing tasks ("Mix", "Dub", "MixAlpha").

#include <cstdint>
#include <string>

namespace zerivo::nerbo {

// A music or dubbing track: the file whose audio plays, its volume (0..10, 10 is the file's own
// level), its span on the timeline and the stretch of the file it plays (a stream duration of 0,
// below 0 or beyond the file's audio is the whole audio from the stream start on).
struct MixArgs {
    std::string path;
    int32_t weight = 10;
    int64_t start = 0;
    int64_t duration = 0;
    int64_t streamStart = 0;
    int64_t streamDuration = 0;
};

struct MixAlphaArgs {
    int32_t streamId = 0;
    float weight = 0.0f;
};

}  // namespace zerivo::nerbo

#pragma once
// EditorTimeEffect: rewrites copies of the editor's stream lists for the time effects (a stretch
// repeated, stretches played at a rate, everything reversed). Each operation takes a list by
// value, rebuilds the TimeEffect parts of every track, moves the tracks whose length changes and
// answers the new list; the input is never changed and an empty list gives an empty list.
//
// Results are well formed whatever the input: every track's parts are sorted, follow each other
// without gaps and the track ends where its last part ends. Times are signed microseconds;
// computed times saturate at +-kTimeEffectLimit instead of overflowing. Rate effects are taken in
// list order; a stretch that a previous effect already covered is not covered twice; an effect
// whose rate is not a positive number or whose stretched length passes kTimeEffectLimit / 4 is
// skipped.
// Thread contract: stateless, no locks; any thread.

#include <cstdint>
#include <vector>

#include "engine/audio/AudioProcessOption.h"
#include "engine/core/media/FileStreamTrack.h"

namespace zerivo::nerbo {

// Times beyond this are clamped by the rewrites (2^62 us).
inline constexpr int64_t kTimeEffectLimit = int64_t(1) << 62;
// Most times a stretch can be repeated: each time is one part of every track it touches.
inline constexpr int32_t kMaxRepeatTimes = 100000;

// One rate effect as the editor service keeps it: the stretch [start, start + duration) of the
// main track's timeline plays at `rate` (above 0).
struct RateEffect {
    uint32_t id = 0;
    float rate = 1.0f;
    int64_t start = 0;
    int64_t duration = 0;
    uint8_t needOriginDuration = 0;
};

// "Repeat": play [start, start + duration) `times` times.
struct RepeatArgs {
    int32_t times = 0;
    int64_t start = 0;
    int64_t duration = 0;
    uint8_t needOriginDuration = 0;
};

// "Rate": play [start, start + duration) at `rate`.
struct RateArgs {
    float rate = 1.0f;
    int64_t start = 0;
    int64_t duration = 0;
    uint8_t needOriginDuration = 0;
};

using StreamTracks = std::vector<FileStreamTrack>;

class EditorTimeEffect {
  public:
    // Plays [start, start + duration) `times` times; later tracks move by the added length.
    // times 1 leaves every track one plain part; times <= 0 or above kMaxRepeatTimes,
    // duration <= 0 or an added length past the limit answers the tracks with plain parts and
    // unmoved.
    StreamTracks SetRepeat(StreamTracks list, int32_t times, int64_t start, int64_t duration) const;
    // Main track: clips follow each other with their overlaps; rate parts are added where the
    // effects cover a clip and the clips are chained again.
    StreamTracks SetRate(StreamTracks list, const std::vector<RateEffect>& effects) const;
    // Tracks placed on their own (music, dubbing): parts count from 0 at the track's start; an
    // effect that starts before a track moves it by the stretching before the track.
    StreamTracks SetRateForOverlay(StreamTracks list, const std::vector<RateEffect>& effects) const;
    // Every part reversed (its stream stretch ending 1 us early, against rounding onto the next
    // frame).
    StreamTracks SetInvert(StreamTracks list) const;
    // One tempo option (type 8) per rate part.
    AudioProcessOptionList BuildRateOptions(const StreamTracks& list) const;
    // Every tempo option's value set to 1.0.
    AudioProcessOptionList ResetRateOptions(AudioProcessOptionList options) const;
    // The last track's end, 0 for an empty list.
    int64_t GetEndTime(const StreamTracks& list) const;
};

}  // namespace zerivo::nerbo

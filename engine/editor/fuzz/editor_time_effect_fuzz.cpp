// The time-effect list rewrites over random main tracks and overlay tracks and random effects:
// whatever the input, every track's parts are sorted and follow each other without gaps, play
// inside the track's stretch of its file, and the track ends where its last part ends.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/editor/EditorTimeEffect.h"

namespace {

using namespace zerivo::nerbo;

// Reads the input as big-endian numbers: bytes 0x01 0x02 taken with Next(2) give 258. Past the end
// every byte counts as 0, so a short input still builds a complete, repeatable case.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint64_t Next(int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | (at < size ? data[at++] : 0);
        return v;
    }
    bool Done() const { return at >= size; }
};

float Rate(Reader& r) {
    const uint8_t pick = uint8_t(r.Next(1));
    const float hostile[] = {0.0f, -1.0f, NAN, INFINITY, 1e-30f, 1e30f, 1e-7f};
    // Byte values 0 to 6 each pick a hostile rate and use no further input. An exhausted reader
    // gives 0 here, and so the rate 0.
    if (pick < 7) return hostile[pick];
    // 0.01 to about 100, in 1/100 steps.
    return float(r.Next(2) % 10000 + 1) / 100.0f;
}

// Times up to 2^44 us (about 200 days); overlaps within the previous clip.
StreamTracks Tracks(Reader& r, bool main) {
    StreamTracks list;
    const int count = int(r.Next(1) % 6) + 1;
    int64_t origin = 0, overlaps = 0, previous = 0;
    for (int i = 0; i < count; ++i) {
        const int64_t length = int64_t(r.Next(6) % (uint64_t(1) << 44)) + 1;
        FileStreamTrack t;
        const int64_t fileStart = int64_t(r.Next(4));
        if (main) {
            // The overlap is at most the shorter of the two clips, so a clip cannot start before
            // the previous one does. With lengths 100 and 80 and an overlap of 30, the second clip
            // has origin 100 but plays from 70 to 150.
            const int64_t overlap =
                i == 0 ? 0 : int64_t(r.Next(6)) % (std::min(previous, length) + 1);
            overlaps += overlap;
            t.Setup("clip", i + 1, origin, origin + length, fileStart, fileStart + length, 1);
            t.mOverlapDuration = overlap;
            t.mStartTime = origin - overlaps;
            t.mEndTime = t.mStartTime + length;
            origin += length;
            previous = length;
        } else {
            const int64_t start = int64_t(r.Next(6) % (uint64_t(1) << 44));
            t.Setup("audio", i + 1, start, start + length, fileStart, fileStart + length, 0);
        }
        // The rewrites receive each track as one part that covers its whole length, with stream
        // times 0 to length relative to the track's stretch of the file.
        t.mTimeEffectList = {TimeEffect(0, -1, t.mStartTime, t.mEndTime, 0, length)};
        list.push_back(t);
    }
    return list;
}

std::vector<RateEffect> Effects(Reader& r) {
    std::vector<RateEffect> effects;
    const int count = int(r.Next(1) % 5);
    for (int i = 0; i < count; ++i) {
        RateEffect e;
        e.id = uint32_t(i + 1);
        e.rate = Rate(r);
        // Starts go down to -2^40 and durations down to -1000, so an effect may begin before the
        // timeline, have no length or a negative one, or overlap its neighbours.
        e.start = int64_t(r.Next(6) % (uint64_t(1) << 45)) - (int64_t(1) << 40);
        e.duration = int64_t(r.Next(6) % (uint64_t(1) << 45)) - 1000;
        effects.push_back(e);
    }
    return effects;
}

void Check(const StreamTracks& list, size_t expected) {
    if (list.size() != expected) std::abort();
    for (const FileStreamTrack& t : list) {
        const auto& parts = t.mTimeEffectList;
        if (parts.empty()) continue;
        // These two tests and the neighbour test in the loop form a chain: the first part begins
        // with the track, each later one begins where the one before ended, and the last ends with
        // the track. Together they prove the parts tile the track exactly.
        if (parts.back().mEndTime != t.mEndTime) std::abort();
        if (parts.front().mStartTime != t.mStartTime) std::abort();
        const int64_t span = t.mStreamAbsEndPts - t.mStreamAbsStartPts;
        for (size_t i = 0; i < parts.size(); ++i) {
            const TimeEffect& p = parts[i];
            if (p.mStartTime >= p.mEndTime) std::abort();
            if (i > 0 && parts[i - 1].mEndTime != p.mStartTime) std::abort();
            if (p.mStreamRelativelyStartPts < 0 || p.mStreamRelativelyEndPts > span ||
                p.mStreamRelativelyStartPts >= p.mStreamRelativelyEndPts) {
                std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    const EditorTimeEffect effect;
    const uint8_t op = uint8_t(r.Next(1) % 4);
    const bool main = op != 2;
    // The tracks are read before the operation's own arguments, so a short input leaves those at
    // zero: no effects for the rate operations, and a duration of -1000 for a repeat.
    const StreamTracks input = Tracks(r, main);
    StreamTracks out;
    switch (op) {
        case 0: {
            // All 32 bits are used, so the count may be negative: four 0xFF bytes give -1.
            const int32_t times = int32_t(uint32_t(r.Next(4)));
            const int64_t start = int64_t(r.Next(6) % (uint64_t(1) << 45));
            const int64_t duration = int64_t(r.Next(6) % (uint64_t(1) << 45)) - 1000;
            out = effect.SetRepeat(input, times, start, duration);
            break;
        }
        case 1:
            out = effect.SetRate(input, Effects(r));
            break;
        case 2:
            out = effect.SetRateForOverlay(input, Effects(r));
            break;
        default:
            // The inversion runs on SetRate's result, so it also meets tracks whose parts the
            // rates have already changed.
            out = effect.SetInvert(effect.SetRate(input, Effects(r)));
            break;
    }
    Check(out, input.size());
    // Tempo options come from rate parts only, each within its track.
    for (const AudioProcessOption& o : effect.BuildRateOptions(out)) {
        if (o.mType != SET_AUDIO_TEMPO || o.mStartTime >= o.mEndTime) std::abort();
    }
    return 0;
}

/*
 * Rebuilds the timed parts of a list of tracks when a span is repeated, played at another rate or
 * reversed; a part ties a range of timeline time to a range of stream time. Each operation takes
 * the track list by value and returns the edited copy, so nothing is remembered between calls. The
 * rate operations cut a track with AddStretch, close it with CloseTrack and then shift the parts
 * from track-relative to timeline time, while the repeat lays its parts out on the timeline
 * directly. Audio tempo options are read from finished rate parts, so they have to be built after
 * a rate operation has run.
 */
#include "engine/editor/EditorTimeEffect.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {
namespace {
constexpr const char* kTimeEffectTag = "time_effect";

int64_t Clamp(int64_t v) {
    return std::clamp(v, -kTimeEffectLimit, kTimeEffectLimit);
}

// Truncated towards zero, saturating; NaN gives 0.
int64_t Trunc(double v) {
    if (std::isnan(v)) return 0;
    // The limits are tested before the cast because converting a double that int64_t cannot hold
    // is undefined behaviour. Infinities end here as well.
    if (v >= double(kTimeEffectLimit)) return kTimeEffectLimit;
    if (v <= -double(kTimeEffectLimit)) return -kTimeEffectLimit;
    return int64_t(v);
}

int64_t Add(int64_t a, int64_t b) {
    int64_t r = 0;
    // Addition overflows only when both operands have the same sign, so the sign of a tells which
    // limit to saturate to. A sum that fits 64 bits but passes the limit is clamped on the next
    // line.
    if (__builtin_add_overflow(a, b, &r)) return a > 0 ? kTimeEffectLimit : -kTimeEffectLimit;
    return Clamp(r);
}

int64_t Sub(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return a > 0 ? kTimeEffectLimit : -kTimeEffectLimit;
    return Clamp(r);
}

TimeEffect Part(int32_t id, int32_t type, int64_t start, int64_t end, int64_t streamStart,
                int64_t streamEnd, float factor = 1.0f) {
    return TimeEffect(id, type, start, end, streamStart, streamEnd, factor);
}

void OnePlainPart(FileStreamTrack& track) {
    // Replaces whatever parts the track had, using its current times, so a caller that moves the
    // track has to do that first.
    track.mTimeEffectList = {Part(0, TimeEffect::kTypePlain, track.mStartTime, track.mEndTime,
                                  track.mStreamRelativeStart, track.mStreamRelativeEnd)};
}

void SortParts(FileStreamTrack& track) {
    // Stable, so parts that compare equal keep the order in which they were added.
    std::stable_sort(track.mTimeEffectList.begin(), track.mTimeEffectList.end());
}

StreamTracks AllPlain(StreamTracks list) {
    // Used when a repeat is refused: earlier parts are dropped, but the times of the tracks
    // themselves stay untouched.
    for (FileStreamTrack& track : list) OnePlainPart(track);
    return list;
}

// 1/r - 1 in double precision.
double Stretch(float rate) {
    // Multiplied by a source length, this gives the change in timeline length: rate 2 gives -0.5,
    // so 200 us of source loses 100 us, and rate 0.5 gives 1, which doubles it.
    return 1.0 / double(rate) - 1.0;
}

// Adds the parts of one covered stretch [rs, rs + len) (stream-relative) at timeline position
// `pos`: a plain part for what lies between the last covered point and rs, then the rate part.
// A stretch that reaches back into what an earlier effect covered starts where that ended.
void AddStretch(FileStreamTrack& track, float rate, int64_t rs, int64_t len, int64_t& pos,
                int64_t& covered, int64_t& delta, int32_t& id) {
    // With covered at 300, a stretch at 250 of length 100 becomes one at 300 of length 50. The
    // length must be cut before rs is overwritten.
    if (rs < covered) {
        len = Sub(len, Sub(covered, rs));
        rs = covered;
    }
    // Nothing is left once earlier effects cover the whole stretch; returning here leaves pos,
    // covered, delta and id unchanged.
    if (len <= 0) return;
    const int64_t base = track.mStreamRelativeStart;
    // Starting from zero with base 0, a stretch at 100 of length 200 and rate 2 first adds a plain
    // part [0, 100), then a rate part with timeline [100, 200) and stream [100, 300). That leaves
    // pos at 200, covered at 300 and delta at -100.
    if (rs > covered) {
        const int64_t gap = Sub(rs, covered);
        track.mTimeEffectList.push_back(Part(id, TimeEffect::kTypePlain, pos, Add(pos, gap),
                                             Add(base, covered), Add(base, rs)));
        pos = Add(pos, gap);
        ++id;
    }
    // The rate part lasts at least 1 us so that the stretch is never lost.
    const int64_t end = std::max(Trunc(double(len) / double(rate) + double(pos)), Add(pos, 1));
    track.mTimeEffectList.push_back(
        Part(id, TimeEffect::kTypeRate, pos, end, Add(base, rs), Add(base, Add(rs, len)), rate));
    ++id;
    delta = Trunc(double(delta) + Stretch(rate) * double(len));
    pos = end;
    covered = Add(rs, len);
}

// The closing plain part from the last covered point to the stream's end.
void CloseTrack(FileStreamTrack& track, int64_t pos, int64_t covered, int32_t id) {
    const int64_t span = Sub(track.mStreamRelativeEnd, track.mStreamRelativeStart);
    // With no effect applied, covered is 0 and this one part spans the whole stream. If the
    // effects reach the end, or the stream has no length, nothing is added.
    if (span > covered) {
        const int64_t base = track.mStreamRelativeStart;
        track.mTimeEffectList.push_back(Part(id, TimeEffect::kTypePlain, pos,
                                             Add(pos, Sub(span, covered)), Add(base, covered),
                                             track.mStreamRelativeEnd));
    }
}

// Moves every part by `by`.
void ShiftParts(FileStreamTrack& track, int64_t by) {
    for (TimeEffect& part : track.mTimeEffectList) {
        part.mStartTime = Add(part.mStartTime, by);
        part.mEndTime = Add(part.mEndTime, by);
    }
}

// A rate effect is skipped when its stretched length would not stay a time.
bool ValidRate(const RateEffect& e) {
    // The rate is checked to be finite and positive before it divides. Keeping the stretched
    // length to a quarter of the limit leaves headroom for adding it to a position.
    return std::isfinite(e.rate) && e.rate > 0.0f && e.duration > 0 &&
           double(e.duration) / double(e.rate) <= double(kTimeEffectLimit) / 4;
}
}  // namespace

// Plays the timeline window [start, start + duration) the given number of times. The window is cut
// at track borders and each track repeats its own share in place, so a window over two whole
// tracks A and B gives A A B B for two times. Later tracks move back by the time added.
StreamTracks EditorTimeEffect::SetRepeat(StreamTracks list, int32_t times, int64_t start,
                                         int64_t duration) const {
    UMB_LOGD(kTimeEffectTag, "set repeat");
    const int64_t S = start, D = duration;
    int64_t E = 0;
    if (times <= 0 || times > kMaxRepeatTimes || D <= 0 || __builtin_add_overflow(S, D, &E) ||
        E > kTimeEffectLimit) {
        UMB_LOGE(kTimeEffectTag, "repeat %d x [%lld, +%lld) refused", int(times),
                 static_cast<long long>(S), static_cast<long long>(D));
        return AllPlain(std::move(list));
    }
    const int64_t n = times;
    // Everything the repeat can add must stay inside the time limit: (n - 1) x the longest
    // repeated length, once per track, on top of the last end.
    {
        // 128-bit sums keep this check itself from overflowing. The loop below uses plain + and *
        // instead of Add and relies on this bound.
        __int128 added = 0, last = 0;
        for (const FileStreamTrack& t : list) {
            const __int128 len = std::max<int64_t>(D, t.mEndTime - t.mStartTime);
            added += __int128(n) * (len < 0 ? 0 : len);
            last = std::max<__int128>(last, t.mEndTime);
        }
        if (last + added > kTimeEffectLimit) {
            UMB_LOGE(kTimeEffectTag, "repeat %d x %lld does not fit the timeline", int(times),
                     static_cast<long long>(D));
            return AllPlain(std::move(list));
        }
    }
    // Time added by the tracks handled so far. The window is compared with s0 and e0, the times
    // before any shift, because S and E are on the original timeline.
    int64_t offset = 0;
    for (FileStreamTrack& track : list) {
        const int64_t s0 = track.mStartTime, e0 = track.mEndTime;
        track.mStartTime = s0 + offset;
        track.mEndTime = e0 + offset;
        const int64_t ts = track.mStartTime;
        const int64_t base = track.mStreamRelativeStart;
        std::vector<TimeEffect> parts;
        int64_t added = 0;
        if (n == 1) {
            // Played once: nothing to split.
        } else if (s0 < S && S < e0 && e0 <= E) {  // tail
            // Window reaches the track's end: track [0, 10), S = 6, D = 4, n = 3 gives a lead [0,
            // 6) and then [6, 10), [10, 14), [14, 18), so 8 is added. L may be shorter than D when
            // the window runs on past the track.
            const int64_t a = S - s0, L = e0 - S;
            parts.push_back(Part(0, -1, ts, ts + a, base, base + a));
            for (int64_t i = 1; i <= n; ++i) {
                parts.push_back(Part(int32_t(i), -1, ts + a + (i - 1) * L, ts + a + i * L, base + a,
                                     base + a + L));
            }
            added = (n - 1) * L;
        } else if (S <= s0 && s0 < E && E < e0) {  // head
            // Mirror case: the repeated head comes first, n times, and the remaining t follows
            // once.
            const int64_t L = E - s0, t = e0 - E;
            for (int64_t i = 0; i < n; ++i) {
                parts.push_back(Part(int32_t(i), -1, ts + i * L, ts + (i + 1) * L, base, base + L));
            }
            parts.push_back(
                Part(int32_t(n), -1, ts + n * L, ts + n * L + t, base + L, base + L + t));
            added = (n - 1) * L;
        } else if (S <= s0 && e0 <= E && s0 < e0) {  // inside
            const int64_t L = e0 - s0;
            for (int64_t i = 0; i < n; ++i) {
                parts.push_back(Part(int32_t(i), -1, ts + i * L, ts + (i + 1) * L, base, base + L));
            }
            added = (n - 1) * L;
        } else if (s0 < S && e0 > E) {  // across
            // Window strictly inside the track: the first pass is joined to the lead and the last
            // pass to the rest, so n passes make n parts. Track [0, 10), S = 4, D = 2, n = 3 gives
            // [0, 6), [6, 8) and [8, 14), with 4 added.
            const int64_t a = S - s0, t = e0 - E;
            parts.push_back(Part(0, -1, ts, ts + a + D, base, base + a + D));
            for (int64_t i = 1; i <= n - 2; ++i) {
                parts.push_back(Part(int32_t(i), -1, ts + a + i * D, ts + a + (i + 1) * D, base + a,
                                     base + a + D));
            }
            const int64_t p = ts + a + (n - 1) * D;
            parts.push_back(
                Part(int32_t(n >= 3 ? n - 1 : 1), -1, p, p + D + t, base + a, base + a + D + t));
            added = (n - 1) * D;
        }
        // Not repeated: the track becomes one plain part at its shifted place, and offset stays as
        // it was.
        if (parts.empty()) {
            OnePlainPart(track);
            track.Dump();
            continue;
        }
        track.mTimeEffectList = std::move(parts);
        SortParts(track);
        track.Dump();
        offset += added;
        UMB_LOGD("TimeEffect", "time offset is %lld", static_cast<long long>(offset));
        // offset now includes this track's own added time, so only the end grows; the start keeps
        // the shift set above.
        track.mEndTime = e0 + offset;
    }
    return list;
}

// Lays the tracks out again from time 0, each starting where the previous one ends minus its
// overlap. If the first track shrinks from 300 to 200 and the second overlaps by 50, the second
// starts at 150.
StreamTracks EditorTimeEffect::SetRate(StreamTracks list,
                                       const std::vector<RateEffect>& effects) const {
    int64_t prevEnd = 0, overlapSum = 0;
    int32_t nextId = 0;
    bool first = true;
    for (FileStreamTrack& track : list) {
        track.mTimeEffectList.clear();
        if (first) track.mOverlapDuration = 0;
        first = false;
        const int64_t oldStart = track.mStartTime, oldEnd = track.mEndTime;
        // Summed before this track's overlap is rescaled, so the origin times move back by the
        // overlaps as they came in. Effect times are then compared with these moved origins.
        overlapSum = Add(overlapSum, track.mOverlapDuration);
        track.mOriginStartTime = Sub(track.mOriginStartTime, overlapSum);
        track.mOriginEndTime = Sub(track.mOriginEndTime, overlapSum);
        const int64_t os = track.mOriginStartTime, oe = track.mOriginEndTime;
        int64_t pos = 0, covered = 0, delta = 0;
        int32_t id = nextId;
        for (const RateEffect& e : effects) {
            if (!ValidRate(e)) continue;
            const int64_t es = e.start, ed = e.duration, ee = Add(e.start, e.duration);
            int64_t rs = 0, len = 0;
            // These branches intersect the effect with [os, oe) and make the result
            // track-relative. Origin [100, 200) with effect [150, 250) gives rs = 50 and len = 50.
            if (es >= os && es < oe && ee <= oe) {
                rs = es - os, len = ed;
            } else if (es >= os && es < oe && oe < ee) {
                rs = es - os, len = oe - es;
            } else if (es < os && os < ee && ee <= oe) {
                rs = 0, len = ee - os;
            } else if (es < os && ee > oe) {
                rs = 0, len = oe - os;
            } else {
                continue;
            }
            // The overlap lies at the head of the track, so only the share m of the effect inside
            // it rescales it. An overlap of 100 with rate 2 over its first 40 becomes 80. This has
            // to run before AddStretch moves covered.
            if (rs < track.mOverlapDuration && rs >= covered) {
                const int64_t m =
                    Add(rs, len) < track.mOverlapDuration ? len : track.mOverlapDuration - rs;
                track.mOverlapDuration = std::max<int64_t>(
                    0, Trunc(double(track.mOverlapDuration) + Stretch(e.rate) * double(m)));
            }
            AddStretch(track, e.rate, rs, len, pos, covered, delta, id);
        }
        CloseTrack(track, pos, covered, id);
        nextId = id;
        SortParts(track);
        // A clip never overlaps more of the one before than that one lasts.
        track.mOverlapDuration = std::min(track.mOverlapDuration, std::max<int64_t>(0, prevEnd));
        // Parts were built from position 0, so they are shifted only now, when the rescaled
        // overlap is known.
        const int64_t newStart = Sub(prevEnd, track.mOverlapDuration);
        ShiftParts(track, newStart);
        // Read after sorting and shifting, so the last part's end is already a timeline time. The
        // list is empty only if the stream range gave no part at all.
        track.mEndTime = track.mTimeEffectList.empty()
                             ? Add(Add(newStart, Sub(oldEnd, oldStart)), delta)
                             : track.mTimeEffectList.back().mEndTime;
        track.mStartTime = newStart;
        track.Dump();
        prevEnd = track.mEndTime;
    }
    return list;
}

// Unlike SetRate, tracks are not chained to each other: each one moves by the stretching that
// happens before its own origin start.
StreamTracks EditorTimeEffect::SetRateForOverlay(StreamTracks list,
                                                 const std::vector<RateEffect>& effects) const {
    for (FileStreamTrack& track : list) {
        const int64_t os = track.mOriginStartTime, oe = track.mOriginEndTime;
        int64_t pos = 0, covered = 0, delta = 0, shift = 0;
        int32_t id = 0;
        // Kept aside so that the parts can be put back if no effect touches this track.
        std::vector<TimeEffect> old = std::move(track.mTimeEffectList);
        track.mTimeEffectList.clear();
        for (const RateEffect& e : effects) {
            if (!ValidRate(e)) continue;
            const int64_t es = e.start, ed = e.duration, ee = Add(e.start, e.duration);
            if (es < os) {
                // The stretching of the effect's part before the track, wherever it ends.
                const int64_t m = std::min(ed, Sub(os, es));
                shift = Trunc(double(shift) + Stretch(e.rate) * double(m));
            }
            int64_t rs = 0, len = 0;
            if (es < os && os < ee && ee < oe) {
                rs = 0, len = ee - os;
                UMB_LOGD("TAG_TIME_EFFECT",
                         "id %d after effect startTime is %lld, effect duration is %lld,origin "
                         "startTime is %lld, origin endTime is %lld",
                         track.mid, 0LL, static_cast<long long>(len), static_cast<long long>(os),
                         static_cast<long long>(oe));
            } else if (os < es && es < oe && oe < ee) {
                rs = es - os, len = oe - es;
                UMB_LOGD("TAG_TIME_EFFECT",
                         "id %d before effect startTime is %lld, effect duration is %lld,origin "
                         "startTime is %lld, origin endTime is %lld",
                         track.mid, static_cast<long long>(rs), static_cast<long long>(len),
                         static_cast<long long>(os), static_cast<long long>(oe));
            } else if (es >= os && ee <= oe && es < oe) {
                rs = es - os, len = ed;
                UMB_LOGD("TAG_TIME_EFFECT",
                         "id %d all effect startTime is %lld, effect duration is %lld,origin "
                         "startTime is %lld, origin endTime is %lld",
                         track.mid, static_cast<long long>(rs), static_cast<long long>(len),
                         static_cast<long long>(os), static_cast<long long>(oe));
            } else if (es <= os && ee >= oe) {
                rs = 0, len = oe - os;
            } else {
                continue;
            }
            UMB_LOGD("TAG_TIME_EFFECT", "effect startTime is %lld, lastClipEndTime is %lld",
                     static_cast<long long>(rs), static_cast<long long>(covered));
            AddStretch(track, e.rate, rs, len, pos, covered, delta, id);
        }
        track.mStartTime = Add(track.mStartTime, shift);
        // Must be tested before CloseTrack, which would add a plain part and hide that nothing was
        // covered. The old parts already carry timeline times, so they move by shift alone and not
        // by the full start time.
        if (track.mTimeEffectList.empty()) {
            // No effect covers the track: its parts stay as they are, moved with it.
            track.mTimeEffectList = std::move(old);
            ShiftParts(track, shift);
            track.mEndTime = Add(track.mEndTime, shift);
            continue;
        }
        CloseTrack(track, pos, covered, id);
        SortParts(track);
        // Parts sit at the track's place on the timeline, where every holder maps them.
        ShiftParts(track, track.mStartTime);
        track.Dump();
        track.mEndTime = track.mTimeEffectList.back().mEndTime;
    }
    return list;
}

StreamTracks EditorTimeEffect::SetInvert(StreamTracks list) const {
    for (FileStreamTrack& track : list) {
        for (TimeEffect& part : track.mTimeEffectList) {
            // Replaces the type, so a rate part is no longer marked as one; its timeline range and
            // mParam are kept.
            part.mType = TimeEffect::kTypeReverse;
            // Timeline times and frame times are both whole microseconds: a reversed time can
            // round onto the start of the frame after the one it falls in. Ending the part 1 us
            // early keeps it inside that frame.
            if (part.mStreamRelativelyEndPts - 1 > part.mStreamRelativelyStartPts) {
                --part.mStreamRelativelyEndPts;
            }
        }
    }
    return list;
}

AudioProcessOptionList EditorTimeEffect::BuildRateOptions(const StreamTracks& list) const {
    AudioProcessOptionList options;
    for (const FileStreamTrack& track : list) {
        for (const TimeEffect& part : track.mTimeEffectList) {
            // Times are copied as they stand, so the parts must already have been shifted onto the
            // timeline.
            if (part.mType != TimeEffect::kTypeRate) continue;
            options.push_back({uint32_t(track.mid), SET_AUDIO_TEMPO, part.mStartTime, part.mEndTime,
                               part.mParam, nullptr});
        }
    }
    return options;
}

AudioProcessOptionList EditorTimeEffect::ResetRateOptions(AudioProcessOptionList options) const {
    for (AudioProcessOption& option : options) {
        // Tempo options stay in the list at normal speed rather than being removed; options of
        // other types pass through unchanged.
        if (option.mType == SET_AUDIO_TEMPO) option.mParam = 1.0f;
    }
    return options;
}

int64_t EditorTimeEffect::GetEndTime(const StreamTracks& list) const {
    // Takes the last track's end, not the largest one, so the result is the overall end only when
    // the last track also ends last.
    return list.empty() ? 0 : list.back().mEndTime;
}

}  // namespace zerivo::nerbo

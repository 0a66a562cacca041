#pragma once
// EditorRetiming: moves and stretches timeline-bound option spans (views, captions, animation
// filters, transitions) through the time effect in force, one group of spans at a time. Each
// span keeps the span it was given (source) beside the span in force; every retiming starts
// from the source span, so applying the same effect again gives the same result.
//
// A group is a list of pointers to RetimedSpan records owned by the caller; the caller copies
// `start`/`duration` back to its render options afterwards (the entries describe how source
// time maps to the effect timeline inside the span, for renderers that play content by time).
// Rate retiming changes spans only while the effect type is rate, repeat while it is repeat,
// inversion while it is inversion. Arithmetic saturates instead of overflowing.
// Thread contract: stateless functions; the caller owns the records.

#include <cstdint>
#include <vector>

#include "engine/editor/EditorTimeEffect.h"
#include "renderer/options/Option.h"

namespace zerivo::nerbo {

// Time-effect types as the editor service answers them.
inline constexpr int32_t kTimeEffectNone = 0;
inline constexpr int32_t kTimeEffectRate = 1;
inline constexpr int32_t kTimeEffectRepeat = 2;
inline constexpr int32_t kTimeEffectInvert = 3;

// Tag of options mirrored under inversion without a time-map entry.
inline constexpr int32_t kRetimeMirroredTag = 64;

// One entry of a retimed span's time map, as render options carry it.
using TimeMapEntry = OptionTimeMapEntry;

struct RetimedSpan {
    int32_t tag = 0;
    int64_t start = 0;  // span in force
    int64_t duration = 0;
    int64_t sourceStart = 0;  // span as given
    int64_t sourceDuration = 0;
    bool changed = false;
    bool reverse = false;  // animation filters played backwards
    std::vector<TimeMapEntry> entries;

    // A span given as [start, start + duration), in force as given.
    static RetimedSpan Given(int32_t tag, int64_t start, int64_t duration) {
        RetimedSpan s;
        s.tag = tag;
        s.start = s.sourceStart = start;
        s.duration = s.sourceDuration = duration;
        return s;
    }
};

using RetimeGroup = std::vector<RetimedSpan*>;

// What a reset does beyond restoring the source span: GIF views also set the changed flag and
// drop their entries; views and captions set the changed flag; animation filters nothing more.
enum class RetimeGroupKind : int32_t { kGifViews, kViews, kCaptions, kAnimationFilters };

// The time effect in force, as the service keeps it.
struct TimeEffectInForce {
    int32_t type = kTimeEffectNone;
    std::vector<RateEffect> rates;  // sorted by start
    int32_t repeatCount = 0;
    int64_t effectStart = 0;
    int64_t effectDuration = 0;
    int64_t totalDuration = 0;  // the edit's duration with the effect
};

class EditorRetiming {
  public:
    // Each span back to its source span (and what `kind` adds).
    static void Reset(const RetimeGroup& group, RetimeGroupKind kind);
    // Animation filters after the time effects were reset: the source span, reversed or not
    // (the span was given on the plain timeline, where the filter goes back to).
    static void ResetAfterEffectReset(const RetimeGroup& group);
    // One rate effect (applied after the ones before it in list order).
    static void ApplyRate(const RetimeGroup& group, const RateEffect& effect, int32_t type);
    // The repeat of [start, start + duration) `count` times.
    static void ApplyRepeat(const RetimeGroup& group, int64_t start, int64_t duration,
                            int32_t count, int32_t type);
    // The inversion over [0, total).
    static void ApplyInvert(const RetimeGroup& group, int64_t total, int32_t type);
    // Reset, then retime through the effect in force (rate: each effect in order; none: only the
    // reset's restore is skipped, the group is left as it is).
    static void Remap(const RetimeGroup& group, RetimeGroupKind kind,
                      const TimeEffectInForce& effect);
    // Main-track transitions: with no rate effects each gets its source span back and loses its
    // entries; otherwise its span becomes [clip start, clip start + clip overlap) of the clip it
    // leads into, taken from the effect video list, with an entry per rate effect that holds it.
    // `clips[i]` is the clip of `group[i]` (null: left as it is).
    static void RetimeTransitions(const RetimeGroup& group,
                                  const std::vector<const FileStreamTrack*>& clips,
                                  const std::vector<RateEffect>& rates);
};

}  // namespace zerivo::nerbo

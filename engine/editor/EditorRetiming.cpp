/*
 * Works out where option spans lie once a rate, repeat or inversion effect has changed the
 * timeline, and records time-map entries for spans the effect reaches into. Remap is the way in
 * for the effect in force: it resets the group, then calls the Apply method for the effect's type.
 * The Apply methods choose a case by comparing the source span with the effect's stretch, and
 * write only the span in force and its entries. RetimeTransitions stands apart, as it takes its
 * spans from clips already laid out. Times pass through saturating helpers bounded by
 * kTimeEffectLimit.
 */
#include "engine/editor/EditorRetiming.h"

#include <algorithm>
#include <cmath>

namespace zerivo::nerbo {
namespace {
// The sum or product of two 64-bit values fits in 128 bits, so the clamp sees the true result and
// not a wrapped one.
int64_t Clamp(__int128 v) {
    return int64_t(std::clamp<__int128>(v, -__int128(kTimeEffectLimit), kTimeEffectLimit));
}

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so those are
// answered before the cast. The cast drops the fraction: -2.7 becomes -2.
int64_t Trunc(double v) {
    if (std::isnan(v)) return 0;
    if (v >= double(kTimeEffectLimit)) return kTimeEffectLimit;
    if (v <= -double(kTimeEffectLimit)) return -kTimeEffectLimit;
    return int64_t(v);
}

int64_t Add(int64_t a, int64_t b) {
    return Clamp(__int128(a) + b);
}
int64_t Mul(int64_t a, int64_t b) {
    return Clamp(__int128(a) * b);
}

int64_t SourceEnd(const RetimedSpan& s) {
    return Add(s.sourceStart, s.sourceDuration);
}
}  // namespace

void EditorRetiming::Reset(const RetimeGroup& group, RetimeGroupKind kind) {
    for (RetimedSpan* s : group) {
        if (!s) continue;
        s->start = s->sourceStart;
        s->duration = s->sourceDuration;
        // Entries describe one retiming: they go with every reset, or they would pile up.
        s->entries.clear();
        if (kind != RetimeGroupKind::kAnimationFilters) s->changed = true;
    }
}

void EditorRetiming::ResetAfterEffectReset(const RetimeGroup& group) {
    for (RetimedSpan* s : group) {
        if (!s) continue;
        s->duration = s->sourceDuration;
        s->start = s->sourceStart;
        s->entries.clear();
    }
}

// Adds one rate effect to what the effects before it did: the cases are chosen from source times,
// while start and duration build on the values in force. The group therefore has to be reset once
// before the first effect. A rate that is zero, negative or not finite is ignored, as the factor
// divides by it.
void EditorRetiming::ApplyRate(const RetimeGroup& group, const RateEffect& effect, int32_t type) {
    if (type != kTimeEffectRate || !std::isfinite(effect.rate) || effect.rate <= 0.0f) return;
    const int64_t S = effect.start, E = Add(effect.start, effect.duration);
    // Change in length per unit of source time: rate 2 gives -0.5, rate 0.5 gives +1.
    const double f = 1.0 / double(effect.rate) - 1.0;
    for (RetimedSpan* o : group) {
        if (!o) continue;
        const int64_t s = o->sourceStart, e = SourceEnd(*o), D = o->sourceDuration;
        if (s >= S && e <= E) {
            o->start = Trunc(double(o->start) + (double(s) - double(S)) * f);
            o->duration = Trunc(double(o->duration) + double(o->duration) * f);
            o->entries.push_back({o->start, Add(o->start, D), 0, 1, o->start, Add(o->start, D)});
        } else if (S < s && s < E && E < e) {
            // Only the part up to E changes speed. With rate 2 over 2-6 s, a span 4-10 s starts at
            // 4 - 1 = 3 and lasts 6 - 1 = 5, so it ends at 8.
            o->start = Trunc(double(o->start) + (double(s) - double(S)) * f);
            o->duration = Trunc(double(o->duration) + (double(E) - double(s)) * f);
            o->entries.push_back({o->start, Add(o->start, E - s), 0, 1, o->start,
                                  Trunc(double(o->start) + (double(E) - double(s)) * f)});
        } else if (e < S) {
            // Before the stretch.
        } else if (s <= S && e <= E) {
            // A span that ends exactly at S also comes here and gains nothing, since e - S is 0.
            o->duration = Add(o->duration, Trunc((double(e) - double(S)) * f));
        } else if (s <= S && e > E) {
            o->duration = Add(o->duration, Trunc((double(E) - double(S)) * f));
        } else if (s >= E) {
            // A span behind the stretch moves by the stretch's whole change: rate 2 over 2-6 s
            // brings 8 s to 6 s.
            o->start = Add(o->start, Trunc((double(E) - double(S)) * f));
        }
    }
}

void EditorRetiming::ApplyRepeat(const RetimeGroup& group, int64_t start, int64_t duration,
                                 int32_t count, int32_t type) {
    if (type != kTimeEffectRepeat || count <= 0 || duration <= 0) return;
    const int64_t S = start, E = Add(start, duration), d = E - S;
    const int64_t k = count;
    // The time the repeat adds: a 2 s stretch played 3 times in all adds 4 s.
    const int64_t X = Mul(k - 1, d);
    for (RetimedSpan* o : group) {
        if (!o) continue;
        const int64_t s = o->sourceStart, e = SourceEnd(*o), D = o->sourceDuration;
        if (s >= S && e <= E) {
            // The span lasts through every pass: 2.5-3.5 s inside 2-4 s, played 3 times, becomes
            // 2.5-7.5 s.
            o->duration = Add(o->duration, X);
            o->entries.push_back({s, e, d, 2, s, Add(e, X)});
        } else if (S < s && s < E && E < e) {
            o->duration = Add(o->duration, X);
            o->entries.push_back({s, E, d, 2, s, Add(E, X)});
        } else if (e < S) {
            // Before the stretch.
        } else if (s <= S && e <= E) {
            // Only the part behind S is played again. A span 1-3 s over a stretch 2-4 s with count
            // 3 lasts 2 + 1 * 2 = 4 s.
            o->duration = Add(D, Mul(e - S, k - 1));
        } else if (s <= S && e > E) {
            o->duration = Add(D, X);
        } else if (s >= E) {
            o->start = Add(s, X);
        }
    }
}

// Mirrors the start and leaves the duration alone: with a total of 10 s, a span 2-5 s moves to 5-8
// s.
void EditorRetiming::ApplyInvert(const RetimeGroup& group, int64_t total, int32_t type) {
    if (type != kTimeEffectInvert) return;
    const int64_t T = total;
    for (RetimedSpan* o : group) {
        if (!o) continue;
        const int64_t s = o->sourceStart, e = SourceEnd(*o), D = o->sourceDuration;
        const bool inside = s >= 0 && e <= T;
        // A span that runs past the end is mirrored too and may start below zero: 8-12 s with a
        // total of 10 s starts at -2 s.
        const bool tail = 0 < s && s < T && T < e;
        if (!inside && !tail) continue;
        if (o->tag == kRetimeMirroredTag) {
            // A reversed span starts at the mirror of its source start: 2-5 s with a total of 10 s
            // gives 8 s, not 5 s.
            o->start = o->reverse ? Add(T, -s) : Add(T, -e);
            continue;
        }
        o->start = Add(T, -e);
        o->entries.push_back({o->start, Add(o->start, D), 0, 3, Add(o->start, D), o->start});
    }
}

void EditorRetiming::Remap(const RetimeGroup& group, RetimeGroupKind kind,
                           const TimeEffectInForce& effect) {
    switch (effect.type) {
        case kTimeEffectRate:
            Reset(group, kind);
            // One reset serves the whole list; a reset between two rates would throw away the
            // shift of the earlier one.
            for (const RateEffect& rate : effect.rates) ApplyRate(group, rate, effect.type);
            break;
        case kTimeEffectRepeat:
            Reset(group, kind);
            ApplyRepeat(group, effect.effectStart, effect.effectDuration, effect.repeatCount,
                        effect.type);
            break;
        case kTimeEffectInvert:
            Reset(group, kind);
            ApplyInvert(group, effect.totalDuration, effect.type);
            break;
        default:
            break;
    }
}

void EditorRetiming::RetimeTransitions(const RetimeGroup& group,
                                       const std::vector<const FileStreamTrack*>& clips,
                                       const std::vector<RateEffect>& rates) {
    for (size_t i = 0; i < group.size(); ++i) {
        RetimedSpan* o = group[i];
        if (!o) continue;
        // Entries go even when the transition has no clip and keeps its old span.
        o->entries.clear();
        if (rates.empty()) {
            o->start = o->sourceStart;
            o->duration = o->sourceDuration;
            continue;
        }
        const FileStreamTrack* clip = i < clips.size() ? clips[i] : nullptr;
        if (!clip) continue;
        o->start = clip->mStartTime;
        o->duration = clip->mOverlapDuration;
        // The source span decides which rates apply, while the entries are placed from the clip's
        // start on the effect timeline.
        const int64_t s = o->sourceStart, d = o->sourceDuration, e = SourceEnd(*o);
        for (const RateEffect& rate : rates) {
            if (!std::isfinite(rate.rate) || rate.rate <= 0.0f) continue;
            const int64_t S = rate.start, E = Add(rate.start, rate.duration);
            const double f = 1.0 / double(rate.rate) - 1.0;
            if (s >= S && e <= E) {
                o->entries.push_back(
                    {o->start, Add(o->start, d), 0, 1, o->start, Add(o->start, d)});
            } else if (s > S && s < E && E < e) {
                o->entries.push_back({o->start, Add(o->start, E - s), 0, 1, o->start,
                                      Trunc(double(o->start) + (double(E) - double(s)) * f)});
            }
        }
    }
}

}  // namespace zerivo::nerbo

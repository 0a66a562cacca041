// The editor service's tasks of time effects: repeat, rate, invert, deletion of a rate effect.
// Effects never touch the main lists: they are rewritten from them into the effect lists, which
// then stand in for them; the duration, the retimed option groups, the streams that follow the
// edit's length and the tempo options follow, and playback seeks back to where it was. A
// failed update restores everything as it was before the task and answers the code.

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorLogTag.h"
#include "engine/editor/EditorService.h"

namespace zerivo::nerbo {
namespace {
// Answered by Repeat and Invert when the main track holds more than one clip; Rate has no such
// limit.
constexpr int32_t kEditorSeveralClips = -20011008;

// Marks the mute options that an inversion adds for the main track's sound.
const std::shared_ptr<const AudioProcessOptionRecord>& InvertMark() {
    // Only the address matters: comparing shared pointers compares what they point to, not the
    // contents. The single static record therefore tells the inversion's mutes apart from mutes
    // set by other means, whose record is a different object or null.
    static const auto mark = std::make_shared<const AudioProcessOptionRecord>();
    return mark;
}

// `options` without the inversion's mutes, and with a mute of each main audio stream when
// `inverted`: a reversed track plays without its own sound.
AudioProcessOptionList InvertMutes(AudioProcessOptionList options,
                                   const std::vector<FileStreamTrack>& mainAudio, bool inverted) {
    // The old marked mutes go first, whatever `inverted` says. Repeated calls therefore never
    // stack mutes, and a call with false is enough to give the main audio its sound back. Mutes
    // without the mark stay.
    std::erase_if(options, [](const AudioProcessOption& o) { return o.record == InvertMark(); });
    if (inverted) {
        for (const FileStreamTrack& t : mainAudio) {
            options.push_back({uint32_t(t.mid), SET_AUDIO_STREAM_MUTE, 0, -1, 1.0f, InvertMark()});
        }
    }
    return options;
}

// A span an effect may cover: start at 0 or later, length of at least 1, end no later than
// kTimeEffectLimit. The sum is formed with an overflow check, so a huge start and duration cannot
// wrap round to a small end and pass.
bool SpanOk(int64_t start, int64_t duration) {
    int64_t end = 0;
    return start >= 0 && duration > 0 && !__builtin_add_overflow(start, duration, &end) &&
           end <= kTimeEffectLimit;
}
}  // namespace

// A copy of everything a time effect changes, taken before the change and put back when a step
// fails. Retimed groups and followers are not stored, since RestoreTimeEffect derives them again
// from these fields. The counter of rate ids is left out too, which is why a failed Rate still
// uses up its id.
struct EditorService::TimeEffectState {
    int32_t type = 0;
    float rateValue = 0.0f;
    int32_t repeatCount = 0;
    int64_t effectStart = 0;
    int64_t effectDuration = 0;
    uint8_t shorterDuration = 0;
    std::vector<RateEffect> rates;
    std::vector<FileStreamTrack> video;
    std::vector<FileStreamTrack> audio;
    AudioProcessOptionList options;
    int64_t total = 0;
};

// The pointer form of any_cast answers null for a record of another type instead of throwing, and
// the handlers turn that null into a log line and kEditorBadArgument. Invert has no argument and
// ignores what it is given.
void EditorService::AddTimeEffectTasks(TaskTable& table) {
    const auto wrong = [](const char* task) {
        UMB_LOGE(kEditorServiceTag, "%s: task argument of the wrong type", task);
        return kEditorBadArgument;
    };
    table["Repeat"] = [wrong](EditorService& s, const std::any& a) {
        const auto* args = std::any_cast<RepeatArgs>(&a);
        return args ? s.Repeat(*args) : wrong("Repeat");
    };
    table["Rate"] = [wrong](EditorService& s, const std::any& a) {
        const auto* args = std::any_cast<RateArgs>(&a);
        return args ? s.Rate(*args) : wrong("Rate");
    };
    table["Invert"] = [](EditorService& s, const std::any&) { return s.Invert(); };
    table["DeleteTimeEffect"] = [wrong](EditorService& s, const std::any& a) {
        const auto* id = std::any_cast<uint32_t>(&a);
        const auto* signedId = std::any_cast<int32_t>(&a);
        // std::any matches the exact type only, so both integer types are tried. Rate answers its
        // id as int32_t, and a caller may pass that value back unchanged.
        if (!id && !signedId) return wrong("DeleteTimeEffect");
        return s.DeleteTimeEffect(id ? *id : uint32_t(*signedId));
    };
}

// Registering a name again replaces the earlier source, so owners may register as often as they
// like. ClearTimeEffects drops the registrations, after which they have to be made anew.
void EditorService::SetRetimeGroup(const std::string& name, RetimeSource source) {
    retimeGroups_[name] = std::move(source);
}

// The relay is called with the edit's length whenever an effect is set, reapplied, restored or
// reset. As with the retime groups, the same name replaces and ClearTimeEffects drops it.
void EditorService::SetLengthFollower(const std::string& name, std::function<void(int64_t)> relay) {
    lengthFollowers_[name] = std::move(relay);
}

// Gathers the effect into one value with its own copy of the rate parts, so a whole round of
// retiming works from the same picture of the effect. totalDuration_ must be up to date before
// this is called.
TimeEffectInForce EditorService::CurrentTimeEffect() const {
    TimeEffectInForce e;
    e.type = timeEffectType_.load();
    e.rates = rateEffects_;
    e.repeatCount = repeatCount_;
    e.effectStart = effectStart_;
    e.effectDuration = effectDuration_;
    e.totalDuration = totalDuration_.load();
    return e;
}

// For spans that join while an effect is already in force: KeepView uses it to bring a new view in
// line without retiming the groups already kept.
void EditorService::RemapThroughTimeEffect(const RetimeGroup& group, RetimeGroupKind kind) const {
    EditorRetiming::Remap(group, kind, CurrentTimeEffect());
}

// An empty effect list means that no effect has rewritten the track, so the main list counts.
std::vector<FileStreamTrack> EditorService::MainVideoInForce() const {
    return effectVideo_.empty() ? mainVideo_ : effectVideo_;
}

std::vector<FileStreamTrack> EditorService::MainAudioInForce() const {
    // Under an inversion the effect audio list is empty and the main audio plays muted (see
    // InvertMutes): the audio process plugin takes no empty list, and the export's audio must
    // still cover the edit.
    return effectAudio_.empty() ? mainAudio_ : effectAudio_;
}

// Turns a time on the plain timeline into the matching time on the effect's timeline.
// FinishTimeEffect uses it to seek back to where playback was. Without an effect, or without an
// effect video list, the time comes back unchanged.
int64_t EditorService::MapToEffectTime(int64_t u) const {
    const int32_t type = timeEffectType_.load();
    if (effectVideo_.empty() || type == kTimeEffectNone) return u;
    // Mirrored about the edit's length: with a total of 10000, time 3000 maps to 7000. Times past
    // the end give 0, not a negative time.
    if (type == kTimeEffectInvert) return std::max<int64_t>(0, totalDuration_.load() - u);
    if (type == kTimeEffectRepeat) {
        const int64_t end = effectStart_ + effectDuration_;
        // Only times after the repeated part move, by the extra passes. With start 2000, duration
        // 1000 and count 3, time 5000 maps to 5000 + 1000 * 2 = 7000, while 2500 stays 2500, its
        // place in the first pass.
        if (effectStart_ < u && end < u) {
            // Computed in 128 bits, since a seek time plus the product could exceed 64 bits, and
            // capped at the limit afterwards.
            const __int128 r = __int128(u) + __int128(effectDuration_) * (repeatCount_ - 1);
            return int64_t(std::min<__int128>(r, kTimeEffectLimit));
        }
        return u;
    }
    if (type != kTimeEffectRate) return u;
    // The shift gathered from the rate parts that lie wholly before `u`; negative when they speed
    // the clip up.
    int64_t a = 0;
    for (const RateEffect& e : rateEffects_) {
        // The parts are sorted by start, so no later one can begin before `u` either. Rate keeps
        // this order when it inserts.
        if (e.start >= u) break;
        // Time gained or lost per unit of clip time: rate 2 gives -0.5, rate 0.5 gives +1.
        const double f = 1.0 / double(e.rate) - 1.0;
        if (u <= e.start + e.duration) {
            // `u` lies inside this part, so only the stretch up to it counts. With rate 2 from
            // 1000 for 2000, time 2000 maps to -0.5 * 1000 + 2000 = 1500. Time 4000 lies behind
            // the part, takes the whole shift of -0.5 * 2000 = -1000 and maps to 3000.
            const double r = f * double(u - e.start) + double(a + u);
            return int64_t(std::clamp(r, -double(kTimeEffectLimit), double(kTimeEffectLimit)));
        }
        a = int64_t(std::clamp(double(a) + f * double(e.duration), -double(kTimeEffectLimit),
                               double(kTimeEffectLimit)));
    }
    // Saturating: a seek may ask for any time.
    return int64_t(
        std::clamp<__int128>(__int128(u) + a, -__int128(kTimeEffectLimit), kTimeEffectLimit));
}

// The effect list's end is the duration, unless that end is 0 or shorterDuration_ asks for the
// shorter of the two. For a main track of 10000 repeated to 12000 this gives 12000, or 10000 with
// the flag set; an effect that shortens it to 8000 gives 8000 either way.
void EditorService::UpdateTotalDuration() {
    const int64_t m = timeEffect_.GetEndTime(mainVideo_);
    const int64_t t = timeEffect_.GetEndTime(effectVideo_);
    totalDuration_.store(t != 0 && (!shorterDuration_ || t < m) ? t : m);
}

// Asks each registered owner for its spans, moves them to the effect in force or back to their
// given times, and then lets the owner take them over. The spans are pointers into the owner's
// storage, so they are fetched afresh on every run and not kept.
void EditorService::RetimeGroups() {
    const TimeEffectInForce effect = CurrentTimeEffect();
    for (auto& [name, source] : retimeGroups_) {
        // A source without a span function is passed over, and its applied callback is not called.
        if (!source.spans) continue;
        const RetimeGroup group = source.spans();
        if (effect.type == kTimeEffectNone) {
            EditorRetiming::Reset(group, source.kind);
        } else {
            EditorRetiming::Remap(group, source.kind, effect);
        }
        // Under an inversion the views and captions are not marked changed.
        if (effect.type == kTimeEffectInvert && source.kind != RetimeGroupKind::kAnimationFilters) {
            for (RetimedSpan* span : group) {
                if (span) span->changed = false;
            }
        }
        // Called once the spans are final. The view groups copy them into their drawing options
        // here, through ApplyViewSpans.
        if (source.applied) source.applied();
    }
}

void EditorService::RelayFollowers(int64_t length) {
    for (auto& [name, relay] : lengthFollowers_) {
        if (relay) relay(length);
    }
}

EditorService::TimeEffectState EditorService::SaveTimeEffect() const {
    TimeEffectState s;
    s.type = timeEffectType_.load();
    s.rateValue = rateValue_;
    s.repeatCount = repeatCount_;
    s.effectStart = effectStart_;
    s.effectDuration = effectDuration_;
    s.shorterDuration = shorterDuration_;
    s.rates = rateEffects_;
    s.video = effectVideo_;
    s.audio = effectAudio_;
    s.options = audioOptions_;
    s.total = totalDuration_.load();
    return s;
}

// The fields are put back first because everything after them is derived: RetimeGroups reads the
// effect through CurrentTimeEffect, and the followers' length comes from the restored lists.
void EditorService::RestoreTimeEffect(const TimeEffectState& s) {
    timeEffectType_.store(s.type);
    rateValue_ = s.rateValue;
    repeatCount_ = s.repeatCount;
    effectStart_ = s.effectStart;
    effectDuration_ = s.effectDuration;
    shorterDuration_ = s.shorterDuration;
    rateEffects_ = s.rates;
    effectVideo_ = s.video;
    effectAudio_ = s.audio;
    audioOptions_ = s.options;
    totalDuration_.store(s.total);
    RetimeGroups();
    // An inversion is measured by its video, since it has no effect audio. In other cases the
    // audio in force gives the length, which is the main audio when no effect list exists.
    RelayFollowers(s.type == kTimeEffectInvert ? timeEffect_.GetEndTime(MainVideoInForce())
                                               : timeEffect_.GetEndTime(MainAudioInForce()));
    // Best effort: the plugins get the lists they had.
    if (UpdateAllStreams() == 0) UpdateAudioOptionList();
    UpdateSceneLayout(true, false);
}

// Forgets the effect together with the registered groups and followers, and lets rate ids start
// again at 1. Nothing is sent to the plugins from here. The view groups come back with the next
// KeepView, which registers them each time.
void EditorService::ClearTimeEffects() {
    timeEffectType_.store(0);
    rateValue_ = 0.0f;
    repeatCount_ = 0;
    effectStart_ = effectDuration_ = 0;
    shorterDuration_ = 0;
    rateEffects_.clear();
    nextRateId_ = 1;
    effectVideo_.clear();
    effectAudio_.clear();
    retimeGroups_.clear();
    lengthFollowers_.clear();
}

// The common end of Repeat, Invert and ApplyRate. The caller has already set the effect type, its
// parameters and the effect lists; `before` must have been taken ahead of those changes, or a
// failure here would restore the half-made state. Each failing step leads to the restore at the
// end and its code is returned.
int32_t EditorService::FinishTimeEffect(const TimeEffectState& before, int64_t remembered,
                                        const char* streamsFailed) {
    // The duration comes first because the snapshot that RetimeGroups works from carries it.
    UpdateTotalDuration();
    RetimeGroups();
    UpdateSceneLayout(true, false);
    const bool inverted = timeEffectType_.load() == kTimeEffectInvert;
    // Invert leaves effectAudio_ empty, so its end says nothing about the edit and the video list
    // is measured instead.
    RelayFollowers(inverted ? timeEffect_.GetEndTime(effectVideo_)
                            : timeEffect_.GetEndTime(effectAudio_));
    int32_t rc = UpdateAllStreams();
    if (rc != 0) {
        UMB_LOGE(kEditorServiceTag, "%s,ret is %d", streamsFailed, rc);
    } else {
        // Tempo options follow the rate parts of every stream in force (the dubs placed through
        // the rate effects too); other options stay.
        AudioProcessOptionList options = inverted ? timeEffect_.ResetRateOptions(audioOptions_)
                                                  : timeEffect_.BuildRateOptions(FullAudioList());
        // BuildRateOptions makes a fresh list, so the options that are not tempo are carried over
        // by hand; the old tempo options are left behind or they would stand beside the new ones.
        // Under an inversion the list already comes from audioOptions_ and needs no copying.
        if (!inverted) {
            for (const AudioProcessOption& o : audioOptions_) {
                if (o.mType != SET_AUDIO_TEMPO) options.push_back(o);
            }
        }
        // Runs for every effect type, not only for inversions: going from Invert to Repeat must
        // also take the mutes out again.
        audioOptions_ = InvertMutes(std::move(options), mainAudio_, inverted);
        rc = UpdateAudioOptionList();
        if (rc != 0)
            UMB_LOGE(kEditorServiceTag, "send option list to auido_process failed,ret is %d", rc);
    }
    // Back to where playback was, on the new timeline (nothing to seek before prepare).
    if (rc == 0 && state() >= kStatePrepared) {
        // The remembered time is read as a plain timeline time and mapped with the new effect. At
        // 3000 of an edit 10000 long, an inversion seeks to 7000.
        rc = SeekTo(MapToEffectTime(remembered));
        if (rc != 0) UMB_LOGE(kEditorServiceTag, "seek after time effect failed,ret is %d", rc);
    }
    if (rc != 0) {
        // A failed seek undoes the effect just as a refused stream or option list does.
        RestoreTimeEffect(before);
        return rc;
    }
    UMB_LOGD(kEditorServiceTag, "total duration time is %lld",
             static_cast<long long>(totalDuration_.load()));
    return 0;
}

// Plays one part of a single clip several times. All checks come before the first field is
// changed, so a refused call leaves the effect in force untouched.
int32_t EditorService::Repeat(const RepeatArgs& args) {
    UMB_LOGD(kEditorServiceTag, "set repeat");
    if (args.times <= 0 || args.times > kMaxRepeatTimes || !SpanOk(args.start, args.duration)) {
        UMB_LOGE(kEditorServiceTag, "repeat: invalid times %d start %lld duration %lld",
                 int(args.times), static_cast<long long>(args.start),
                 static_cast<long long>(args.duration));
        return kEditorBadArgument;
    }
    // `times` counts all passes, the first included: 3 passes of 1000 add 2000, and a single pass
    // adds nothing. With a clip of 10000 the sum held against the limit is 12000. The product is
    // formed in 128 bits so that it cannot overflow.
    const __int128 added = __int128(args.times - 1) * args.duration;
    if (added + timeEffect_.GetEndTime(mainVideo_) > kTimeEffectLimit) {
        UMB_LOGE(kEditorServiceTag, "repeat: %d x %lld does not fit the timeline", int(args.times),
                 static_cast<long long>(args.duration));
        return kEditorBadArgument;
    }
    if (mainVideo_.size() > 1) {
        UMB_LOGE(kEditorServiceTag, "repeat needs a single clip, the main track holds %zu",
                 mainVideo_.size());
        return kEditorSeveralClips;
    }
    if (mainVideo_.empty()) return kEditorWrongState;
    // State and playback time are both taken before any field changes; FinishTimeEffect needs the
    // old values of each.
    const TimeEffectState before = SaveTimeEffect();
    const int64_t remembered = lastReferenceTime_.load();
    repeatCount_ = args.times;
    effectStart_ = args.start;
    effectDuration_ = args.duration;
    shorterDuration_ = args.needOriginDuration;
    timeEffectType_.store(kTimeEffectRepeat);
    effectVideo_ = timeEffect_.SetRepeat(mainVideo_, args.times, args.start, args.duration);
    effectAudio_ = timeEffect_.SetRepeat(mainAudio_, args.times, args.start, args.duration);
    const int32_t rc = FinishTimeEffect(before, remembered, "update audio repeat sreamlist failed");
    if (rc == 0) UMB_LOGD(kEditorServiceTag, "set repeat end");
    return rc;
}

// Adds one rate part to those already there and answers its id, which is what DeleteTimeEffect
// expects. Ids count up from 1 after ClearTimeEffects, so a positive answer is an id and a
// negative one an error code.
int32_t EditorService::Rate(const RateArgs& args) {
    // The finite test is needed beside the sign test, because a NaN compares false with 0 and
    // would get through, as would infinity.
    if (!std::isfinite(args.rate) || args.rate <= 0.0f || !SpanOk(args.start, args.duration)) {
        UMB_LOGE(kEditorServiceTag, "rate: invalid rate %f start %lld duration %lld",
                 double(args.rate), static_cast<long long>(args.start),
                 static_cast<long long>(args.duration));
        return kEditorBadArgument;
    }
    // The stretched length must stay a time: duration / rate within the limit.
    if (double(args.duration) / double(args.rate) > double(kTimeEffectLimit) / 4) {
        UMB_LOGE(kEditorServiceTag, "rate: %f over %lld does not fit the timeline",
                 double(args.rate), static_cast<long long>(args.duration));
        return kEditorBadArgument;
    }
    if (mainVideo_.empty()) return kEditorWrongState;
    // Taken before the new part goes into the list. ApplyRate takes its own copy only after the
    // insertion, so its restore would leave the part in place; the second restore below is what
    // removes it again.
    const TimeEffectState before = SaveTimeEffect();
    rateValue_ = args.rate;
    effectStart_ = args.start;
    effectDuration_ = args.duration;
    shorterDuration_ = args.needOriginDuration;
    const uint32_t id = nextRateId_++;
    RateEffect effect{id, args.rate, args.start, args.duration, args.needOriginDuration};
    // Sorted by start; equal starts keep the order they came in.
    const auto at = std::upper_bound(
        rateEffects_.begin(), rateEffects_.end(), effect,
        [](const RateEffect& a, const RateEffect& b) { return a.start < b.start; });
    // MapToEffectTime stops at the first part that starts at or after its time, so this sorted
    // position matters and appending would not do.
    rateEffects_.insert(at, effect);
    const int32_t rc = ApplyRate();
    if (rc != 0) {
        // The id stays taken: ids are never reused.
        RestoreTimeEffect(before);
        return rc;
    }
    return int32_t(id);
}

// Rebuilds both effect lists from the main lists with all the rate parts, so adding or deleting a
// part never works on an already stretched list. After the last part is deleted the type stays
// kTimeEffectRate with an empty part list, and MapToEffectTime then leaves times unchanged.
int32_t EditorService::ApplyRate() {
    if (mainVideo_.empty()) return kEditorWrongState;
    const TimeEffectState before = SaveTimeEffect();
    const int64_t remembered = lastReferenceTime_.load();
    timeEffectType_.store(kTimeEffectRate);
    effectVideo_ = timeEffect_.SetRate(mainVideo_, rateEffects_);
    effectAudio_ = timeEffect_.SetRate(mainAudio_, rateEffects_);
    return FinishTimeEffect(before, remembered, "update all rate streamlist failed");
}

// Plays a single clip backwards. The main lists are not changed; the reversed track is a separate
// effect list.
int32_t EditorService::Invert() {
    UMB_LOGD(kEditorServiceTag, "set invert");
    if (mainVideo_.size() > 1) {
        UMB_LOGE(kEditorServiceTag, "invert needs a single clip, the main track holds %zu",
                 mainVideo_.size());
        return kEditorSeveralClips;
    }
    if (mainVideo_.empty()) return kEditorWrongState;
    const TimeEffectState before = SaveTimeEffect();
    const int64_t remembered = lastReferenceTime_.load();
    timeEffectType_.store(kTimeEffectInvert);
    // Cleared so that a flag left by an earlier repeat or rate does not cap the duration;
    // UpdateTotalDuration then takes the inverted track's own end.
    shorterDuration_ = 0;
    effectVideo_ = timeEffect_.SetInvert(mainVideo_);
    // With this list empty, MainAudioInForce falls back to the main audio, which FinishTimeEffect
    // mutes through InvertMutes.
    effectAudio_.clear();
    return FinishTimeEffect(before, remembered, "invert video sreamlist failed");
}

// Removes one rate part and applies the rest anew. An unknown id is refused before anything
// changes. As in Rate, the snapshot precedes the change to the list, so a failure in ApplyRate
// brings the deleted part back.
int32_t EditorService::DeleteTimeEffect(uint32_t id) {
    const auto found = std::find_if(rateEffects_.begin(), rateEffects_.end(),
                                    [&](const RateEffect& e) { return e.id == id; });
    if (found == rateEffects_.end()) {
        UMB_LOGE(kEditorServiceTag, "delete time effect: no rate effect %u", unsigned(id));
        return kEditorBadArgument;
    }
    const TimeEffectState before = SaveTimeEffect();
    rateEffects_.erase(found);
    const int32_t rc = ApplyRate();
    if (rc != 0) RestoreTimeEffect(before);
    return rc;
}

// Drops whatever effect is in force. Duration, followers and streams are settled first; the
// retimed groups and the audio options follow only when the streams were accepted. A failure
// restores the effect, and playback is placed again in both cases.
int32_t EditorService::ResetTimeEffects() {
    const TimeEffectState before = SaveTimeEffect();
    // Where playback is: on the effect's timeline, and within the clips, which is the same time
    // on the plain timeline.
    const int64_t timelineTime = ClockTime();
    // Both times are read while the effect is still in force; once its type and lists are cleared,
    // they could no longer be related to each other.
    const int64_t streamTime = GetStreamPlayedTime(timelineTime);
    // repeatCount_, effectStart_ and the other parameters keep their old values. MapToEffectTime
    // returns early for this type and does not read them.
    timeEffectType_.store(kTimeEffectNone);
    rateEffects_.clear();
    effectVideo_.clear();
    effectAudio_.clear();
    UpdateTotalDuration();
    RelayFollowers(totalDuration_.load());
    int32_t rc = UpdateAllStreams();
    if (rc != 0) {
        UMB_LOGE(kEditorServiceTag, "update all stream failed,result is %d", rc);
    } else {
        for (auto& [name, source] : retimeGroups_) {
            if (!source.spans) continue;
            if (source.kind == RetimeGroupKind::kAnimationFilters) {
                // Animation filters have a reset of their own for this case, whereas RetimeGroups
                // uses the plain Reset for every kind when no effect is set.
                EditorRetiming::ResetAfterEffectReset(source.spans());
            } else {
                EditorRetiming::Reset(source.spans(), source.kind);
            }
            if (source.applied) source.applied();
        }
        UpdateSceneLayout(true, false);
        // No rate parts are left but the dubs' own: the other tempo options go.
        AudioProcessOptionList options = timeEffect_.BuildRateOptions(FullAudioList());
        for (const AudioProcessOption& o : audioOptions_) {
            if (o.mType != SET_AUDIO_TEMPO) options.push_back(o);
        }
        audioOptions_ = InvertMutes(std::move(options), mainAudio_, false);
        rc = UpdateAudioOptionList();
    }
    if (rc != 0) RestoreTimeEffect(before);
    // On to the same picture: the clip time on the plain timeline, or the timeline time when the
    // effect was restored. The seek's result does not count.
    if (state() >= kStatePrepared) {
        const int64_t to = rc == 0 ? streamTime : timelineTime;
        SeekTo(to);
        // Stored by hand, because the next Repeat, Rate or Invert reads this value as the place to
        // return to.
        lastReferenceTime_.store(to);
    }
    return rc;
}

// Works the effect out again from the current main lists with the parameters kept from when it was
// set. Unlike FinishTimeEffect it sends neither streams nor audio options, does not seek and has
// no way back on failure; it only brings the service's own lists, spans and followers up to date.
void EditorService::ReapplyTimeEffect() {
    const int32_t type = timeEffectType_.load();
    if (type == kTimeEffectNone || mainVideo_.empty()) return;
    if (type == kTimeEffectRate) {
        effectVideo_ = timeEffect_.SetRate(mainVideo_, rateEffects_);
        effectAudio_ = timeEffect_.SetRate(mainAudio_, rateEffects_);
    } else if (type == kTimeEffectRepeat) {
        effectVideo_ =
            timeEffect_.SetRepeat(mainVideo_, repeatCount_, effectStart_, effectDuration_);
        effectAudio_ =
            timeEffect_.SetRepeat(mainAudio_, repeatCount_, effectStart_, effectDuration_);
    } else if (type == kTimeEffectInvert) {
        // Only the video is rebuilt. The effect audio was emptied when the inversion was set and
        // has to stay empty.
        effectVideo_ = timeEffect_.SetInvert(mainVideo_);
    }
    UpdateTotalDuration();
    RetimeGroups();
    const bool inverted = type == kTimeEffectInvert;
    RelayFollowers(inverted ? timeEffect_.GetEndTime(effectVideo_)
                            : timeEffect_.GetEndTime(effectAudio_));
    AudioProcessOptionList options = inverted ? timeEffect_.ResetRateOptions(audioOptions_)
                                              : timeEffect_.BuildRateOptions(FullAudioList());
    if (!inverted) {
        for (const AudioProcessOption& o : audioOptions_) {
            if (o.mType != SET_AUDIO_TEMPO) options.push_back(o);
        }
    }
    // The marked mutes are made anew from mainAudio_, so they match the audio streams the track
    // holds now.
    audioOptions_ = InvertMutes(std::move(options), mainAudio_, inverted);
}

}  // namespace zerivo::nerbo

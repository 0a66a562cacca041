/*
 * Copies the settings of a recorder audio source model into an AudioSourceEntry and fits the
 * entry's file track to the recording tempo. CreateAudioSource runs a whole table of apply
 * functions on a fresh entry, while ApplyAudioSourceModel can also run just the rows whose modify
 * flag is set. A row checks its input before it writes, and a nonzero result ends the pass.
 * Volume, denoise, effect and fades become options of the entry, replaced through UpdateOption.
 * The file row lays its track out at tempo 1, so RescaleFileTrack has to follow it.
 */
#include "engine/recorder/AudioSourceEntry.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/audio/AudioLayoutOptions.h"
#include "engine/core/log/UmbLog.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/recorder/AudioStreamInfo.h"
#include "engine/recorder/RecorderAudioSourceModel.h"

namespace zerivo::nerbo {

namespace audio_source_entry_detail {

constexpr const char* kTag = "RecorderAudioSource";
constexpr int32_t kBadArgument = -2;
// Options of an entry cover the whole recording: span 0 to no end.
constexpr int64_t kOptionEnd = -1;

AudioProcessOptionRange OptionRange(const AudioSourceEntry& entry) {
    return AudioProcessOptionRange(entry.id, 0, kOptionEnd);
}

std::function<bool(const AudioProcessOption&)> OfType(uint32_t type) {
    return [type](const AudioProcessOption& option) { return option.mType == type; };
}

// Both fades come from the fade-in factory; overwriting the type afterwards turns the same shape
// and duration into a fade-out.
AudioProcessOption FadeOption(const AudioSourceEntry& entry, uint32_t type, const AudioFade& fade) {
    AudioProcessOption option =
        CreateAudioFadeInOption(OptionRange(entry), AudioLayoutFade{fade.shape, fade.duration});
    option.mType = type;
    return option;
}

// A model of another kind is no error here: the function returns 0 and leaves the entry alone, so
// the table can offer every model to both the buffer and the file row.
int32_t ApplyBufferSource(AudioSourceEntry& entry, RecorderAudioSourceModel& model) {
    auto* buffer = RecorderAudioSourceCast<RecorderAudioBufferSource>(&model);
    if (!buffer) return 0;
    // A format without a sample size could never be cut into sample frames.
    if (buffer->getChannel() < 1 || buffer->getSampleRate() < 1 ||
        SoundFormatDepth(buffer->getFormat()) <= 0) {
        UMB_LOGE(kTag, "audio source %d: bad buffer format channels %d rate %d format %d", entry.id,
                 buffer->getChannel(), buffer->getSampleRate(), buffer->getFormat());
        return kBadArgument;
    }
    entry.fixedTempo = buffer->isFixedTempo();
    entry.kind = AudioSourceEntry::kKindBuffer;
    entry.channels = buffer->getChannel();
    entry.sampleRate = buffer->getSampleRate();
    entry.format = buffer->getFormat();
    return 0;
}

// Opens the file to learn its channels, rate, format and length, then builds a track over the
// wanted stretch. The entry is written only after all checks have passed, so a file that fails to
// open or has no audio leaves its fields as they were.
int32_t ApplyFileSource(AudioSourceEntry& entry, RecorderAudioSourceModel& model) {
    auto* file = RecorderAudioSourceCast<RecorderAudioFileSource>(&model);
    if (!file) return 0;
    const std::string& path = file->getFilePath();
    const int64_t start = file->getStartTime();
    if (start < 0) {
        UMB_LOGE(kTag, "audio source %d: start time %lld before the file", entry.id,
                 static_cast<long long>(start));
        return kBadArgument;
    }
    FFmpegDemuxer demuxer;
    const int32_t ret = demuxer.Init(path);
    if (ret != 0) {
        UMB_LOGE(kTag, "audio source %d: open %s failed, ret[%d]", entry.id, path.c_str(), ret);
        return ret;
    }
    const AudioStreamParam audio = demuxer.GetStreamParam().audio;
    if (demuxer.GetAudioStreamIndex() < 0 || audio.channels < 1 || audio.sampleRate < 1) {
        UMB_LOGE(kTag, "audio source %d: %s has no audio stream", entry.id, path.c_str());
        return kDemuxErrorStreamInfo;
    }
    // Times count from the first audible sample, as players and ffmpeg count them: an MP3's
    // encoder delay is no part of the source.
    const int64_t content = std::max<int64_t>(0, AudioContentStart(demuxer, audio.sampleRate));
    // Adding first and comparing later could overflow, so the sum is capped at INT64_MAX; content
    // is at least 0, which keeps the subtraction itself in range.
    const int64_t first = start > INT64_MAX - content ? INT64_MAX : content + start;
    // A duration of 0 or less plays the rest of the file.
    int64_t duration = file->getDuration();
    // With 10,000,000 us of audio, content at 25,000 and a start of 2,000,000, first is 2,025,000
    // and a duration of 0 becomes 7,975,000.
    if (duration <= 0 && audio.duration > first) duration = audio.duration - first;
    // Three cases fail: no length given and none to derive, a start at or past the known end, and
    // an end that would overflow in first + duration below. A file of unknown length still passes
    // if the model gives a positive duration.
    if (duration <= 0 || (audio.duration > 0 && first >= audio.duration) ||
        first > INT64_MAX - duration) {
        UMB_LOGE(kTag, "audio source %d: empty stretch %lld + %lld of %s (%lld us)", entry.id,
                 static_cast<long long>(start), static_cast<long long>(file->getDuration()),
                 path.c_str(), static_cast<long long>(audio.duration));
        return kBadArgument;
    }
    entry.fixedTempo = file->isFixedTempo();
    entry.kind = AudioSourceEntry::kKindFile;
    entry.channels = audio.channels;
    entry.sampleRate = audio.sampleRate;
    entry.format = audio.sampleFormat;
    auto track = std::make_shared<FileStreamTrack>();
    // The track starts at 0 on the recording's timeline and lasts as long as its source stretch,
    // first to first + duration.
    track->Setup(path, entry.id, 0, duration, first, first + duration, 0);
    track->mSelfLoop = true;
    entry.track = std::move(track);
    demuxer.UnInit();
    return 0;
}

int32_t ApplyMixWeight(AudioSourceEntry& entry, RecorderAudioSourceModel& model) {
    const float weight = model.getMixWeight();
    if (!std::isfinite(weight) || weight < 0.0f) {
        UMB_LOGE(kTag, "audio source %d: bad mix weight %f", entry.id, double{weight});
        return kBadArgument;
    }
    // The option is added even for weight 0, which is a valid volume, so a successful call leaves
    // exactly one volume option.
    UpdateOption(
        entry, OfType(SET_AUDIO_STREAM_VOL),
        [&] { return CreateAudioVolumeOption(OptionRange(entry), weight); }, true);
    return 0;
}

int32_t ApplyDenoise(AudioSourceEntry& entry, RecorderAudioSourceModel& model) {
    const Optional<float>& weight = model.getDenoiseWeight();
    if (weight && !std::isfinite(*weight)) {
        UMB_LOGE(kTag, "audio source %d: bad denoise weight %f", entry.id, double{*weight});
        return kBadArgument;
    }
    // An empty weight takes an existing denoise option away, which is how denoising is switched
    // off.
    UpdateOption(
        entry, OfType(SET_AUDIO_ANS),
        [&] { return CreateAudioDenoiseOption(OptionRange(entry), *weight); }, weight.hasValue());
    return 0;
}

int32_t ApplyEffect(AudioSourceEntry& entry, RecorderAudioSourceModel& model) {
    const Optional<AudioEffect>& effect = model.getEffect();
    // An effect type without a matching option maps to -1 as unsigned; it is refused here so that
    // no option with that type enters the list.
    if (effect && (AudioEffectOptionType(effect->type) == static_cast<uint32_t>(-1) ||
                   !std::isfinite(effect->weight))) {
        UMB_LOGE(kTag, "audio source %d: effect %d weight %f has no option", entry.id, effect->type,
                 double{effect->weight});
        return kBadArgument;
    }
    // Removal matches the whole set of effect types, because the previous effect may have had
    // another type than the new one; matching the new type alone would leave both active.
    const std::set<uint32_t>& types = AudioEffectOptionTypeSet();
    UpdateOption(
        entry, [&](const AudioProcessOption& o) { return types.count(o.mType) != 0; },
        [&] { return CreateAudioEffectOption(OptionRange(entry), *effect); }, effect.hasValue());
    return 0;
}

// The type picks both the fade read from the model and the option replaced, so changing the
// fade-in leaves the fade-out in place. Only file sources have fades; a duration of 0 is accepted.
int32_t ApplyFade(AudioSourceEntry& entry, RecorderAudioSourceModel& model, uint32_t type) {
    auto* file = RecorderAudioSourceCast<RecorderAudioFileSource>(&model);
    if (!file) return 0;
    const Optional<AudioFade>& fade =
        type == SET_AUDIO_FADE_IN ? file->getFadeIn() : file->getFadeOut();
    if (fade && fade->duration < 0) {
        UMB_LOGE(kTag, "audio source %d: fade of %lld us", entry.id,
                 static_cast<long long>(fade->duration));
        return kBadArgument;
    }
    UpdateOption(
        entry, OfType(type), [&] { return FadeOption(entry, type, *fade); }, fade.hasValue());
    return 0;
}

struct ApplyRow {
    uint64_t flag;
    int32_t (*apply)(AudioSourceEntry&, RecorderAudioSourceModel&);
};

// Rows run from top to bottom. The two source rows come first, so a bad format or file stops the
// pass before any other setting is applied.
constexpr ApplyRow kApplyRows[] = {
    {RecorderAudioSourceModel::kModifyAll, ApplyBufferSource},
    {RecorderAudioSourceModel::kModifyAll, ApplyFileSource},
    {RecorderAudioSourceModel::kModifyState,
     [](AudioSourceEntry& e, RecorderAudioSourceModel& m) {
         // Any state other than running counts as stopped.
         e.stopped = m.getState() != RecorderAudioSourceModel::kStateRunning ? 1 : 0;
         return 0;
     }},
    {RecorderAudioSourceModel::kModifyNeedRender,
     [](AudioSourceEntry& e, RecorderAudioSourceModel& m) {
         e.needRender = m.getNeedRender();
         return 0;
     }},
    {RecorderAudioSourceModel::kModifyNeedMix,
     [](AudioSourceEntry& e, RecorderAudioSourceModel& m) {
         e.needMix = m.getNeedMix();
         return 0;
     }},
    {RecorderAudioSourceModel::kModifyMixWeight, ApplyMixWeight},
    {RecorderAudioSourceModel::kModifyDenoiseWeight, ApplyDenoise},
    {RecorderAudioSourceModel::kModifyEffect, ApplyEffect},
    {RecorderAudioSourceModel::kModifyVoiceProcessingIO,
     [](AudioSourceEntry& e, RecorderAudioSourceModel& m) {
         e.usingVoiceProcessingIO = m.getUsingVoiceProcessingIO();
         return 0;
     }},
    {RecorderAudioSourceModel::kModifyFadeIn,
     [](AudioSourceEntry& e, RecorderAudioSourceModel& m) {
         return ApplyFade(e, m, SET_AUDIO_FADE_IN);
     }},
    {RecorderAudioSourceModel::kModifyFadeOut,
     [](AudioSourceEntry& e, RecorderAudioSourceModel& m) {
         return ApplyFade(e, m, SET_AUDIO_FADE_OUT);
     }},
};

}  // namespace audio_source_entry_detail

// The comparison already rejects NaN, zero and negatives; isfinite is needed to keep infinity out.
bool IsValidAudioSourceTempo(float tempo) {
    return std::isfinite(tempo) && tempo > 0.0f;
}

// Built on the first call and shared afterwards, so the reference stays valid. ApplyEffect relies
// on it to find old effects: a kind beyond 13 needs a wider loop here, or its option would not be
// removed when the effect changes.
const std::set<uint32_t>& AudioEffectOptionTypeSet() {
    static const std::set<uint32_t> kTypes = [] {
        std::set<uint32_t> types;
        for (int32_t kind = 1; kind <= 13; ++kind) {
            const uint32_t type = AudioEffectOptionType(kind);
            if (type != static_cast<uint32_t>(-1)) types.insert(type);
        }
        return types;
    }();
    return kTypes;
}

// Null entries are skipped, the first match wins if an id occurs twice, and an unknown id gives
// null.
AudioSourceEntryPtr FindAudioSource(const AudioSourceList& list, int32_t id) {
    for (const auto& entry : list) {
        if (entry && entry->id == id) return entry;
    }
    return nullptr;
}

AudioSourceEntryPtr CreateAudioSource(RecorderAudioSourceModel* model, int32_t id, float tempo) {
    using namespace audio_source_entry_detail;
    if (!model) {
        UMB_LOGE(kTag, "CreateAudioSource %d without a model", id);
        return nullptr;
    }
    if (!IsValidAudioSourceTempo(tempo)) {
        UMB_LOGE(kTag, "CreateAudioSource %d: bad tempo %f", id, double{tempo});
        return nullptr;
    }
    auto entry = std::make_shared<AudioSourceEntry>();
    // The id must be set before the model is applied, since the options and the file track copy it
    // from the entry.
    entry->id = id;
    const int32_t ret = ApplyAudioSourceModel(*entry, *model, true);
    if (ret != 0) {
        UMB_LOGE(kTag, "CreateAudioSource %d: apply failed, ret[%d]", id, ret);
        return nullptr;
    }
    // The model receives its id only once every row has succeeded, so a failed creation does not
    // assign one.
    model->setAudioId(id);
    RescaleFileTrack(*entry, tempo);
    return entry;
}

// A row's flag is cleared only after its apply returned 0. Nothing is rolled back on failure: with
// all set, a bad mix weight returns -2 after the state, render and mix rows have already changed
// the entry.
int32_t ApplyAudioSourceModel(AudioSourceEntry& entry, RecorderAudioSourceModel& model, bool all) {
    using namespace audio_source_entry_detail;
    for (const ApplyRow& row : kApplyRows) {
        if (!all && !model.hasModifyFlag(row.flag)) continue;
        const int32_t ret = row.apply(entry, model);
        if (ret != 0) return ret;
        model.setModifyFlag(row.flag, false);
    }
    return 0;
}

// The new length is worked out from the source stretch, not from the current timeline length, so
// repeated calls do not compound. For a fixedTempo stretch of 4,000,000 us, tempo 1.5 gives
// 6,000,000, and a later tempo 2 gives 8,000,000 rather than 12,000,000. Without fixedTempo the
// timeline length equals the stretch whatever the tempo.
int32_t RescaleFileTrack(AudioSourceEntry& entry, float tempo) {
    using namespace audio_source_entry_detail;
    if (!IsValidAudioSourceTempo(tempo)) {
        UMB_LOGE(kTag, "RescaleFileTrack %d: bad tempo %f", entry.id, double{tempo});
        return kBadArgument;
    }
    if (entry.kind != AudioSourceEntry::kKindFile || !entry.track) return 0;
    FileStreamTrack& track = *entry.track;
    int64_t span = track.mStreamAbsEndPts - track.mStreamAbsStartPts;
    if (entry.fixedTempo) {
        // Past a day the product would not fit the timeline (nor, far beyond, an int64).
        const float scaled = static_cast<float>(span) * tempo;
        span = scaled < static_cast<float>(FileStreamTrack::kEndlessSpan)
                   ? static_cast<int64_t>(scaled)
                   : FileStreamTrack::kEndlessSpan;
    }
    // The copy keeps the path argument apart from the track's own member while Setup runs on that
    // track.
    const std::string path = track.mFilePath;
    // Only the timeline end moves; the start, the source stretch and the kind are passed back
    // unchanged.
    track.Setup(path, track.mid, track.mOriginStartTime, track.mOriginStartTime + span,
                track.mStreamAbsStartPts, track.mStreamAbsEndPts, track.mStreamKind);
    track.mSelfLoop = true;
    return 0;
}

int32_t RescaleFileTracks(const AudioSourceList& list, float tempo) {
    using namespace audio_source_entry_detail;
    // Checking once up front means a bad tempo is logged a single time and changes no track. It is
    // also the only error RescaleFileTrack reports, so its result can be ignored in the loop.
    if (!IsValidAudioSourceTempo(tempo)) {
        UMB_LOGE(kTag, "RescaleFileTracks: bad tempo %f", double{tempo});
        return kBadArgument;
    }
    for (const auto& entry : list) {
        if (entry) RescaleFileTrack(*entry, tempo);
    }
    return 0;
}

// Erases every matching option before adding, so a replaced option moves to the end of the list.
// make runs only when add is true; callers depend on this, as their lambdas dereference an
// Optional that may be empty.
void UpdateOption(AudioSourceEntry& entry,
                  const std::function<bool(const AudioProcessOption&)>& match,
                  const std::function<AudioProcessOption()>& make, bool add) {
    std::erase_if(entry.options, match);
    if (add) entry.options.push_back(make());
}

}  // namespace zerivo::nerbo

/*
 * Turns the recorder's list of audio sources into two views of the same sound: what each source
 * plays on the device and what goes into the recorded mix. The list entries are the shared state:
 * adding a source, setting the tempo and updating the echo-cancellation options edit them. The
 * builder then works on copies of each entry and its track, and writes back only tempoApplies. The
 * near and far end pair has to be found on the same list before a build, because without it the
 * echo-cancellation options are stripped. Built lists are snapshots, so a later change needs a new
 * build.
 */
#include "engine/recorder/RecorderAudioTrackLists.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "engine/audio/AudioLayoutOptions.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/recorder/AudioAECConfig.h"
#include "engine/recorder/RecorderAudioSourceModel.h"
#include "engine/recorder/RecorderRequests.h"
#include "engine/recorder/RecorderService.h"

namespace zerivo::nerbo {

namespace audio_track_lists_detail {

constexpr const char* kTag = "RecorderAudioSource";
constexpr int64_t kEndless = FileStreamTrack::kEndlessSpan;
// Also the answer when no sender is given, so the code alone does not tell the two cases apart.
constexpr int32_t kUnknownSource = -4;
constexpr int32_t kNoEntry = -1;
// Decimal form of kAddSourceStates, 0x110 = 256 + 16. It is only logged, while the check uses the
// mask, so the two have to change together.
constexpr int32_t kAddSourceLogStates = 272;

// `duration` / `factor` in single precision, truncated; a day or more stays a day.
int64_t ScaledEnd(int64_t duration, float factor) {
    // The endless marker passes through unscaled, so a track without a file keeps its open span at
    // any factor.
    if (duration == kEndless) return kEndless;
    const float end = static_cast<float>(duration) / factor;
    // The comparison comes before the cast because a float beyond the int64_t range has no defined
    // conversion.
    return end < static_cast<float>(kEndless) ? static_cast<int64_t>(end) : kEndless;
}

// Gives the track its one time effect: at `factor` over `duration` of stream time. The track's
// timeline span becomes the effect's, so that a looping track wraps where its stretch of file
// ends at that factor rather than leaving a stretch of timeline that maps to nothing.
void AddTimeEffect(FileStreamTrack& track, float factor, int64_t duration, int32_t id) {
    const int32_t type = factor != 1.0f ? TimeEffect::kTypeRate : TimeEffect::kTypePlain;
    const int64_t end = ScaledEnd(duration, factor);
    // With duration 10000000 and factor 2, timeline 0 to 5000000 maps onto stream 0 to 10000000,
    // and the track's own span below becomes 0 to 5000000 as well.
    track.mTimeEffectList.emplace_back(id, type, 0, end, 0, duration, factor);
    std::stable_sort(track.mTimeEffectList.begin(), track.mTimeEffectList.end());
    track.mStartTime = 0;
    track.mEndTime = end;
    track.mOriginStartTime = 0;
    track.mOriginEndTime = end;
    track.Dump();
}

// The first echo-cancellation option of `options` takes a record of its own with `keepFar`.
// Records are shared by every copy of an option, so the stream's and the mix's copies must not
// be flagged through one object.
const AudioProcessOptionRecord* FlagFirstAec(AudioProcessOptionList& options, uint8_t keepFar) {
    for (AudioProcessOption& option : options) {
        if (option.mType != SET_AUDIO_ZANFOAEC) continue;
        // Copying the record, or starting a default one when there is none, leaves other holders
        // of the old record with their old flag.
        auto record = option.record ? std::make_shared<AudioProcessOptionRecord>(*option.record)
                                    : std::make_shared<AudioProcessOptionRecord>();
        record->keepFarAudible = keepFar;
        option.record = std::move(record);
        // The option owns the record, so the pointer has to be used before the option or its list
        // changes.
        return option.record.get();
    }
    return nullptr;
}

// The near end (first) carries the option and the far end (second) is named in its record. Ids go
// into unsigned fields here; BuildAudioTrackLists casts farStreamId back to a signed id.
AudioProcessOption AecOption(const AudioAECConfig& config) {
    AudioProcessOption option;
    option.mId = static_cast<uint32_t>(config.first);
    option.mType = SET_AUDIO_ZANFOAEC;
    option.mStartTime = 0;
    option.mEndTime = -1;
    option.mParam = 1.0f;
    auto record = std::make_shared<AudioProcessOptionRecord>();
    record->farStreamId = static_cast<uint32_t>(config.second);
    record->keepFarAudible = config.flag ? 1 : 0;
    option.record = std::move(record);
    return option;
}

}  // namespace audio_track_lists_detail

void UpdateAecOptions(const AudioSourceList& list, const AudioAECConfig* config) {
    using namespace audio_track_lists_detail;
    for (const auto& entry : list) {
        if (!entry) continue;
        // A null config makes this false, which matters because the maker below dereferences
        // config and may run only when add is true. With first 1 and second 0, entry 1 gets a new
        // option and the others just lose theirs.
        const bool add = config && config->first == entry->id && config->second != config->first;
        UpdateOption(
            *entry, [](const AudioProcessOption& o) { return o.mType == SET_AUDIO_ZANFOAEC; },
            [config] { return AecOption(*config); }, add);
    }
}

std::optional<AecSourcePair> FindAecPair(const AudioSourceList& list,
                                         const AudioAECConfig* config) {
    // A source is no echo reference of itself.
    if (!config || config->first == config->second) return std::nullopt;
    AecSourcePair pair;
    for (const auto& entry : list) {
        if (!entry) continue;
        if (entry->id == config->first) pair.nearEnd = entry;
        if (entry->id == config->second) pair.farEnd = entry;
    }
    // A far end that is not rendered makes no sound on the device, so there is no echo to cancel.
    if (!pair.nearEnd || !pair.farEnd || !pair.farEnd->needRender) return std::nullopt;
    return pair;
}

// Makes one pass over the list. Each entry yields a stream copy and a work track for the mix; then
// its options are assigned to one side or both, echo cancellation is flagged, and tempo options
// are appended last.
std::shared_ptr<AudioTrackLists> BuildAudioTrackLists(const AudioSourceList& list,
                                                      const AecSourcePair* pair, float tempo) {
    using namespace audio_track_lists_detail;
    if (!IsValidAudioSourceTempo(tempo)) {
        UMB_LOGE(kTag, "BuildAudioTrackLists: bad tempo %f", double{tempo});
        return nullptr;
    }
    // A half-filled pair counts as none, so the code below may dereference both ends after testing
    // pair alone.
    if (pair && (!pair->nearEnd || !pair->farEnd)) pair = nullptr;
    auto lists = std::make_shared<AudioTrackLists>();
    for (const auto& entryPtr : list) {
        if (!entryPtr) continue;
        AudioSourceEntry& entry = *entryPtr;
        entry.tempoApplies = !entry.fixedTempo;
        // Copied after tempoApplies is set, so the stream record carries the new value. The copy
        // still shares the entry's track until it is replaced below.
        AudioSourceEntry stream = entry;

        // At tempo 2 a fixed-tempo source renders at 0.5 and mixes at 1, while any other source
        // renders at 1 and mixes at 2.
        const float renderFactor = entry.fixedTempo ? 1.0f / tempo : 1.0f;
        const float mixFactor = entry.fixedTempo ? 1.0f : tempo;

        FileStreamTrack work;
        int64_t duration = kEndless;
        if (entry.track) {
            work = *entry.track;
            work.mSelfLoop = true;
            // Without a file path there is no length to loop over, and the duration stays endless.
            if (!entry.track->mFilePath.empty()) {
                duration = entry.track->mStreamAbsEndPts - entry.track->mStreamAbsStartPts;
            }
        } else {
            // A source without a track gets an endless one under its own id, so the time effects
            // below have something to act on.
            work.Setup("nullptr", entry.id, 0, kEndless, 0, kEndless, 0);
        }
        // The stream's track is cloned before either effect is added. Cloning later would give it
        // the mix's effect too, and adding the effect without cloning would change the entry's own
        // track.
        stream.track = std::make_shared<FileStreamTrack>(work);
        AddTimeEffect(*stream.track, renderFactor, duration, entry.id);
        AddTimeEffect(work, mixFactor, duration, entry.id);

        AudioProcessOptionList options = entry.options;
        const auto isAec = [](const AudioProcessOption& o) {
            return o.mType == SET_AUDIO_ZANFOAEC;
        };
        if (!pair) {
            std::erase_if(options, isAec);
            // Nor may the stream record keep one: its far end is not played, so no reference.
            std::erase_if(stream.options, isAec);
        }
        if (!entry.needRender) {
            // An unheard near end keeps its options on the stream when the mix lacks a usable far
            // end. For example, at tempo 2 a fixed-tempo far end plays at 0.5 on the device but
            // enters the mix at 1.
            const bool nearEndOfPair =
                pair && pair->nearEnd->id == entry.id &&
                (!pair->farEnd->needMix || (pair->farEnd->fixedTempo && tempo != 1.0f));
            if (nearEndOfPair) {
                stream.options = std::move(options);
            } else {
                if (entry.needMix) {
                    lists->mixOptions.insert(lists->mixOptions.end(), options.begin(),
                                             options.end());
                }
                // Nothing of this source is heard: its options act in the mix alone. Kept on the
                // stream record too, a following source would pass through a process plugin of
                // its own first and have its volume and effects applied twice.
                stream.options.clear();
            }
        } else if (entry.fixedTempo) {
            // Device and mix run at different speeds for such a source, so each side processes its
            // own signal: the stream keeps the options copied with the entry and the mix gets a
            // second set.
            if (entry.needMix) {
                lists->mixOptions.insert(lists->mixOptions.end(), options.begin(), options.end());
            }
        } else {
            stream.options = std::move(options);
        }

        if (pair) {
            if (const AudioProcessOptionRecord* record = FlagFirstAec(stream.options, 0)) {
                const auto far = static_cast<int32_t>(record->farStreamId);
                // A far id above 2^31 - 1 turns negative in the cast and leaves aecFarId as copied
                // from the entry.
                if (far >= 0) stream.aecFarId = far;
            }
            // mixOptions grows across entries, so this runs again on the same first option;
            // setting the same flag twice changes nothing.
            FlagFirstAec(lists->mixOptions, 1);
        }

        const AudioProcessOptionRange range(entry.id, 0, -1);
        // Appended after the source's own options. At tempo 1 both factors are exactly 1 and
        // neither list gets a tempo option.
        if (renderFactor != 1.0f && stream.needRender) {
            stream.options.push_back(CreateAudioTempoOption(range, renderFactor));
        }
        if (mixFactor != 1.0f && entry.needMix) {
            lists->mixOptions.push_back(CreateAudioTempoOption(range, mixFactor));
        }
        if (entry.needMix) lists->mixTracks.push_back(work);
        // Every non-null entry yields a stream record, even one that is neither rendered nor
        // mixed, whereas mixTracks holds the mixed ones alone.
        lists->streams.push_back(std::move(stream));
    }
    // Stream records alone are not enough for a result. The tempoApplies values written above stay
    // in the entries even when null is returned.
    if (lists->mixTracks.empty()) {
        UMB_LOGW(kTag, "BuildAudioTrackLists: no mixed source among %zu", list.size());
        return nullptr;
    }
    return lists;
}

// mTempo is left alone, so sources added after a reset are created at the tempo set before it.
void RecorderAudioSources::Reset() {
    mList.clear();
    mNextAudioId = kFirstAudioId;
}

int32_t RecorderAudioSources::AddSource(const RecorderAddAudioSourceReq& req,
                                        int32_t serviceState) {
    using namespace audio_track_lists_detail;
    UMB_LOGD(kTag, "RecorderAddAudioSourceReq");
    if ((serviceState & kAddSourceStates) == 0) {
        UMB_LOGE(kTag, "RecorderAddAudioSourceReq failed ,invalid state %d request state %d",
                 serviceState, kAddSourceLogStates);
        return kRecorderErrWrongState;
    }
    RecorderAudioSourceModel* model = req.model;
    if (!model || !model->isValid()) {
        UMB_LOGE(kTag, "RecorderAddAudioSourceReq: %s model", model ? "invalid" : "no");
        return kRecorderErrBadArgument;
    }
    // A model with id 0 is new unless the default id is requested. A nonzero id that is not in the
    // list also falls through, and its entry takes the counter's id rather than the model's.
    const int32_t id = req.useDefaultId ? kDefaultSourceId : model->getAudioId();
    if (model->getAudioId() != 0 || req.useDefaultId) {
        if (AudioSourceEntryPtr entry = FindAudioSource(mList, id)) {
            return ApplyAudioSourceModel(*entry, *model, false);
        }
    }
    // Ids travel in 32-bit fields downstream: the counter stops below 2^31.
    if (!req.useDefaultId && mNextAudioId == INT32_MAX) {
        UMB_LOGE(kTag, "RecorderAddAudioSourceReq: audio ids used up");
        return kRecorderErrBadArgument;
    }
    const int32_t newId = req.useDefaultId ? kDefaultSourceId : mNextAudioId;
    AudioSourceEntryPtr entry = CreateAudioSource(model, newId, mTempo);
    if (!entry) return kNoEntry;
    mList.push_back(std::move(entry));
    // The counter moves only after a successful add, so a source that cannot be created uses up no
    // id. The last id given out is 2147483646.
    if (!req.useDefaultId) ++mNextAudioId;
    return 0;
}

int32_t RecorderAudioSources::AddAudioFrame(MallocBytes data, int32_t size, int64_t pts,
                                            int64_t sourceId, const FrameSender& send) {
    using namespace audio_track_lists_detail;
    UMB_LOGD(kTag, "AddAudioFrame timestamp %lld", static_cast<long long>(pts));
    // Checked before the narrowing cast below, which could otherwise turn a large id into that of
    // another source.
    if (sourceId > INT32_MAX) {
        UMB_LOGE(kTag, "AddAudioFrame: source id %lld out of range",
                 static_cast<long long>(sourceId));
        return kRecorderErrBadArgument;
    }
    const auto id = static_cast<int32_t>(sourceId < 0 ? 0 : sourceId);
    const AudioSourceEntryPtr entry = FindAudioSource(mList, id);
    if (!entry) {
        UMB_LOGE(kTag, "AddAudioFrame: no audio source %d", id);
        return kUnknownSource;
    }
    const int32_t frameBytes = SoundFormatDepth(entry->format) * entry->channels;
    // The test for a positive frame size comes before the modulo and prevents a division by zero.
    // With 4-byte frames, 4096 bytes pass and 4098 are refused.
    if (!data || size <= 0 || frameBytes <= 0 || size % frameBytes != 0) {
        UMB_LOGE(kTag, "AddAudioFrame: %d bytes are no whole frames of %d bytes for source %d",
                 size, frameBytes, id);
        return kRecorderErrBadArgument;
    }
    RefPtr<AudioFrame> frame = AudioFrame::CreateAdopting(std::move(data), size, entry->sampleRate,
                                                          entry->channels, entry->format, pts);
    auto item = std::make_shared<AddAudioFrameData>(std::move(frame), id);
    const int32_t ret = send ? send(item) : kUnknownSource;
    if (ret != 0) {
        UMB_LOGE(kTag, "send AudioSourceAudioFrameData failed, ret[%d]", ret);
        return ret;
    }
    return 0;
}

int32_t RecorderAudioSources::SetTempo(float tempo) {
    using namespace audio_track_lists_detail;
    if (!IsValidAudioSourceTempo(tempo)) {
        UMB_LOGE(kTag, "SetTempo: bad tempo %f", double{tempo});
        return kRecorderErrBadArgument;
    }
    // Stored before the file tracks are rescaled, so the new tempo stays even if rescaling answers
    // an error.
    mTempo = tempo;
    return RescaleFileTracks(mList, tempo);
}

}  // namespace zerivo::nerbo

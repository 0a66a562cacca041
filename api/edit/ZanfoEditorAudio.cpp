// Audio editing: music, dubs and the MV template; per-stream and main-stream mix weights, noise
// reduction, voice effects and fades; the mix balance, the master volume and mute.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorLog.h"
#include "engine/editor/native/NerboEditorLimits.h"
#include "engine/media/container/MediaAsset.h"
#include "sdk/public/media/ZanfoNativeParser.h"

namespace zanfo {
namespace {

// The media parser's codec name for a codec it cannot identify, and the editor's code for it.
constexpr const char* kAudioUnknownCodecName = "unknow";
constexpr int32_t kErrorUnknownAudioCodec = -10002001;
// The engine's weight of a new music stream; its own level is set right after.
constexpr int32_t kMusicEngineWeight = 5;
// A negative mix weight stands for the default balance.
constexpr int32_t kAudioDefaultMixWeight = 50;
constexpr int32_t kAudioMaxMixWeight = 100;
// AudioEffectUsable refuses this number as a voice effect; noise reduction goes through
// setAudioDenoiseWeight, which has its own engine call and its own record.
constexpr int32_t kAudioDenoiseEffectType = 8;

constexpr uint64_t kAllAudioStreams = KTPManager::kAudioIdsMainClips |
                                      KTPManager::kAudioIdsAudioClips |
                                      KTPManager::kAudioIdsMVTracks;
// The streams beside the main clips. setAudioMixWeight gives these the added level and the main
// clips the main level.
constexpr uint64_t kAddedAudioStreams =
    KTPManager::kAudioIdsAudioClips | KTPManager::kAudioIdsMVTracks;

// A placement or file range in engine microseconds.
struct AudioEngineSpan {
    int64_t start = 0;
    int64_t duration = 0;
};

// Seconds as an engine span: both convertible (SecondsToEngineTime) and not negative, the
// duration above 0 when `needsLength`, the start within the engine's range. A longer duration is
// cut to that range: the end of any edit.
std::optional<AudioEngineSpan> AudioEngineSpanOf(double start, double duration, bool needsLength) {
    // For example, start 1.5 and duration 2 give a span of 1500000 and 2000000.
    const auto startUs = ZanfoEditor::SecondsToEngineTime(start);
    const auto durationUs = ZanfoEditor::SecondsToEngineTime(duration);
    // The two limits differ on purpose of use: a start past the engine's range is refused, while a
    // duration past it is only cut below. With needsLength false a duration of 0 passes, which
    // lets a caller check a bare offset.
    if (!startUs || !durationUs || *startUs < 0 || *startUs > zerivo::nerbo::kNerboMaxTimeUs ||
        *durationUs < 0 || (needsLength && *durationUs == 0))
        return std::nullopt;
    return AudioEngineSpan{*startUs, std::min(*durationUs, zerivo::nerbo::kNerboMaxTimeUs)};
}

// The stream ids of the music (or dub) clips of the project.
std::vector<int32_t> AudioClipIds(const KTPManager& manager, uint64_t type) {
    // The ids come in track order and then clip order, with null tracks and clips skipped. The
    // result is a copy, so RemoveAudioClips can erase from it without touching the project.
    std::vector<int32_t> ids;
    for (const auto& track : manager.project()->timeline()->internalAudioTracks()) {
        if (!track) continue;
        for (const auto& clip : track->internalClipList())
            if (clip && clip->type() == type) ids.push_back(clip->mediaId());
    }
    return ids;
}

// Whether the project holds an audible stream of that id; while replay runs the project is
// being rebuilt from, so every id counts.
bool AudioHoldsStream(const ZanfoEditor& editor, int32_t streamId) {
    // Without this exception a replayed edit would be refused with -2 whenever its stream is not
    // back in the project yet.
    if (editor.isLoadingCommands()) return true;
    const auto& manager = editor.projectManager();
    if (!manager) return false;
    const std::vector<int32_t> ids = manager->audioIds(kAllAudioStreams);
    return std::find(ids.begin(), ids.end(), streamId) != ids.end();
}

// The audio clip of that id and kind, or none (logged) unless replay runs.
bool HoldsAudioClip(const ZanfoEditor& editor, const char* operation, int32_t streamId,
                    uint64_t type) {
    if (editor.isLoadingCommands()) return true;
    const auto& manager = editor.projectManager();
    // Both the id and the kind have to match. The id of a music stream given to removeDub is
    // refused here, before the engine is asked to remove a dub by that number.
    const auto clip = manager ? manager->audioTrackClipWithId(streamId) : nullptr;
    if (clip && clip->type() == type) return true;
    ZANFO_EDITOR_LOGE("%s: the project holds no %s of stream %d", operation,
                      type == KTPAudioTrackClip::kTypeDub ? "dub" : "music", streamId);
    return false;
}

// One stream's edit: a stream the project does not hold is -2; with an engine `engineCall`
// first, whose non-zero answer is returned unrecorded; then `record`.
int32_t AudioEditStream(ZanfoEditor& editor, const char* operation, int32_t streamId,
                        const std::function<int32_t(int64_t handle)>& engineCall,
                        const std::function<void()>& record) {
    if (!AudioHoldsStream(editor, streamId)) {
        ZANFO_EDITOR_LOGE("%s: the project holds no audio stream %d", operation, streamId);
        return -2;
    }
    // With no engine the edit goes straight to the record and answers 0, so a project can be
    // edited before or without a native editor.
    if (const int64_t handle = editor.editorHandle(); handle != 0) {
        const int32_t result = engineCall(handle);
        // Every non-zero answer counts as a refusal here, positive ones too, so an engine call
        // passed in must answer exactly 0 on success.
        if (result != 0) {
            ZANFO_EDITOR_LOGE("%s: the engine refused stream %d (%d)", operation, streamId, result);
            return result;
        }
    }
    record();
    return 0;
}

// Every main stream's edit: with an engine `engineCall` per stream, skipping those it refused;
// then `record` once with the streams left. Whether any stream is left.
bool AudioEditMainStreams(
    ZanfoEditor& editor, const char* operation,
    const std::function<int32_t(int64_t handle, int32_t streamId)>& engineCall,
    const std::function<void(const std::vector<int32_t>&)>& record) {
    const auto& manager = editor.projectManager();
    if (!manager) return false;
    // A copy of the ids, because refused streams are erased from it while the project's own clips
    // stay as they are.
    std::vector<int32_t> ids = manager->audioIds(KTPManager::kAudioIdsMainClips);
    if (const int64_t handle = editor.editorHandle(); handle != 0) {
        // The predicate does the work as well as the test: erase_if applies it exactly once to
        // each id, so the engine gets one call per stream. With ids 1, 2, 3 and a refusal for 2,
        // the record receives 1 and 3.
        std::erase_if(ids, [&](int32_t id) {
            const int32_t result = engineCall(handle, id);
            if (result != 0)
                ZANFO_EDITOR_LOGW("%s: the engine refused stream %d (%d); skipped", operation, id,
                                  result);
            return result != 0;
        });
    }
    // No main clips and a refusal of every stream look the same to the caller: nothing is recorded
    // and the answer is false. The setters turn that into -1, while the removers ignore it.
    if (!ids.empty()) record(ids);
    return !ids.empty();
}

// The first failing step of an apply operation; every failure is logged.
class AudioFirstFailure {
  public:
    explicit AudioFirstFailure(const char* operation) : operation_(operation) {}
    // Notes `result` of `step` when it failed; whether it failed.
    bool note(int32_t result, const char* step) {
        if (result == 0) return false;
        ZANFO_EDITOR_LOGE("%s: %s failed (%d); the audio stays applied", operation_, step, result);
        // Only the first code is kept, though each failure is logged. Steps answering 0, -2 and -1
        // leave code() at -2.
        if (code_ == 0) code_ = result;
        return true;
    }
    int32_t code() const { return code_; }

  private:
    // Not owned: the text has to outlive this object. The apply operations pass constant literals.
    const char* operation_;
    int32_t code_ = 0;
};

// Validation shared by the per-stream and main-stream operations; each logs its refusal.
bool AudioDenoiseUsable(const char* operation, int32_t weight) {
    // Weight 0 is valid and is what the on/off form sends for off. There is no upper limit here;
    // nativeSetDenoiseWeight just divides by 100.
    if (weight >= 0) return true;
    ZANFO_EDITOR_LOGE("%s: negative denoise weight %d", operation, weight);
    return false;
}

bool AudioEffectUsable(const char* operation, int64_t type, int32_t weight) {
    // The upper bound is what makes the later static_cast of the type to int32_t keep its value in
    // the engine calls.
    if (type < 0 || type > std::numeric_limits<int32_t>::max() || type == kAudioDenoiseEffectType) {
        ZANFO_EDITOR_LOGE("%s: unusable voice effect type %lld", operation,
                          static_cast<long long>(type));
        return false;
    }
    if (weight < 0) {
        ZANFO_EDITOR_LOGE("%s: negative voice effect weight %d", operation, weight);
        return false;
    }
    return true;
}

bool AudioEffectTypeUsable(const char* operation, int64_t type) {
    // Weight 0 passes the weight test, so a removal, which has no weight, shares the same type
    // rules as the setters.
    return AudioEffectUsable(operation, type, 0);
}

std::optional<int64_t> AudioFadeMs(const char* operation, float duration) {
    // The milliseconds are for the engine only; the callers record the duration in the seconds
    // they were given.
    const auto ms = ZanfoEditor::FadeDurationMs(duration);
    if (!ms)
        ZANFO_EDITOR_LOGE("%s: unusable fade duration %g s", operation,
                          static_cast<double>(duration));
    return ms;
}

}  // namespace

// ---- Mapping tables ----

int32_t ZanfoEditor::MixLevelForWeight(int32_t weight) {
    // Then the weight is divided by 10 and rounded up: -1 becomes 50 and gives 5, 51 gives 6, 100
    // gives 10. Rounding up means that 1 to 9 give level 1 and only weight 0 gives level 0.
    if (weight < 0) weight = kAudioDefaultMixWeight;
    return weight / 10 + (weight % 10 != 0 ? 1 : 0);
}

int32_t ZanfoEditor::EngineFadeShape(uint64_t shape, bool fadeIn) {
    // Shape 1 maps to 2 for a fade-in and 3 for a fade-out. Any other value, unknown ones
    // included, falls back to 0 for in and 1 for out.
    if (fadeIn) return shape == 1 ? 2 : 0;
    return shape == 1 ? 3 : 1;
}

std::optional<int64_t> ZanfoEditor::FadeDurationMs(float seconds) {
    // The finite test comes first because NaN would pass the comparison with 0 and reach the
    // integer conversion below.
    if (!std::isfinite(seconds) || seconds < 0.0f) return std::nullopt;
    // The fraction is dropped, not rounded. 1.5 s gives 1500, but 0.7 s gives 699, because the
    // float nearest to 0.7 lies slightly below it.
    const double ms = std::trunc(static_cast<double>(seconds) * 1000.0);
    // The limit is 2 to the power 63, which a double holds exactly. The largest int64_t has no
    // exact double and would round up to this value, and converting a double this large to int64_t
    // is undefined, hence >=.
    if (ms >= 9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(ms);
}

double ZanfoEditor::MusicSourceOffset(double startTime, double parserDuration,
                                      double assetDuration) {
    // Written as negated comparisons so that NaN also takes this exit. It also keeps the division
    // below away from a zero asset duration.
    if (!(startTime > 0) || !(assetDuration > 0)) return startTime;
    // Scales the start from the asset's idea of the length to the parser's. With a start of 10, a
    // parser duration of 99 and an asset duration of 100, the offset is 9.9.
    return parserDuration * startTime / assetDuration;
}

ZanfoEditor::AudioMixLevels ZanfoEditor::AudioMixLevelsForWeight(int32_t weight) {
    // Clamping first keeps both results within 0 to 100 whatever weight comes in, for example -10
    // acts as 0.
    const int32_t w = std::clamp(weight, 0, kAudioMaxMixWeight);
    // One side stays at 100 while the other is lowered. Weight 25 gives 100 and 50, weight 50
    // gives 100 and 100, weight 75 gives 50 and 100. Both formulas give 100 and 100 at 50, so
    // there is no jump between the branches.
    if (w < 51) return {kAudioMaxMixWeight, 2 * w};
    return {2 * kAudioMaxMixWeight - 2 * w, kAudioMaxMixWeight};
}

// ---- Engine setters ----

int32_t ZanfoEditor::nativeSetMixWeight(int32_t weight, int32_t streamId) {
    const int64_t handle = editorHandle_;
    // No engine counts as success in these setters, so that their callers carry on and record the
    // value.
    if (handle == 0) return 0;
    return nerbo_editor_set_mix_alpha(handle, streamId, MixLevelForWeight(weight));
}

int32_t ZanfoEditor::nativeSetVolume(int32_t volume) {
    const int64_t handle = editorHandle_;
    if (handle == 0) return 0;
    // The engine gets half the project's volume, rounded down: 100 becomes 50 and 1 becomes 0. The
    // callers record the full value, so the halving must stay in this one place.
    return nerbo_editor_set_volume(handle, volume / 2);
}

int32_t ZanfoEditor::nativeSetDenoiseWeight(int32_t weight, int32_t streamId) {
    const int64_t handle = editorHandle_;
    if (handle == 0) return 0;
    // The engine takes a fraction, so weight 20 becomes 0.2. Dividing by 100.0 rather than 100
    // avoids an integer division that would give 0 for every weight below 100.
    return nerbo_editor_set_audio_denoise(handle, streamId, static_cast<float>(weight / 100.0));
}

// ---- Music, dubs and MV ----

namespace {

// The checks and parser step shared by applyMusic and applyDub: -2 or -10002001 (logged), else
// 0 with the parser.
int32_t CheckAudioFile(const char* operation, const std::shared_ptr<ZanfoEffectMusic>& audio,
                       std::shared_ptr<ZanfoNativeParser>* parser) {
    // The path is optional; an absent one is treated like an empty one. This test has to stay
    // first, since the parser step below dereferences both the object and the path.
    if (!audio || audio->path().value_or("").empty()) {
        ZANFO_EDITOR_LOGE("%s: %s", operation, audio ? "empty path" : "no audio object");
        return -2;
    }
    *parser = ZanfoNativeParser::initWithPath(*audio->path());
    // By now the parser has been handed to the caller even if this check refuses, so it is meant
    // to be used only after an answer of 0.
    if ((*parser)->getAudioCodec() == kAudioUnknownCodecName) {
        ZANFO_EDITOR_LOGE("%s: the audio codec of %s cannot be named", operation,
                          audio->path()->c_str());
        return kErrorUnknownAudioCodec;
    }
    if (!AudioDenoiseUsable(operation, audio->audioDenoiseWeight())) return -2;
    return 0;
}

// Steps of an apply operation after the record: the voice effects, then each fade set or removed,
// through the per-stream operations on `streamId`. A failing step is noted and taken out of the
// record again, so that the project keeps what the engine plays.
void AudioApplyEffectsAndFades(ZanfoEditor& editor, int32_t streamId,
                               std::vector<std::shared_ptr<ZanfoAudioEffect>> effects,
                               std::shared_ptr<ZanfoAudioFade> fadeIn,
                               std::shared_ptr<ZanfoAudioFade> fadeOut,
                               AudioFirstFailure& failure) {
    // The arguments are copies: each step's record replaces the object's list and fades.
    for (const auto& effect : effects) {
        // A null entry is noted as -2 and the loop goes on, so one bad entry does not cost the
        // stream its remaining effects and fades.
        if (!effect) {
            failure.note(-2, "a voice effect (none given)");
            continue;
        }
        // These setters answer -2 for a stream the project does not hold, so outside of replay the
        // clip has to be recorded before this function is called.
        if (failure.note(editor.setAudioEffect(effect->type(), effect->weight(), streamId),
                         "a voice effect"))
            editor.proj_deleteAudioEffect(effect->type(), {streamId});
    }
    for (const bool in : {true, false}) {
        const std::shared_ptr<ZanfoAudioFade>& fade = in ? fadeIn : fadeOut;
        int32_t result = 0;
        if (fade) {
            result = in ? editor.setAudioFadeInShape(fade->shape(), fade->duration(), streamId)
                        : editor.setAudioFadeOutShape(fade->shape(), fade->duration(), streamId);
        } else {
            // An absent fade is removed explicitly rather than skipped, so the stream ends with
            // exactly the fades its object describes.
            result = in ? editor.removeAudioFadeInWithStreamId(streamId)
                        : editor.removeAudioFadeOutWithStreamId(streamId);
        }
        // note runs before the test of fade, so a failed removal is still logged and kept as a
        // code. Only a fade that was to be set has a record to take out.
        if (failure.note(result, in ? "the fade-in" : "the fade-out") && fade)
            editor.proj_deleteAudioFade(in, {streamId});
    }
}

}  // namespace

// A non-zero answer does not prove that nothing was applied. Refusals before the engine has a
// stream leave the project unchanged, while a failing weight, effect or fade is reported after the
// music has been added and recorded.
int32_t ZanfoEditor::applyMusic(const std::shared_ptr<ZanfoEffectMusic>& music) {
    constexpr const char* kOperation = "applyMusic";
    mirdle_sendCommonInterface("-[ZanfoEditor(Audio) applyMusic:]");
    std::shared_ptr<ZanfoNativeParser> parser;
    if (const int32_t result = CheckAudioFile(kOperation, music, &parser); result != 0)
        return result;
    // Timeline placement, then the file's range.
    const auto placed = AudioEngineSpanOf(music->streamStartTime(), music->streamDuration(), true);
    // The placement on the timeline must have a length, but the range within the file may have a
    // duration of 0, so needsLength is false here.
    const auto range = AudioEngineSpanOf(music->startTime(), music->duration(), false);
    if (!placed || !range) {
        ZANFO_EDITOR_LOGE("%s: unusable times start %f duration %f stream start %f duration %f",
                          kOperation, music->startTime(), music->duration(),
                          music->streamStartTime(), music->streamDuration());
        return -2;
    }
    AudioFirstFailure failure(kOperation);
    if (const int64_t handle = editorHandle_; handle != 0) {
        // Reached only after the path, codec, denoise weight and given times have passed, so a
        // call they refuse does not touch playback.
        impl_pause();
        double offset = music->startTime();
        // A start at the beginning of the file needs no scaling, so the file is opened as an asset
        // only for a start above 0.
        if (offset > 0) {
            const zerivo::nerbo::MediaAsset asset(*music->path());
            offset =
                MusicSourceOffset(offset, parser->getAudioDuration(), asset.zanfoAudioDuration());
        }
        // The offset is checked again because scaling may have moved it out of the engine's range.
        // The duration of 0 is just a filler; only the start of this span is used.
        const auto offsetUs = AudioEngineSpanOf(offset, 0, false);
        if (!offsetUs) {
            ZANFO_EDITOR_LOGE("%s: unusable source offset %f", kOperation, offset);
            return -2;
        }
        // Only the start within the file has been scaled; the range's duration goes to the engine
        // as converted from the object.
        const int32_t result =
            nerbo_editor_set_mix(handle, music->path()->c_str(), kMusicEngineWeight, placed->start,
                                 placed->duration, offsetUs->start, range->duration);
        if (result < 0) {
            ZANFO_EDITOR_LOGE("%s: the engine refused %s (%d)", kOperation, music->path()->c_str(),
                              result);
            return result;
        }
        // The engine's answer becomes the stream id. It has to be on the object before
        // proj_addAudioClip, since the effects, the fades and a later removeMusic all find the
        // stream by it.
        music->setEffectVid(result);
        // From here on the engine holds the stream, so failures are noted instead of returned; an
        // early return would leave a playing stream that the project does not know.
        failure.note(nativeSetMixWeight(music->audioMixWeight(), result), "the mix weight");
        failure.note(nativeSetDenoiseWeight(music->audioDenoiseWeight(), result),
                     "the denoise weight");
    }
    // Open until the function returns, so the clip, its effects and its fades are saved together
    // rather than one by one.
    RecordBatch batch(*this);
    proj_addAudioClip(music);
    AudioApplyEffectsAndFades(*this, music->effectVid(), music->audioEffects(), music->fadeIn(),
                              music->fadeOut(), failure);
    return failure.code();
}

// Follows the path of applyMusic, but sends the level in the add call itself and passes the file
// offset unscaled; the parser is needed only for the codec check.
int32_t ZanfoEditor::applyDub(const std::shared_ptr<ZanfoEffectDub>& dub) {
    constexpr const char* kOperation = "applyDub";
    mirdle_sendCommonInterface("-[ZanfoEditor(Audio) applyDub:]");
    std::shared_ptr<ZanfoNativeParser> parser;
    if (const int32_t result = CheckAudioFile(kOperation, dub, &parser); result != 0) return result;
    ZANFO_EDITOR_LOGI("startTime:%f duration:%f streamStartTime:%f streamDuration:%f",
                      dub->startTime(), dub->duration(), dub->streamStartTime(),
                      dub->streamDuration());
    // The pairs of times are read the other way round from applyMusic: for a dub, startTime and
    // duration are the placement on the timeline, and the stream times are the range within the
    // file. Copying the lines from one method to the other would swap them.
    const auto placed = AudioEngineSpanOf(dub->startTime(), dub->duration(), true);
    const auto range = AudioEngineSpanOf(dub->streamStartTime(), dub->streamDuration(), false);
    if (!placed || !range) {
        ZANFO_EDITOR_LOGE("%s: unusable times", kOperation);
        return -2;
    }
    AudioFirstFailure failure(kOperation);
    if (const int64_t handle = editorHandle_; handle != 0) {
        impl_pause();
        // A negative weight stands for the default balance, as for every other stream.
        const int32_t weight =
            dub->audioMixWeight() < 0 ? kAudioDefaultMixWeight : dub->audioMixWeight();
        // The level is a plain division that rounds down, so weight 55 goes in as 5, whereas
        // nativeSetMixWeight would make it 6.
        const int32_t result =
            nerbo_editor_add_dub(handle, dub->path()->c_str(), weight / 10, placed->start,
                                 placed->duration, range->start, range->duration);
        if (result < 0) {
            ZANFO_EDITOR_LOGE("%s: the engine refused %s (%d)", kOperation, dub->path()->c_str(),
                              result);
            return result;
        }
        // Set before the record for the same reason as in applyMusic: every later step finds the
        // dub by this id.
        dub->setEffectVid(result);
        failure.note(nativeSetDenoiseWeight(dub->audioDenoiseWeight(), result),
                     "the denoise weight");
    }
    RecordBatch batch(*this);
    proj_addAudioClip(dub);
    AudioApplyEffectsAndFades(*this, dub->effectVid(), dub->audioEffects(), dub->fadeIn(),
                              dub->fadeOut(), failure);
    return failure.code();
}

namespace {

// removeMusic and removeDub: -2 for no object or a stream the project holds as no clip of that
// kind; with an engine a negative answer is returned unrecorded.
int32_t RemoveAudioClip(ZanfoEditor& editor, const char* operation,
                        const std::shared_ptr<ZanfoEffectMusic>& audio, uint64_t type,
                        int32_t (*engineRemove)(int64_t, int32_t)) {
    if (!audio) {
        ZANFO_EDITOR_LOGE("%s: no audio object", operation);
        return -2;
    }
    // The clip is found by its stream id, not by the object's identity, so another object carrying
    // the same id removes the same clip.
    const int32_t id = audio->effectVid();
    // Asked before the pause, so a request for a stream that is not there leaves playback alone.
    if (!HoldsAudioClip(editor, operation, id, type)) return -2;
    if (const int64_t handle = editor.editorHandle(); handle != 0) {
        editor.impl_pause();
        const int32_t result = engineRemove(handle, id);
        // Only a negative answer is a refusal here, and it returns before the record is touched.
        if (result < 0) {
            ZANFO_EDITOR_LOGE("%s: the engine refused stream %d (%d)", operation, id, result);
            return result;
        }
    }
    editor.proj_deleteAudioClipWithId(id);
    return 0;
}

// removeMusics and removeDubs: 0 without clips of the kind; with an engine the clips it removed
// (-1 when none); one save.
int32_t RemoveAudioClips(ZanfoEditor& editor, const char* operation, uint64_t type,
                         int32_t (*engineRemove)(int64_t, int32_t)) {
    const auto& manager = editor.projectManager();
    if (!manager) return -4;
    std::vector<int32_t> ids = AudioClipIds(*manager, type);
    // Having nothing to remove is a success and is settled before playback is paused.
    if (ids.empty()) return 0;
    if (const int64_t handle = editor.editorHandle(); handle != 0) {
        editor.impl_pause();
        // From the last to the first; what the engine kept stays recorded.
        for (size_t i = ids.size(); i-- > 0;) {
            const int32_t result = engineRemove(handle, ids[i]);
            // Here any non-zero answer means the engine still has the stream, so its id is taken
            // out of the list of clips to delete from the project.
            if (result == 0) continue;
            ZANFO_EDITOR_LOGW("%s: the engine kept stream %d (%d)", operation, ids[i], result);
            // Going backwards makes this erase harmless: it shifts only entries already visited.
            // With ids 4, 7, 9 and 7 kept by the engine, the list ends as 4, 9.
            ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // Answers -1 only when not a single stream went. A partial removal continues below and
        // answers 0, with the streams that stayed reported in the log.
        if (ids.empty()) {
            ZANFO_EDITOR_LOGE("%s: the engine removed none", operation);
            return -1;
        }
    }
    editor.proj_deleteAudioClipWithIds(ids);
    return 0;
}

}  // namespace

int32_t ZanfoEditor::removeMusic(const std::shared_ptr<ZanfoEffectMusic>& music) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Audio) removeMusic:]");
    return RemoveAudioClip(*this, "removeMusic", music, KTPAudioTrackClip::kTypeMusic,
                           nerbo_editor_remove_mix);
}

int32_t ZanfoEditor::removeDub(const std::shared_ptr<ZanfoEffectDub>& dub) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Audio) removeDub:]");
    return RemoveAudioClip(*this, "removeDub", dub, KTPAudioTrackClip::kTypeDub,
                           nerbo_editor_remove_dub);
}

int32_t ZanfoEditor::removeMusics() {
    mirdle_sendCommonInterface("-[ZanfoEditor(Audio) removeMusics]");
    return RemoveAudioClips(*this, "removeMusics", KTPAudioTrackClip::kTypeMusic,
                            nerbo_editor_remove_mix);
}

int32_t ZanfoEditor::removeDubs() {
    mirdle_sendCommonInterface("-[ZanfoEditor(Audio) removeDubs]");
    return RemoveAudioClips(*this, "removeDubs", KTPAudioTrackClip::kTypeDub,
                            nerbo_editor_remove_dub);
}

int32_t ZanfoEditor::applyMV(const std::shared_ptr<ZanfoEffectMV>& mv) {
    constexpr const char* kOperation = "applyMV";
    mirdle_sendCommonInterface("-[ZanfoEditor(Audio) applyMV:]");
    if (!mv || mv->path().value_or("").empty()) {
        ZANFO_EDITOR_LOGE("%s: %s", kOperation, mv ? "empty path" : "no MV object");
        return -2;
    }
    std::error_code error;
    // An MV is a directory, not a single file. The overload with an error code answers false
    // instead of throwing when the path cannot be examined.
    if (!std::filesystem::is_directory(*mv->path(), error)) {
        ZANFO_EDITOR_LOGE("%s: no MV package at %s", kOperation, mv->path()->c_str());
        return -2;
    }
    // A duration of 0 is accepted here, unlike the placement of music and dubs.
    const auto placed = AudioEngineSpanOf(mv->startTime(), mv->duration(), false);
    if (!placed) {
        ZANFO_EDITOR_LOGE("%s: unusable times start %f duration %f", kOperation,
                          static_cast<double>(mv->startTime()),
                          static_cast<double>(mv->duration()));
        return -2;
    }
    if (!AudioDenoiseUsable(kOperation, mv->audioDenoiseWeight())) return -2;
    AudioFirstFailure failure(kOperation);
    if (const int64_t handle = editorHandle_; handle != 0) {
        impl_pause();
        const int32_t result =
            nerbo_apply_mv(handle, mv->path()->c_str(), placed->start, placed->duration);
        if (result < 0) {
            ZANFO_EDITOR_LOGE("%s: the engine refused %s (%d)", kOperation, mv->path()->c_str(),
                              result);
            return result;
        }
        mv->setEffectVid(result);
        // The MV has two ids: the one for the effect, answered by the apply call, and one for its
        // audio stream, which can only be asked for once the MV is applied. The weights, effects
        // and fades below use the audio id.
        const int64_t audioId = nerbo_editor_get_mv_audio_streamID(handle);
        // The engine's id is 64 bits wide and the project's 32. Clamping turns an out-of-range id
        // into a limit value, where a plain cast could wrap to the id of some other stream.
        mv->setAudioEffectVid(static_cast<int32_t>(std::clamp<int64_t>(
            audioId, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
        // With the audio turned off its weights are not sent, as the call that resets the MV audio
        // takes the place of both.
        if (mv->disableAudio() != 0) {
            failure.note(nerbo_editor_reset_mv_audio(handle), "turning the MV audio off");
        } else {
            failure.note(nativeSetMixWeight(mv->audioMixWeight(), mv->audioEffectVid()),
                         "the mix weight");
            failure.note(nativeSetDenoiseWeight(mv->audioDenoiseWeight(), mv->audioEffectVid()),
                         "the denoise weight");
        }
    }
    RecordBatch batch(*this);
    proj_addMV(mv);
    // An absent effect list is passed on as an empty one, so that the fades are still handled.
    AudioApplyEffectsAndFades(*this, mv->audioEffectVid(),
                              mv->audioEffects().value_or(ZanfoEffectMV::AudioEffectList{}),
                              mv->fadeIn(), mv->fadeOut(), failure);
    return failure.code();
}

int32_t ZanfoEditor::removeMV() {
    mirdle_sendCommonInterface("-[ZanfoEditor(Audio) removeMV]");
    if (const int64_t handle = editorHandle_; handle != 0) {
        impl_pause();
        // The engine is asked without checking the project for an MV first; any non-zero answer
        // returns before the record is changed.
        const int32_t result = nerbo_editor_reset_mv(handle);
        if (result != 0) {
            ZANFO_EDITOR_LOGE("removeMV: the engine refused (%d)", result);
            return result;
        }
    }
    proj_deleteMV();
    return 0;
}

int32_t ZanfoEditor::removeMVMusic() {
    mirdle_sendCommonInterface("-[ZanfoEditor(Audio) removeMVMusic]");
    if (const int64_t handle = editorHandle_; handle != 0) {
        impl_pause();
        // The same engine call that applyMV makes for an MV with its audio disabled. The MV itself
        // stays, and the project only marks its audio as disabled.
        const int32_t result = nerbo_editor_reset_mv_audio(handle);
        if (result != 0) {
            ZANFO_EDITOR_LOGE("removeMVMusic: the engine refused (%d)", result);
            return result;
        }
    }
    proj_disableMVAudio();
    return 0;
}

// ---- One stream ----

namespace {

// setAudioWeight, with `beforeRecord` run when the weight is about to be recorded.
int32_t AudioSetStreamWeight(ZanfoEditor& editor, int32_t weight, int32_t streamId,
                             const std::function<void()>& beforeRecord) {
    editor.mirdle_sendCommonInterface("-[ZanfoEditor(Audio) setAudioWeight:streamId:]");
    return AudioEditStream(
        editor, "setAudioWeight", streamId,
        [&](int64_t) { return editor.nativeSetMixWeight(weight, streamId); },
        [&] {
            // Runs after the engine has accepted the weight, or when there is no engine.
            // setAudioMixWeight opens its batch here, so a stream that was refused does not cause
            // a save.
            if (beforeRecord) beforeRecord();
            editor.proj_setAudioWeight(weight, {streamId});
        });
}

}  // namespace

int32_t ZanfoEditor::setAudioWeight(int32_t weight, int32_t streamId) {
    // The null pointer becomes an empty std::function, which the helper tests before calling.
    return AudioSetStreamWeight(*this, weight, streamId, nullptr);
}

int32_t ZanfoEditor::setAudioDenoise(bool denoise, int32_t streamId) {
    // Off is weight 0, sent and recorded like any other weight, not a removal of the record.
    return setAudioDenoiseWeight(denoise ? kDefaultDenoiseWeight : 0, streamId);
}

int32_t ZanfoEditor::setAudioDenoiseWeight(int32_t weight, int32_t streamId) {
    mirdle_sendCommonInterfaceParams("-[ZanfoEditor(Audio) setAudioDenoiseWeight:streamId:]",
                                     {{"denoise", weight}, {"id", streamId}});
    // The weight is checked before the stream, so a negative weight answers -2 even for a stream
    // the project lacks.
    if (!AudioDenoiseUsable("setAudioDenoiseWeight", weight)) return -2;
    return AudioEditStream(
        *this, "setAudioDenoiseWeight", streamId,
        [&](int64_t) { return nativeSetDenoiseWeight(weight, streamId); },
        [&] { proj_setAudioDenoise(weight, {streamId}); });
}

int32_t ZanfoEditor::setAudioEffect(int64_t type, int32_t weight, int32_t streamId) {
    mirdle_sendCommonInterfaceParams("-[ZanfoEditor(Audio) setAudioEffect:weight:streamId:]",
                                     {{"type", type}, {"weight", weight}, {"id", streamId}});
    if (!AudioEffectUsable("setAudioEffect", type, weight)) return -2;
    return AudioEditStream(
        *this, "setAudioEffect", streamId,
        [&](int64_t handle) {
            // The cast keeps the type's value because AudioEffectUsable has already bounded it.
            // The weight becomes a fraction, so 50 is sent as 0.5.
            return nerbo_editor_audioEffect(handle, streamId, static_cast<int32_t>(type),
                                            static_cast<float>(weight / 100.0));
        },
        [&] { proj_setAudioEffect(type, weight, streamId); });
}

int32_t ZanfoEditor::removeAudioEffect(int64_t type, int32_t streamId) {
    mirdle_sendCommonInterfaceParams("-[ZanfoEditor(Audio) removeAudioEffect:streamId:]",
                                     {{"type", type}, {"id", streamId}});
    if (!AudioEffectTypeUsable("removeAudioEffect", type)) return -2;
    // This does not check that the stream has an effect of that type; what happens then is left to
    // the engine's answer, and a 0 leads on to the record.
    return AudioEditStream(
        *this, "removeAudioEffect", streamId,
        [&](int64_t handle) {
            return nerbo_editor_removeAudioEffect(handle, streamId, static_cast<int32_t>(type));
        },
        [&] { proj_deleteAudioEffect(type, {streamId}); });
}

int32_t ZanfoEditor::setAudioFadeInShape(uint64_t shape, float duration, int32_t streamId) {
    mirdle_sendCommonInterfaceParams("-[ZanfoEditor(Audio) setAudioFadeInShape:duration:streamId:]",
                                     {{"shape", shape}, {"duration", duration}, {"id", streamId}});
    // Converted up front, so that an unusable duration is refused before the project or the engine
    // is asked about the stream.
    const auto ms = AudioFadeMs("setAudioFadeInShape", duration);
    if (!ms) return -2;
    return AudioEditStream(
        *this, "setAudioFadeInShape", streamId,
        [&](int64_t handle) {
            // The direction appears twice, in the shape mapping and as the last argument, and the
            // two have to agree. Shape 1 is sent as 2 for this fade-in, while the project records
            // the unmapped shape.
            return nerbo_editor_set_audio_fade(handle, streamId, EngineFadeShape(shape, true), *ms,
                                               true);
        },
        [&] { proj_setAudioFadeInShape(shape, duration, true, {streamId}); });
}

int32_t ZanfoEditor::removeAudioFadeInWithStreamId(int32_t streamId) {
    mirdle_sendCommonInterfaceParams("-[ZanfoEditor(Audio) removeAudioFadeInWithStreamId:]",
                                     {{"id", streamId}});
    // A removal has no shape or duration to check, so only the lookup of the stream and the
    // engine's answer can stop it.
    return AudioEditStream(
        *this, "removeAudioFadeInWithStreamId", streamId,
        [&](int64_t handle) { return nerbo_editor_remove_audio_fade(handle, streamId, true); },
        [&] { proj_deleteAudioFade(true, {streamId}); });
}

int32_t ZanfoEditor::setAudioFadeOutShape(uint64_t shape, float duration, int32_t streamId) {
    mirdle_sendCommonInterfaceParams(
        "-[ZanfoEditor(Audio) setAudioFadeOutShape:duration:streamId:]",
        {{"shape", shape}, {"duration", duration}, {"id", streamId}});
    const auto ms = AudioFadeMs("setAudioFadeOutShape", duration);
    if (!ms) return -2;
    // Despite its name, proj_setAudioFadeInShape records both directions; its boolean is false
    // here for the fade-out. The engine's shape for 1 is 3 in this direction.
    return AudioEditStream(
        *this, "setAudioFadeOutShape", streamId,
        [&](int64_t handle) {
            return nerbo_editor_set_audio_fade(handle, streamId, EngineFadeShape(shape, false), *ms,
                                               false);
        },
        [&] { proj_setAudioFadeInShape(shape, duration, false, {streamId}); });
}

int32_t ZanfoEditor::removeAudioFadeOutWithStreamId(int32_t streamId) {
    mirdle_sendCommonInterfaceParams("-[ZanfoEditor(Audio) removeAudioFadeOutWithStreamId:]",
                                     {{"id", streamId}});
    // The false in the engine call and the one in the record both select the fade-out; changing
    // just one would make the project forget a fade that still plays.
    return AudioEditStream(
        *this, "removeAudioFadeOutWithStreamId", streamId,
        [&](int64_t handle) { return nerbo_editor_remove_audio_fade(handle, streamId, false); },
        [&] { proj_deleteAudioFade(false, {streamId}); });
}

// ---- Main streams ----

int32_t ZanfoEditor::setMainStreamsAudioWeight(int32_t weight) {
    mirdle_sendCommonInterfaceParams("-[ZanfoEditor(Audio) setMainStreamsAudioWeight:]",
                                     {{"weight", weight}});
    // Answers 0 as soon as one main stream took the weight, and -1 when none did, which includes a
    // project without main clips. The streams left out appear only in the log.
    return AudioEditMainStreams(
               *this, "setMainStreamsAudioWeight",
               [&](int64_t, int32_t id) { return nativeSetMixWeight(weight, id); },
               [&](const std::vector<int32_t>& ids) { proj_setAudioWeight(weight, ids); })
               ? 0
               : -1;
}

int32_t ZanfoEditor::setMainStreamsAudioDenoise(bool denoise) {
    return setMainStreamsAudioDenoiseWeight(denoise ? kDefaultDenoiseWeight : 0);
}

int32_t ZanfoEditor::setMainStreamsAudioDenoiseWeight(int32_t weight) {
    mirdle_sendCommonInterfaceParams("-[ZanfoEditor(Audio) setMainStreamsAudioDenoiseWeight:]",
                                     {{"denoise", weight}});
    if (!AudioDenoiseUsable("setMainStreamsAudioDenoiseWeight", weight)) return -2;
    // Only the streams that accepted the weight are recorded with it; the others keep the denoise
    // weight they had in the project.
    return AudioEditMainStreams(
               *this, "setMainStreamsAudioDenoiseWeight",
               [&](int64_t, int32_t id) { return nativeSetDenoiseWeight(weight, id); },
               [&](const std::vector<int32_t>& ids) { proj_setAudioDenoise(weight, ids); })
               ? 0
               : -1;
}

int32_t ZanfoEditor::setMainStreamsAudioEffect(int64_t type, int32_t weight) {
    mirdle_sendCommonInterfaceParams("-[ZanfoEditor(Audio) setMainStreamsAudioEffect:weight:]",
                                     {{"type", type}, {"weight", weight}});
    if (!AudioEffectUsable("setMainStreamsAudioEffect", type, weight)) return -2;
    // The record goes through proj_addAudioEffect with the whole list of streams, where the
    // per-stream setAudioEffect uses proj_setAudioEffect with a single id.
    return AudioEditMainStreams(
               *this, "setMainStreamsAudioEffect",
               [&](int64_t handle, int32_t id) {
                   return nerbo_editor_audioEffect(handle, id, static_cast<int32_t>(type),
                                                   static_cast<float>(weight / 100.0));
               },
               [&](const std::vector<int32_t>& ids) { proj_addAudioEffect(type, weight, ids); })
               ? 0
               : -1;
}

int32_t ZanfoEditor::removeMainStreamsAudioEffect(int64_t type) {
    mirdle_sendCommonInterfaceParams("-[ZanfoEditor(Audio) removeMainStreamsAudioEffect:]",
                                     {{"type", type}});
    if (!AudioEffectTypeUsable("removeMainStreamsAudioEffect", type)) return -2;
    // The helper's answer is dropped on purpose of the return value: the removal answers 0 even
    // when there is no main stream or the engine refused each one. Only an unusable type gives -2.
    AudioEditMainStreams(
        *this, "removeMainStreamsAudioEffect",
        [&](int64_t handle, int32_t id) {
            return nerbo_editor_removeAudioEffect(handle, id, static_cast<int32_t>(type));
        },
        [&](const std::vector<int32_t>& ids) { proj_deleteAudioEffect(type, ids); });
    return 0;
}

int32_t ZanfoEditor::setMainStreamsAudioFadeInShape(uint64_t shape, float duration) {
    mirdle_sendCommonInterfaceParams(
        "-[ZanfoEditor(Audio) setMainStreamsAudioFadeInShape:duration:]",
        {{"shape", shape}, {"duration", duration}});
    const auto ms = AudioFadeMs("setMainStreamsAudioFadeInShape", duration);
    if (!ms) return -2;
    // The milliseconds are captured by reference, which holds because the helper runs both
    // callbacks before it returns.
    return AudioEditMainStreams(
               *this, "setMainStreamsAudioFadeInShape",
               [&](int64_t handle, int32_t id) {
                   return nerbo_editor_set_audio_fade(handle, id, EngineFadeShape(shape, true), *ms,
                                                      true);
               },
               [&](const std::vector<int32_t>& ids) {
                   proj_setAudioFadeInShape(shape, duration, true, ids);
               })
               ? 0
               : -1;
}

int32_t ZanfoEditor::removeMainStreamsAudioFadeIn() {
    mirdle_sendCommonInterface("-[ZanfoEditor(Audio) removeMainStreamsAudioFadeIn]");
    // Answers 0 whatever the helper reports, as removeMainStreamsAudioEffect does; a refused
    // stream keeps its fade-in in the project.
    AudioEditMainStreams(
        *this, "removeMainStreamsAudioFadeIn",
        [](int64_t handle, int32_t id) { return nerbo_editor_remove_audio_fade(handle, id, true); },
        [&](const std::vector<int32_t>& ids) { proj_deleteAudioFade(true, ids); });
    return 0;
}

int32_t ZanfoEditor::setMainStreamsAudioFadeOutShape(uint64_t shape, float duration) {
    mirdle_sendCommonInterfaceParams(
        "-[ZanfoEditor(Audio) setMainStreamsAudioFadeOutShape:duration:]",
        {{"shape", shape}, {"duration", duration}});
    const auto ms = AudioFadeMs("setMainStreamsAudioFadeOutShape", duration);
    if (!ms) return -2;
    // Mirrors the fade-in version with false in three places: the shape mapping, the engine's
    // direction and the record. All three have to change together.
    return AudioEditMainStreams(
               *this, "setMainStreamsAudioFadeOutShape",
               [&](int64_t handle, int32_t id) {
                   return nerbo_editor_set_audio_fade(handle, id, EngineFadeShape(shape, false),
                                                      *ms, false);
               },
               [&](const std::vector<int32_t>& ids) {
                   proj_setAudioFadeInShape(shape, duration, false, ids);
               })
               ? 0
               : -1;
}

int32_t ZanfoEditor::removeMainStreamsAudioFadeOut() {
    mirdle_sendCommonInterface("-[ZanfoEditor(Audio) removeMainStreamsAudioFadeOut]");
    // As with the fade-in, refusals show up only in the log and in the fades left in the project.
    AudioEditMainStreams(
        *this, "removeMainStreamsAudioFadeOut",
        [](int64_t handle, int32_t id) {
            return nerbo_editor_remove_audio_fade(handle, id, false);
        },
        [&](const std::vector<int32_t>& ids) { proj_deleteAudioFade(false, ids); });
    return 0;
}

// ---- Balance, volume and mute ----

int32_t ZanfoEditor::setAudioMixWeight(int32_t weight) {
    // Only a warning: the weight is brought into range by AudioMixLevelsForWeight, and the
    // operation goes on.
    if (weight < 0 || weight > kAudioMaxMixWeight)
        ZANFO_EDITOR_LOGW("setAudioMixWeight: weight %d clamped to 0..100", weight);
    const AudioMixLevels levels = AudioMixLevelsForWeight(weight);
    if (!projectManager_) return -4;
    // One save for the streams the engine took, none when it took none.
    std::optional<RecordBatch> batch;
    // Opens the batch at the first accepted stream and does nothing afterwards. Being declared
    // outside both loops, the batch stays open until the method returns and so covers the main and
    // the added streams together.
    const auto openBatch = [&] {
        if (!batch) batch.emplace(*this);
    };
    // The answer of each stream is ignored, so one refusal does not stop the rest. The method
    // answers 0 even if the engine took none; AudioEditStream logs each refusal.
    for (const int32_t id : projectManager_->audioIds(KTPManager::kAudioIdsMainClips))
        AudioSetStreamWeight(*this, levels.main, id, openBatch);
    for (const int32_t id : projectManager_->audioIds(kAddedAudioStreams))
        AudioSetStreamWeight(*this, levels.added, id, openBatch);
    return 0;
}

int32_t ZanfoEditor::setMute(bool mute) {
    mirdle_sendCommonInterfaceParams("-[ZanfoEditor(Audio) setMute:]", {{"mute", mute}});
    const auto config = projectManager_ ? projectManager_->project()->config() : nullptr;
    // Muting sends 0, and unmuting sends the volume recorded in the project, through the same
    // halving as setVolume: a recorded 80 reaches the engine as 40. Without a project or its
    // config, unmuting sends 0.
    const int32_t result = nativeSetVolume(mute ? 0 : (config ? config->volume() : 0));
    if (result < 0) {
        ZANFO_EDITOR_LOGE("setMute: the engine refused (%d)", result);
        return result;
    }
    // Only the mute flag is recorded here. The volume has to stay in the project while muted,
    // because the next unmute reads it from there.
    proj_setMute(mute);
    return 0;
}

int32_t ZanfoEditor::setVolume(int32_t volume) {
    mirdle_sendCommonInterfaceParams("-[ZanfoEditor(Audio) setVolume:]", {{"volume", volume}});
    // Refused rather than clamped. There is no upper limit here, so a larger value is halved and
    // passed on to the engine.
    if (volume < 0) {
        ZANFO_EDITOR_LOGE("setVolume: negative volume %d", volume);
        return -2;
    }
    const int32_t result = nativeSetVolume(volume);
    if (result < 0) {
        ZANFO_EDITOR_LOGE("setVolume: the engine refused (%d)", result);
        return result;
    }
    // Records the full volume, not the halved one, since setMute later sends it through
    // nativeSetVolume, which halves it again.
    proj_setVolume(volume);
    return 0;
}

}  // namespace zanfo

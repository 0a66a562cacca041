// Audio options of the edit: fades, and the hand-over of the whole list to the audio process
// plugin.

#include <algorithm>
#include <cmath>

#include "engine/audio/AudioProcessMsgs.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorLogTag.h"
#include "engine/editor/EditorService.h"

namespace zerivo::nerbo {
namespace {
// A fade-out stays in force this long past its stream's end: the plugin resets an option whose
// range has ended a block ahead of the clock, which would replay the stream's last block at full
// level. The stream is silent by then, so the longer range changes nothing else.
constexpr int64_t kFadeOutTailUs = 500000;
// The editor's effect types 0..13 as option types; -1 is an option the plugin never applies.
constexpr int32_t kEffectOptionTypes[14] = {-1, 18, 19, 9, 10, 11, 12, 16, 13, 21, 18, 17, 19, 20};
}  // namespace

bool EditorService::AudioEffect(uint32_t streamId, uint32_t type, float value) {
    uint32_t optionType = uint32_t(-1);
    if (type > 13) {
        UMB_LOGE(kEditorServiceTag, "unknown AudioEffect type %d.", int(type));
    } else {
        optionType = uint32_t(kEffectOptionTypes[type]);
    }
    const auto found = std::find_if(audioOptions_.begin(), audioOptions_.end(), [&](const auto& o) {
        return o.mType == optionType && o.mId == streamId;
    });
    if (found != audioOptions_.end()) {
        if (std::fabs(found->mParam - value) < 1.1920929e-7f) return false;
        // Copies made for added clips change with it: a stale copy later in the list would win.
        for (auto& o : audioOptions_) {
            if (o.mType != optionType || o.mId != streamId) continue;
            o.mParam = value;
            o.applied = 0;
            o.resetDone = 0;
        }
        // The record too, or the next added clip would copy the old value back in.
        const auto recorded = audioEffects_.find(streamId);
        if (recorded != audioEffects_.end() && recorded->second.mType == optionType) {
            recorded->second.mParam = value;
        }
        return true;
    }
    UMB_LOGD(kEditorServiceTag, "not found id, create");
    const AudioProcessOption option{streamId, optionType, 0, -1, value, nullptr};
    audioEffects_[streamId] = option;
    audioOptions_.push_back(option);
    return true;
}

bool EditorService::RemoveAudioEffect(int32_t type, uint32_t streamId) {
    uint32_t optionType = uint32_t(-1);
    if (type < 1 || type > 13) {
        UMB_LOGE(kEditorServiceTag, "unknown AudioEffect type %d.", int(type));
    } else {
        optionType = uint32_t(kEffectOptionTypes[type]);
    }
    // Every copy goes: one left behind would keep the effect in force.
    const bool removed = std::erase_if(audioOptions_, [&](const auto& o) {
                             return o.mId == streamId && o.mType == optionType;
                         }) > 0;
    audioEffects_.erase(streamId);
    return removed;
}

void EditorService::UpdateFadeInFadeOut(uint32_t streamId, int64_t durationMs, uint32_t shape,
                                        bool fadeIn) {
    const uint32_t type = fadeIn ? SET_AUDIO_FADE_IN : SET_AUDIO_FADE_OUT;
    const auto sameFade = [&](const AudioProcessOption& o) {
        return o.mId == streamId && o.mType == type;
    };
    if (durationMs < 1) {
        std::erase_if(audioOptions_, sameFade);
        // A removed fade is not copied back when a clip is added.
        const auto recorded = audioEffects_.find(streamId);
        if (recorded != audioEffects_.end() && recorded->second.mType == type) {
            audioEffects_.erase(recorded);
        }
        return;
    }
    UMB_LOGD(kEditorServiceTag, "updateFadeInFadeOut id = %d, shape = %d", int(streamId),
             int(shape));
    auto record = std::make_shared<AudioProcessOptionRecord>();
    record->durationMs = durationMs;
    record->streamId = streamId;
    record->shape = shape;
    auto found = std::find_if(audioOptions_.begin(), audioOptions_.end(), sameFade);
    AudioProcessOption created{streamId, type, 0, -1, 0.0f, nullptr};
    AudioProcessOption& option = found != audioOptions_.end() ? *found : created;
    if (!fadeIn) {
        // A fade-out ends with its stream on the timeline, after the overlap shift (not at the
        // stream's end before the shift, which lies past the clip); it is never longer than the
        // stream.
        const auto streams = FullAudioList();
        const auto stream = std::find_if(streams.begin(), streams.end(), [&](const auto& t) {
            return uint32_t(t.mid) == streamId;
        });
        if (stream != streams.end()) {
            const int64_t lengthMs = (stream->mEndTime - stream->mStartTime) / 1000;
            record->durationMs = std::clamp<int64_t>(durationMs, 0, std::max<int64_t>(lengthMs, 0));
            option.mStartTime = stream->mEndTime - record->durationMs * 1000;
            option.mEndTime = stream->mEndTime + kFadeOutTailUs;
        }
    }
    option.record = record;
    option.applied = 0;
    option.resetDone = 0;
    if (found == audioOptions_.end()) {
        UMB_LOGD(kEditorServiceTag, "not found id, create");
        audioEffects_[streamId] = option;
        audioOptions_.push_back(option);
        return;
    }
    const auto recorded = audioEffects_.find(streamId);
    if (recorded != audioEffects_.end() && recorded->second.mType == type) {
        recorded->second = option;
    }
    for (auto& o : audioOptions_) {
        if (&o == &option || !sameFade(o)) continue;
        o.mStartTime = option.mStartTime;
        o.mEndTime = option.mEndTime;
        o.record = option.record;
        o.applied = 0;
        o.resetDone = 0;
    }
}

// Copies of the recorded voice effects and fades, appended when a clip is added; the plugin
// matches options by stream and type, so a copy repeats its setting.
void EditorService::AppendRecordedAudioOptions() {
    for (const auto& [streamId, option] : audioEffects_) {
        AudioProcessOption copy = option;
        copy.applied = 0;
        copy.resetDone = 0;
        audioOptions_.push_back(copy);
    }
}

uint32_t EditorService::EffectOptionType(int32_t type) {
    return type >= 0 && type <= 13 ? uint32_t(kEffectOptionTypes[type]) : uint32_t(-1);
}

int32_t EditorService::UpdateAudioOptionList() {
    if (batch_) {
        deferred_ |= kDeferOptions;
        return 0;
    }
    if (!audioProcess_) return kEditorWrongState;
    UMB_LOGD(kEditorServiceTag, "updateAudioOptionList");
    const int32_t rc = core_->SendMsg(audioProcess_->id(),
                                      std::make_shared<AudioProcessOptionListReq>(audioOptions_));
    if (rc != 0) UMB_LOGE(kEditorServiceTag, "send audioProcessControlReq failed. ret is %d", rc);
    return rc;
}

}  // namespace zerivo::nerbo

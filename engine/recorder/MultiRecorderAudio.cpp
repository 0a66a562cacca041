// The audio sources of MultiRecorderService: adding, updating and removing sources, the
// echo-cancellation configuration, and the PCM the application pushes for its buffer sources.
// Only UpdateAudioSource reaches the audio plugins during a part; every other change takes effect
// with the next Start, which builds the plugins' configuration from mAudioTracks.

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <utility>

#include "engine/audio/AudioProcessMsgs.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/recorder/MultiAudioSourceMessages.h"
#include "engine/recorder/MultiAudioSourcePlugin.h"
#include "engine/recorder/MultiRecorderLog.h"
#include "engine/recorder/MultiRecorderService.h"
#include "engine/recorder/RecorderAudioSourceModel.h"
#include "engine/recorder/RecorderAudioTrackLists.h"

namespace zerivo::nerbo {

namespace multi_recorder_audio_detail {

constexpr int32_t kSourceStates = RecorderService::kStatePrepared | RecorderService::kStatePreview;
constexpr int32_t kUpdateStates = kSourceStates | RecorderService::kStateRecording;
constexpr int32_t kDefaultSourceId = 0;
constexpr int32_t kNoEntry = -1;
constexpr int32_t kUnknownSource = -4;

}  // namespace multi_recorder_audio_detail

namespace mrad = multi_recorder_audio_detail;

int32_t MultiRecorderService::AddAudioSource(const RecorderAddAudioSourceReq& req) {
    return RunTask("AddAudioSource", [this, &req] {
        MRS_LOG(kMrsDebug, "RecorderAddAudioSourceReq");
        if (!CheckState("RecorderAddAudioSourceReq", mrad::kSourceStates)) {
            return kRecorderErrWrongState;
        }
        RecorderAudioSourceModel* model = req.model;
        if (!model || !model->isValid()) {
            MRS_LOG(kMrsError, "RecorderAddAudioSourceReq failed, %s model",
                    model ? "invalid" : "no");
            return kRecorderErrBadArgument;
        }
        const int32_t id = req.useDefaultId ? mrad::kDefaultSourceId : model->getAudioId();
        AudioSourceEntryPtr existing;
        if (model->getAudioId() != 0 || req.useDefaultId) {
            existing = FindAudioSource(mAudioTracks, id);
        }
        // A model added before updates its entry. A model never added that asks for the default
        // id replaces the entry there (say the silent source a part without sources made):
        // applying only its flags would keep that entry's format for the model's PCM.
        if (existing && model->hasAudioId()) return ApplyAudioSourceModel(*existing, *model, false);
        // Ids travel in 32-bit fields downstream: the counter stops below 2^31.
        if (!req.useDefaultId && mNextAudioId == INT32_MAX) {
            MRS_LOG(kMrsError, "RecorderAddAudioSourceReq failed, audio ids used up");
            return kRecorderErrBadArgument;
        }
        const int32_t newId = req.useDefaultId ? mrad::kDefaultSourceId : mNextAudioId;
        AudioSourceEntryPtr entry = CreateAudioSource(model, newId, mTempo);
        if (!entry) {
            MRS_LOG(kMrsError, "RecorderAddAudioSourceReq failed, no source made for id %d", newId);
            return mrad::kNoEntry;
        }
        // The echo-cancellation configuration holds for a source added after it.
        UpdateAecOptions(AudioSourceList{entry}, mAecConfig.get());
        if (existing) {
            std::replace(mAudioTracks.begin(), mAudioTracks.end(), existing, entry);
        } else {
            mAudioTracks.push_back(std::move(entry));
        }
        if (!req.useDefaultId) ++mNextAudioId;
        MRS_LOG(kMrsDebug, "RecorderAddAudioSourceReq id %d", newId);
        return 0;
    });
}

int32_t MultiRecorderService::UpdateAudioSource(const RecorderUpdateAudioSourceReq& req) {
    return RunTask("UpdateAudioSource", [this, &req] {
        MRS_LOG(kMrsDebug, "RecorderUpdateAudioSourceReq");
        if (!CheckState("RecorderUpdateAudioSourceReq", mrad::kUpdateStates)) {
            return kRecorderErrWrongState;
        }
        RecorderAudioSourceModel* model = req.model;
        const AudioSourceEntryPtr entry = model && model->getAudioId() != 0
                                              ? FindAudioSource(mAudioTracks, model->getAudioId())
                                              : nullptr;
        if (!entry) {
            MRS_LOG(kMrsError, "RecorderUpdateAudioSourceReq failed, no source for id %d",
                    model ? model->getAudioId() : -1);
            return kRecorderErrBadArgument;
        }
        const bool stateChanged = model->hasModifyFlag(RecorderAudioSourceModel::kModifyState);
        const bool weightChanged = model->hasModifyFlag(RecorderAudioSourceModel::kModifyMixWeight);
        int32_t ret = ApplyAudioSourceModel(*entry, *model, false);
        if (ret != 0) {
            MRS_LOG(kMrsError, "RecorderUpdateAudioSourceReq failed, apply ret %d", ret);
            return ret;
        }
        if ((mState & kStateRecording) == 0) return 0;

        if (stateChanged) {
            const uint32_t stopped = model->getState() != 0 ? 1u : 0u;
            ret = SendToComponent(
                mMultiAudioSourcePlugin,
                std::make_shared<AudioSourceStateMsg>(static_cast<uint32_t>(entry->id), stopped));
            if (ret != 0) {
                LogSendFailed(AudioSourceStateMsg::s_type_id, ret);
                return ret;
            }
        }
        if (!weightChanged) return 0;
        const std::optional<AecSourcePair> pair = FindAecPair(mAudioTracks, mAecConfig.get());
        const AecSourcePair* pairPtr = pair ? &*pair : nullptr;
        if (!model->getNeedRender()) {
            // A source that is not heard is weighted in the mix: the mix takes the whole list.
            const auto lists = BuildAudioTrackLists(mAudioTracks, pairPtr, mTempo);
            if (!lists) {
                MRS_LOG(kMrsWarning, "RecorderUpdateAudioSourceReq no mixed source");
                return 0;
            }
            ret = SendToComponent(mAudioProcessPlugin,
                                  std::make_shared<AudioProcessOptionListReq>(lists->mixOptions));
            if (ret != 0) LogSendFailed(AudioProcessOptionListReq::s_type_id, ret);
            return ret;
        }
        // A heard source is weighted by its own process plugin. Its stream record does not
        // depend on whether it is mixed, but the builder makes none for a list without a mixed
        // source: it builds from a mixed copy.
        entry->tempoApplies = !entry->fixedTempo;
        auto mixed = std::make_shared<AudioSourceEntry>(*entry);
        mixed->needMix = true;
        const auto lists = BuildAudioTrackLists(AudioSourceList{mixed}, pairPtr, mTempo);
        if (!lists || lists->streams.empty()) {
            MRS_LOG(kMrsError, "RecorderUpdateAudioSourceReq failed, no stream for id %d",
                    entry->id);
            return mrad::kNoEntry;
        }
        const AudioSourceEntry& stream = lists->streams.front();
        ret = SendToComponent(mMultiAudioSourcePlugin,
                              std::make_shared<AudioSourceUpdateMsg>(
                                  stream.id, stream.needRender, entry->needMix, stream.tempoApplies,
                                  stream.aecFarId, stream.usingVoiceProcessingIO, stream.options));
        if (ret != 0) LogSendFailed(AudioSourceUpdateMsg::s_type_id, ret);
        return ret;
    });
}

int32_t MultiRecorderService::RemoveAudioSource(const RecorderRemoveAudioSourceReq& req) {
    return RunTask("RemoveAudioSource", [this, &req] {
        MRS_LOG(kMrsDebug, "RecorderRemoveAudioSourceReq sourceId %d", req.sourceId);
        if (!CheckState("RecorderRemoveAudioSourceReq", mrad::kSourceStates)) {
            return kRecorderErrWrongState;
        }
        const AudioSourceEntryPtr entry = FindAudioSource(mAudioTracks, req.sourceId);
        if (!entry) {
            MRS_LOG(kMrsError, "RecorderRemoveAudioSourceReq failed, no source %d", req.sourceId);
            return kRecorderErrBadArgument;
        }
        std::erase(mAudioTracks, entry);
        return 0;
    });
}

int32_t MultiRecorderService::ConfigAec(const RecorderConfigAECReq& req) {
    return RunTask("ConfigAec", [this, &req] {
        MRS_LOG(kMrsDebug, "RecorderConfigAECReq");
        if (!CheckState("RecorderConfigAECReq", mrad::kSourceStates)) {
            return kRecorderErrWrongState;
        }
        if (const AudioAECConfig* config = req.config) {
            // A source is no echo reference of itself, and a pair names two sources this
            // service has; anything else would be kept and silently do nothing.
            if (config->first == config->second) {
                MRS_LOG(kMrsError, "RecorderConfigAECReq failed, first %d equals second",
                        config->first);
                return kRecorderErrBadArgument;
            }
            for (const int32_t id : {config->first, config->second}) {
                if (!FindAudioSource(mAudioTracks, id)) {
                    MRS_LOG(kMrsError, "RecorderConfigAECReq failed, no source %d", id);
                    return kRecorderErrBadArgument;
                }
            }
            mAecConfig = std::make_shared<AudioAECConfig>(*config);
            MRS_LOG(kMrsDebug, "RecorderConfigAECReq first %d second %d flag %d", config->first,
                    config->second, config->flag ? 1 : 0);
        } else {
            mAecConfig.reset();
        }
        UpdateAecOptions(mAudioTracks, mAecConfig.get());
        return 0;
    });
}

int32_t MultiRecorderService::AddAudioFrame(RecorderAudioFrameReq& req) {
    // The bytes are the service's from here on, whatever the answer.
    MallocBytes bytes = std::move(req.data);
    const int32_t size = req.size;
    const int64_t pts = req.pts;
    const int32_t sourceId = req.sourceId;
    return RunTask("AddAudioFrame", [this, &bytes, size, pts, sourceId] {
        MRS_LOG(kMrsDebug, "AddAudioFrame timestamp %lld", static_cast<long long>(pts));
        const int32_t id = sourceId < 0 ? mrad::kDefaultSourceId : sourceId;
        const AudioSourceEntryPtr entry = FindAudioSource(mAudioTracks, id);
        if (!entry) {
            MRS_LOG(kMrsError, "AddAudioFrame failed, no audio source %d", id);
            return mrad::kUnknownSource;
        }
        const int32_t frameBytes = SoundFormatDepth(entry->format) * entry->channels;
        if (!bytes || size <= 0 || frameBytes <= 0 || size % frameBytes != 0) {
            MRS_LOG(kMrsError, "AddAudioFrame failed, %d bytes are no whole frames of %d for %d",
                    size, frameBytes, id);
            return kRecorderErrBadArgument;
        }
        if (!mMultiAudioSourcePlugin) {
            MRS_LOG(kMrsDebug, "AddAudioFrame failed ,invalid state %d",
                    static_cast<int32_t>(mState));
            return kRecorderErrWrongState;
        }
        RefPtr<AudioFrame> frame = AudioFrame::CreateAdopting(
            std::move(bytes), size, entry->sampleRate, entry->channels, entry->format, pts);
        auto data = std::make_shared<AddAudioFrameData>(std::move(frame), id);
        const int32_t ret = GetMicroCore()->SendData(mMultiAudioSourcePlugin, data);
        if (ret != 0) MRS_LOG(kMrsError, "send AudioSourceAudioFrameData failed, ret[%d]", ret);
        return ret;
    });
}

}  // namespace zerivo::nerbo

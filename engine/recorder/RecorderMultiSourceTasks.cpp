// The source, buffer, layout and callback operations of RecorderMultiSourcePlugin. Each keeps the
// media source service, the video layout and the audio layout in step; the layouts reach the
// render plugin and the audio engine at the next idle time.

#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/audio/AudioEngineService.h"
#include "engine/audio/AudioSourceLayout.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/layout/MultiSourceLayoutManager.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/model/CustomRenderInfo.h"
#include "engine/model/StickerManager.h"
#include "engine/model/media_source/AVSourceModel.h"
#include "engine/model/media_source/AudioSource.h"
#include "engine/model/media_source/AudioSourceModel.h"
#include "engine/model/media_source/VideoSourceController.h"
#include "engine/model/media_source/VideoSourceModel.h"
#include "engine/recorder/MediaSourceMessages.h"
#include "engine/recorder/MediaSourceService.h"
#include "engine/recorder/NativeRecCallbacks.h"
#include "engine/recorder/RecorderMultiSourcePlugin.h"
#include "engine/recorder/TextureCallbackHolder.h"
#include "engine/recorder/TimelinePlugin.h"
#include "platform/MutexLock.h"
#include "platform/media/SampleBuffer.h"
#include "sdk/native/TesqoMirdleReporter.h"

namespace zerivo::nerbo {

namespace {
namespace recorder_multi_source_tasks {

using media_source::AudioSourceController;
using media_source::AudioSourceModel;
using media_source::AVSourceModel;
using media_source::SourceModelBase;
using media_source::VideoSourceModel;

// HasMedia tests these bits one at a time against getRealMediaType(), so a source whose type is 3
// carries both and passes the video test as well as the audio test.
constexpr uint16_t kMediaVideo = 1;
constexpr uint16_t kMediaAudio = 2;
// SetTextureCallback tests this modify flag on the controller after setting its custom render
// info, and sends the source to the video layout again only when the flag is up.
constexpr uint64_t kModifyCustomRender = 8;

// Answers null when the model is not a T, and the callers below rely on that to try one model
// class after another. The static_cast holds only because RTTI_CastTo was asked for T's own class
// id.
template <typename T>
T* ModelAs(SourceModelBase* model) {
    return static_cast<T*>(model->RTTI_CastTo(T::RTTI_GetClsId()));
}

// Whether the model's source (when it has one) carries the media bit.
bool HasMedia(SourceModelBase* model, uint16_t bit) {
    const auto source = model->getSource();
    // A model without a source passes for either bit, so its class alone then decides what the two
    // helpers below find in it.
    return !source || (source->getRealMediaType() & bit) != 0;
}

// Finds what the video layout needs from a model of either class. Null means the model has nothing
// for video, and callers then skip the video layout without treating it as an error.
std::shared_ptr<ActionSource> VideoActionSource(SourceModelBase* model) {
    if (!HasMedia(model, kMediaVideo)) return nullptr;
    if (auto* video = ModelAs<VideoSourceModel>(model)) return video->getActionSource();
    if (auto* av = ModelAs<AVSourceModel>(model)) return av->getActionSource();
    return nullptr;
}

// The audio counterpart of VideoActionSource. An AVSourceModel whose source carries both bits gets
// an answer from both helpers and so ends up in both layouts.
std::shared_ptr<AudioSourceController> AudioController(SourceModelBase* model) {
    if (!HasMedia(model, kMediaAudio)) return nullptr;
    if (auto* audio = ModelAs<AudioSourceModel>(model)) return audio->getAudioController();
    if (auto* av = ModelAs<AVSourceModel>(model)) return av->getAudioController();
    return nullptr;
}

}  // namespace recorder_multi_source_tasks
}  // namespace

namespace tasks = recorder_multi_source_tasks;

// The limit itself is still a valid id. The id is unsigned, so a negative number converted by a
// caller arrives as a very large value. The request name serves the log line only.
bool RecorderMultiSourcePlugin::validSourceId(const char* request, uint64_t sourceId) const {
    if (sourceId <= kMaxSourceId) return true;
    RMSP_LOG(kLevelError, "%s source id out of range sourceId:%zu ", request,
             static_cast<size_t>(sourceId));
    return false;
}

// --- sources ---------------------------------------------------------------------------------

int32_t RecorderMultiSourcePlugin::AddSource(media_source::SourceModelBase* model) {
    return ReceiveSyncTask([this, model] { return doAddSource(model); });
}

// Runs the checks first, then the service, then the layouts, so that whatever can refuse the
// source does so before a layout knows it. addVirtualAudioSourceIfNeed calls this directly,
// without another ReceiveSyncTask around it.
int32_t RecorderMultiSourcePlugin::doAddSource(media_source::SourceModelBase* model) {
    if (!inState(kPrepared | kPreviewing)) return kErrWrongState;
    if (!model || !model->getSource()) {
        RMSP_LOG(kLevelError, "AddSource error, no model or source");
        return kErrBadArgument;
    }
    // An id the model already has is kept; otherwise the counter supplies one. With mNextSourceId
    // at 5 the model gets 5 and the counter moves to 6. If the service then refuses the source,
    // the model keeps 5, and a second AddSource takes the else branch instead of drawing 6.
    if (!model->hasSourceId()) {
        if (!validSourceId("AddSource", mNextSourceId)) return kErrBadArgument;
        model->setSourceId(mNextSourceId);
        ++mNextSourceId;
    } else if (!validSourceId("AddSource", model->getSourceId())) {
        return kErrBadArgument;
    }
    int32_t ret = mMediaSourceService->AddSource(model->getSource(), model->isFixedTempo());
    if (ret != 0) {
        RMSP_LOG(kLevelError, "AddSource error when add to mediaSourceService ret:%d ", ret);
        return ret;
    }
    // The service's record starts stopped while a model starts running: give it the model's state
    // now, not only at the first UpdateSource.
    const uint64_t sourceId = model->getSourceId();
    ret = mMediaSourceService->SetSourceState(sourceId, static_cast<int32_t>(model->getState()));
    if (ret != 0) {
        RMSP_LOG(kLevelError,
                 "change source state for mediaSourceService error sourceId:%zu ret:%d ",
                 static_cast<size_t>(sourceId), ret);
        // At this point only the service knows the source, so removing it there undoes the whole
        // add apart from the id, which stays on the model.
        mMediaSourceService->RemoveSource(sourceId);
        return ret;
    }
    if (std::shared_ptr<ActionSource> video = tasks::VideoActionSource(model)) {
        // The layout has to be given the pointer before the next line moves it into the map. The
        // map entry lets SetTextureCallback send the source to the layout again when it has only
        // the id and no model.
        mVideoLayout->updateSource(video);
        mVideoActionSources[sourceId] = std::move(video);
    }
    if (auto controller = tasks::AudioController(model)) mAudioLayout->AddSource(controller);
    return 0;
}

int32_t RecorderMultiSourcePlugin::UpdateSource(media_source::SourceModelBase* model) {
    return ReceiveSyncTask([this, model] { return doUpdateSource(model); });
}

// Unlike adding and removing, an update is also accepted while recording. The model must already
// have its id, since the service, the map and the audio layout are all addressed by it.
int32_t RecorderMultiSourcePlugin::doUpdateSource(media_source::SourceModelBase* model) {
    if (!inState(kPrepared | kPreviewing | kRecording)) return kErrWrongState;
    if (!model || !model->hasSourceId()) {
        RMSP_LOG(kLevelError, "want UpdateSource but source not add before");
        return kErrBadArgument;
    }
    const uint64_t sourceId = model->getSourceId();
    if (!validSourceId("UpdateSource", sourceId)) return kErrBadArgument;
    const int32_t ret =
        mMediaSourceService->SetSourceState(sourceId, static_cast<int32_t>(model->getState()));
    // When the service refuses the state, the layouts and the map keep what they had, so they do
    // not run ahead of the service.
    if (ret != 0) {
        RMSP_LOG(kLevelError,
                 "change source state for mediaSourceService error sourceId:%zu ret:%d ",
                 static_cast<size_t>(sourceId), ret);
        return ret;
    }
    if (std::shared_ptr<ActionSource> video = tasks::VideoActionSource(model)) {
        mVideoLayout->updateSource(video);
        // Replaces the entry made by doAddSource, so a later SetTextureCallback resends the source
        // as of this update and not as it was first added.
        mVideoActionSources[sourceId] = std::move(video);
    }
    if (auto controller = tasks::AudioController(model)) {
        // The returned changes are read for the log line only; a null result is logged as no
        // rebuild.
        const auto changes = mAudioLayout->UpdateSource(controller);
        RMSP_LOG(kLevelDebug, "update audio source sourceId:%zu needRebuildAudio:%d ",
                 static_cast<size_t>(sourceId), changes && changes->IsFull() ? 1 : 0);
    }
    return 0;
}

int32_t RecorderMultiSourcePlugin::RemoveSource(uint64_t sourceId) {
    return ReceiveSyncTask([this, sourceId] { return doRemoveSource(sourceId); });
}

// The service decides first. If it refuses, the layouts and the map still hold the source and the
// same call can be made again.
int32_t RecorderMultiSourcePlugin::doRemoveSource(uint64_t sourceId) {
    if (!inState(kPrepared | kPreviewing)) return kErrWrongState;
    if (!validSourceId("RemoveSource", sourceId)) return kErrBadArgument;
    const int32_t ret = mMediaSourceService->RemoveSource(sourceId);
    if (ret != 0) {
        RMSP_LOG(kLevelError, "RemoveSource error for mediaSourceService sourceId:%zu ret:%d ",
                 static_cast<size_t>(sourceId), ret);
        return ret;
    }
    // No check is made for which media the source had: the id goes to both layouts, and erasing an
    // id that has no map entry, as for a source with audio only, does nothing.
    mVideoLayout->removeSource(sourceId);
    mVideoActionSources.erase(sourceId);
    mAudioLayout->RemoveSource(sourceId);
    return 0;
}

// --- buffers ---------------------------------------------------------------------------------

int32_t RecorderMultiSourcePlugin::AddVideoBuffer(uint64_t sourceId, int32_t textureId) {
    return ReceiveSyncTask([this, sourceId, textureId]() -> int32_t {
        // Buffers are still accepted while stopping, but not in the prepared state, where a source
        // can already be added.
        if (!inState(kPreviewing | kRecording | kStopping)) return kErrWrongState;
        if (!validSourceId("AddVideoBuffer", sourceId)) return kErrBadArgument;
        // A texture travels without a frame.
        return SendDataToOutputs(
            std::make_shared<AddVideoSourceBufferReq>(nullptr, sourceId, textureId),
            MediaSourceService::kLinkVideo);
    });
}

int32_t RecorderMultiSourcePlugin::AddVideoBuffer(uint64_t sourceId, void* sampleBuffer) {
    // Checked before the task is queued, because the task reads the image and timing through this
    // pointer.
    if (!sampleBuffer) {
        RMSP_LOG(kLevelError, "AddVideoBuffer with null buffer sourceId:%zu ",
                 static_cast<size_t>(sourceId));
        return kErrBadArgument;
    }
    // The untyped pointer must really be a platform::SampleBuffer, as nothing here can verify it.
    // Capturing it raw is enough because the task ends before this method returns.
    const auto* sample = static_cast<const platform::SampleBuffer*>(sampleBuffer);
    return ReceiveSyncTask([this, sourceId, sample]() -> int32_t {
        if (!inState(kPreviewing | kRecording | kStopping)) return kErrWrongState;
        if (!validSourceId("AddVideoBuffer", sourceId)) return kErrBadArgument;
        // The caller's sample lives for the call only: the frame retains the same image through
        // a sample of its own.
        std::shared_ptr<platform::SampleBuffer> own =
            platform::SampleBuffer::CreateForImageBuffer(sample->ImageBuffer(), sample->Timing());
        // Without a sample of its own there is nothing to build a frame from, so the call ends
        // before a request is made.
        if (!own) {
            RMSP_LOG(kLevelError, "AddVideoBuffer sample without image sourceId:%zu ",
                     static_cast<size_t>(sourceId));
            return kErrBadArgument;
        }
        auto frame = ToShared(MakeRefPtr<VideoFrame>(std::move(own)));
        const int32_t ret =
            SendDataToOutputs(std::make_shared<AddVideoSourceBufferReq>(frame, sourceId),
                              MediaSourceService::kLinkVideo);
        if (ret != 0) {
            RMSP_LOG(kLevelWarning, "AddVideoBuffer not forwarded sourceId:%zu ret:%d ",
                     static_cast<size_t>(sourceId), ret);
        }
        return ret;
    });
}

// Takes ownership of the bytes whatever the result, so the caller must not free or reuse them
// afterwards. They must come from malloc, since they are released with free, either here or
// through the MallocBytes of the frame.
int32_t RecorderMultiSourcePlugin::AddAudioBuffer(uint64_t sourceId, uint8_t* bytes,
                                                  int32_t length) {
    // The task receives this variable by reference and sets it to null once a frame owns the
    // bytes. The free below then does nothing; after a refusal, such as a wrong state or an
    // unknown source, the pointer is still set and is freed.
    uint8_t* pending = bytes;
    const int32_t ret = ReceiveSyncTask(
        [this, sourceId, &pending, length] { return doAddAudioBuffer(sourceId, pending, length); });
    // Bytes that no frame took are released here, whatever stopped them.
    std::free(pending);
    return ret;
}

int32_t RecorderMultiSourcePlugin::doAddAudioBuffer(uint64_t sourceId, uint8_t*& bytes,
                                                    int32_t length) {
    if (!inState(kRecording | kStopping)) return kErrWrongState;
    if (!validSourceId("AddAudioBuffer", sourceId)) return kErrBadArgument;
    // The caller passes no sample format, so the rate, channels and format are read from the node
    // that the audio layout holds for this source.
    const std::shared_ptr<AudioSourceNode> node = mAudioLayout->GetSourceNode(sourceId);
    if (!node) {
        RMSP_LOG(kLevelWarning, "AddAudioBufer but not found source sourceId:%zu bufLenth:%d ",
                 static_cast<size_t>(sourceId), length);
        return kErrBadArgument;
    }
    const auto& info = node->GetAudioInfo();
    const int32_t sampleRate = info ? info->getSampleRate() : 0;
    const int32_t channels = info ? info->getChannel() : 0;
    const int32_t format = info ? static_cast<int32_t>(info->getFormat()) : kSoundFormatNone;
    // The size of one sample across all channels. With 2 channels and a depth of 2 bytes it is 4,
    // so a length of 4096 passes as 1024 samples per channel, while 4098 leaves a remainder of 2
    // and is refused. Without audio info the channel count is 0 and so is this product.
    const int32_t frameBytes = channels * SoundFormatDepth(format);
    // The order of the tests matters: frameBytes is known to be above zero before it is used as
    // the divisor.
    if (!bytes || length <= 0 || frameBytes <= 0 || length % frameBytes != 0) {
        RMSP_LOG(kLevelWarning, "AddAudioBufer bad buffer sourceId:%zu bufLenth:%d frameBytes:%d ",
                 static_cast<size_t>(sourceId), length, frameBytes);
        return kErrBadArgument;
    }
    MallocBytes owned(bytes);
    // Tells AddAudioBuffer that the bytes have a new owner. Without this they would be freed a
    // second time there. From here on a failed send releases them along with the frame.
    bytes = nullptr;
    auto frame = ToShared(
        AudioFrame::CreateAdopting(std::move(owned), length, sampleRate, channels, format, 0));
    return SendDataToOutputs(std::make_shared<AddAudioSourceBufferReq>(frame, sourceId),
                             MediaSourceService::kLinkAudio);
}

// --- the silent source -----------------------------------------------------------------------

int32_t RecorderMultiSourcePlugin::addVirtualAudioSourceIfNeed() {
    // Keeps a silent source in the audio layout only as long as no other source has
    // outputPlaceholder set. Suppose the silent source has id 7. If the only such branch is 7, the
    // loop runs through and nothing changes; if there is also one with id 3, the silent source is
    // removed; if there is none at all, a silent source is created.
    const uint64_t silentId = mVirtualAudioSource ? mVirtualAudioSource->getSourceId() : 0;
    for (const auto& branch : mAudioLayout->GetBranches()) {
        if (!branch || !branch->outputPlaceholder) continue;
        // The null test must come first, because silentId is also 0 when there is no silent source
        // and must not be compared as if it were a real id.
        if (!mVirtualAudioSource || !branch->source || branch->source->GetSourceId() != silentId) {
            // The removal changes the audio layout whose branches are being walked, so the method
            // returns at once instead of continuing the loop. A failed removal is not reported;
            // the member then stays set and the next call tries again.
            removeVirtualAudioSource();
            return 0;
        }
    }
    if (mVirtualAudioSource) return 0;
    auto source = media_source::AudioSource::CreateWithInfo(1, 44100, kSoundFormatS16);
    auto model = std::make_shared<media_source::AudioSourceModel>(source, false);
    // Set before the source is added, because doAddSource hands this controller to the audio
    // layout.
    model->getAudioController()->setNeedOutput(true);
    // Never fed: as a stopped source the service fills it with silence up to recording time.
    model->setState(media_source::kSourceStateNotRunning);
    mVirtualAudioSource = model;
    // The new model has no id yet, so it draws one from the same counter as the callers' sources.
    // The state check of doAddSource applies too: outside the prepared and previewing states the
    // silent source is refused.
    const int32_t ret = doAddSource(model.get());
    // A silent source that did not make it in is not kept (a later start tries again).
    if (ret != 0) mVirtualAudioSource.reset();
    return ret;
}

int32_t RecorderMultiSourcePlugin::removeVirtualAudioSource() {
    if (!mVirtualAudioSource) return 0;
    const int32_t ret = doRemoveSource(mVirtualAudioSource->getSourceId());
    // The model is let go only after the removal succeeded. Dropping it on failure would lose the
    // id needed to remove the source later.
    if (ret == 0) mVirtualAudioSource.reset();
    return ret;
}

// --- output ----------------------------------------------------------------------------------

int32_t RecorderMultiSourcePlugin::ResizeOutput(uint32_t width, uint32_t height) {
    return ReceiveSyncTask([this, width, height]() -> int32_t {
        if (!inState(kPrepared | kPreviewing)) return kErrWrongState;
        RMSP_LOG(kLevelDebug, "ResizeOutput width:%u height:%u ", width, height);
        // An unchanged size ends here with success and the layout is not resized. Otherwise the
        // encode parameters and the layout change together, so that both work with the same size.
        if (mEncodeParams->width == width && mEncodeParams->height == height) return 0;
        mEncodeParams->width = width;
        mEncodeParams->height = height;
        mVideoLayout->resize(width, height);
        return 0;
    });
}

int32_t RecorderMultiSourcePlugin::SetTempo(float tempo) {
    return ReceiveSyncTask([this, tempo] { return doSetTempo(tempo); });
}

int32_t RecorderMultiSourcePlugin::doSetTempo(float tempo) {
    if (!inState(kPrepared | kPreviewing)) return kErrWrongState;
    RMSP_LOG(kLevelDebug, "SetTempo tempo:%f ", static_cast<double>(tempo));
    // NaN is not below zero by comparison, so the finite test is what catches it, along with both
    // infinities.
    if (!std::isfinite(tempo) || tempo < 0.0f) {
        RMSP_LOG(kLevelError, "SetTempo refused tempo:%f ", static_cast<double>(tempo));
        return kErrBadArgument;
    }
    // Zero stands for normal speed. With mTempo at 1.0, a request for 0 becomes 1.0, differs by
    // nothing and returns 0 on the next line without reaching the service.
    if (tempo == 0.0f) tempo = 1.0f;
    if (std::fabs(tempo - mTempo) < 0.000001f) return 0;
    const int32_t ret = mMediaSourceService->SetTempo(tempo);
    // mTempo still holds the old value here, so repeating the same request is not dismissed as
    // unchanged.
    if (ret != 0) return ret;
    mTempo = tempo;
    mAudioLayout->SetTempo(tempo);
    // The elapsed clock follows the new tempo when there is one; its absence is not an error.
    if (auto elapsed = mTimelineService->GetElapsedClock()) elapsed->SetSpeed(tempo);
    report(2010, "rate=%f", static_cast<double>(tempo));
    return 0;
}

int32_t RecorderMultiSourcePlugin::SetBackgroundInfo(
    const Optional<media_source::BackgroundInfo>& background) {
    return ReceiveSyncTask([this, &background]() -> int32_t {
        if (!inState(kPrepared | kPreviewing)) return kErrWrongState;
        RMSP_LOG(kLevelDebug, "SetBackgroundInfo background.value().enabled():%d ",
                 background.hasValue() && background->enabled() ? 1 : 0);
        // An empty Optional is passed on like any other value; only the log line above treats it
        // as not enabled.
        mVideoLayout->setBackground(background);
        return 0;
    });
}

int32_t RecorderMultiSourcePlugin::UpdateGlobalStickers(StickerManager* manager) {
    return ReceiveSyncTask([this, manager]() -> int32_t {
        if (!inState(kPrepared | kPreviewing)) return kErrWrongState;
        RMSP_LOG(kLevelDebug, "UpdateGlobalStickers");
        if (!manager) {
            RMSP_LOG(kLevelError, "UpdateGlobalStickers without manager");
            return kErrBadArgument;
        }
        mVideoLayout->updateGlobalStickers(*manager);
        return 0;
    });
}

// Accepted during preview only. The return value covers the sending of the request; the picture
// itself arrives in a RenderScreenCaptureRsp, which onScreenCapture passes to the callback.
int32_t RecorderMultiSourcePlugin::TakePhoto(uint64_t sourceId) {
    return ReceiveSyncTask([this, sourceId]() -> int32_t {
        if (!inState(kPreviewing)) return kErrWrongState;
        RMSP_LOG(kLevelDebug, "TakePhoto");
        const auto actionId = static_cast<uint32_t>(mVideoLayout->getDisplayActionId(sourceId));
        return mVideoEngineService->SendMsg(std::make_shared<RenderScreenCaptureReq>(actionId),
                                            false);
    });
}

int32_t RecorderMultiSourcePlugin::onScreenCapture(
    const std::shared_ptr<RenderScreenCaptureRsp>& resp) {
    RMSP_LOG(kLevelDebug, "RenderScreenCaptureRsp resp->bufferWidth:%u resp->bufferHeight:%u ",
             resp->bufferWidth, resp->bufferHeight);
    std::shared_ptr<NativeScreenshotCallback> callback;
    {
        // The lock covers only the step from the weak pointer to a strong one. The callback runs
        // after it is released, so it may call SetScreenshotCallback itself without blocking, and
        // the strong pointer keeps it alive meanwhile.
        platform::MutexLock lock(mCallbackMutex);
        callback = mScreenshotCallback.lock();
    }
    if (!callback) return kErrNoObject;
    // Four bytes per pixel, computed in 64 bits by widening the first factor. 1920 by 1080 gives
    // 8294400. 32768 by 16384 gives 2147483648, one more than INT32_MAX, and is refused because
    // the callback takes the size as int32_t.
    const int64_t size = int64_t{resp->bufferWidth} * resp->bufferHeight * 4;
    if (!resp->pixels || size > INT32_MAX) return kErrBadArgument;
    // The pixels belong to the response and are only lent, so a callback that needs them later has
    // to copy them.
    callback->OnPictureBack(static_cast<int32_t>(resp->bufferWidth),
                            static_cast<int32_t>(resp->bufferHeight), resp->pixels.get(),
                            static_cast<int32_t>(size));
    return 0;
}

void RecorderMultiSourcePlugin::SetScreenshotCallback(
    const std::shared_ptr<NativeScreenshotCallback>& callback) {
    platform::MutexLock lock(mCallbackMutex);
    // Held weakly: the caller must keep the callback alive for as long as it wants pictures. After
    // a null callback, or once the last owner is gone, onScreenCapture answers kErrNoObject.
    mScreenshotCallback = callback;
}

int32_t RecorderMultiSourcePlugin::CreateOESTexture() {
    RMSP_LOG(kLevelDebug, "CreateOESTexture");
    return ReceiveSyncTask([this]() -> int32_t {
        // Narrower than the other requests here: once the preview runs, no texture is created
        // through this call.
        if (!inState(kPrepared)) return kErrWrongState;
        // A 2D texture: the render side has no external-image textures.
        const int32_t ret = mVideoEngineService->RenderCreateTexture(22);
        RMSP_LOG(kLevelDebug, "CreateOESTexture ret:%d ", ret);
        return ret;
    });
}

int32_t RecorderMultiSourcePlugin::ForceRenderDestroyCallback() {
    return ReceiveSyncTask([this]() -> int32_t {
        // Depends on the render plugin alone and not on the recorder state, so it also works while
        // recording or stopping.
        if (!mVideoEngineService) return kErrNoObject;
        return mVideoEngineService->SendMsg(std::make_shared<RenderForceDestroyCallbackReq>(),
                                            false);
    });
}

// Sets or, with a null callback, clears the texture callback of one source. The holder is updated
// first, then the controller's custom render info, then the video layout, and last the render
// plugin, which gets the holder's hooks.
void RecorderMultiSourcePlugin::SetTextureCallback(
    const std::shared_ptr<NativeRecTextureCallback>& callback,
    media_source::VideoSourceController* controller) {
    if (!controller) {
        RMSP_LOG(kLevelError, "SetTextureCallback without controller");
        return;
    }
    const uint64_t sourceId = controller->getSourceId();
    // A false answer from the holder ends the call before the controller, the layout or the render
    // plugin is touched.
    if (!mTextureCallbackHolder->update(callback, sourceId)) return;
    const TextureCallbackHolder::Hooks hooks = mTextureCallbackHolder->hooks();
    if (callback) {
        CustomRenderInfo info;
        info.textureCallback = hooks.textureRenderHook;
        controller->setCustomRenderInfo(Optional<CustomRenderInfo>(info));
    } else {
        // Clearing sets a default CustomRenderInfo, not an empty Optional, so the controller
        // receives a value that replaces the earlier hook.
        controller->setCustomRenderInfo(Optional<CustomRenderInfo>(CustomRenderInfo()));
    }
    if (controller->hasModifyFlag(tasks::kModifyCustomRender)) {
        // The map and the layout are also used by the add, update and remove tasks, so they are
        // reached through the same task mechanism. A source that has not been added has no map
        // entry, and nothing is sent for it.
        ReceiveSyncTask([this, sourceId] {
            auto found = mVideoActionSources.find(sourceId);
            if (mVideoLayout && found != mVideoActionSources.end()) {
                mVideoLayout->updateSource(found->second);
            }
            return 0;
        });
    }
    // The render plugin exists from prepare to release; without it the hooks wait in the holder.
    std::shared_ptr<VideoRenderPlugin> render;
    // Copies the shared pointer inside a task and uses it outside. The copy keeps the plugin
    // object alive for the SendMsg below even if the member is reset in between.
    ReceiveSyncTask([this, &render] {
        render = mVideoEngineService;
        return 0;
    });
    if (!render) return;
    // When clearing, 0 goes out in place of the source id, while the hooks are still those the
    // holder gave after its update.
    render->SendMsg(std::make_shared<RenderSetCallbackReq>(
                        static_cast<int64_t>(callback ? sourceId : 0), hooks.customRenderHook,
                        hooks.bufferTextureRenderHook, hooks.bufferRenderHook, nullptr,
                        hooks.destroyRenderHook),
                    false);
}

}  // namespace zerivo::nerbo

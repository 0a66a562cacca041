/*
 * Builds, links and tears down the chain of services behind a multi-source recorder, and carries
 * layout changes and events across it. Prepare creates the services one after another, initialises
 * the render engine and connects sources through engines and encoders to the muxer; a failing step
 * undoes the whole set. Once prepared, the idle hook hands pending video and audio layout changes
 * to the engines and clears them only after they are accepted. State, services and layouts belong
 * to the plugin's queue, so the getters read them through a synchronous task, while the
 * application's callback has its own lock. Stop and unprepare both end in releaseAll, which closes
 * a running part before the services go.
 */
#include "engine/recorder/RecorderMultiSourcePlugin.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "engine/audio/AudioEngineService.h"
#include "engine/audio/AudioSourceLayout.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/core/plugin/PluginMsgHandler.h"
#include "engine/layout/MultiSourceLayoutManager.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/media/container/MuxerPlugin.h"
#include "engine/media/encode/AudioEncoderPlugin.h"
#include "engine/media/encode/AudioEncoderPluginMsgs.h"
#include "engine/media/encode/VideoEncoderPlugin.h"
#include "engine/media/encode/VideoEncoderPluginMsgs.h"
#include "engine/model/media_source/AudioSourceModel.h"
#include "engine/recorder/MediaSourceMessages.h"
#include "engine/recorder/MediaSourceService.h"
#include "engine/recorder/NativeRecCallbacks.h"
#include "engine/recorder/TextureCallbackHolder.h"
#include "engine/recorder/TimelinePlugin.h"
#include "platform/MutexLock.h"
#include "sdk/native/TesqoMirdleReporter.h"

namespace zerivo::nerbo {

// The handler table routes messages by type: encode progress from both encoders, source progress
// and screen captures each reach their own method. Services are created later, in OnPrepare, so a
// constructed plugin holds only its options, reporter and texture callback holder.
RecorderMultiSourcePlugin::RecorderMultiSourcePlugin(MicroCoreHandler* core, int64_t reportId,
                                                     RecorderMultiSourceOptions options)
    : MediaBasePlugin(core, kPluginType, kPluginName, kTag, 0, 1),
      mOptions(std::move(options)),
      mReportId(reportId),
      mReporter(TesqoMirdleReporter::Create(reportId)),
      mTextureCallbackHolder(std::make_shared<TextureCallbackHolder>()) {
    SetHandler(PluginMsgHandlerOf<RecorderMultiSourcePlugin>::Create([](auto& table) {
        table.template AddMsg<AudioEncodeProgressMsg>(
            &RecorderMultiSourcePlugin::onAudioEncodeProgress);
        table.template AddMsg<VideoEncodeProgressMsg>(
            &RecorderMultiSourcePlugin::onVideoEncodeProgress);
        table.template AddMsg<SourceProgressReq>(&RecorderMultiSourcePlugin::onSourceProgress);
        table.template AddMsg<RenderScreenCaptureRsp>(&RecorderMultiSourcePlugin::onScreenCapture);
    }));
}

// Defaulted here and not in the header, because the unique_ptr to TesqoMirdleReporter needs the
// complete type for its deletion and the header only forward declares it.
RecorderMultiSourcePlugin::~RecorderMultiSourcePlugin() = default;

void* RecorderMultiSourcePlugin::RTTI_CastTo(uint64_t clsId) {
    // Answers for its own class id first, then lets the base class try, so a cast to a base type
    // still succeeds.
    if (clsId == RecorderMultiSourcePlugin::RTTI_GetClsId()) return this;
    return MediaBasePlugin::RTTI_CastTo(clsId);
}

// --- inspection ------------------------------------------------------------------------------

uint32_t RecorderMultiSourcePlugin::GetState() {
    uint32_t value = 0;
    // The lambda fills the local by reference on the plugin's queue, and the call is synchronous,
    // so the local outlives the task. The other getters work the same way; the starting value is
    // what a caller gets if the task does not run.
    ReceiveSyncTask([&] {
        value = mState;
        return 0;
    });
    return value;
}

float RecorderMultiSourcePlugin::GetTempo() {
    float value = 0;
    ReceiveSyncTask([&] {
        value = mTempo;
        return 0;
    });
    return value;
}

int64_t RecorderMultiSourcePlugin::GetMaxDuration() {
    int64_t value = 0;
    ReceiveSyncTask([&] {
        value = mMaxDuration;
        return 0;
    });
    return value;
}

int64_t RecorderMultiSourcePlugin::GetTotalDuration() {
    int64_t value = 0;
    ReceiveSyncTask([&] {
        value = mTotalDuration;
        return 0;
    });
    return value;
}

uint64_t RecorderMultiSourcePlugin::GetNextSourceId() {
    uint64_t value = 0;
    ReceiveSyncTask([&] {
        value = mNextSourceId;
        return 0;
    });
    return value;
}

RecorderMultiSourcePlugin::EncodeParams RecorderMultiSourcePlugin::GetEncodeParams() {
    EncodeParams value;
    ReceiveSyncTask([&] {
        // The parameters exist only from OnPrepare to releaseAll; outside that span the caller
        // gets a default-constructed set. The copy is by value, so changing it does not affect the
        // plugin.
        if (mEncodeParams) value = *mEncodeParams;
        return 0;
    });
    return value;
}

RecorderMultiSourcePlugin::Services RecorderMultiSourcePlugin::GetServices() {
    Services value;
    ReceiveSyncTask([&] {
        // Aggregate initialisation: the order must match the fields of Services (timeline, media
        // source, render, audio engine, video encoder, audio encoder, muxer).
        value = {mTimelineService,    mMediaSourceService,  mVideoEngineService,
                 mAudioEngineService, mVideoEncoderService, mAudioEncoderService,
                 mMuxerService};
        return 0;
    });
    return value;
}

std::shared_ptr<AudioSourceLayout> RecorderMultiSourcePlugin::GetAudioLayout() {
    std::shared_ptr<AudioSourceLayout> value;
    ReceiveSyncTask([&] {
        // The caller shares ownership, so the layout stays valid after releaseAll, but the next
        // prepare creates a new one and the old object is no longer synchronised.
        value = mAudioLayout;
        return 0;
    });
    return value;
}

std::shared_ptr<MultiSourceLayoutManager> RecorderMultiSourcePlugin::GetVideoLayout() {
    std::shared_ptr<MultiSourceLayoutManager> value;
    ReceiveSyncTask([&] {
        value = mVideoLayout;
        return 0;
    });
    return value;
}

std::shared_ptr<media_source::AudioSourceModel> RecorderMultiSourcePlugin::GetVirtualAudioSource() {
    std::shared_ptr<media_source::AudioSourceModel> value;
    ReceiveSyncTask([&] {
        // Empty after teardown, since releaseServices clears it together with the services.
        value = mVirtualAudioSource;
        return 0;
    });
    return value;
}

// --- lifecycle -------------------------------------------------------------------------------

int32_t RecorderMultiSourcePlugin::OnPrepare(const std::shared_ptr<PluginMsg>& msg) {
    RMSP_LOG(kLevelDebug, "OnPrepare");
    int32_t ret = MediaBasePlugin::OnPrepare(msg);
    if (ret != 0) return ret;
    // Set before the services exist; if a later step fails, releaseAll puts the state back to
    // kCreated.
    mState = kPrepared;
    mEncodeParams = std::make_shared<EncodeParams>();
    mVideoLayout = std::make_shared<MultiSourceLayoutManager>();
    mAudioLayout = std::make_shared<AudioSourceLayout>();
    // A failed step leaves the plugin released and in state 1, and its code goes to the owner.
    if ((ret = createServices()) != 0 || (ret = initVideoEngine()) != 0 ||
        (ret = linkServices()) != 0) {
        RMSP_LOG(kLevelError, "OnPrepare failed ret:%d ", ret);
        // Copes with a half-built set: fields that were never assigned are null and are skipped.
        releaseAll();
        return ret;
    }
    return 0;
}

int32_t RecorderMultiSourcePlugin::OnStop(const std::shared_ptr<PluginMsg>& msg) {
    RMSP_LOG(kLevelDebug, "OnStop");
    // The base class's result is not checked, so the services are released whatever it answers.
    MediaBasePlugin::OnStop(msg);
    releaseAll();
    return 0;
}

int32_t RecorderMultiSourcePlugin::OnUnPrepare(const std::shared_ptr<PluginMsg>& msg) {
    RMSP_LOG(kLevelDebug, "OnUnPrepare");
    MediaBasePlugin::OnUnPrepare(msg);
    // After an OnStop this finds state kCreated and empty fields, so no part is ended twice and no
    // service is released twice.
    releaseAll();
    return 0;
}

int32_t RecorderMultiSourcePlugin::createServices() {
    MicroCoreHandler* core = GetMicroCore();
    // Brings one service to the prepared state. Its clock and event address are set before
    // CommonInit, and the address is this plugin's id, so the service's events come back to the
    // handler table. Preparing is skipped when CommonInit fails, and the first non-zero code is
    // logged and returned.
    auto join = [this](const std::shared_ptr<TesqoPlugin>& service) -> int32_t {
        service->SetClock(std::make_shared<Clock>());
        service->SetEventAddr(id());
        int32_t ret = service->CommonInit();
        if (ret == 0) ret = PluginHelper::Prepare(service, true);
        if (ret != 0) {
            RMSP_LOG(kLevelError, "create service failed PluginInfo(service):%s ret:%d ",
                     PluginHelper::Info(service.get()).c_str(), ret);
        }
        return ret;
    };
    int32_t ret = 0;
    // Each service is stored in its member before join runs, so one that fails halfway is still
    // found by releaseServices.
    mTimelineService = std::make_shared<TimelinePlugin>(core, TimelinePlugin::kDefaultType,
                                                        mOptions.timelineNowNs);
    if ((ret = join(mTimelineService)) != 0) return ret;
    mMediaSourceService = std::make_shared<MediaSourceService>(core, mReportId);
    if ((ret = join(mMediaSourceService)) != 0) return ret;
    mVideoEngineService = std::make_shared<VideoRenderPlugin>(core);
    if ((ret = join(mVideoEngineService)) != 0) return ret;
    mAudioEngineService = std::make_shared<AudioEngineService>(core);
    if ((ret = join(mAudioEngineService)) != 0) return ret;
    mVideoEncoderService = std::make_shared<VideoEncoderPlugin>(core, 3);
    if ((ret = join(mVideoEncoderService)) != 0) return ret;
    mAudioEncoderService = std::make_shared<AudioEncoderPlugin>(core);
    if ((ret = join(mAudioEncoderService)) != 0) return ret;
    mMuxerService = std::make_shared<MuxerPlugin>(core);
    return join(mMuxerService);
}

int32_t RecorderMultiSourcePlugin::initVideoEngine() {
    const int32_t ret = mVideoEngineService->RenderInit(-1);
    if (ret != 0) {
        // A render plugin that could not set itself up is never fed: drop it.
        RMSP_LOG(kLevelError, "VideoEngineService init failed ret:%d ", ret);
    }
    // No clean-up here: the code goes back to OnPrepare, which releases every service created so
    // far.
    return ret;
}

namespace {
namespace recorder_multi_source_detail {

// Links source -> destination with the type bits of a media base source, plainly otherwise.
int32_t LinkStep(MicroCoreHandler* core, const std::shared_ptr<TesqoPlugin>& source,
                 const std::shared_ptr<TesqoPlugin>& destination, uint32_t type) {
    // Only a MediaBasePlugin source can carry the type bits; for other sources the cast gives null
    // and the type is dropped.
    if (auto media = avbase::RTTI::DynamicPointerCast<MediaBasePlugin>(source)) {
        return media->AddSink(destination, type);
    }
    return core->LinkSourceDest(source, destination, nullptr);
}

}  // namespace recorder_multi_source_detail
}  // namespace

int32_t RecorderMultiSourcePlugin::linkServices() {
    using recorder_multi_source_detail::LinkStep;
    MicroCoreHandler* core = GetMicroCore();
    // Needs the plugin to be held by a shared_ptr already, so linking cannot move into the
    // constructor, where shared_from_this would throw.
    const std::shared_ptr<TesqoPlugin> self =
        std::static_pointer_cast<TesqoPlugin>(shared_from_this());
    const std::shared_ptr<TesqoPlugin> media = mMediaSourceService;
    // The type bits are 1 for video and 2 for audio, so the first link carries both (1 | 2 = 3).
    // After the media source service the path splits: audio engine and audio encoder on one side,
    // render plugin and video encoder on the other, meeting again at the muxer.
    const struct {
        std::shared_ptr<TesqoPlugin> source;
        std::shared_ptr<TesqoPlugin> destination;
        uint32_t type;
    } links[] = {
        {self, media, 3},
        {media, mAudioEngineService, 2},
        {media, mVideoEngineService, 1},
        {mAudioEngineService, mAudioEncoderService, 2},
        {mVideoEngineService, mVideoEncoderService, 1},
        {mAudioEncoderService, mMuxerService, 2},
        {mVideoEncoderService, mMuxerService, 1},
    };
    for (const auto& link : links) {
        // The first failing link ends the loop; links already made are not undone here but go with
        // the services when OnPrepare releases them.
        const int32_t ret = LinkStep(core, link.source, link.destination, link.type);
        if (ret != 0) {
            RMSP_LOG(kLevelError, "link services failed source:%s destination:%s ret:%d ",
                     PluginHelper::Info(link.source.get()).c_str(),
                     PluginHelper::Info(link.destination.get()).c_str(), ret);
            return ret;
        }
    }
    // The media source service's clock follows the timeline's played time, so the timeline sets
    // the pace. If either clock is missing, -1 makes the prepare fail.
    const std::shared_ptr<Clock> master = mTimelineService->GetClock();
    const std::shared_ptr<Clock> follower = media->GetClock();
    const int32_t ret = master && follower ? master->SubscribePlayedTimeNotify(follower) : -1;
    if (ret != 0) {
        RMSP_LOG(kLevelError, "subscribe timeline clock failed ret:%d ", ret);
        return ret;
    }
    // Both services get the timeline's own elapsed clock, so sources and rendering measure time on
    // one base, including a time source supplied through the options.
    const std::shared_ptr<ElapsedClock> elapsed = mTimelineService->GetElapsedClock();
    mMediaSourceService->SetElapsedClock(elapsed);
    mVideoEngineService->SetElapsedClock(elapsed);
    return 0;
}

void RecorderMultiSourcePlugin::releaseAll() {
    // A part in progress is ended first: a cancelled part with its callbacks, a stopping part
    // finished with its real duration.
    if (mState == kRecording || mState == kStopping) endPartOnTeardown();
    // Comes after the part has ended, because ending it happens while the services still exist and
    // the state still says recording or stopping.
    releaseServices();
    mEncodeParams.reset();
    mVideoLayout.reset();
    mAudioLayout.reset();
    mState = kCreated;
}

void RecorderMultiSourcePlugin::releaseServices() {
    // The local copy keeps the service alive through the whole sequence. The order is pause if
    // playing, unprepare, uninit, and only then is the member cleared.
    auto release = [](auto& field) {
        if (!field) return;
        const std::shared_ptr<TesqoPlugin> service = field;
        // Waited for: a posted unprepare travels through the micro core and could run after the
        // service's queue stopped (or the core is gone), so its release hooks would never run.
        if (service->state() == TesqoPlugin::kStatePlaying) PluginHelper::Pause(service, true);
        PluginHelper::UnPrepare(service, true);
        service->CommonUninit();
        field.reset();
    };
    // The exact reverse of the order in createServices: consumers go before the services that feed
    // them, and the timeline goes last.
    release(mMuxerService);
    release(mAudioEncoderService);
    release(mVideoEncoderService);
    release(mAudioEngineService);
    release(mVideoEngineService);
    release(mMediaSourceService);
    release(mTimelineService);
    mVirtualAudioSource.reset();
}

// Pauses from the timeline and sources down to the muxer, so producers stop before their
// consumers. Nothing is unprepared or unlinked, and the members keep their services.
void RecorderMultiSourcePlugin::stopServices() {
    stopService(mTimelineService);
    stopService(mMediaSourceService);
    stopService(mAudioEngineService);
    stopService(mVideoEngineService);
    stopService(mVideoEncoderService);
    stopService(mAudioEncoderService);
    stopService(mMuxerService);
}

void RecorderMultiSourcePlugin::stopService(const std::shared_ptr<TesqoPlugin>& service) {
    if (!service) return;
    const int32_t ret = PluginHelper::Pause(service, true);
    // A non-zero code matters only if the service is still playing; a refused pause of a service
    // that was not playing is not logged.
    if (ret != 0 && service->state() == TesqoPlugin::kStatePlaying) {
        RMSP_LOG(kLevelError, "StopServiceError! PluginInfo(service):%s ret:%d ",
                 PluginHelper::Info(service.get()).c_str(), ret);
    }
}

// --- idle-time synchronisation ---------------------------------------------------------------

int32_t RecorderMultiSourcePlugin::OnProcess() {
    // The states are rising powers of two, so this covers every state except kCreated, in which
    // there are no layouts or services to synchronise.
    if (mState >= kPrepared) {
        // Neither result is checked: a change that could not be applied stays pending in its
        // layout and is tried again on the next pass.
        updateVideoLayout();
        updateAudioLayout();
    }
    return -1;
}

bool RecorderMultiSourcePlugin::SyncLayouts() {
    bool pending = false;
    ReceiveSyncTask([this, &pending] {
        // One pass is made first, so what is found pending below is what that pass could not
        // apply.
        OnProcess();
        const bool video = mVideoLayout && mVideoLayout->pendingResult() &&
                           mVideoLayout->pendingResult()->isChanged();
        // Audio changes count only while recording, since updateAudioLayout leaves them alone in
        // other states; otherwise an owner waiting for false could wait without end.
        const bool audio = mState == kRecording && mAudioLayout && mAudioLayout->GetChanges() &&
                           mAudioLayout->GetChanges()->HasChanges();
        pending = video || audio;
        return 0;
    });
    return pending;
}

int32_t RecorderMultiSourcePlugin::updateVideoLayout() {
    if (!mVideoLayout || !mVideoEngineService) return 0;
    const std::shared_ptr<ActionUpdateResult>& pending = mVideoLayout->pendingResult();
    if (!pending || !pending->isChanged()) return 0;
    // Without a rebuild, only the changed options are sent, each under its action id; a rebuild
    // sends a complete scene instead.
    if (!pending->needRebuild()) {
        bool allSent = true;
        for (const auto& [actionId, option] : pending->getOptions()) {
            const int32_t ret =
                mVideoEngineService->RenderReqOption(static_cast<uint32_t>(actionId), option);
            if (ret != 0) {
                RMSP_LOG(kLevelError, "update layout option fail req.id:%u ret:%d ",
                         static_cast<uint32_t>(actionId), ret);
                // The loop goes on after a failure, but the result is then not taken. With three
                // options where the second fails, the first and third are still sent, and the next
                // pass sends all three again.
                allSent = false;
            }
        }
        if (!allSent) return -1;
        mVideoLayout->takeResult();
        return 0;
    }
    // Without a scene the pending result is kept, so the rebuild is asked for again on the next
    // pass.
    std::shared_ptr<RenderScene> scene = mVideoLayout->request();
    if (!scene) return -1;
    scene->driveMode = 1;
    const int32_t ret = mVideoEngineService->RenderReqScene(scene);
    if (ret != 0) {
        RMSP_LOG(kLevelError, "update layout scene fail ret:%d ", ret);
        return ret;
    }
    RMSP_LOG(kLevelDebug, "markSynchronous Video layout");
    // Taken only after the render plugin accepted the scene; taking it earlier would lose the
    // change on a failure.
    mVideoLayout->takeResult();
    return 0;
}

int32_t RecorderMultiSourcePlugin::updateAudioLayout() {
    // Outside recording the changes simply gather in the layout, and 0 is returned because waiting
    // is not an error.
    if (mState != kRecording || !mAudioLayout || !mAudioEngineService) return 0;
    const std::shared_ptr<AudioLayoutChanges> changes = mAudioLayout->GetChanges();
    if (!changes || !changes->HasChanges()) return 0;
    // A full change cannot be applied to a running part. It is not reset, so it stays pending and
    // SyncLayouts keeps answering true while the recording lasts.
    if (changes->IsFull()) {
        RMSP_LOG(kLevelError, "rebuild need restart record");
        return -1;
    }
    const std::vector<std::shared_ptr<IAudioLayoutNode>> nodes = changes->GetNodes();
    if (nodes.empty()) return 0;
    const int32_t ret = mAudioEngineService->Update(nodes);
    if (ret != 0) {
        RMSP_LOG(kLevelWarning, "Update Audio Layout error in recording ret:%d ", ret);
        return ret;
    }
    RMSP_LOG(kLevelDebug, "markSynchronous Audio layout");
    // Reached only when the audio engine accepted the nodes; after an error the changes are kept
    // for another try.
    mAudioLayout->ResetChanges();
    return 0;
}

// --- events ----------------------------------------------------------------------------------

void RecorderMultiSourcePlugin::SetCallback(const std::shared_ptr<NativeRecCallback>& callback) {
    platform::MutexLock lock(mCallbackMutex);
    mCallback = callback;
}

void RecorderMultiSourcePlugin::sendEvent(int32_t type, int64_t p1, int64_t p2, int64_t p3,
                                          int64_t p4, int64_t p5) {
    std::shared_ptr<NativeRecCallback> callback;
    {
        platform::MutexLock lock(mCallbackMutex);
        // The lock covers only the promotion to a shared_ptr. The callback then runs unlocked, so
        // it can call SetCallback without blocking on this mutex, and the strong reference keeps
        // it alive until the call returns.
        callback = mCallback.lock();
    }
    if (!callback) {
        RMSP_LOG(kLevelDebug,
                 "want sendEvent, but callback is nullptr type:%d p1:%lld p2:%lld p3:%lld "
                 "p4:%lld p5:%lld ",
                 type, static_cast<long long>(p1), static_cast<long long>(p2),
                 static_cast<long long>(p3), static_cast<long long>(p4),
                 static_cast<long long>(p5));
        return;
    }
    NativeRecCallback& base = *callback;
    // Each event uses only some parameters: encoder info takes all five, with p1 narrowed to 32
    // bits, duration takes p1, and exit takes p1 and p2. The rest are ignored.
    switch (type) {
        case kEventEncoderInfo:
            base.OnEncoderInfo(static_cast<int32_t>(p1), p2, p3, p4, p5);
            return;
        case kEventDuration:
            base.OnDuration(p1);
            return;
        case kEventExit:
            base.OnExit(p1, p2);
            return;
        default:
            RMSP_LOG(kLevelWarning,
                     "sendEvent error, unknown type type:%d p1:%lld p2:%lld p3:%lld p4:%lld "
                     "p5:%lld ",
                     type, static_cast<long long>(p1), static_cast<long long>(p2),
                     static_cast<long long>(p3), static_cast<long long>(p4),
                     static_cast<long long>(p5));
    }
}

void RecorderMultiSourcePlugin::report(uint32_t eventId, const char* format, ...) {
    if (!mReporter) return;
    char text[TesqoMirdleReporter::kTextBytes];
    va_list args;
    va_start(args, format);
    // Text longer than the buffer is cut and still ends in a null character: a buffer of N bytes
    // holds at most N - 1 characters.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The finished text goes through "%s", so a percent sign inside it, for example from a file
    // path, is not read as a format again.
    mReporter->Report(eventId, 0, "%s", text);
}

int32_t RecorderMultiSourcePlugin::onSourceProgress(const std::shared_ptr<SourceProgressReq>&) {
    // Source progress is acknowledged with 0 and changes no state here; encode progress has its
    // own handlers.
    return 0;
}

}  // namespace zerivo::nerbo

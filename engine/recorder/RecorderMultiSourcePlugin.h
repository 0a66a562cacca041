#pragma once
// RecorderMultiSourcePlugin: the engine of the multi-source recorder (plugin type 19). At prepare
// it creates, prepares and links seven services in its owner's micro core (timeline, media source
// service, render plugin, audio engine service, video and audio encoders, muxer); it keeps the
// video layout (where each source is shown and recorded) and the audio layout (which sources are
// heard and recorded), synchronises both with the services whenever its queue is idle, turns the
// application's sources and pushed buffers into work for the services, records parts and reports
// their durations and ends through NativeRecCallback.
//
// States (own, not the plugin base's): 1 created, 2 prepared, 4 previewing, 8 recording,
// 16 stopping. An operation outside its states answers kErrWrongState and does nothing.
// Bad input: null models, sources without media, unknown ids, ids above kMaxSourceId, a negative or
// non-finite tempo, pushed PCM that is not whole sample frames answer -2 with a log. Outside the
// prepared states there is no render plugin: ForceRenderDestroyCallback answers -4 and
// SetTextureCallback only updates its holder.
// Thread contract: every operation but StitchPart, SetCallback, SetScreenshotCallback and the
// holder update of SetTextureCallback runs as a synchronous task on the plugin's own queue (inline
// from that queue). Message handlers and the idle hook run there too. Events reach the
// application's callback on the plugin's queue thread.
// Ownership: held by std::shared_ptr; owns its services from OnPrepare to OnStop/OnUnPrepare and
// the layouts; keeps the application's callbacks weakly.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/log/LogTypes.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/plugin/ElapsedClock.h"
#include "engine/core/plugin/MediaBasePlugin.h"
#include "engine/model/Optional.h"
#include "engine/model/media_source/BackgroundInfo.h"
#include "engine/recorder/MultiSourceEncodeParams.h"

namespace avbase {
class TimerHandle;
}  // namespace avbase

namespace zerivo::nerbo {

namespace media_source {
class AudioSourceModel;
class SourceModelBase;
class VideoSourceController;
}  // namespace media_source

class ActionSource;
class AudioEncodeProgressMsg;
class AudioEncoderPlugin;
class AudioEngineService;
class AudioSourceLayout;
class MediaSourceService;
class MultiSourceLayoutManager;
class MuxerPlugin;
class NativeRecCallback;
class NativeRecTextureCallback;
class NativeScreenshotCallback;
class RenderScreenCaptureRsp;
class SourceProgressReq;
class StickerManager;
class TesqoMirdleReporter;
class TextureCallbackHolder;
class TimelinePlugin;
class VideoEncodeProgressMsg;
class VideoEncoderPlugin;
class VideoRenderPlugin;

// Set-up choices of a plugin that tests and tools make before prepare.
struct RecorderMultiSourceOptions {
    // The timeline's time source (monotonic ns); empty means the steady clock.
    ElapsedClock::NowNanos timelineNowNs;
    // How long StopRecord(false) waits for the audio to reach the stop time before the part ends
    // as forced (logged); 0 or less ends it at once.
    int32_t stopAudioWaitMs = 3000;
};

class RecorderMultiSourcePlugin : public MediaBasePlugin {
  public:
    AVBASE_RTTI_CLASS_ID(RecorderMultiSourcePlugin)

    static constexpr int32_t kPluginType = 19;
    static constexpr const char* kPluginName = "recorder_multi_source_plugin";
    static constexpr const char* kTag = "recorder_multi_source_p";

    enum State : uint32_t {
        kCreated = 1,
        kPrepared = 2,
        kPreviewing = 4,
        kRecording = 8,
        kStopping = 16,
    };

    static constexpr int32_t kErrWrongState = -20008011;
    static constexpr int32_t kErrBadArgument = -2;
    static constexpr int32_t kErrNoObject = -4;
    // Source ids travel in 32-bit fields downstream.
    static constexpr uint64_t kMaxSourceId = 0x7fffffffULL;

    // Events to the application (NativeRecCallback).
    static constexpr int32_t kEventEncoderInfo = 20008004;
    static constexpr int32_t kEventDuration = 20008005;
    static constexpr int32_t kEventExit = 20008006;

    // The plugin's encode parameters (the editor has its own type of that name).
    using EncodeParams = multi_source::EncodeParams;

    RecorderMultiSourcePlugin(MicroCoreHandler* core, int64_t reportId,
                              RecorderMultiSourceOptions options = {});
    ~RecorderMultiSourcePlugin() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    // Sources (queue tasks).
    int32_t AddSource(media_source::SourceModelBase* model);
    int32_t UpdateSource(media_source::SourceModelBase* model);
    int32_t RemoveSource(uint64_t sourceId);
    // A texture pushed for a source.
    int32_t AddVideoBuffer(uint64_t sourceId, int32_t textureId);
    // `sampleBuffer` points to a platform::SampleBuffer over an image; the frame keeps its own
    // reference to the image. Null: -2 before any task.
    int32_t AddVideoBuffer(uint64_t sourceId, void* sampleBuffer);
    // `bytes` come from malloc and always pass in: the frame takes them, or they are freed.
    int32_t AddAudioBuffer(uint64_t sourceId, uint8_t* bytes, int32_t length);

    // Output shaping (queue tasks).
    int32_t ResizeOutput(uint32_t width, uint32_t height);
    int32_t SetTempo(float tempo);
    int32_t SetBackgroundInfo(const Optional<media_source::BackgroundInfo>& background);
    int32_t UpdateGlobalStickers(StickerManager* manager);
    int32_t TakePhoto(uint64_t sourceId);
    int32_t ForceRenderDestroyCallback();
    // The new 2D texture's id (or the render plugin's code).
    int32_t CreateOESTexture();

    // Callbacks (caller's thread; weak references).
    void SetCallback(const std::shared_ptr<NativeRecCallback>& callback);
    void SetScreenshotCallback(const std::shared_ptr<NativeScreenshotCallback>& callback);
    void SetTextureCallback(const std::shared_ptr<NativeRecTextureCallback>& callback,
                            media_source::VideoSourceController* controller);

    // recording cycle
    int32_t StartPreview();
    int32_t StartRecord(const std::string& outputPath, int64_t maxDuration);
    int32_t StopRecord(bool force);
    void CancelRecord();
    int32_t Seek(int64_t time);
    int32_t SetEncodeParam(int32_t key, int32_t value);
    // Direct (caller's thread, no state).
    int32_t StitchPart(const std::vector<std::string>& parts, const std::string& outputPath);
    // end of recording cycle

    // Runs the idle-time layout synchronisation once now (on the plugin's queue) and answers
    // whether anything is still pending: for owners and tests that cannot wait for idle time.
    bool SyncLayouts();

    // Inspection, read on the plugin's queue.
    uint32_t GetState();
    float GetTempo();
    int64_t GetMaxDuration();
    int64_t GetTotalDuration();
    uint64_t GetNextSourceId();
    EncodeParams GetEncodeParams();
    // The services (empty outside prepared states).
    struct Services {
        std::shared_ptr<TimelinePlugin> timeline;
        std::shared_ptr<MediaSourceService> mediaSource;
        std::shared_ptr<VideoRenderPlugin> render;
        std::shared_ptr<AudioEngineService> audioEngine;
        std::shared_ptr<VideoEncoderPlugin> videoEncoder;
        std::shared_ptr<AudioEncoderPlugin> audioEncoder;
        std::shared_ptr<MuxerPlugin> muxer;
    };
    Services GetServices();
    std::shared_ptr<AudioSourceLayout> GetAudioLayout();
    std::shared_ptr<MultiSourceLayoutManager> GetVideoLayout();
    std::shared_ptr<media_source::AudioSourceModel> GetVirtualAudioSource();

  protected:
    int32_t OnProcess() override;
    int32_t OnPrepare(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnStop(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnUnPrepare(const std::shared_ptr<PluginMsg>& msg) override;

  private:
    // True when mState is one of `mask`'s bits.
    bool inState(uint32_t mask) const { return (mState & mask) != 0; }
    // The source id when it fits the 32-bit fields downstream; else logs `request` and false.
    bool validSourceId(const char* request, uint64_t sourceId) const;

    // Services.
    int32_t createServices();
    int32_t initVideoEngine();
    int32_t linkServices();
    void releaseAll();
    void releaseServices();
    void stopServices();
    void stopService(const std::shared_ptr<TesqoPlugin>& service);

    // Idle-time layout synchronisation.
    int32_t updateVideoLayout();
    int32_t updateAudioLayout();

    void sendEvent(int32_t type, int64_t p1, int64_t p2 = 0, int64_t p3 = 0, int64_t p4 = 0,
                   int64_t p5 = 0);
    void report(uint32_t eventId, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Message handlers.
    int32_t onSourceProgress(const std::shared_ptr<SourceProgressReq>& msg);
    int32_t onScreenCapture(const std::shared_ptr<RenderScreenCaptureRsp>& msg);

    // Task bodies of the source, buffer and layout operations.
    int32_t doAddSource(media_source::SourceModelBase* model);
    int32_t doUpdateSource(media_source::SourceModelBase* model);
    int32_t doRemoveSource(uint64_t sourceId);
    int32_t doAddAudioBuffer(uint64_t sourceId, uint8_t*& bytes, int32_t length);
    int32_t doSetTempo(float tempo);

    // The silent source that keeps a recording's audio running.
    int32_t addVirtualAudioSourceIfNeed();
    int32_t removeVirtualAudioSource();

    // recording cycle
    int32_t onAudioEncodeProgress(const std::shared_ptr<AudioEncodeProgressMsg>& msg);
    int32_t onVideoEncodeProgress(const std::shared_ptr<VideoEncodeProgressMsg>& msg);
    int32_t checkStop(bool force);
    int32_t finishRecord(bool cancel);
    int32_t doStartPreview();
    int32_t doStartRecord(const std::string& outputPath, int64_t maxDuration);
    int32_t doStopRecord(bool force);
    void doCancelRecord();
    int32_t doSeek(int64_t time);
    int32_t doSetEncodeParam(int32_t key, int32_t value);
    int32_t initAudioEngine();
    int32_t initAudioEncoder();
    int32_t initVideoEncoder();
    int32_t initMuxer(const std::string& outputPath);
    int64_t finishMuxer();
    void uninitAudioEncoder();
    int32_t playServices();
    // A stop without force waits at most RecorderMultiSourceOptions::stopAudioWaitMs for the
    // audio; then the part ends as forced.
    void startStopWait();
    void stopStopWait();
    void onStopWaitExpired(int64_t recordSid);
    // A teardown in the middle of a part: state 8 cancels it, 16 finishes it; both report.
    void endPartOnTeardown();
    std::shared_ptr<EncodeParams> mEncodeParams;
    std::shared_ptr<avbase::TimerHandle> mStopWaitTimer;
    std::string mPartPath;  // the running part's file
    // end of recording cycle

    const RecorderMultiSourceOptions mOptions;

    uint32_t mState = kCreated;
    float mTempo = 1.0f;
    int64_t mMaxDuration = 15000000;
    int64_t mVideoDuration = 0;
    int64_t mAudioDuration = 0;
    int64_t mStopingDuration = 0;
    uint64_t mNextSourceId = 1;
    int64_t mTotalDuration = 0;
    int64_t mLastTotalDuration = 0;
    std::shared_ptr<MultiSourceLayoutManager> mVideoLayout;
    std::shared_ptr<AudioSourceLayout> mAudioLayout;
    std::shared_ptr<TimelinePlugin> mTimelineService;
    std::shared_ptr<MediaSourceService> mMediaSourceService;
    std::shared_ptr<VideoRenderPlugin> mVideoEngineService;
    std::shared_ptr<AudioEngineService> mAudioEngineService;
    std::shared_ptr<VideoEncoderPlugin> mVideoEncoderService;
    std::shared_ptr<AudioEncoderPlugin> mAudioEncoderService;
    std::shared_ptr<MuxerPlugin> mMuxerService;
    std::shared_ptr<media_source::AudioSourceModel> mVirtualAudioSource;
    // The video action source of each source in the video layout (for SetTextureCallback).
    std::map<uint64_t, std::shared_ptr<ActionSource>> mVideoActionSources;
    const int64_t mReportId;
    int64_t mRecordSid = 0;
    std::unique_ptr<TesqoMirdleReporter> mReporter;
    const std::shared_ptr<TextureCallbackHolder> mTextureCallbackHolder;
    platform::Mutex mCallbackMutex;
    std::weak_ptr<NativeScreenshotCallback> mScreenshotCallback GUARDED_BY(mCallbackMutex);
    std::weak_ptr<NativeRecCallback> mCallback GUARDED_BY(mCallbackMutex);
};

}  // namespace zerivo::nerbo

// The plugin's log lines (its sources only): unit "recorder_multi_source_plugin", its tag.
#define RMSP_LOG(level, ...)                                            \
    UMB_LOG_AS(::umb_logger::level, ::umb_logger::kModuleFramework,     \
               ::zerivo::nerbo::RecorderMultiSourcePlugin::kPluginName, \
               ::zerivo::nerbo::RecorderMultiSourcePlugin::kTag, __VA_ARGS__)

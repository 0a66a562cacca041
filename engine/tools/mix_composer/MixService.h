#pragma once
// MixService (plugin type 11, "mix_plugin"): one mix of several files into one MP4. It owns the
// plugin graph video pool -> render -> video encoder -> muxer, with audio mixed (audio pool ->
// audio process -> audio encoder -> muxer), copied (MixAudioDemuxService -> muxer) or absent; the
// muxer's clock drives the service, the render plugin and the pools.
//
// States (MixState): 1 created, 2 initialised, 3 output configured, 4 mixing, 5 paused.
// Order: CommonInit, Init (2), CreateTrack / ConfigTrackBorder / AddStream / RemoveStream,
// ConfigOutputParam (3), StartMix (4), PauseMix (5) / ResumeMix (4), then completion, failure
// or StopMix (2) or CancelMix (3), finally UnInit (1). One Init serves one mix.
// Codes: 0; -4 wrong state; -20003005 missing track or empty track; -1 unreadable input;
// -2 bad argument; -10007006 output side below 1 or too large; -20003003 output path missing
// or naming one of the inputs; components' codes unchanged.
// End of a mix: complete() once when the muxer finished the file; error(code) once (the output
// removed) when the encoder or the muxer fails; neither after CancelMix (output removed).
//
// Video composing: StartMix puts the CPU compositor (MixCpuComposePlugin: no GL, no read-back)
// between the pool and the encoder; every layout the mix makes (tracks, display modes, turned
// pictures, borders with rounded corners, background colour and picture) is composed there.
// SetCpuCompose(false) puts the GL render plugin there instead (VideoRenderPlugin over the
// layout's RenderScene), for comparisons.
//
// Thread contract: every operation runs as a task on the service's queue and waits for it (inline
// when called from that queue); progress, completion and component events run there too, so a
// cancel and the muxer's completion never interleave. The callback is never called with a lock
// held that StopMix needs. Ownership: held by std::shared_ptr; owns its plugins.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/AudioProcessOption.h"
#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/media/container/StreamParam.h"
#include "engine/media/encode/TesqoVideoEncodeConfig.h"
#include "engine/tools/mix_composer/MixServiceTypes.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class AudioEncoderPlugin;
class AudioPoolPlugin;
class AudioProcessPlugin;
class BufferOutputOption;
class MixAudioDemuxService;
class MixCallback;
class MixCpuComposePlugin;
class MixLayout;
class MuxerPlugin;
class Track;
class TrackRegistry;
class VideoEncoderPlugin;
class VideoPoolPlugin;
class VideoRenderPlugin;
struct LayoutParam;
struct PureColorBorderParam;

class MixService : public TesqoPlugin {
  public:
    // What the video compositor of the last mix did, kept once it is taken down.
    struct ComposeStats {
        bool cpu = false;       // the CPU compositor (else the GL render plugin)
        uint64_t frames = 0;    // frames handed to the encoder
        uint64_t glPasses = 0;  // of them, frames drawn with GL
        int64_t composeUs = 0;  // composing (drawing and reading back, or the CPU compose)
        int64_t waitUs = 0;     // waiting for the pool's pictures
    };

    enum MixStateValue : int32_t {
        kMixCreated = 1,
        kMixInitialised = 2,
        kMixConfigured = 3,
        kMixRunning = 4,
        kMixPaused = 5,
    };
    static constexpr int32_t kPluginType = 11;

    explicit MixService(MicroCoreHandler* core, int32_t id = kPluginType);
    ~MixService() override;

    int32_t Init(bool isForMixRecorder, int64_t reportId);
    // Tears the graph down (2 or 3; from 3 the unused output file is removed); 1 afterwards.
    int32_t UnInit() override;
    int32_t CommonUninit() override;
    // The new track id (1, 2, ...), or -2 for a rectangle with a NaN or negative value.
    int32_t CreateTrack(LayoutParam& param, bool sameClip);
    int32_t ConfigOutputParam(OutputParam& param);
    int32_t ConfigTrackBorder(uint32_t trackId, const PureColorBorderParam& border);
    // May rewrite info.endTime to the file's end.
    int32_t AddStream(MixStreamInfo& info);
    // Removes the stream; the track's later streams move up to close the gap.
    int32_t RemoveStream(uint32_t trackId, int32_t streamId);
    // Takes the callback over (also on failure); a null callback is -2.
    int32_t StartMix(MixCallback* callback);
    int32_t PauseMix();
    int32_t ResumeMix();
    int32_t CancelMix();
    int32_t SetBackgroundColor(int64_t colour);
    int32_t SetBackgroundDisplayMode(int32_t mode);
    int32_t SetBackgroundData(void* pixels, int32_t width, int32_t height, int32_t bytesPerRow);

    // On (the default): the CPU compositor; off: the GL render plugin. Before StartMix.
    void SetCpuCompose(bool enabled) { cpuCompose_.store(enabled); }
    // The compositor's figures: those of the running mix, or of the last one.
    ComposeStats GetComposeStats();
    // Init, after making and linking its components, fails with `code` (0: no failure).
    // Before Init; for tests of the failure path.
    void FailInitForTesting(int32_t code) { initFault_.store(code); }

    int32_t MixState() const { return mixState_.load(); }
    int32_t AudioInputType() const { return audioInputType_.load(); }
    // Read on the queue (ReceiveSyncTask) or once the mix stopped; for tests.
    const std::vector<FileStreamTrack>& VideoStreams() const { return videoList_.mStreamList; }
    const std::vector<FileStreamTrack>& AudioStreams() const { return audioList_.mStreamList; }
    const AudioProcessOptionList& AudioOptions() const { return audioOptions_; }
    const TesqoVideoEncodeConfig& EncoderConfig() const { return encoderConfig_; }
    int64_t MixDuration() const { return mixDuration_; }
    const Track* FindTrackForTesting(uint32_t trackId) const;

  protected:
    using TesqoPlugin::Init;
    int32_t OnStop(const std::shared_ptr<zerivo::PluginMsg>& msg) override;
    int32_t OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) override;
    void OnNotifyReferenceTime(int64_t time_us) override;

  private:
    // Configuration (MixServiceConfig.cpp).
    int32_t DoInit(bool isForMixRecorder, int64_t reportId);
    int32_t DoUnInit();
    int32_t DoAddStream(MixStreamInfo& info);
    int32_t DoRemoveStream(uint32_t trackId, int32_t streamId);
    int32_t DoConfigOutputParam(OutputParam& param);
    int32_t ChooseAudioInput();
    std::vector<std::string> InputFiles() const;

    // Start, run control and teardown (MixServiceRun.cpp).
    int32_t DoStartMix();
    int32_t BuildStreamLists();
    int32_t InitVideoEncoder();
    // Makes the video compositor (CPU or GL) and links it between the pool and the encoder.
    int32_t StartVideoComposer();
    int32_t ConfigureCpuCompose();
    int32_t ConfigureGlCompose();
    // The compositor in use (the CPU one or the render plugin), or null.
    std::shared_ptr<TesqoPlugin> VideoComposer() const;
    void TakeDownVideoComposer();
    void CreateAndConfigBufferOutputOption();
    int32_t UpdateRenderStreams(FileStreamList& list);
    int32_t InitAudioProcess();
    int32_t SendControl(const std::shared_ptr<TesqoPlugin>& plugin, uint32_t step);
    int32_t PrepareAllComponent();
    int32_t PlayAllComponent();
    int32_t PauseAllComponent();
    int32_t StopAllComponent();
    int32_t UnPrepareAllComponent();
    int32_t UnInitAllComponent(bool flushEncoder);
    int32_t PrepareAudioProcess();
    int32_t PlayAudioProcess();
    int32_t PauseAudioProcess();
    int32_t StopAudioProcess();
    int32_t UnPrepareAudioProcess();
    int32_t UnInitAudioProcess();
    int32_t StopMix(bool cancelled);
    int32_t DoPauseMix();
    int32_t DoResumeMix();
    int32_t DoCancelMix();
    void RemoveOutputFile();

    // Progress, completion and report (MixServiceEvents.cpp).
    std::shared_ptr<MixCallback> TakeCallback();
    void OnMuxerComplete();
    void OnMixFailure(int32_t code);
    void OnVideoEncoderState(int32_t code);
    void ReportMix();

    std::shared_ptr<VideoPoolPlugin> videoPool_;
    std::shared_ptr<VideoRenderPlugin> render_;
    std::shared_ptr<MixCpuComposePlugin> cpuComposer_;
    std::atomic<bool> cpuCompose_{true};
    std::atomic<int32_t> initFault_{0};
    ComposeStats composeStats_;
    std::shared_ptr<VideoEncoderPlugin> videoEncoder_;
    std::shared_ptr<MuxerPlugin> muxer_;
    std::atomic<int32_t> audioInputType_{0};
    std::unique_ptr<MixAudioDemuxService> audioDemux_;
    std::shared_ptr<AudioPoolPlugin> audioPool_;
    std::shared_ptr<AudioProcessPlugin> audioProcess_;
    std::shared_ptr<AudioEncoderPlugin> audioEncoder_;
    std::unique_ptr<TrackRegistry> tracks_;
    FileStreamList videoList_;
    FileStreamList audioList_;
    AudioProcessOptionList audioOptions_;
    std::atomic<int32_t> mixState_{kMixCreated};
    std::atomic<bool> commonUninit_{false};
    int32_t nextStreamId_ = 0;
    std::map<int32_t, uint32_t> streamActions_;
    uint32_t nextTrackId_ = 1;
    std::unique_ptr<MixLayout> layout_;
    std::shared_ptr<BufferOutputOption> bufferOutput_;
    OutputParam output_;
    std::vector<MixAudioTrack> workingAudioTracks_;
    mutable platform::Mutex callbackMutex_;
    std::shared_ptr<MixCallback> callback_ GUARDED_BY(callbackMutex_);
    int64_t mixDuration_ = 0;
    uint32_t outputActionId_ = 0;
    int64_t reportId_ = -1;
    int64_t startTimeUs_ = 0;
    bool isForMixRecorder_ = false;
    bool mixFileProbed_ = false;
    bool outputWritten_ = false;  // the muxer opened the output file and it is not finished
    DemuxStreamParam mixFileParam_;
    AudioStreamParam copiedAudio_;  // the format of the one copied audio track
    int64_t mixAudioDuration_ = 0;
    int64_t mixVideoDuration_ = 0;
    TesqoVideoEncodeConfig encoderConfig_;
};

}  // namespace zerivo::nerbo

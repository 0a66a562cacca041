#pragma once
// VideoEncoderPlugin: between the producer of composed pictures and the muxer. It takes
// VideoEncoderFrameData from its input link, queues the frames and feeds them one at a time to a
// video encoder (the hardware encoder first, the software H.264 encoder as fallback, both from
// SimpleEncoderFactory), and sends each encoded picture as RcPluginData<VideoPacket> (Annex B,
// codec 1 H.264 or 4 HEVC by the picture's own codec) along its output link. It throttles a
// producer that runs ahead of a software encoder (produce-stop at a load of 10, produce-start at
// 5), reports queue pressure (10003002 above 15, 10003001 at 4 or less), input progress,
// failures and encoder events to its event address, follows the application's active state while
// the hardware encoder is in use (frames stay queued in the background), and reports events
// 10102 to 10105 through the engine event path and 20201 through the common statistics manager.
// When the hardware encoder gives up mid-stream (-13), the software encoder takes its place with
// no picture lost: the pictures the hardware encoder had taken and not delivered, then the one
// that met -13, go to the new encoder in their order; the switch is reported as state 10003007.
// I420 pictures in memory reach the encoder without a copy: its input holds the frame, whose
// pixels must not change once sent.
//
// Calling order: construct, CommonInit, SetEventAddr, link, Init; frames as link data; Flush at
// the end of a stream; UnInit, CommonUninit.
// Thread contract: Init, UnInit and Flush run as named tasks on the plugin's queue and wait;
// data, messages and application-state changes run on that queue. The hardware encoder calls
// OnEncodedImage and OnEncoderEvent from its session thread: what they touch (statistics, the
// output link, the frame rate) is guarded by the plugin's output mutex or atomic.
// Ownership: held by std::shared_ptr like every plugin; the encoder belongs to the plugin.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "engine/core/media/VideoEncoderFrameData.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/media/encode/EncodedImageCallback.h"
#include "engine/media/encode/ImageFilter.h"
#include "engine/media/encode/TesqoVideoEncodeConfig.h"
#include "engine/media/encode/VideoEncoder.h"
#include "engine/media/encode/VideoEncoderPluginMsgs.h"
#include "platform/Mutex.h"
#include "platform/media/PixelBufferPool.h"

namespace zerivo::nerbo {

// Result and state codes.
inline constexpr int32_t kVideoEncPluginInitFailed = -10003001;
inline constexpr int32_t kVideoEncPluginNoEncoder = -10003006;
inline constexpr int32_t kVideoEncPluginBadFrame = -10003007;
inline constexpr int32_t kVideoEncPluginNoBuffer = -10003008;
inline constexpr int32_t kVideoEncPluginPtsNotIncreasing = -10003010;
inline constexpr int32_t kVideoEncPluginBusy = -10003011;
inline constexpr int32_t kVideoEncPluginEncoderError = -10013003;
inline constexpr int32_t kVideoEncStateResumed = 10003001;
inline constexpr int32_t kVideoEncStatePaused = 10003002;
inline constexpr int32_t kVideoEncStateCreated = 10003003;
inline constexpr int32_t kVideoEncStateDestroyed = 10003005;
inline constexpr int32_t kVideoEncStateReconfigured = 10003006;
inline constexpr int32_t kVideoEncStateImplSwitch = 10003007;
inline constexpr int32_t kAppStateResignActive = 10004302;
inline constexpr int32_t kAppStateBecomeActive = 10004303;
// Events.
inline constexpr uint32_t kEventVideoEncodeConfig = 10102;
inline constexpr uint32_t kEventVideoEncoderInitSuccess = 10103;
inline constexpr uint32_t kEventVideoEncoderInitFailure = 10104;
inline constexpr uint32_t kEventVideoEncoderUninit = 10105;
inline constexpr uint32_t kStatEncoderChoice = 20201;

// The encoder input format of a frame pixel format (-1 for none).
int32_t EncoderFormatOf(uint32_t pixelFormat);

class VideoEncoderPlugin : public TesqoPlugin, public EncodedImageCallback {
  public:
    explicit VideoEncoderPlugin(MicroCoreHandler* core, int32_t id = 3);
    ~VideoEncoderPlugin() override;

    // 0, kVideoEncPluginInitFailed (no encoder could be made, frame rate 0) or
    // kVideoEncPluginNoEncoder (an encoder exists already).
    int32_t Init(const VideoEncoderPluginConfig& config);
    // Releases the encoder and reports the statistics (event 10105); 0, or -1 without encoder.
    int32_t UnInit() override;
    // Encodes every queued frame and drains the encoder: 0, -4 without encoder, or the failing
    // code (a frame's code or -1 for a failed encoder flush).
    int32_t Flush() override;
    bool IsHardwareEncoder() const { return hardware_.load(); }
    // Frames accepted and not yet taken by the encoder.
    uint64_t PendingCount() const { return pendingCount_.load(); }
    // Frames the encoders have taken since Init (a picture taken again after a switch counts
    // again).
    uint64_t TakenCount() const { return takenCount_.load(); }

    int32_t AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    int32_t RemoveOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    int32_t AddInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    int32_t RemoveInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;

    // EncodedImageCallback: from the encoder, on the plugin's queue or the session thread.
    int32_t OnEncodedImage(const std::shared_ptr<EncodedVideoFrame>& frame) override;
    void OnEncoderEvent(const std::shared_ptr<EncoderEvent>& event) override;

    // The data step of one VideoEncoderFrameData (public for synchronous callers and tests).
    int32_t DataProcess(const std::shared_ptr<zerivo::PluginData>& data);

  protected:
    using TesqoPlugin::Init;

  private:
    class AppObserver;

    int32_t DoInit(const VideoEncoderPluginConfig& config);
    int32_t DoUnInit();
    // The hardware encoder first unless `tryHardware` is false or the strategy is software only.
    int32_t CreateEncoder(bool tryHardware = true);
    // Encodes the head of the queue; a hardware encoder that gives up is replaced first.
    int32_t EncodeHead();
    // Puts the software encoder in the hardware encoder's place, the pictures that one lost at the
    // head of the queue: 0, or the creation's failure (no encoder then).
    int32_t SwitchToSoftware();
    void ReleaseEncoder();
    int32_t OnFlushMsg(const std::shared_ptr<VideoEncoderPluginFlushMsg>& msg);
    int32_t OnUpdateConfigMsg(const std::shared_ptr<VideoEncoderPluginUpdateConfigMsg>& msg);
    int32_t ProcessOneFrame();
    int32_t Encode(const std::shared_ptr<VideoEncoderFrameData>& data);
    std::shared_ptr<EncoderInputFrame> MakeInputFrame(const VideoFrame& frame,
                                                      const std::shared_ptr<VideoFrame>& holder);
    // A BGRA buffer of the size from bgraPool_ (made anew for another size); null on failure.
    std::shared_ptr<platform::PixelBuffer> TakeBgraBuffer(uint32_t width, uint32_t height);
    size_t Load();
    void UpdatePressure();
    void PublishPending();
    void SendState(int32_t code);
    void SendEvent(uint32_t eventId, const std::string& text);
    void NotifyProducer(bool start);
    void OnAppState(int32_t code);
    std::string ChoicePairs() const;

    std::atomic<bool> hardware_{false};
    std::shared_ptr<zerivo::PluginLinkInfo> inputLink_;  // plugin queue (link tasks)
    VideoEncoderPluginConfig config_;
    std::unique_ptr<ImageFilter> filter_;
    int64_t lastPts_ = INT64_MIN;
    std::shared_ptr<VideoFrame> filtered_;
    // The memory of BGRA copies for the hardware encoder: a buffer comes back once the encoder
    // lets go of it.
    std::shared_ptr<platform::PixelBufferPool> bgraPool_;
    bool paused_ = false;
    uint32_t pauseThreshold_ = 15;
    uint32_t resumeThreshold_ = 4;
    std::deque<std::shared_ptr<VideoEncoderFrameData>> pending_;
    uint32_t noBufferCount_ = 0;
    std::atomic<uint64_t> pendingCount_{0};
    std::atomic<uint64_t> takenCount_{0};
    bool producerStopped_ = false;
    bool flowControl_ = false;
    bool processed_ = false;
    std::unique_ptr<AppObserver> appObserver_;
    int32_t appState_ = 0;
    int32_t alignment_ = 1;
    std::unique_ptr<VideoEncoder> encoder_;

    // Shared with the encoder's output thread.
    mutable platform::Mutex outputMutex_;
    std::shared_ptr<zerivo::PluginLinkInfo> outputLink_ GUARDED_BY(outputMutex_);
    uint32_t frameRate_ GUARDED_BY(outputMutex_) = 25;
    int64_t firstPts_ GUARDED_BY(outputMutex_) = -1;
    int64_t lastOutPts_ GUARDED_BY(outputMutex_) = -1;
    uint32_t lastKeyIndex_ GUARDED_BY(outputMutex_) = 0;
    uint64_t totalBytes_ GUARDED_BY(outputMutex_) = 0;
    uint32_t framesOut_ GUARDED_BY(outputMutex_) = 0;
    uint32_t keyFramesOut_ GUARDED_BY(outputMutex_) = 0;
};

}  // namespace zerivo::nerbo

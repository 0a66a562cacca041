#pragma once
// TesqoHardEncoder: the hardware H.264 / HEVC encoder (manufacturer 32) over the platform's
// compression session (VirtualCompressionSession on Linux). Input is planar I420 copied into a
// buffer of the session's pool, or a pixel buffer (two-plane 4:2:0 cropped to the encode aspect
// and scaled when its size differs; BGRA and I420 buffers of the encode size pass unchanged).
// The session is made lazily at the first frame and remade when the encode size changes, after
// a pause of 2 s or more between Encode calls in the real-time modes (never in recording mode,
// whose stream is the same however fast the frames come), when its pool or the session itself
// becomes invalid, and after a key-frame interval change. Compressed samples come back on the
// session's thread, become Annex B access units (parameter sets in front of key frames) with slice
// QP, temporal id and picture id, and go to the callback from there. The session has each
// picture's time in microseconds (timeUs, when it is the clock of timeMs), and the access units'
// presentation and decode times keep them: whole milliseconds would move frames of 30 fps.
//
// A session the system takes away loses no picture: the encoder keeps every picture it handed
// to the session until the session's output has seen it, and a new session takes again, in
// their order and before the picture at hand, those the lost one never delivered (the first of
// them a key frame). When no new session can be made, Encode (or Flush) answers -13 and
// TakeUnencodedFrames hands those pictures back for the software encoder; the picture that met
// -13 stays the caller's.
//
// Results: 0 submitted or dropped (background, repeated capture time), -1 failure, -4 unreadable
// I420 planes, -7 no callback, -13 use the software encoder instead.
// Thread contract: every operation runs on the owner's (plugin's) thread; the output callback
// runs on the session thread concurrently with later Encode calls. What the output path shares
// with the owner is atomic or behind the picture id manager's lock; per-frame facts travel in
// the frame's context. Release (and destruction) tear the session down and wait for a callback
// in progress, so the callback never runs after Release has returned.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/rtc/ColorSpace.h"
#include "engine/media/codec/VirtualCompressionSession.h"
#include "engine/media/encode/H264BitstreamParser.h"
#include "engine/media/encode/NV12Scaler.h"
#include "engine/media/encode/PictureIdManager.h"
#include "engine/media/encode/VideoEncoder.h"
#include "engine/media/encode/VideoEncoderInfo.h"

namespace zerivo::nerbo {

// Error event codes of the hardware encoder.
inline constexpr int32_t kHardEncoderNoCallback = -11101000;
inline constexpr int32_t kHardEncoderCreateFailed = -11101001;
inline constexpr int32_t kHardEncoderNoPixelBuffer = -11101003;
inline constexpr int32_t kHardEncoderCopyFailed = -11101004;
inline constexpr int32_t kHardEncoderScaleFailed = -11101005;
inline constexpr int32_t kHardEncoderEncodeFailed = -11101006;
inline constexpr int32_t kHardEncoderOutputFailed = -11101007;
inline constexpr int32_t kHardEncoderNoNativeBuffer = -11101009;

// Control kind 102: payload MinSizeControl.
inline constexpr int32_t kControlMinSize = 102;
struct MinSizeControl {
    uint32_t minLongSide = 0;
    uint32_t minShortSide = 0;
};

class TesqoHardEncoder : public VideoEncoder {
  public:
    static constexpr const char* kImplementationName = "RorezOruVezo";
    // Parameter keys read by SetParameters.
    static constexpr const char* kParamRateControl = "tesqo_compression_ratecontrol";
    static constexpr const char* kParamDataRateThreshold = "tesqo_dataratelimits_threshold";
    static constexpr const char* kParamDataRateFactor = "tesqo_dataratelimits_ratefactor";
    static constexpr const char* kParamMaxQpThreshold = "tesqo_llrc_maxqp_threshold";
    static constexpr const char* kParamMaxQp = "tesqo_llrc_maxqp";

    explicit TesqoHardEncoder(const VideoEncoderInfo& info);
    ~TesqoHardEncoder() override;

    int32_t InitEncode(const VideoCodecSettings& settings, int32_t mode) override;
    int32_t Release() override;
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
    int32_t Encode(const std::shared_ptr<EncoderInputFrame>& frame, int32_t request) override;
    // Drains the session. One the system took away is remade and takes again what it had not
    // delivered; -13 when none can be made and pictures wait for another encoder.
    int32_t Flush() override;
    std::vector<int32_t> GetSupportedInputFormats() override;
    int32_t SetRates(uint32_t bitrateBps, uint32_t frameRate) override;
    int32_t Control(const std::shared_ptr<EncoderControlMessage>& message) override;
    int32_t Query(const std::shared_ptr<EncoderInfo>& info) override;
    int32_t GetManufacturer() override { return kManufacturerHardware; }
    void SetParameters(const std::string& text) override;
    std::vector<std::shared_ptr<EncoderInputFrame>> TakeUnencodedFrames() override;

    // For tests: the codec type the session was made for (3 or 4), the crop of the last native
    // source, sessions made so far.
    int32_t codecType() const { return codecType_; }
    struct Crop {
        int32_t x = 0, y = 0, width = 0, height = 0;
    };
    Crop crop() const { return crop_; }
    uint32_t sessionsCreated() const { return sessionsCreated_; }

  private:
    struct FrameContext;

    int32_t ResetCompressionSession(const avbase::ColorSpace& color);
    void ConfigureCompressionSession(const avbase::ColorSpace& color);
    void DestroyCompressionSession();
    void SetEncoderBitrateBps(uint32_t bps, uint32_t fps);
    void ConfigureCropSize(uint32_t sourceWidth, uint32_t sourceHeight);
    std::shared_ptr<platform::PixelBuffer> CropAndScalePixelBuffer(
        const avbase::ColorSpace& color, const platform::PixelBuffer& source, bool* reset);
    bool CopyVideoFrameToPixelBuffer(const EncoderInputFrame& frame, platform::PixelBuffer& buffer);
    std::shared_ptr<platform::PixelBuffer> CreatePixelBuffer();
    void SetKeyFrameIntervalMs(int64_t ms);
    void SendErrorEvent(int32_t code, int32_t value);
    void SendEvent(const std::shared_ptr<EncoderEvent>& event);
    void SetProperty(const char* key, const VirtualCompressionSession::PropertyValue& value);
    void SendReconfigure(bool hadSession, bool sizeChanged, bool poolValid, uint32_t oldWidth,
                         uint32_t oldHeight, int32_t result, int64_t startMs);
    // Hands one picture to the session (a pending key frame forced on it): the session's status.
    int32_t Submit(const std::shared_ptr<FrameContext>& context,
                   std::shared_ptr<platform::PixelBuffer> buffer, bool keyRequested);
    // After the session is gone: the pictures it never delivered join lost_.
    void CollectLost();
    // The new session takes the lost pictures again, in their order.
    void ResubmitLost();
    // ResetCompressionSession where a failure sends the caller to another encoder (-13): a
    // failure to create the session is logged and told by the create event, not sent as an error
    // event, since no picture is lost.
    int32_t ReplaceSession(const avbase::ColorSpace& color);
    // Session thread.
    void OnCompressed(int32_t status, uint32_t flags,
                      const std::shared_ptr<const VirtualCompressionSession::EncodedSample>& sample,
                      const std::shared_ptr<void>& context);
    std::string Bind(bool colon = false) const;

    std::atomic<EncodedImageCallback*> callback_{nullptr};
    std::unique_ptr<VirtualCompressionSession> session_;
    uint32_t targetBitrate_ = 0;
    uint32_t appliedBitrate_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    Crop crop_;
    uint32_t sourceWidth_ = 0;
    uint32_t sourceHeight_ = 0;
    uint32_t frameRate_ = 15;
    int32_t mode_ = 0;
    std::atomic<int64_t> lastKeyFrameTimeMs_{0};
    NV12Scaler scaler_;
    int64_t lastEncodeTimeMs_ = 0;
    uint32_t keyFrameIntervalS_ = 0;
    bool frameReordering_ = false;
    bool backgroundSwitchToSoftware_ = false;
    bool backgroundHardwareCodec_ = false;
    uint32_t rateControlFlags_ = 0;
    uint32_t lowLatencyActive_ = 0;
    uint32_t dataRateLimitsActive_ = 0;
    float dataRateFactor_ = 1.0f;
    uint32_t dataRateThreshold_ = 0;
    uint32_t maxQpActive_ = 0;
    uint32_t lowLatencyMaxQp_ = 51;
    uint32_t lowLatencyMaxQpThreshold_ = 1000000;
    std::string profileLevel_;
    int32_t codecType_ = kCodecTypeH264;
    int32_t frameDelayCount_ = 0;
    std::string streamLabel_;
    uint32_t ssrc_ = 0;
    uint32_t keyFrameIntervalCapS_ = 600;
    uint32_t minLongSide_ = 0;
    uint32_t minShortSide_ = 0;
    uint32_t inputCount_ = 0;
    int64_t lastInputTimeMs_ = 0;
    bool reconfigurePending_ = false;
    std::atomic<bool> firstFrameEncoded_{false};
    std::atomic<int32_t> initDurationMs_{0};
    std::atomic<uint32_t> framesSubmitted_{0};
    int64_t lastSubmittedTimeMs_ = -1;
    uint32_t sessionsCreated_ = 0;
    PictureIdManager pictureIds_;
    // Pictures handed to the session, in submission order, until its output has seen them; those
    // a lost session never delivered, waiting for the next session or for TakeUnencodedFrames.
    std::deque<std::shared_ptr<FrameContext>> submitted_;
    std::vector<std::shared_ptr<FrameContext>> lost_;
    // The next picture into the session is forced to be a key frame (set by every new session).
    bool keyPending_ = false;
    bool replacingSession_ = false;  // inside ReplaceSession (the encoder's thread)
    avbase::ColorSpace lastColor_;

    // Session thread only (a session's thread ends before the next one starts).
    H264BitstreamParser parser_;
};

}  // namespace zerivo::nerbo

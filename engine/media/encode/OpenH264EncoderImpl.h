#pragma once
// OpenH264EncoderImpl: software H.264 over the OpenH264 library. Takes planar I420 frames
// (EncoderInputFrame format 0) and hands each access unit, in Annex B form with its picture id
// (15 bits, +1 per delivered frame from a random start), temporal id, QP and timing, to the
// registered callback; reports creation, destruction, reconfiguration, the first frame and
// errors as EncoderEvents. Manufacturer 0, implementation name "OpenH264".
//
// The published library lacks some options the design relies on; this wrapper keeps them as
// bookkeeping: QP limits go through the whole extended parameter set, which the library's rate
// control reads only when a sequence starts (InitEncode, a size change), a size change always
// takes the full reset, the preset, speed-up, fast convergence, option 15, the non-standard coding
// tools and PSNR are recorded and logged only, and the picture order counts for the reference
// delta come from the delivered slice headers.
//
// Rate control runs with the wrapper's QP range in every mode. A standard stream (force
// standard, as recording sets it) keeps the settings' range (1..51 when they carry none) from
// InitEncode on. Frame skipping stays off: every picture is coded.
//
// The current encode size is 128 x 128 after InitEncode; the first frame of another size
// reconfigures (one Reconfigure event). Bad library output (negative NAL lengths, sizes that do
// not fit, a failed Uninitialize) gives an Error event and -1, never an abort.
// Thread contract: every operation on the caller's thread, no concurrent calls; callbacks run
// synchronously inside InitEncode, Encode and Release.

#include <wels/codec_api.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/rtc/Random.h"
#include "engine/media/container/H264Parser.h"
#include "engine/media/encode/H264BitstreamParser.h"
#include "engine/media/encode/OpenH264Tuning.h"
#include "engine/media/encode/VideoEncoder.h"
#include "engine/media/encode/VideoEncoderInfo.h"

namespace zerivo::nerbo {

// How the wrapper makes and destroys library encoders; tests substitute their own.
struct OpenH264Library {
    std::function<int(ISVCEncoder**)> create;
    std::function<void(ISVCEncoder*)> destroy;
    // WelsCreateSVCEncoder and WelsDestroySVCEncoder.
    static OpenH264Library System();
};

// Settings the published library has no field for, kept beside its parameters.
struct OpenH264ExtendedParams {
    int32_t preset = -1;  // -1 library default, 0 to 2 fastest to slowest
    int32_t speedupIndex = 0;
    bool enableRcc = false;
    bool enableIbc = false;
    bool sccOpt = false;
    bool sceneChangeT0 = false;
    bool calcPsnr = false;
    int32_t tlwIndex = 0;
    bool rcFastConverge = false;
    int32_t qpFrameDiff = 0;
    uint8_t option15 = 0;
};

class OpenH264EncoderImpl : public VideoEncoder {
  public:
    explicit OpenH264EncoderImpl(const VideoEncoderInfo& info,
                                 OpenH264Library library = OpenH264Library::System());
    ~OpenH264EncoderImpl() override;

    OpenH264EncoderImpl(const OpenH264EncoderImpl&) = delete;
    OpenH264EncoderImpl& operator=(const OpenH264EncoderImpl&) = delete;

    // 0; -4 for a codec other than H.264, frame rate 0, an empty size (each with an Error event)
    // or a mode other than 0 to 2; -1 library failure.
    int32_t InitEncode(const VideoCodecSettings& settings, int32_t mode) override;
    // 0; -1 (with an Error event) when the library failed to uninitialise, the encoder being
    // destroyed all the same.
    int32_t Release() override;
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
    // 0 done (or nothing to deliver), 1 the library skipped the frame, -1 library failure or bad
    // library output, -4 not an I420 frame, -7 not initialised or no callback.
    int32_t Encode(const std::shared_ptr<EncoderInputFrame>& frame, int32_t request) override;
    int32_t Flush() override { return 0; }
    std::vector<int32_t> GetSupportedInputFormats() override { return {0}; }
    int32_t SetRates(uint32_t bitrateBps, uint32_t frameRate) override;
    int32_t Control(const std::shared_ptr<EncoderControlMessage>& message) override;
    int32_t Query(const std::shared_ptr<EncoderInfo>& info) override;
    int32_t GetManufacturer() override { return kManufacturerSoftware; }

    // Read-only views for diagnostics and tests.
    const SEncParamExt& params() const { return params_; }
    const OpenH264ExtendedParams& extendedParams() const { return ext_; }
    const OpenH264Tuning& tuning() const { return tuning_; }
    uint16_t pictureId() const { return pictureId_; }
    int32_t targetBitrate() const { return targetBitrate_; }
    float frameRate() const { return frameRate_; }
    int32_t idrInterval() const { return idrInterval_; }
    int32_t profileIdc() const { return profile_; }
    int32_t minQp() const { return minQp_; }
    int32_t maxQp() const { return maxQp_; }
    int64_t lastKeyFrameTimeMs() const { return lastKeyFrameTimeMs_; }
    bool initialized() const { return encoder_ != nullptr; }
    // For tests: the next delivered frame gets `id` + 1.
    void SetPictureIdForTesting(uint16_t id) { pictureId_ = id & 0x7FFF; }

  private:
    // The library parameters of the current mode over its defaults, for a picture of this size.
    void FillParams(SEncParamExt* p, int32_t width, int32_t height) const;
    // The settings the library has no field for, by mode and tuning (recorded only).
    void FillExtendedParams();
    void RefreshParams();
    bool ApplyParams();
    void SetPreset(int32_t preset);
    void SetSpeedup(int32_t index);
    void SetFastQp(bool flag);
    void SetQpLimits(int32_t minQp, int32_t maxQp);
    void SetKeyFrameIntervalMs(int32_t ms);
    int32_t SetStandardStream(int32_t kind);
    int32_t SetResolution(int32_t oldWidth, int32_t oldHeight);
    void ApplyRates();
    void HandleFeedback(const EncoderInputFrame& frame, int64_t now);
    void AdaptSpeed(int64_t encodeMs);
    void SendErrorEvent(int32_t code, int32_t value);
    void SendEvent(std::shared_ptr<EncoderEvent> event);
    // Picture order count of the access unit's first slice (-1 when none parses), from the
    // parameter sets seen in this and earlier units. Sets *isReference.
    int32_t ParsePoc(const uint8_t* data, uint32_t size, bool* isReference);
    std::string Bind() const;
    bool IsScreen() const { return contentMode_ == 1; }
    int32_t CameraMinQp() const;

    OpenH264Library library_;
    ISVCEncoder* encoder_ = nullptr;
    int32_t width_ = 128;
    int32_t height_ = 128;
    int32_t layerWeightsIndex_ = 0;
    float frameRate_ = 0;
    int32_t targetBitrate_ = 0;
    int32_t maxBitrate_ = 0;
    uint8_t frameSkip_ = 0;
    int32_t idrInterval_ = 0;
    int32_t profile_ = 77;
    uint8_t forceStandard_ = 0;
    EncodedImageCallback* callback_ = nullptr;
    uint16_t pictureId_ = 0;
    uint8_t temporalLayers_ = 1;
    int64_t lastKeyFrameTimeMs_ = -1;
    int64_t lastRecoveryTimeMs_ = 0;
    bool outputStarted_ = false;
    bool keyTimeLogPending_ = true;
    int32_t encodeTimeMs_ = 0;
    int32_t slowCount_ = 0;
    int32_t fastCount_ = 0;
    int32_t veryFastCount_ = 0;
    int32_t maxQp_ = 0;
    int32_t minQp_ = 0;
    // The QP range last handed to the library (its parameter copy holds the clamped range).
    int32_t appliedMinQp_ = 0;
    int32_t appliedMaxQp_ = 0;
    // The range of a standard stream: the settings' range when it is valid, else 1..51.
    int32_t standardMinQp_ = 1;
    int32_t standardMaxQp_ = 51;
    int32_t cabacChoice_ = 0;
    int64_t lastFeedbackTimeMs_ = -1;
    SEncParamExt params_{};
    OpenH264ExtendedParams ext_;
    int32_t contentMode_ = 0;
    uint8_t threads_ = 0;
    uint8_t parallelSlices_ = 0;  // recording mode: slices encoded side by side
    bool infiniteGop_ = false;
    std::string streamLabel_;
    uint32_t ssrc_ = 0;
    std::string implementationName_ = "OpenH264";
    int32_t layerFrameRateLimit_ = 24;
    bool firstFrameEncoded_ = false;
    int32_t initDurationMs_ = 0;
    int32_t framesSubmitted_ = 0;
    uint8_t rateCap_ = 0;
    OpenH264Tuning tuning_;
    int32_t mode_ = kEncoderModeRecording;
    avbase::Random random_;
    // Picture order counts of the delivered stream.
    H264ParamSets paramSets_;
    H264BitstreamParser qpParser_;
    int32_t lastRefPoc_ = 0;
};

}  // namespace zerivo::nerbo

/*
 * Feeds raw pictures to a VirtualCompressionSession and turns its output into Annex B H.264 or
 * H.265 frames for a registered callback. InitEncode just stores settings; the first Encode that
 * finds no pixel buffer pool creates the session. Each picture travels in a FrameContext through
 * Submit to OnCompressed, which marks it seen, works out its times and picture ids and hands it
 * on. Contexts wait in submitted_ until seen; when a session dies, the unseen ones move to lost_
 * and go to the next session. If none can be made, Encode returns kEncoderBusy and
 * TakeUnencodedFrames gives the pictures back, which must happen before Release.
 */
#include "engine/media/encode/TesqoHardEncoder.h"

#include <libyuv.h>

#include <algorithm>
#include <any>
#include <array>
#include <cstdlib>
#include <cstring>

#include "engine/core/rtc/DeviceStatusStore.h"
#include "engine/core/rtc/MonotonicTime.h"
#include "engine/core/rtc/RtcLog.h"
#include "engine/media/codec/BlockBuffer.h"
#include "engine/media/codec/CompressedSampleBuffer.h"
#include "engine/media/encode/AnnexBBuffer.h"
#include "engine/media/encode/NV12Scaler.h"
#include "engine/media/encode/SampleBufferToAnnexB.h"
#include "platform/media/MediaStatus.h"

#define HW_LOGI RTC_LOG(::avbase::kRtcLsInfo)
#define HW_LOGW RTC_LOG(::avbase::kRtcLsWarning)
#define HW_LOGE RTC_LOG(::avbase::kRtcLsError)

namespace zerivo::nerbo {

namespace {

using Session = VirtualCompressionSession;

// Compared with the time between two Encode calls, not with capture times: a gap of 1999 ms keeps
// the session, 2000 ms remakes it.
constexpr int64_t kPauseResetMs = 2000;
// New sessions tried for one picture when each in turn goes invalid.
constexpr int kMaxSessionRemakes = 3;

// The index comes from the settings or from the "profile" parameter. Values without a case of
// their own, such as 0 or 3, give Main, so an unknown index still yields a usable profile.
const char* H264ProfileLevel(int32_t index) {
    switch (index) {
        case 1:
        case 2:
            return kProfileLevelH264Baseline;
        case 4:
        case 5:
            return kProfileLevelH264High;
        default:
            return kProfileLevelH264Main;
    }
}

const char* HevcProfileLevel(int32_t profile) {
    return profile == 2 ? kProfileLevelHevcMain10 : kProfileLevelHevcMain;
}

// Whole milliseconds of a time in microseconds, rounded down (as capture times are).
int64_t FloorMs(int64_t us) {
    // Plain division would round negative times towards zero: -1 us must give -1 ms, and here (999
    // + 1) / 1000 = 1, negated, does so. -1000 us gives 1999 / 1000 = 1, so -1 as well.
    return us >= 0 ? us / 1000 : -((999 - us) / 1000);
}

// The picture's time for the session: the render time's microseconds when they are the capture
// time's clock (an export's frame times, 1/30 s apart say), else the capture time's milliseconds.
// Whole milliseconds alone would put two of every three frames of 30 fps off their place.
int64_t PresentationUs(const EncoderInputFrame& frame) {
    // Both branches keep FloorMs(result) == timeMs. 33333 us with 33 ms stays 33333; 90500 us with
    // 40 ms is another clock and gives 40000. OnCompressed relies on this: it looks a picture up
    // by the milliseconds of its presentation time, while Submit registered it under its capture
    // milliseconds.
    return FloorMs(frame.timeUs) == frame.timeMs ? frame.timeUs : frame.timeMs * 1000;
}

// Reads a leading decimal number and ignores what follows it, so "30fps" gives 30. When the key is
// absent or no digits are found it returns false and leaves *out untouched, which lets callers
// reuse one variable for several keys.
bool ParseInt(const std::map<std::string, std::string>& map, const char* key, int64_t* out) {
    auto it = map.find(key);
    if (it == map.end()) return false;
    char* end = nullptr;
    const long long value = std::strtoll(it->second.c_str(), &end, 10);
    // strtoll leaves end at the start of the text when it converted nothing; this tells a real "0"
    // from text that is not a number.
    if (end == it->second.c_str()) return false;
    *out = value;
    return true;
}

}  // namespace

// What travels with a frame through the session to the output callback.
struct TesqoHardEncoder::FrameContext {
    uint32_t width = 0;
    uint32_t height = 0;
    // Capture time in milliseconds: the key under which pictureIds_ knows the picture and the
    // order in which lost pictures are sent again.
    int64_t captureMs = 0;
    // The caller's microsecond time. It may run on another clock than captureMs, which is why
    // presentationUs is kept apart from it.
    int64_t renderUs = 0;
    int64_t presentationUs = 0;  // the session's time of the picture
    int64_t encodeStartMs = 0;
    std::array<int64_t, 2> extra = {0, 0};
    uint32_t rotation = 0;
    uint32_t inputCount = 0;
    avbase::ColorSpace color;
    int32_t codecType = kCodecTypeH264;
    int32_t mode = 0;
    // Copied at submission together with codecType and mode, so that a picture's output is handled
    // by the settings it was submitted with, even if the encoder's own fields have changed since.
    bool reordering = false;
    // Kept until the session's output has seen the picture, so that a lost session's pictures
    // can be given again: the caller's frame and the buffer the session was given.
    std::shared_ptr<EncoderInputFrame> input;
    std::shared_ptr<platform::PixelBuffer> buffer;
    std::atomic<bool> seen{false};  // set by the output callback, whatever its outcome
};

TesqoHardEncoder::TesqoHardEncoder(const VideoEncoderInfo& info) {
    HW_LOGI << "ctor";
    if (auto it = info.settings.find("stream_label"); it != info.settings.end()) {
        streamLabel_ = it->second;
    }
    if (auto it = info.settings.find("ssrc"); it != info.settings.end()) {
        // Text that does not start with a number gives 0, which only affects the ssrc shown in
        // logs and stamped on encoded frames.
        ssrc_ = static_cast<uint32_t>(std::strtoul(it->second.c_str(), nullptr, 10));
    }
}

// The session's callback captures this, so the session is invalidated here, before the members
// that OnCompressed uses are destroyed.
TesqoHardEncoder::~TesqoHardEncoder() {
    HW_LOGI << "dtor";
    DestroyCompressionSession();
}

// Builds the log suffix, for example ", bind={ssrc=7, stream=cam}", or with "bind:{" when colon is
// true.
std::string TesqoHardEncoder::Bind(bool colon) const {
    return std::string(colon ? ", bind:{ssrc=" : ", bind={ssrc=") + std::to_string(ssrc_) +
           ", stream=" + streamLabel_ + "}";
}

// Loads the pointer once, so that the null check and the call see the same value even if Release
// or a new registration changes callback_ in between.
void TesqoHardEncoder::SendEvent(const std::shared_ptr<EncoderEvent>& event) {
    if (EncodedImageCallback* callback = callback_.load()) callback->OnEncoderEvent(event);
}

void TesqoHardEncoder::SendErrorEvent(int32_t code, int32_t value) {
    SendEvent(std::make_shared<EncoderErrorEvent>(kImplementationName, code, value));
}

// Stores the configuration without touching a session. kEncoderError means the codec cannot be
// had; kEncoderBusy means the picture is too small for this encoder and another should take over.
// The order matters: codec first, then profile and B-frames that depend on it, then the interval,
// and the text parameters last so that they win.
int32_t TesqoHardEncoder::InitEncode(const VideoCodecSettings& settings, int32_t mode) {
    width_ = settings.width;
    height_ = settings.height;
    // No real source is 0 wide, so the next pixel buffer that differs from the encode size counts
    // as a new source size and the crop is computed afresh.
    sourceWidth_ = 0;
    lastEncodeTimeMs_ = 0;
    inputCount_ = 0;
    lastInputTimeMs_ = 0;
    codecType_ = settings.codecType == kCodecTypeHevc ? kCodecTypeHevc : kCodecTypeH264;
    const bool hevcAvailable = Session::IsHevcAvailable() && Session::SystemVersion() >= 1100;
    if (codecType_ == kCodecTypeHevc && !hevcAvailable) {
        if (!settings.hevcFallback) {
            HW_LOGE << "not support h265, encoder initialization failed!";
            return kEncoderError;
        }
        codecType_ = kCodecTypeH264;
        HW_LOGW << "not support h265, fallback to h264!";
    }
    targetBitrate_ = settings.startBitrateKbps * 1000;
    // Taken as seconds here. In real-time mode the same setting is milliseconds, and the block
    // further down replaces this value.
    keyFrameIntervalS_ = static_cast<uint32_t>(std::max(0, settings.keyFrameInterval));
    frameReordering_ = settings.bFrames != 0;
    if (codecType_ == kCodecTypeHevc) {
        if (settings.hevcBFrames) {
            frameReordering_ = true;
            frameDelayCount_ = settings.hevcFrameDelay;
        }
        profileLevel_ = HevcProfileLevel(settings.hevcProfile);
    } else {
        profileLevel_ = H264ProfileLevel(settings.profileIndex);
        // The per-codec B-frame switch can turn reordering on but not off: bFrames alone is enough
        // to enable it, and then the frame delay count is left as it was.
        if (settings.h264BFrames) {
            frameReordering_ = true;
            frameDelayCount_ = settings.h264FrameDelay;
        }
    }
    frameRate_ = settings.frameRate;
    mode_ = mode;
    backgroundSwitchToSoftware_ = settings.backgroundSwitchToSoftware != 0;
    backgroundHardwareCodec_ = settings.backgroundHardwareCodec != 0;
    HW_LOGI << "start to init encoder, background_switch_to_software_:"
            << backgroundSwitchToSoftware_
            << " background_hard_codec_:" << backgroundHardwareCodec_;
    if (mode == kEncoderModeRealTime) {
        // A cap under one second cannot be expressed in whole seconds, so it is treated as not
        // given and becomes 600 s. 2500 ms gives 2 s.
        keyFrameIntervalCapS_ = settings.keyFrameIntervalCapMs < 1000
                                    ? 600
                                    : static_cast<uint32_t>(settings.keyFrameIntervalCapMs / 1000);
        const int64_t intervalMs = settings.keyFrameInterval;
        const int64_t seconds = (intervalMs + 500) / 1000;
        // The interval is rounded to the nearest second, and anything that rounds to 0 or reaches
        // the cap becomes the cap. 2400 ms gives 2900 / 1000 = 2 s; 499 ms gives 999, which is
        // below 1000, so the cap is used.
        keyFrameIntervalS_ = (intervalMs + 500 >= 1000 && seconds < keyFrameIntervalCapS_)
                                 ? static_cast<uint32_t>(seconds)
                                 : keyFrameIntervalCapS_;
        HW_LOGI << "start to init encoder, codec_type=" << codecType_ << ", w=" << width_
                << ", h=" << height_ << ", profile=" << profileLevel_
                << ", bitrate=" << targetBitrate_ << ", b_frames=" << frameReordering_
                << ", keyframe_interval=" << keyFrameIntervalS_ << "s" << Bind();
        // The sides are compared by length rather than as width and height, so a portrait picture
        // meets the same minimum as a landscape one. The minimums come from Control and therefore
        // have to be set before InitEncode to count.
        const uint32_t longSide = std::max(width_, height_);
        const uint32_t shortSide = std::min(width_, height_);
        // A size with a zero side passes: the real size is then taken from the first frame in
        // Encode. With minimums of 320 and 180, a 300x200 picture is refused because 300 < 320.
        if (shortSide >= 1 && (longSide < minLongSide_ || shortSide < minShortSide_)) {
            HW_LOGW << "video size is less than min size, fallback to software encoder!"
                    << " bind:{ssrc=" << ssrc_ << ", stream_label=" << streamLabel_ << "}";
            return kEncoderBusy;
        }
    }
    const int32_t version = Session::SystemVersion();
    if (codecType_ == kCodecTypeHevc) {
        dataRateFactor_ = 1.0f;
        dataRateThreshold_ = 500000;
    } else {
        dataRateThreshold_ = 1600000;
        dataRateFactor_ = version < 1604 ? 1.05f : 1.4f;
    }
    lowLatencyMaxQp_ = 51;
    lowLatencyMaxQpThreshold_ = 1000000;
    // Runs after all defaults above, because each key found in the text overwrites one of them.
    // The codec has to be settled by now too, since it decides which text is used and how
    // "profile" is read.
    SetParameters(codecType_ == kCodecTypeHevc ? settings.hevcParameters : settings.h264Parameters);
    return kEncoderOk;
}

// Changes fields and sets nothing on a running session. Bitrate, profile, reordering and key frame
// interval reach the codec when a session is next configured; the rate control thresholds are read
// at the next bitrate change. A key that is missing or unreadable leaves its field alone.
void TesqoHardEncoder::SetParameters(const std::string& text) {
    // The base class goes first because everything below reads parameters_.
    VideoEncoder::SetParameters(text);
    int64_t value = 0;
    if (ParseInt(parameters_, "bitrate", &value) && value >= 0) {
        // In bits per second, unlike the startBitrateKbps setting, which InitEncode multiplies by
        // 1000.
        targetBitrate_ = static_cast<uint32_t>(value);
    }
    if (ParseInt(parameters_, "b-frame-num", &value))
        frameDelayCount_ = static_cast<int32_t>(value);
    if (ParseInt(parameters_, "b-frame", &value)) frameReordering_ = value > 0;
    if (ParseInt(parameters_, "key_frame_interval_s", &value) && value >= 0) {
        // In seconds in every mode, and not held to keyFrameIntervalCapS_ as the real-time
        // interval setting is.
        keyFrameIntervalS_ = static_cast<uint32_t>(value);
    }
    if (ParseInt(parameters_, "profile", &value)) {
        profileLevel_ = codecType_ == kCodecTypeHevc
                            ? HevcProfileLevel(static_cast<int32_t>(value))
                            : H264ProfileLevel(static_cast<int32_t>(value));
    }
    if (ParseInt(parameters_, kParamRateControl, &value)) {
        rateControlFlags_ = static_cast<uint32_t>(value);
    }
    if (ParseInt(parameters_, kParamDataRateThreshold, &value)) {
        dataRateThreshold_ = static_cast<uint32_t>(value);
    }
    if (auto it = parameters_.find(kParamDataRateFactor); it != parameters_.end()) {
        char* end = nullptr;
        const float factor = std::strtof(it->second.c_str(), &end);
        if (end != it->second.c_str()) dataRateFactor_ = factor;
    }
    if (ParseInt(parameters_, kParamMaxQpThreshold, &value)) {
        lowLatencyMaxQpThreshold_ = static_cast<uint32_t>(value);
    }
    if (ParseInt(parameters_, kParamMaxQp, &value)) lowLatencyMaxQp_ = static_cast<uint32_t>(value);
}

int32_t TesqoHardEncoder::Release() {
    HW_LOGI << "release";
    // Comes before the lists are cleared and before the callback is dropped: the session may still
    // deliver until it is invalidated, and the destroy event needs the callback.
    DestroyCompressionSession();
    submitted_.clear();
    lost_.clear();
    callback_.store(nullptr);
    return kEncoderOk;
}

// Hands over the pictures that a dead session never returned and no new session took, ordered by
// capture time. The list is emptied, so a second call returns nothing. A picture whose Encode call
// returned kEncoderBusy is not among them; the caller still holds that one.
std::vector<std::shared_ptr<EncoderInputFrame>> TesqoHardEncoder::TakeUnencodedFrames() {
    std::vector<std::shared_ptr<EncoderInputFrame>> frames;
    for (const auto& context : lost_) frames.push_back(context->input);
    lost_.clear();
    return frames;
}

int32_t TesqoHardEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
    callback_.store(callback);
    return kEncoderOk;
}

std::vector<int32_t> TesqoHardEncoder::GetSupportedInputFormats() {
    return {static_cast<int32_t>(kEncoderInputI420),
            static_cast<int32_t>(kEncoderInputPixelBuffer)};
}

// Answers by filling the field that belongs to the kind. An unknown kind or a null record still
// returns kEncoderOk with nothing written, so the result code does not tell whether there was an
// answer.
int32_t TesqoHardEncoder::Query(const std::shared_ptr<EncoderInfo>& info) {
    if (!info) return kEncoderOk;
    switch (info->kind) {
        case kQueryIsHardware:
            info->intValue = 1;
            break;
        case kQueryInputAlignment:
            info->intValue = 2;
            break;
        case kQueryImplementationName:
            info->textValue = kImplementationName;
            break;
        default:
            break;
    }
    return kEncoderOk;
}

int32_t TesqoHardEncoder::Control(const std::shared_ptr<EncoderControlMessage>& message) {
    if (!message) return kEncoderOk;
    if (message->kind == kControlKeyFrameIntervalMs) SetKeyFrameIntervalMs(message->value);
    if (message->kind == kControlMinSize) {
        // The pointer form of any_cast gives null for a payload of another type, so a mismatched
        // message is ignored instead of throwing. The new minimums are checked by the next
        // InitEncode; a running session is not affected.
        if (const auto* sizes = std::any_cast<MinSizeControl>(&message->payload)) {
            minLongSide_ = sizes->minLongSide;
            minShortSide_ = sizes->minShortSide;
        }
    }
    return kEncoderOk;
}

int32_t TesqoHardEncoder::SetRates(uint32_t bitrateBps, uint32_t frameRate) {
    avbase::DeviceStatus status;
    status.Fetch();
    // In the background without hardware coding the new rates are refused and not remembered, so
    // the caller has to send them again afterwards.
    if (status.app_background && !backgroundHardwareCodec_) return kEncoderError;
    targetBitrate_ = bitrateBps;
    // Compares with what the session was last given, not with targetBitrate_, which was
    // overwritten just above and would always match.
    if (bitrateBps == appliedBitrate_ && frameRate == frameRate_) return kEncoderOk;
    // Does nothing without a session. The rates are still kept in targetBitrate_ and frameRate_,
    // from which ConfigureCompressionSession sets up the next one.
    SetEncoderBitrateBps(bitrateBps, frameRate);
    frameRate_ = frameRate;
    return kEncoderOk;
}

// Takes effect through a new session, not through a property: it sets reconfigurePending_ and the
// next Encode resets. It needs a session and real-time mode, and rounds as InitEncode does: 1500
// ms gives 2 s, 499 ms gives the cap.
void TesqoHardEncoder::SetKeyFrameIntervalMs(int64_t ms) {
    HW_LOGI << "Set keyframe_interval_ms=" << ms;
    if (!session_) {
        HW_LOGE << "encoder null";
        return;
    }
    if (ms < 0) {
        HW_LOGE << "invalid keyframe_interval_ms=" << ms;
        return;
    }
    if (mode_ != kEncoderModeRealTime) return;
    const int64_t seconds = (ms + 500) / 1000;
    keyFrameIntervalS_ = (ms >= 500 && seconds < keyFrameIntervalCapS_)
                             ? static_cast<uint32_t>(seconds)
                             : keyFrameIntervalCapS_;
    reconfigurePending_ = true;
}

// A refused property is logged and otherwise ignored, so a session that does not know one of them
// still encodes with the rest.
void TesqoHardEncoder::SetProperty(const char* key,
                                   const VirtualCompressionSession::PropertyValue& value) {
    if (!session_) return;
    const int32_t status = session_->SetProperty(key, value);
    if (status != 0) {
        HW_LOGE << "SetProperty failed to set " << key << ", status=" << status;
    }
}

// Used both for rate changes and for setting up a new session. The two limits further down are
// sent only when the bitrate crosses their threshold; dataRateLimitsActive_ and maxQpActive_
// remember which side the session is on, so they must be 0 whenever a session is new.
void TesqoHardEncoder::SetEncoderBitrateBps(uint32_t bps, uint32_t fps) {
    if (!session_) return;
    HW_LOGI << "Set encoder bitratebps=" << bps << "framerate=" << fps;
    SetProperty(kCompressionPropertyAverageBitRate, static_cast<int64_t>(bps));
    // An unknown rate of 0 is not passed on. Outside real-time mode neither is one above 30, so 60
    // fps leaves the session's expectation as it was.
    if (fps != 0 && (mode_ == kEncoderModeRealTime || fps <= 30)) {
        SetProperty(kCompressionPropertyExpectedFrameRate, static_cast<int64_t>(fps));
    }
    appliedBitrate_ = bps;
    if (mode_ != kEncoderModeRealTime) return;
    // Needs bit 1 of the rate control flags. With the HEVC defaults (threshold 500000, factor
    // 1.0), going to 400000 bps sends {400000, 8}; going back up to 600000 sends {0, 8}.
    if (!lowLatencyActive_ && (rateControlFlags_ & 1)) {
        if (bps >= dataRateThreshold_ && dataRateLimitsActive_) {
            SetProperty(kCompressionPropertyDataRateLimits, std::vector<int64_t>{0, 8});
            dataRateLimitsActive_ = 0;
            HW_LOGI << "last_dataratelimits = 0";
        } else if (bps < dataRateThreshold_ && !dataRateLimitsActive_) {
            SetProperty(kCompressionPropertyDataRateLimits,
                        std::vector<int64_t>{static_cast<int64_t>(bps * dataRateFactor_), 8});
            dataRateLimitsActive_ = 1;
            HW_LOGI << "last_dataratelimits = 1";
        }
    }
    // The low-latency counterpart of the data rate limits, so at most one of the two blocks acts.
    // With the defaults, 800000 bps is below 1000000 and sends 51; a later rate of 1000000 or more
    // sends 0.
    if (Session::SystemVersion() >= 1500 && lowLatencyActive_) {
        if (bps >= lowLatencyMaxQpThreshold_ && maxQpActive_) {
            SetProperty(kCompressionPropertyMaxAllowedFrameQP, int64_t{0});
            maxQpActive_ = 0;
            HW_LOGI << "last_maxqp = 0";
        } else if (bps < lowLatencyMaxQpThreshold_ && !maxQpActive_) {
            SetProperty(kCompressionPropertyMaxAllowedFrameQP,
                        static_cast<int64_t>(lowLatencyMaxQp_));
            maxQpActive_ = 1;
            HW_LOGI << "last_maxqp = 1";
        }
    }
}

// Does nothing and sends no event without a session, so Release followed by the destructor is
// harmless. It leaves submitted_ alone: ResetCompressionSession collects the lost pictures from it
// afterwards, while Release discards them.
void TesqoHardEncoder::DestroyCompressionSession() {
    if (!session_) return;
    HW_LOGI << "DestroyCompressionSession begin";
    const int64_t start = avbase::TimeMillis();
    session_->Invalidate();
    session_.reset();
    if (callback_.load()) {
        auto event = std::make_shared<EncoderDestroyEvent>(kImplementationName);
        event->elapsedMs = static_cast<int32_t>(avbase::TimeMillis() - start);
        SendEvent(event);
    }
    HW_LOGI << "DestroyCompressionSession end";
}

// Replaces the session in a fixed order: drain, destroy, collect what was not delivered, clear
// per-session state, create, configure, then resubmit. width_ and height_ must already hold the
// new size. On failure session_ is null and the undelivered pictures stay in lost_ for a later
// session or for TakeUnencodedFrames.
int32_t TesqoHardEncoder::ResetCompressionSession(const avbase::ColorSpace& color) {
    HW_LOGI << "ResetCompressionSession begin";
    // Frames already in a working session come out before it goes: a reset loses no picture.
    if (session_ && session_->IsValid()) session_->CompleteFrames();
    DestroyCompressionSession();
    CollectLost();
    // Picture ids start over with the session. Pictures sent again are registered anew by Submit,
    // so entries left from the old session would be duplicates.
    pictureIds_.Reset();
    reconfigurePending_ = false;
    // A new session has had neither limit set. Clearing both marks makes SetEncoderBitrateBps send
    // the right ones when the session is configured.
    dataRateLimitsActive_ = 0;
    maxQpActive_ = 0;
    const int64_t start = avbase::TimeMillis();
    lowLatencyActive_ = 0;
    // Bit 2 of the flags asks for low latency. It gives way to HEVC and to frame reordering. The
    // outcome decides which of the two limits SetEncoderBitrateBps may use, so it has to be
    // settled before the session is configured.
    if (rateControlFlags_ & 2) {
        if (codecType_ == kCodecTypeHevc || frameReordering_) {
            HW_LOGI << "LLRC conflicts with current config, omitted";
        } else if (Session::SystemVersion() >= 1405) {
            lowLatencyActive_ = 1;
            HW_LOGI << "last_LowLatencyRateControl = 1";
        } else {
            HW_LOGI << "LLRC is NOT available.";
        }
    }
    // Lets the resubmitted pictures, or a source whose capture times start again, into the new
    // session; Encode drops whatever is not later than this value.
    lastSubmittedTimeMs_ = -1;
    VirtualCompressionSession::Config config;
    config.width = static_cast<int32_t>(width_);
    config.height = static_cast<int32_t>(height_);
    config.codec = codecType_ == kCodecTypeHevc ? Session::Codec::kHevc : Session::Codec::kH264;
    config.fullRangePool = mode_ != kEncoderModeRecording;
    // The callback captures this without owning it, so the encoder has to outlive the session; the
    // destructor takes care of that.
    const int32_t status = Session::Create(
        config,
        [this](int32_t s, uint32_t flags,
               const std::shared_ptr<const Session::EncodedSample>& sample,
               const std::shared_ptr<void>& context) { OnCompressed(s, flags, sample, context); },
        &session_);
    const int32_t elapsed = static_cast<int32_t>(avbase::TimeMillis() - start);
    if (status != 0 || !session_) {
        HW_LOGE << "Failed to create compression session, status=" << status;
        // While a lost session is being replaced the caller goes on with another encoder: the
        // pictures are not lost, so this is no error of the stream.
        if (!replacingSession_) SendErrorEvent(kHardEncoderCreateFailed, status);
        if (callback_.load()) {
            auto event = std::make_shared<EncoderCreateEvent>(kImplementationName);
            event->width = static_cast<int32_t>(width_);
            event->height = static_cast<int32_t>(height_);
            event->elapsedMs = elapsed;
            event->result = status;
            SendEvent(event);
        }
        session_.reset();
        return kEncoderError;
    }
    ++sessionsCreated_;
    ConfigureCompressionSession(color);
    if (callback_.load()) {
        auto event = std::make_shared<EncoderCreateEvent>(kImplementationName);
        event->width = static_cast<int32_t>(width_);
        event->height = static_cast<int32_t>(height_);
        event->elapsedMs = elapsed;
        event->result = 0;
        SendEvent(event);
    }
    HW_LOGI << "ResetCompressionSession end";
    initDurationMs_.store(static_cast<int32_t>(avbase::TimeMillis() - start));
    // Set before ResubmitLost, because the first picture the new session accepts has to be a key
    // frame, be it a lost one or the current one. Submit clears it once a picture is accepted.
    keyPending_ = true;
    // Its outcome does not change the result. If the new session dies while taking the lost
    // pictures, the next Submit in Encode meets the invalid session and the caller's loop remakes
    // it.
    ResubmitLost();
    return kEncoderOk;
}

// Runs after the session is destroyed and before a new one exists. Pictures marked seen were
// delivered, dropped or failed by the session and are left out, so none is encoded twice.
void TesqoHardEncoder::CollectLost() {
    // The session is gone and its callback with it: what it had not seen it never will.
    for (auto& context : submitted_) {
        if (!context->seen.load(std::memory_order_acquire)) lost_.push_back(std::move(context));
    }
    submitted_.clear();
    // Capture times rise in submission order; pictures of earlier sessions may be among them.
    std::stable_sort(
        lost_.begin(), lost_.end(),
        [](const std::shared_ptr<FrameContext>& a, const std::shared_ptr<FrameContext>& b) {
            return a->captureMs < b->captureMs;
        });
}

// Works on a swapped-out copy, so that lost_ is empty while the pictures go out and can take the
// remainder back if this session fails too.
void TesqoHardEncoder::ResubmitLost() {
    std::vector<std::shared_ptr<FrameContext>> lost;
    lost.swap(lost_);
    for (size_t i = 0; i < lost.size(); ++i) {
        const auto& context = lost[i];
        auto buffer = context->buffer;
        // A buffer made for another encode size does not fit the new session, so after a size
        // change such a picture is logged and skipped.
        if (!buffer || buffer->Width() != width_ || buffer->Height() != height_) {
            HW_LOGE << "picture at " << context->captureMs << " ms lost with its session";
            continue;
        }
        HW_LOGI << "picture at " << context->captureMs << " ms to the new session again";
        const int32_t status = Submit(context, std::move(buffer), false);
        if (status == Session::kErrorInvalidSession) {
            // This session went too: the rest waits for the next one, in order.
            lost_.insert(lost_.begin(), lost.begin() + long(i), lost.end());
            return;
        }
        // Any other failure concerns this picture alone: it is reported and the loop goes on with
        // the next.
        if (status != 0) {
            HW_LOGE << "Failed to encode frame with code=" << status;
            SendErrorEvent(kHardEncoderEncodeFailed, status);
        }
    }
}

// Gives one picture to the session and returns the session's status, 0 when accepted. The context
// is prepared and listed first, because OnCompressed may run before EncodeFrame returns. Requires
// a session.
int32_t TesqoHardEncoder::Submit(const std::shared_ptr<FrameContext>& context,
                                 std::shared_ptr<platform::PixelBuffer> buffer, bool keyRequested) {
    const bool forceKey = keyPending_ || keyRequested;
    if (forceKey) HW_LOGI << "force encode key frame!" << Bind(true);
    context->buffer = buffer;
    // A context may be here for the second time, so the mark is cleared before the session gets
    // it; cleared later, it could wipe out a mark the callback had already set.
    context->seen.store(false, std::memory_order_relaxed);
    framesSubmitted_.fetch_add(1);
    // Has to precede EncodeFrame: OnCompressed asks pictureIds_ for this picture and discards the
    // output when it is not found.
    pictureIds_.AddFrame(context->captureMs);
    // Listed before the session can deliver it; pictures already seen leave the list.
    std::erase_if(submitted_, [](const std::shared_ptr<FrameContext>& c) {
        return c->seen.load(std::memory_order_acquire);
    });
    submitted_.push_back(context);
    uint32_t info = 0;
    const int32_t status =
        session_->EncodeFrame(buffer, platform::MediaTime::Make(context->presentationUs, 1000000),
                              forceKey, context, &info);
    if (status != 0) {
        // The session did not take the picture, so it is no longer waiting. Left in the list, it
        // would be collected as lost and sent again beside the retry in Encode.
        submitted_.pop_back();
        return status;
    }
    // Cleared only on acceptance, so a forced key frame that failed is still owed by the next
    // picture.
    keyPending_ = false;
    lastSubmittedTimeMs_ = context->captureMs;
    return 0;
}

// Applies the stored settings to a session just created. Failures are logged by SetProperty and do
// not stop the setup.
void TesqoHardEncoder::ConfigureCompressionSession(const avbase::ColorSpace& color) {
    HW_LOGI << "ConfigureCompressionSession begin";
    if (mode_ == kEncoderModeRealTime || mode_ == kEncoderModeRecording) {
        SetProperty(kCompressionPropertyRealTime, true);
    }
    SetProperty(kCompressionPropertyProfileLevel, profileLevel_);
    SetProperty(kCompressionPropertyAllowFrameReordering, frameReordering_);
    // Sends the stored rates even if they equal the last ones: unlike SetRates it does not
    // compare, since the new session knows none of them.
    SetEncoderBitrateBps(targetBitrate_, frameRate_);
    if (frameReordering_ && frameDelayCount_ > 0) {
        SetProperty(kCompressionPropertyMaxFrameDelayCount, static_cast<int64_t>(frameDelayCount_));
    }
    SetProperty(kCompressionPropertyMaxKeyFrameIntervalDuration,
                static_cast<int64_t>(keyFrameIntervalS_));
    // Values without a match set no transfer function, and the primaries below work the same way.
    // The matrix differs: it is set in every case, with BT.601 for whatever is neither BT.709 nor
    // BT.2020.
    if (color.transfer() == 14 || color.transfer() == 15) {
        SetProperty(kCompressionPropertyTransferFunction, std::string(kTransferFunctionBT2020));
    } else if (color.transfer() == 1) {
        SetProperty(kCompressionPropertyTransferFunction, std::string(kTransferFunctionBT709));
    }
    const char* matrix = platform::kYCbCrMatrixBT601;
    if (color.matrix() == 9 || color.matrix() == 10) matrix = platform::kYCbCrMatrixBT2020;
    if (color.matrix() == 1) matrix = platform::kYCbCrMatrixBT709;
    SetProperty(kCompressionPropertyYCbCrMatrix, std::string(matrix));
    if (color.primaries() == 9) {
        SetProperty(kCompressionPropertyColorPrimaries, std::string(kColorPrimariesBT2020));
    } else if (color.primaries() == 1) {
        SetProperty(kCompressionPropertyColorPrimaries, std::string(kColorPrimariesBT709));
    }
    HW_LOGI << "ConfigureCompressionSession end";
}

// Finds the largest centred window of the source with the encode size's aspect ratio, so that
// scaling does not distort the picture. Sides are cut when the source is too wide, top and bottom
// when it is too tall. The result stays in crop_ until the source size changes or the session is
// replaced.
void TesqoHardEncoder::ConfigureCropSize(uint32_t sW, uint32_t sH) {
    HW_LOGI << "begin ConfigureCropSize, sW=" << sW << ", sH=" << sH;
    const int64_t W = width_, H = height_;
    // The width the window would have at the full source height. The products are 64-bit, so large
    // sizes do not overflow.
    const int64_t wPrime = W * sH / H;
    // Same shape in both directions, so the whole source is used. Encoding 1280x720 from 1920x1080
    // gives 1280 x 1080 / 720 = 1920 and 720 x 1920 / 1280 = 1080.
    if (wPrime == sW && H * sW / W == sH) {
        crop_ = {0, 0, static_cast<int32_t>(sW), static_cast<int32_t>(sH)};
    } else if (wPrime <= sW) {
        const int64_t d = sW - wPrime;
        // Half the surplus, rounded up to a multiple of 4; a surplus of up to 6 columns is all cut
        // on the right. For 720x720 from 1280x720, d = 560 and x = (280 + 3) / 4 * 4 = 280. The
        // rounding cannot push the window out of the source: d = 9 gives x = 8.
        const int64_t x = d <= 6 ? 0 : ((d + 1) / 2 + 3) / 4 * 4;
        crop_ = {static_cast<int32_t>(x), 0, static_cast<int32_t>(wPrime),
                 static_cast<int32_t>(sH)};
    } else {
        // Too tall: full width and a reduced height. For 1280x720 from 1280x960, wPrime is 1706,
        // hPrime is 720 and y = (240 + 1) / 2 = 120.
        const int64_t hPrime = H * sW / W;
        crop_ = {0, static_cast<int32_t>((sH - hPrime + 1) / 2), static_cast<int32_t>(sW),
                 static_cast<int32_t>(hPrime)};
    }
    sourceWidth_ = sW;
    sourceHeight_ = sH;
    HW_LOGI << "end ConfigureCropSize, video crop_scale x=" << crop_.x << ", y=" << crop_.y
            << ", cropW=" << crop_.width << ", cropH=" << crop_.height;
}

// Takes the buffer from the session's own pool, so there is none without a session. Both failures
// return null, and the callers turn that into their own error events.
std::shared_ptr<platform::PixelBuffer> TesqoHardEncoder::CreatePixelBuffer() {
    auto pool = session_ ? session_->GetPixelBufferPool() : nullptr;
    if (!pool) {
        HW_LOGE << "Failed to get pixel buffer pool";
        return nullptr;
    }
    std::shared_ptr<platform::PixelBuffer> buffer;
    const int32_t status = pool->CreatePixelBuffer(&buffer);
    if (status != platform::kMediaOk || !buffer) {
        HW_LOGE << "Failed to create pixel buffer, ret=" << status;
        return nullptr;
    }
    return buffer;
}

// Draws the crop_ window of an NV12 source into a new buffer of the encode size, so
// ConfigureCropSize must have run for this source size. Returns null on failure, with both buffers
// unlocked again.
std::shared_ptr<platform::PixelBuffer> TesqoHardEncoder::CropAndScalePixelBuffer(
    const avbase::ColorSpace& color, const platform::PixelBuffer& source, bool* reset) {
    if (!session_ || !session_->GetPixelBufferPool()) {
        if (ResetCompressionSession(color) != kEncoderOk) {
            HW_LOGE << "CropAndScalePixelBuffer reset session failed!";
            return nullptr;
        }
        *reset = true;
        HW_LOGI << "Resetting compression session due to invalid pool.";
    }
    auto buffer = CreatePixelBuffer();
    if (!buffer) {
        HW_LOGE << "Failed to CreatePixelBuffer !";
        return nullptr;
    }
    const auto format = source.Format();
    if (format != platform::PixelFormat::kNV12VideoRange &&
        format != platform::PixelFormat::kNV12FullRange) {
        HW_LOGE << "cannot scale a source of format " << platform::PixelFormatName(format);
        return nullptr;
    }
    // Guard against a crop outside a source that changed under the same size.
    if (crop_.x < 0 || crop_.y < 0 || crop_.width < 1 || crop_.height < 1 ||
        size_t(crop_.x + crop_.width) > source.Width() ||
        size_t(crop_.y + crop_.height) > source.Height()) {
        HW_LOGE << "crop outside the source";
        return nullptr;
    }
    int32_t status = buffer->Lock(platform::kLockReadWrite);
    if (status != platform::kMediaOk) {
        HW_LOGE << "Failed to lock base address, ret=" << status;
        return nullptr;
    }
    // Locking needs a non-const buffer; the source is locked for reading and its pixels are not
    // changed.
    auto& src = const_cast<platform::PixelBuffer&>(source);
    src.Lock(platform::kLockReadOnly);
    // Must be even because x is also used as a byte offset into the interleaved chroma plane: an
    // odd offset would start on a V byte and swap the two chroma channels.
    const int x = crop_.x & ~1;
    const int y = crop_.y;
    // 4:2:0 chroma pairs columns and rows: an odd crop size loses its last luma column or row
    // (as ffmpeg's crop filter does), so that the window's chroma covers only cropped pixels.
    const int width = crop_.width > 1 ? crop_.width & ~1 : crop_.width;
    const int height = crop_.height > 1 ? crop_.height & ~1 : crop_.height;
    const int yStride = static_cast<int>(src.BytesPerRowOfPlane(0));
    const int uvStride = static_cast<int>(src.BytesPerRowOfPlane(1));
    const uint8_t* srcY = src.BaseAddressOfPlane(0) + x + size_t(y) * yStride;
    // Chroma has half the columns at two bytes each, so the byte offset is x again, while only the
    // row is halved: a window at (280, 0) starts 280 bytes in, and one at y = 120 starts at chroma
    // row 60.
    const uint8_t* srcUV = src.BaseAddressOfPlane(1) + x + size_t(y / 2) * uvStride;
    const bool ok = scaler_.Scale(
        srcY, yStride, srcUV, uvStride, width, height, buffer->BaseAddressOfPlane(0),
        static_cast<int>(buffer->BytesPerRowOfPlane(0)), buffer->BaseAddressOfPlane(1),
        static_cast<int>(buffer->BytesPerRowOfPlane(1)), static_cast<int>(buffer->Width()),
        static_cast<int>(buffer->Height()));
    // Both buffers are unlocked before the result is checked, so a failed scale leaves no lock
    // behind.
    src.Unlock(platform::kLockReadOnly);
    buffer->Unlock(platform::kLockReadWrite);
    if (!ok) {
        HW_LOGE << "cannot scale " << width << "x" << height << " to " << buffer->Width() << "x"
                << buffer->Height();
        return nullptr;
    }
    return buffer;
}

// Writes frame.width x frame.height pixels without scaling, so the buffer must have the frame's
// size. Encode sees to that by replacing the session when the sizes differ, and it checks the
// planes beforehand.
bool TesqoHardEncoder::CopyVideoFrameToPixelBuffer(const EncoderInputFrame& frame,
                                                   platform::PixelBuffer& buffer) {
    const int32_t status = buffer.Lock(platform::kLockReadWrite);
    if (status != platform::kMediaOk) {
        HW_LOGE << "Failed to lock base address, ret=" << status;
        return false;
    }
    const int result = libyuv::I420ToNV12(
        frame.DataY(), frame.strides[0], frame.DataU(), frame.strides[1], frame.DataV(),
        frame.strides[2], buffer.BaseAddressOfPlane(0),
        static_cast<int>(buffer.BytesPerRowOfPlane(0)), buffer.BaseAddressOfPlane(1),
        static_cast<int>(buffer.BytesPerRowOfPlane(1)), static_cast<int>(frame.width),
        static_cast<int>(frame.height));
    buffer.Unlock(platform::kLockReadWrite);
    if (result != 0) {
        HW_LOGE << "Error converting I420 VideoFrame to NV12, ret=" << result;
        return false;
    }
    return true;
}

// Called after the session was replaced, so width_ and height_ are already the new size while the
// other arguments describe the state before. The very first session is no reconfiguration and
// sends nothing. A size change outranks the other reasons; a missing pool is reported when the
// size stayed the same.
void TesqoHardEncoder::SendReconfigure(bool hadSession, bool sizeChanged, bool poolValid,
                                       uint32_t oldWidth, uint32_t oldHeight, int32_t result,
                                       int64_t startMs) {
    if (!hadSession || !callback_.load()) return;
    auto event = std::make_shared<EncoderReconfigureEvent>(kImplementationName);
    event->reason = sizeChanged ? kReconfigureSizeChange
                                : (poolValid ? kReconfigureSessionReset : kReconfigurePoolMissing);
    event->oldWidth = static_cast<int32_t>(oldWidth);
    event->oldHeight = static_cast<int32_t>(oldHeight);
    event->newWidth = static_cast<int32_t>(width_);
    event->newHeight = static_cast<int32_t>(height_);
    event->result = result;
    event->elapsedMs = static_cast<int32_t>(avbase::TimeMillis() - startMs);
    SendEvent(event);
}

// Brings the session in line with the frame, gets a buffer of the encode size by copy, by scaling
// or straight from the caller, and submits it. kEncoderOk can also mean that the frame was
// skipped. kEncoderBusy asks the caller to go on with another encoder.
int32_t TesqoHardEncoder::Encode(const std::shared_ptr<EncoderInputFrame>& frame, int32_t request) {
    if (!callback_.load()) {
        SendErrorEvent(kHardEncoderNoCallback, 0);
        HW_LOGE << "encoder callback is null!";
        return kEncoderUninitialized;
    }
    if (!frame) return kEncoderBadParameter;
    avbase::DeviceStatus status;
    status.Fetch();
    if (status.app_background && !backgroundHardwareCodec_) {
        // HEVC does not switch to software here: its frames are skipped with kEncoderOk while the
        // app is in the background, as are those of H.264 when the switch is off.
        if (backgroundSwitchToSoftware_ && codecType_ != kCodecTypeHevc) {
            HW_LOGI << "back ground mode, will switch to software";
            return kEncoderBusy;
        }
        HW_LOGI << "back ground mode, not switch to software";
        return kEncoderOk;
    }
    // A repeated or older capture time is skipped without an error. This keeps the rising order on
    // which the resubmission of lost pictures depends.
    if (frame->timeMs <= lastSubmittedTimeMs_) return kEncoderOk;
    const int64_t now = avbase::TimeMillis();
    bool resetNeeded = reconfigurePending_;
    // Only an encode that keeps to the clock has pauses: a recording takes its frames as they
    // come, and its stream must not depend on how long they take to come.
    if (mode_ != kEncoderModeRecording && lastEncodeTimeMs_ > 0 &&
        now - lastEncodeTimeMs_ >= kPauseResetMs) {
        resetNeeded = true;
        HW_LOGI << "need to reset session due to pause " << (now - lastEncodeTimeMs_) << "ms";
    }
    // Set before the frame is checked or encoded, so a frame that fails below still counts as
    // activity for the pause check.
    lastEncodeTimeMs_ = now;
    bool reset = false;
    std::shared_ptr<platform::PixelBuffer> buffer;
    const avbase::ColorSpace& color = frame->colorSpace;
    if (frame->format != kEncoderInputPixelBuffer) {
        if (frame->format != kEncoderInputI420 || !frame->HasValidI420Planes()) {
            HW_LOGE << "input frame planes cannot be read, format=" << frame->format;
            return kEncoderBadParameter;
        }
        // After InitEncode or a failed reset there is no session and hence no pool, so this is
        // also the way the first session gets made.
        auto pool = session_ ? session_->GetPixelBufferPool() : nullptr;
        if (frame->width != width_ || frame->height != height_ || !pool || resetNeeded) {
            HW_LOGI << "Resetting compression, frame size from " << width_ << "x" << height_
                    << " to " << frame->width << "x" << frame->height << ", pixel buffer pool is "
                    << (pool ? "valid" : "invalid") << ", need reset session=" << resetNeeded;
            const bool hadSession = session_ != nullptr;
            const bool sizeChanged = frame->width != width_ || frame->height != height_;
            const uint32_t oldW = width_, oldH = height_;
            // The new size has to be in place before ReplaceSession, which creates the session
            // from it and compares the buffers of lost pictures with it. The old values were saved
            // above for the event.
            width_ = frame->width;
            height_ = frame->height;
            const int64_t start = avbase::TimeMillis();
            const int32_t r = ReplaceSession(color);
            SendReconfigure(hadSession, sizeChanged, pool != nullptr, oldW, oldH, r, start);
            if (r != kEncoderOk || !session_) {
                HW_LOGE << "failed to reset session, fallback to software encoder!";
                return kEncoderBusy;
            }
            reset = true;
        }
        buffer = CreatePixelBuffer();
        if (!buffer) {
            SendErrorEvent(kHardEncoderNoPixelBuffer, 0);
            return kEncoderError;
        }
        if (!CopyVideoFrameToPixelBuffer(*frame, *buffer)) {
            HW_LOGE << "Failed to copy frame data";
            SendErrorEvent(kHardEncoderCopyFailed, 0);
            return kEncoderError;
        }
    } else {
        // Here frame->width and frame->height are the size to encode, while the buffer may have
        // another size; the difference is bridged by cropping and scaling.
        const auto& source = frame->GetPixelBuffer();
        if (!source) {
            HW_LOGE << "Encode failed because frame->NativeBuffer is NULL, video_type_="
                    << frame->format;
            SendErrorEvent(kHardEncoderNoNativeBuffer, 0);
            return kEncoderError;
        }
        const uint32_t sW = static_cast<uint32_t>(source->Width());
        const uint32_t sH = static_cast<uint32_t>(source->Height());
        auto pool = session_ ? session_->GetPixelBufferPool() : nullptr;
        if (frame->width == width_ && frame->height == height_ && pool && !resetNeeded) {
            // With the session unchanged, the crop is recomputed only when the source size differs
            // from the one it was made for.
            if (sW != sourceWidth_ || sH != sourceHeight_) {
                HW_LOGI << "video encoder scaleWidth old_width=" << sourceWidth_
                        << ", new_width=" << sW << ", old_height=" << sourceHeight_
                        << ", new_height=" << sH;
                ConfigureCropSize(sW, sH);
            }
        } else {
            const bool hadSession = session_ != nullptr;
            const bool sizeChanged = frame->width != width_ || frame->height != height_;
            const uint32_t oldW = width_, oldH = height_;
            width_ = frame->width;
            height_ = frame->height;
            const int64_t start = avbase::TimeMillis();
            const int32_t r = ReplaceSession(color);
            SendReconfigure(hadSession, sizeChanged, pool != nullptr, oldW, oldH, r, start);
            if (r != kEncoderOk || !session_) {
                HW_LOGE << "failed to reset session, fallback to software encoder!";
                return kEncoderBusy;
            }
            reset = true;
            ConfigureCropSize(sW, sH);
            HW_LOGI << "video encoder scaleWidth=" << width_ << ", scalheight=" << height_;
        }
        if (sW != width_ || sH != height_) {
            buffer = CropAndScalePixelBuffer(color, *source, &reset);
            if (!buffer) {
                SendErrorEvent(kHardEncoderScaleFailed, 0);
                return kEncoderError;
            }
        } else {
            // The sizes match, so the caller's buffer goes to the session without a copy. The
            // context then holds on to it until the picture has been seen.
            buffer = source;
        }
    }
    bool keyRequested = false;
    // When a key frame is already pending, Submit forces one anyway and the request needs no
    // handling.
    if (!keyPending_ && request == kEncodeRequestKeyFrame) {
        HW_LOGI << "required key video frame!";
        const int64_t lastKey = lastKeyFrameTimeMs_.load();
        // Counted from the last key frame that came out, not from the last request: with lastKey =
        // 5000, a request at 5600 is dropped and one at 5601 is honoured.
        if (mode_ == kEncoderModeRealTimeFile && lastKey > 0 && now - lastKey <= 600) {
            HW_LOGI << "key frame required time < 600ms , set is_keyframe_required = false";
        } else {
            keyRequested = true;
        }
    }
    if (reset) {
        inputCount_ = 0;
        lastInputTimeMs_ = 0;
    }
    // Only the first ten inputs after a reset are logged with their details, to keep the log
    // short.
    if (inputCount_ <= 9) {
        ++inputCount_;
        HW_LOGI << "encode input num=" << inputCount_ << ", w=" << frame->width
                << ", h=" << frame->height << ", input interval ms=" << (now - lastInputTimeMs_)
                << ", capture_ntp_time_ms_=" << frame->timeMs;
        lastInputTimeMs_ = now;
    }
    // Flush has no frame to take a colour space from and uses this one if it has to remake the
    // session.
    lastColor_ = color;
    auto context = std::make_shared<FrameContext>();
    context->width = width_;
    context->height = height_;
    context->captureMs = frame->timeMs;
    context->renderUs = frame->timeUs;
    context->presentationUs = PresentationUs(*frame);
    context->encodeStartMs = now;
    context->extra = frame->extraTimestamps;
    context->rotation = frame->rotation;
    context->inputCount = inputCount_;
    context->color = frame->colorSpace;
    context->codecType = codecType_;
    context->mode = mode_;
    context->reordering = frameReordering_;
    context->input = frame;
    // A session the system took away is remade, takes again what it had not delivered, then
    // this picture (the buffer is of the encode size, which the new session keeps).
    for (int attempt = 0;; ++attempt) {
        // Runs at most four times: the first try and one after each of three remakes. Every remake
        // sends the lost pictures first, so this one still follows them in order.
        const int32_t result = Submit(context, buffer, keyRequested);
        if (result == 0) return kEncoderOk;
        HW_LOGE << "Failed to encode frame with code=" << result;
        // Only a picture that is not encoded is an error event: a lost session is replaced (or
        // the caller falls back) and the picture goes on.
        if (result != Session::kErrorInvalidSession) {
            SendErrorEvent(kHardEncoderEncodeFailed, result);
            return kEncoderError;
        }
        if (attempt == kMaxSessionRemakes) {
            HW_LOGE << "compression sessions keep going invalid, frame at " << frame->timeMs
                    << " ms not encoded";
            SendErrorEvent(kHardEncoderEncodeFailed, result);
            return kEncoderError;
        }
        HW_LOGI << "Invalid compression session, resetting.";
        if (ReplaceSession(color) != kEncoderOk || !session_) {
            HW_LOGE << "failed to reset session, fallback to software encoder!";
            return kEncoderBusy;
        }
    }
}

// Marks the reset as a replacement, so that a failed creation raises no error event while the
// caller can still fall back. The create event with its status is sent either way.
int32_t TesqoHardEncoder::ReplaceSession(const avbase::ColorSpace& color) {
    replacingSession_ = true;
    const int32_t result = ResetCompressionSession(color);
    replacingSession_ = false;
    return result;
}

int32_t TesqoHardEncoder::Flush() {
    // Without a session nothing can be drained. kEncoderBusy says that lost pictures are waiting
    // for TakeUnencodedFrames; kEncoderOk says that nothing is owed.
    if (!session_) return lost_.empty() ? kEncoderOk : kEncoderBusy;
    int32_t status = session_->CompleteFrames();
    for (int attempt = 0; status == Session::kErrorInvalidSession && attempt < kMaxSessionRemakes;
         ++attempt) {
        // Drained by a new session: the pictures the lost one never delivered go there.
        HW_LOGI << "Invalid compression session, resetting.";
        if (ReplaceSession(lastColor_) != kEncoderOk || !session_) {
            HW_LOGE << "failed to reset session, fallback to software encoder!";
            return lost_.empty() ? kEncoderOk : kEncoderBusy;
        }
        // Drains the pictures that ReplaceSession has just sent again. If this session goes
        // invalid as well, the loop makes another, up to three in all.
        status = session_->CompleteFrames();
    }
    return status == 0 ? kEncoderOk : kEncoderError;
}

// The session's output callback, called for each picture it has finished with. It converts the
// sample to Annex B, derives the times for the encoder's mode, reads QP and slice type from the
// bitstream, assigns picture id and temporal layer, and delivers the frame. The context supplies
// what was known at submission.
void TesqoHardEncoder::OnCompressed(
    int32_t status, uint32_t flags,
    const std::shared_ptr<const VirtualCompressionSession::EncodedSample>& sample,
    const std::shared_ptr<void>& opaque) {
    auto* context = static_cast<FrameContext*>(opaque.get());
    // The session has had the picture: delivered or not, it is not lost with the session.
    if (context) context->seen.store(true, std::memory_order_release);
    if (status != 0) {
        SendErrorEvent(kHardEncoderOutputFailed, status);
        HW_LOGE << "encode failed, status=" << status;
        return;
    }
    if (flags & Session::kInfoFrameDropped) {
        HW_LOGW << "encode dropped frame";
        return;
    }
    // The seen mark is already set, so a picture that ends here or at one of the earlier returns
    // will not be sent again after a reset.
    if (!sample || !context) return;
    EncodedImageCallback* callback = callback_.load();
    const int64_t now = avbase::TimeMillis();
    // The flag belongs to the encoder object, not to the session: a replaced session does not
    // announce a first frame again.
    if (!firstFrameEncoded_.exchange(true)) {
        HW_LOGI << "first frame encoded!";
        if (callback) {
            auto event = std::make_shared<EncoderFirstFrameEvent>(kImplementationName);
            event->framesSubmitted = static_cast<uint16_t>(framesSubmitted_.load());
            event->initDurationMs = initDurationMs_.load();
            event->elapsedMs = static_cast<int32_t>(now - context->encodeStartMs);
            event->width = static_cast<int32_t>(context->width);
            event->height = static_cast<int32_t>(context->height);
            callback->OnEncoderEvent(event);
        }
    }
    const bool key = !sample->notSync;
    if (key) {
        lastKeyFrameTimeMs_.store(now);
        HW_LOGI << "generated key frame";
    }
    auto compressed = CompressedSampleBuffer::Create(
        BlockBuffer::CreateContiguous(sample->data), sample->format,
        platform::SampleTimingInfo{platform::MediaTime::Invalid(), sample->pts, sample->dts},
        sample->notSync);
    AnnexBBuffer annexB;
    std::unique_ptr<NaluFragmentation> fragmentation;
    // A sample that cannot be converted is dropped without an error event.
    if (!sampleBufferToAnnexB(compressed.get(), key, &annexB, &fragmentation,
                              static_cast<uint32_t>(context->codecType))) {
        return;
    }
    const int64_t presentationUs = sample->pts.ConvertScale(1000000).value;
    const int64_t dtsUs = sample->dts.IsValid() ? sample->dts.ConvertScale(1000000).value : 0;
    const int64_t ptsMs = FloorMs(presentationUs);
    int64_t captureMs = context->captureMs;
    int64_t renderUs = context->renderUs;
    int64_t decodeUs = 0;
    // The real-time modes decode at the render time, which keeps its microseconds while the
    // presentation time may have whole milliseconds: capped by the presentation time, so that a
    // picture is never decoded after it is shown.
    if (context->mode == kEncoderModeRealTime) {
        // With reordering the session's own times are used, since pictures come out in another
        // order than they went in. Without it, a render time of 90500 us beside a presentation
        // time of 40000 us gives a decode time of 40000.
        if (context->reordering) {
            renderUs = presentationUs;
            decodeUs = sample->dts.IsValid() ? dtsUs : renderUs;
        } else {
            decodeUs = std::min(context->renderUs, presentationUs);
        }
    } else if (!context->reordering) {
        // In a recording the session's decode time is preferred, where 0 stands for none and the
        // presentation time takes its place.
        decodeUs = context->mode == kEncoderModeRecording
                       ? (dtsUs != 0 ? dtsUs : presentationUs)
                       : std::min(context->renderUs, presentationUs);
    } else {
        // Reordered output: the session's decode times rise in decode order and never pass the
        // presentation times. (Subtracting the first frame interval and falling back to the
        // presentation time below 1 ms made them go backwards for B-frame streams.)
        captureMs = ptsMs;
        renderUs = presentationUs;
        decodeUs = sample->dts.IsValid() ? dtsUs : presentationUs;
    }
    const uint32_t length = static_cast<uint32_t>(annexB.size);
    // At least one byte, because malloc(0) may return null, which the next line would take for a
    // lack of memory.
    MallocBytes payload(static_cast<uint8_t*>(std::malloc(std::max<uint32_t>(length, 1))));
    if (!payload) return;
    std::memcpy(payload.get(), annexB.Data(), length);
    auto encoded = std::make_shared<EncodedVideoFrame>(
        std::move(payload), length, context->width, context->height, ssrc_, captureMs, renderUs,
        key ? kEncodedFrameKey : kEncodedFrameDelta, context->rotation,
        static_cast<uint32_t>(context->codecType));
    encoded->length = length;
    encoded->colorSpace = context->color;
    // Has to run before lastSliceQp and lastSliceIsB are read, as both describe the slice parsed
    // last. The result is not needed: lastSliceQp reports by itself whether there is a QP.
    const bool parsed = context->codecType == kCodecTypeH264
                            ? parser_.parseH264Stream(encoded->Data(), length)
                            : parser_.parseH265Stream(encoded->Data(), length);
    (void)parsed;
    int32_t qp = 0;
    if (parser_.lastSliceQp(&qp)) encoded->info.qp = static_cast<uint8_t>(qp);
    // ptsMs equals the capture milliseconds that Submit registered, thanks to PresentationUs: a
    // picture of 33 ms sent at 33333 us comes back as 33.
    const int32_t tid = pictureIds_.CalculateTid(ptsMs, parser_.lastSliceIsB);
    if (tid < 0) {
        HW_LOGE << "CalculateTid ptsT_ms=" << ptsMs << " Failed";
        return;
    }
    // Taken after the last early return, so dropped pictures use up no id and the ids delivered
    // have no gaps from them.
    const int64_t pictureId = pictureIds_.NextPictureId();
    // The id keeps 15 bits and wraps, so 32768 becomes 0. RefDelta gets the same wrapped value,
    // which keeps the two consistent.
    encoded->info.pictureId = static_cast<uint16_t>(pictureId & 0x7FFF);
    encoded->info.temporalId = static_cast<uint8_t>(tid);
    encoded->info.refPictureIdDelta = static_cast<uint8_t>(
        pictureIds_.RefDelta(static_cast<int32_t>(pictureId & 0x7FFF), tid, key) & 0xFF);
    encoded->info.fromHardware = 1;
    encoded->info.keyFrame = key ? 1 : 0;
    encoded->info.timeUs = renderUs;
    encoded->info.presentationTimeUs = presentationUs;
    encoded->info.decodeTimeUs = decodeUs;
    encoded->info.inputTimestamps = context->extra;
    encoded->info.encodeStartMs = context->encodeStartMs;
    encoded->info.encodeEndMs = now;
    if (callback) {
        // A failure in the callback is logged and goes no further: the picture counts as delivered
        // and is not encoded again.
        const int32_t result = callback->OnEncodedImage(encoded);
        if (result != 0) HW_LOGE << "encode callback failed, ret=" << result;
    }
}

}  // namespace zerivo::nerbo

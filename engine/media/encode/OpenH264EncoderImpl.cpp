/*
 * Drives an OpenH264 encoder: InitEncode creates and configures it, Encode turns I420 frames into
 * Annex B pictures for the registered callback, and Release destroys it. params_ is the working
 * copy of the library's parameters; ApplyParams sends it and reads back what the library kept.
 * ext_ records settings the library has no option for, which feed the logs, the speed logic and
 * the frame info. Encode refuses work until an encoder exists and a callback is registered. Size
 * changes, QP limits and layer counts are settled inside Encode, before the picture goes to the
 * library.
 */
#include "engine/media/encode/OpenH264EncoderImpl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/core/rtc/MonotonicTime.h"
#include "engine/core/rtc/RtcLog.h"
#include "engine/media/container/H2645NalParser.h"
#include "engine/media/encode/FrameBufferSize.h"

namespace zerivo::nerbo {
namespace {

// Compared with >=, so a key request 600 ms after the last recorded key frame is dropped and one
// after 601 ms is accepted. Real-time mode does not apply it.
constexpr int32_t kKeyFrameMinGapMs = 601;
constexpr int32_t kQpFrameDiff = 40;
constexpr int32_t kMaxTemporalLayers = 4;
constexpr const char* kScreenShareLabel = "trevin_video_screen_share";

// These macros read encoder_, so they work only inside member functions. Before creation and after
// Release they print a null pointer.
#define H264_LOGI RTC_LOG(::avbase::kRtcLsInfo) << "this=" << encoder_
#define H264_LOGW RTC_LOG(::avbase::kRtcLsWarning) << "this=" << encoder_
#define H264_LOGE RTC_LOG(::avbase::kRtcLsError) << "this=" << encoder_

// The library calls this through a plain function pointer, hence a free function; it needs no
// context because it only writes to the log.
void TraceToLog(void* /*context*/, int /*level*/, const char* text) {
    RTC_LOG(avbase::kRtcLsInfo) << " [openh264 enc log] " << (text ? text : "");
}

// Indexes 1 and 2 give Baseline, 4 and 5 give High, and the rest, such as 0, 3 or an unknown
// index, give Main. FillParams uses the result to choose the entropy coder.
int32_t ProfileIdcFor(int32_t index) {
    switch (index) {
        case 1:
        case 2:
            return PRO_BASELINE;
        case 4:
        case 5:
            return PRO_HIGH;
        default:
            return PRO_MAIN;
    }
}

// Saturates instead of wrapping, so a large product keeps its sign: 3000000 kbps times 1000 is
// 3000000000, which becomes 2147483647.
int32_t ClampToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Binds the linked library's create and destroy functions as a pair, so that an encoder is
// destroyed by the partner of the function that made it. The constructor also accepts a different
// pair.
OpenH264Library OpenH264Library::System() {
    return OpenH264Library{[](ISVCEncoder** out) { return WelsCreateSVCEncoder(out); },
                           [](ISVCEncoder* encoder) { WelsDestroySVCEncoder(encoder); }};
}

// Reads the optional stream settings; the encoder itself is made in InitEncode. A missing entry
// leaves the member at its default.
OpenH264EncoderImpl::OpenH264EncoderImpl(const VideoEncoderInfo& info, OpenH264Library library)
    : library_(std::move(library)), random_(static_cast<uint64_t>(avbase::TimeMicros())) {
    // The start value is random within 15 bits, 0 to 32767, the same range that Encode wraps the
    // picture id to.
    pictureId_ = static_cast<uint16_t>(random_.Rand() & 0x7FFF);
    if (auto it = info.settings.find("stream_label"); it != info.settings.end()) {
        streamLabel_ = it->second;
    }
    if (auto it = info.settings.find("ssrc"); it != info.settings.end()) {
        // strtoul gives 0 for text that does not start with a number, so a malformed entry ends as
        // ssrc 0 and not as an error.
        ssrc_ = static_cast<uint32_t>(std::strtoul(it->second.c_str(), nullptr, 10));
    }
    if (auto it = info.settings.find("h264_infinite_gop"); it != info.settings.end()) {
        // Exact comparison: texts such as "1" or "TRUE" leave the periodic key frames on.
        infiniteGop_ = it->second == "true";
    }
    H264_LOGI << "ctor" << Bind();
}

// Release sends the destroy event through callback_ if an encoder is still alive, so a registered
// callback has to outlive this object or be replaced by null first.
OpenH264EncoderImpl::~OpenH264EncoderImpl() {
    H264_LOGI << "dtor" << Bind();
    Release();
}

std::string OpenH264EncoderImpl::Bind() const {
    return ", bind={ssrc=" + std::to_string(ssrc_) + ", stream=" + streamLabel_ + "}";
}

// Without a callback the event is dropped, so a caller who wants the events of InitEncode must
// register first. The call is direct, on the thread that caused the event.
void OpenH264EncoderImpl::SendEvent(std::shared_ptr<EncoderEvent> event) {
    if (callback_) callback_->OnEncoderEvent(event);
}

void OpenH264EncoderImpl::SendErrorEvent(int32_t code, int32_t value) {
    SendEvent(std::make_shared<EncoderErrorEvent>(implementationName_, code, value));
}

// Stores the bare pointer without taking ownership. Null is accepted and makes Encode return
// kEncoderUninitialized.
int32_t OpenH264EncoderImpl::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
    H264_LOGI << "register encode complete callback=" << static_cast<void*>(callback) << Bind();
    callback_ = callback;
    return kEncoderOk;
}

// QP floor for camera pictures, used by InitEncode and again by SetResolution for pictures above
// 76800 pixels. lowestMinQp wins over minQpChoice: with both set the result is 8; without it,
// choice 1 gives 15 and other choices give 22.
int32_t OpenH264EncoderImpl::CameraMinQp() const {
    if (tuning_.lowestMinQp) return 8;
    return tuning_.minQpChoice == 1 ? 15 : 22;
}

// The order counts: check the settings, release the old encoder, create the new one, fill params_
// from the library's defaults and then the settings, and call InitializeExt. Options such as the
// profile follow on the initialised encoder. If initialisation fails, the new encoder is released
// again, and a later Encode returns kEncoderUninitialized.
int32_t OpenH264EncoderImpl::InitEncode(const VideoCodecSettings& settings, int32_t mode) {
    mode_ = mode;
    H264_LOGI << "init encode, w=" << settings.width << ", h=" << settings.height << Bind();
    if (settings.codecType != kCodecTypeH264) {
        H264_LOGE << "wrong codec type=" << settings.codecType << Bind();
        SendErrorEvent(kSoftwareEncoderBadSettings, -1);
        return kEncoderBadParameter;
    }
    if (settings.frameRate == 0) {
        H264_LOGE << "wrong framerate" << Bind();
        SendErrorEvent(kSoftwareEncoderBadSettings, -2);
        return kEncoderBadParameter;
    }
    if (settings.width == 0 || settings.height == 0) {
        H264_LOGE << "wrong size to encode" << Bind();
        SendErrorEvent(kSoftwareEncoderBadSettings, -3);
        return kEncoderBadParameter;
    }
    if (mode < kEncoderModeRealTime || mode > kEncoderModeRecording) {
        // Only the three parameter sets exist; another mode would mix them.
        H264_LOGE << "wrong mode=" << mode << Bind();
        mode_ = kEncoderModeRecording;
        return kEncoderBadParameter;
    }
    // Reached only with accepted settings. If an encoder was running, its destroy event goes out
    // here, before the create event of the new one.
    Release();

    const int64_t start = avbase::TimeMillis();
    ISVCEncoder* created = nullptr;
    const int createResult = library_.create ? library_.create(&created) : -1;
    if (createResult != 0 || !created) {
        H264_LOGE << "failed to create openh264 encoder" << Bind();
        SendErrorEvent(kSoftwareEncoderCreateFailed, createResult != 0 ? createResult : -1);
        return kEncoderError;
    }
    encoder_ = created;

    // Encode compares each frame with this 128x128 start size, so a first frame of a different
    // size goes through SetResolution in all modes. Real-time mode also initialises the library at
    // this size, while the other modes use the configured one.
    width_ = 128;
    height_ = 128;
    layerWeightsIndex_ = 0;
    frameRate_ = static_cast<float>(settings.frameRate);
    contentMode_ = settings.contentMode;
    // Multiplied in 64 bits to avoid a 32-bit wrap. Real-time mode divides by 1000 with rounding:
    // 30 fps and an interval of 2000 give 60500 / 1000 = 60 frames. The other modes use the
    // product itself, so 30 fps and an interval of 2 also give 60. A product of 0 or less ends as
    // 0.
    const int64_t interval = static_cast<int64_t>(settings.frameRate) * settings.keyFrameInterval;
    if (infiniteGop_ || interval <= 0) {
        idrInterval_ = 0;
    } else {
        idrInterval_ =
            ClampToInt32(mode == kEncoderModeRealTime ? (interval + 500) / 1000 : interval);
    }
    profile_ = ProfileIdcFor(settings.profileIndex);
    temporalLayers_ =
        static_cast<uint8_t>(std::clamp<int32_t>(settings.temporalLayers, 1, kMaxTemporalLayers));
    maxQp_ = settings.maxQp;
    minQp_ = settings.minQp;
    threads_ = settings.threads;
    parallelSlices_ = settings.parallelSlices;
    // The two overrides run in this order, so singleLayer also wins for screen content: a setting
    // of 2 becomes 3 for a screen and then 1.
    if (IsScreen()) temporalLayers_ = 3;
    if (tuning_.singleLayer) {
        temporalLayers_ = 1;
        H264_LOGI << "openh264 disables svc!" << Bind();
    }
    maxBitrate_ = ClampToInt32(static_cast<int64_t>(settings.maxBitrateKbps) * 1000);
    targetBitrate_ = ClampToInt32(static_cast<int64_t>(settings.startBitrateKbps) * 1000);
    rateCap_ = settings.rateCap;

    // Both sides are still 128 here, so a camera stream starts with cabacChoice_ at 1.
    // SetResolution decides again for the real size when adaptiveCabac is on.
    const int32_t largerSide = std::max(width_, height_);
    if (!IsScreen()) {
        minQp_ = CameraMinQp();
        if (mode == kEncoderModeRealTime) {
            static constexpr int32_t kMaxQpTable[4] = {42, 36, 33, 30};
            // Without highMaxQp the ceiling is 34. With it, index 1 gives 36, and an index outside
            // 0 to 3 leaves the ceiling at settings.maxQp, which was assigned above.
            if (!tuning_.highMaxQp) {
                maxQp_ = 34;
            } else if (tuning_.maxQpIndex >= 0 && tuning_.maxQpIndex < 4) {
                maxQp_ = kMaxQpTable[tuning_.maxQpIndex];
            }
        } else {
            maxQp_ = tuning_.highMaxQp ? 45 : 34;
        }
        cabacChoice_ = largerSide < 1301 ? 1 : 0;
    } else if (mode == kEncoderModeRealTime) {
        minQp_ = tuning_.screenLowMinQp ? 15 : 26;
        maxQp_ = tuning_.screenHighMaxQp ? 45 : 34;
    }
    forceStandard_ = settings.forceStandard;
    // A standard stream runs with the configured range from the start: the library reads its QP
    // range only when a sequence starts, and a range wider than the configured one overshoots
    // low rates on detailed pictures.
    const bool configuredRange =
        settings.minQp >= 1 && settings.minQp <= settings.maxQp && settings.maxQp <= 51;
    // A range of 20 to 40 is kept, while 0 to 40 or 40 to 20 falls back to 1 to 51. Both members
    // are stored in any case, but Encode compares against them only when forceStandard_ is set.
    standardMinQp_ = configuredRange ? settings.minQp : 1;
    standardMaxQp_ = configuredRange ? settings.maxQp : 51;
    if (forceStandard_) {
        minQp_ = standardMinQp_;
        maxQp_ = standardMaxQp_;
    }

    // Both blocks start from defaults because the fill functions set only part of them. Without
    // the reset, flags from a former encoder would survive in ext_.
    ext_ = OpenH264ExtendedParams{};
    encoder_->GetDefaultParams(&params_);
    if (mode == kEncoderModeRealTime) {
        FillParams(&params_, width_, height_);
    } else {
        FillParams(&params_, settings.width, settings.height);
    }
    FillExtendedParams();
    H264_LOGI << "init openh264 encoder, numTempLayer=" << params_.iTemporalLayerNum
              << ", mode=" << mode << ", w=" << params_.iPicWidth << ", h=" << params_.iPicHeight
              << ", fps=" << params_.fMaxFrameRate << ", bitrate=" << params_.iTargetBitrate
              << ", maxbitrate=" << params_.iMaxBitrate << ", idr=" << params_.uiIntraPeriod
              << ", profile=" << profile_ << ", qp=" << params_.iMinQp << "-" << params_.iMaxQp
              << Bind();

    // Level and callback are set before InitializeExt so that messages from the initialisation
    // itself can reach the log.
    int traceLevel = WELS_LOG_INFO;
    encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &traceLevel);
    WelsTraceCallback trace = &TraceToLog;
    encoder_->SetOption(ENCODER_OPTION_TRACE_CALLBACK, &trace);
    SetParameters(settings.openH264Parameters);

    const int initResult = encoder_->InitializeExt(&params_);
    const int64_t elapsed = avbase::TimeMillis() - start;
    // Sent on success and on failure, with the library's result in it. After a failure the error
    // event follows, and then the destroy event from Release.
    if (callback_) {
        auto event = std::make_shared<EncoderCreateEvent>(implementationName_);
        event->result = initResult;
        event->elapsedMs = ClampToInt32(elapsed);
        event->width = width_;
        event->height = height_;
        SendEvent(std::move(event));
    }
    if (initResult != 0) {
        H264_LOGE << "failed to init openh264 encoder, openh264_encoder_=" << encoder_
                  << ", w=" << params_.iPicWidth << ", h=" << params_.iPicHeight
                  << ", usage=" << params_.iUsageType << ", ibc=" << ext_.enableIbc
                  << ", rcc=" << ext_.enableRcc << ", preset=" << ext_.preset
                  << ", fps=" << params_.fMaxFrameRate << ", bitrate=" << params_.iTargetBitrate
                  << ", maxbitrate=" << params_.iMaxBitrate
                  << ", temporal=" << params_.iTemporalLayerNum
                  << ", spatial=" << params_.iSpatialLayerNum << Bind();
        SendErrorEvent(kSoftwareEncoderInitFailed, initResult);
        Release();
        return kEncoderError;
    }

    int dataFormat = videoFormatI420;
    encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &dataFormat);
    SProfileInfo profileInfo{0, static_cast<EProfileIdc>(profile_)};
    // A refused profile is logged but does not fail the call; encoding goes on with the profile
    // the encoder already has.
    if (encoder_->SetOption(ENCODER_OPTION_PROFILE, &profileInfo) != 0) {
        H264_LOGE << "failed to set openh264 profile" << Bind();
    }
    int logInterval = 1000;
    encoder_->SetOption(ENCODER_OPTION_STATISTICS_LOG_INTERVAL, &logInterval);
    // Reads back what the library made of the request, so the QP limits taken below are the
    // accepted values.
    RefreshParams();
    SetPreset(IsScreen() && tuning_.screenSlices ? 2 : -1);

    // If the library had raised a minimum of 1 to 12, this would hold 12. In a standard stream
    // Encode then sees a difference from standardMinQp_ and applies the configured range before
    // the first picture.
    appliedMinQp_ = params_.iMinQp;
    appliedMaxQp_ = params_.iMaxQp;
    // The parameter sets and the reference picture order count belong to the former stream. If
    // they stayed, ParsePoc could read new slices with old SPS or PPS data, and the first deltas
    // would be measured from an old picture.
    paramSets_ = H264ParamSets{};
    qpParser_ = H264BitstreamParser();
    lastRefPoc_ = 0;
    H264_LOGI << "init encode success" << Bind();
    initDurationMs_ = ClampToInt32(avbase::TimeMillis() - start);
    return kEncoderOk;
}

// Writes the members into a parameter block without calling the library. Later statements override
// earlier ones, so their order counts: recording starts with one slice and may change to several,
// and the general QP range is replaced for the file mode. Recording leaves the usage type at the
// library's default.
void OpenH264EncoderImpl::FillParams(SEncParamExt* p, int32_t width, int32_t height) const {
    SSpatialLayerConfig& layer = p->sSpatialLayers[0];
    const bool realTime = mode_ == kEncoderModeRealTime;
    if (realTime) p->iUsageType = IsScreen() ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
    if (mode_ == kEncoderModeRealTimeFile) p->iUsageType = CAMERA_VIDEO_REAL_TIME;
    p->iPicWidth = width;
    p->iPicHeight = height;
    p->iTargetBitrate = targetBitrate_;
    p->iMaxBitrate = maxBitrate_;
    p->iRCMode = RC_BITRATE_MODE;
    p->fMaxFrameRate = frameRate_;
    p->iTemporalLayerNum = realTime ? temporalLayers_ : 1;
    p->iSpatialLayerNum = 1;
    // With one spatial layer, its size, frame rate and bitrates repeat those of the whole picture.
    // The two sets have to agree, which is why SetResolution writes the size to both as well.
    layer.iVideoWidth = width;
    layer.iVideoHeight = height;
    layer.fFrameRate = frameRate_;
    layer.iSpatialBitrate = targetBitrate_;
    layer.iMaxSpatialBitrate = maxBitrate_;
    if (realTime) {
        layer.sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
        layer.sSliceArgument.uiSliceNum = IsScreen() && tuning_.screenSlices ? 2 : 1;
    } else {
        // The profile the settings ask for goes in before initialisation (the profile option
        // after it confirms it); Baseline has no CABAC.
        layer.uiProfileIdc = static_cast<EProfileIdc>(profile_);
        layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
        layer.sSliceArgument.uiSliceNum = 1;
    }
    if (mode_ == kEncoderModeRecording) {
        layer.uiLevelIdc = LEVEL_4_1;
        layer.bVideoSignalTypePresent = true;
        layer.uiVideoFormat = 2;
        layer.bFullRange = false;
        layer.bColorDescriptionPresent = true;
        layer.uiColorPrimaries = 6;
        layer.uiTransferCharacteristics = 6;
        layer.uiColorMatrix = 6;
        p->iComplexityMode = MEDIUM_COMPLEXITY;
        p->iNumRefFrame = 1;
        p->eSpsPpsIdStrategy = CONSTANT_ID;
        p->iMultipleThreadIdc = 0;
        // Fixed slices of whole rows, no load balancing: the same picture always gets the same
        // slices, so the stream does not depend on thread timing.
        const int32_t rows = (height + 15) / 16;
        // Slices cannot outnumber the macroblock rows. A height of 1080 gives 1095 / 16 = 68 rows,
        // so 8 requested slices stay 8; a height of 16 gives one row, and the single slice set
        // above remains. The thread count follows the slice count.
        const int32_t slices = std::min<int32_t>(parallelSlices_, rows);
        if (slices > 1) {
            layer.sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
            layer.sSliceArgument.uiSliceNum = static_cast<unsigned int>(slices);
            p->iMultipleThreadIdc = static_cast<unsigned short>(slices);
            p->bUseLoadBalancing = false;
        }
    }
    // A period of 0 means no periodic IDR pictures; a running stream then gets its key frames from
    // ForceIntraFrame.
    p->uiIntraPeriod = static_cast<unsigned int>(idrInterval_);
    if (realTime && tuning_.constantParamSetIds) p->eSpsPpsIdStrategy = CONSTANT_ID;
    if (!realTime) {
        p->bSimulcastAVC = mode_ == kEncoderModeRealTimeFile ? false : p->bSimulcastAVC;
        p->iEntropyCodingModeFlag = profile_ == PRO_BASELINE ? 0 : 1;
    } else if (!IsScreen() && std::max(width_, height_) <= 1300) {
        // For screen content, or when the longer side is above 1300, the entropy coder stays as
        // the library's defaults have it.
        p->iEntropyCodingModeFlag = cabacChoice_;
    }
    p->bEnableFrameSkip = realTime ? frameSkip_ != 0 : false;
    // The wrapper's range in every mode (the library's own default, 12..42, cannot reach a low
    // rate on a large picture); the file mode has a fixed one unless the stream is standard.
    p->iMaxQp = maxQp_;
    p->iMinQp = minQp_;
    if (mode_ == kEncoderModeRealTimeFile && !forceStandard_) {
        p->iMaxQp = 40;
        p->iMinQp = 15;
    }
    if (realTime) {
        p->uiMaxNalSize = 0;
        // 0 lets the library choose the number of threads; it goes together with the two screen
        // slices set above.
        p->iMultipleThreadIdc = IsScreen() && tuning_.screenSlices ? 0 : threads_;
        p->bEnableBackgroundDetection = false;
        p->bEnableAdaptiveQuant = false;
        p->bEnableSceneChangeDetect = false;
        if (tuning_.ltrMode == 1) {
            p->bEnableLongTermReference = true;
            p->iLTRRefNum = 1;
            p->iLtrMarkPeriod = temporalLayers_ == 3 ? 1 : 2;
        }
    } else {
        p->iLoopFilterDisableIdc = 0;
        p->bEnableDenoise = false;
        p->bEnableBackgroundDetection = false;
        p->bEnableSceneChangeDetect = false;
        if (mode_ == kEncoderModeRecording) p->bEnableAdaptiveQuant = false;
        p->bEnableLongTermReference = false;
    }
}

// Fills the recorded settings after InitEncode has reset them, so a flag that is not touched here
// keeps its default. Recording mode sets none of them. AdaptSpeed and SetStandardStream later read
// and change these fields.
void OpenH264EncoderImpl::FillExtendedParams() {
    if (mode_ == kEncoderModeRealTime) {
        ext_.sccOpt = true;
        ext_.option15 = 1;
        ext_.tlwIndex = layerWeightsIndex_;
        ext_.sceneChangeT0 = tuning_.sceneChangeT0 != 0;
        if (tuning_.psnr) {
            ext_.calcPsnr = true;
            H264_LOGI << "openh264 set bCalcPSNR" << Bind();
        }
        if (IsScreen() && tuning_.enableIbc) {
            ext_.enableIbc = true;
            H264_LOGI << "openh264 enables non_stand_scc" << Bind();
        }
        if (!IsScreen() && tuning_.enableRcc) {
            ext_.enableRcc = true;
            H264_LOGI << "openh264 enables non_stand_rcc" << Bind();
        }
        if (!IsScreen() && tuning_.highMaxQp && tuning_.fastConverge) {
            ext_.rcFastConverge = true;
            ext_.qpFrameDiff = kQpFrameDiff;
        }
        if (tuning_.ltrMode == 1) H264_LOGI << "openh264 enables LTR" << Bind();
        // Runs after the tuning has set the flags, so forceStandard_ has the last word over
        // enableIbc and enableRcc.
        if (forceStandard_ && (ext_.enableIbc || ext_.enableRcc)) {
            ext_.enableIbc = false;
            ext_.enableRcc = false;
            H264_LOGI << "openh264 force use standard encoder for file recorder" << Bind();
        }
        H264_LOGI << "3stream num_temporary_layers_=" << static_cast<int>(temporalLayers_)
                  << " OpenH264 version is " << WelsGetCodecVersion().uMajor << "."
                  << WelsGetCodecVersion().uMinor << Bind();
    } else if (mode_ == kEncoderModeRealTimeFile) {
        ext_.sccOpt = true;
        ext_.preset = 1;
    }
}

// Replaces the whole of params_ with the library's view, so an edit that has not been applied yet
// is lost.
void OpenH264EncoderImpl::RefreshParams() {
    if (encoder_) encoder_->GetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &params_);
}

// Sends params_ as a whole and reads it back even after a failure, so a rejected value does not
// stay in the copy and go out again with the next change. A caller that changes a field for a
// short time must save the old value before this call.
bool OpenH264EncoderImpl::ApplyParams() {
    if (!encoder_) return false;
    const int result = encoder_->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &params_);
    if (result != 0) {
        H264_LOGE << ", openh264 set encode param failed, ret=" << result << Bind();
    }
    RefreshParams();
    return result == 0;
}

// A second call finds encoder_ null and returns kEncoderOk without sending events. The encoder is
// destroyed even if Uninitialize fails, and encoder_ is cleared before the events go out, so a
// callback that calls back into this object meets no dangling pointer.
int32_t OpenH264EncoderImpl::Release() {
    H264_LOGI << "release" << Bind();
    if (!encoder_) return kEncoderOk;
    const int64_t start = avbase::TimeMillis();
    const int result = encoder_->Uninitialize();
    if (library_.destroy) library_.destroy(encoder_);
    encoder_ = nullptr;
    if (result != 0) {
        // The library failed to tear down; the encoder is gone either way.
        H264_LOGE << "openh264 Uninitialize failed, ret=" << result << Bind();
        SendErrorEvent(kSoftwareEncoderEncodeFailed, result);
    }
    auto event = std::make_shared<EncoderDestroyEvent>(implementationName_);
    event->elapsedMs = ClampToInt32(avbase::TimeMillis() - start);
    SendEvent(std::move(event));
    return result == 0 ? kEncoderOk : kEncoderError;
}

// The recorded preset is the state of the speed logic: AdaptSpeed steps it up and down, and
// SetResolution sets it from the picture area. Without an encoder the call does nothing.
void OpenH264EncoderImpl::SetPreset(int32_t preset) {
    if (!encoder_) return;
    H264_LOGI << "set preset from " << ext_.preset << " to " << preset << Bind();
    ext_.preset = preset;  // no such option in the library: recorded only
}

void OpenH264EncoderImpl::SetSpeedup(int32_t index) {
    if (!encoder_) return;
    H264_LOGI << "set speedup from " << ext_.speedupIndex << " to " << index << Bind();
    ext_.speedupIndex = index;  // recorded only
}

// An unchanged flag returns early, so Encode can call this for each frame outside real-time mode
// without filling the log.
void OpenH264EncoderImpl::SetFastQp(bool flag) {
    if (!encoder_ || flag == ext_.rcFastConverge) return;
    H264_LOGI << "openh264 set fast_qp from " << ext_.rcFastConverge << " to " << flag << Bind();
    ext_.rcFastConverge = flag;  // recorded only
    ext_.qpFrameDiff = kQpFrameDiff;
}

// Keeps the limits in three places: minQp_ and maxQp_ as the wanted range, the applied pair as the
// request last sent, and params_ for the library, which may come back clipped. If 8 to 34 is sent
// and the library keeps 12 to 34, the applied pair still says 8, so the same request is not sent
// again.
void OpenH264EncoderImpl::SetQpLimits(int32_t minQp, int32_t maxQp) {
    // Compared with what was last applied: the library clips its own copy (minimum 12).
    if (!encoder_ || (minQp == appliedMinQp_ && maxQp == appliedMaxQp_)) return;
    minQp_ = minQp;
    maxQp_ = maxQp;
    appliedMinQp_ = minQp;
    appliedMaxQp_ = maxQp;
    params_.iMinQp = minQp;
    params_.iMaxQp = maxQp;
    ApplyParams();
}

// Takes effect only on a running real-time encoder. The interval is converted at the current frame
// rate and truncated: 1500 ms at 15 fps is 22.5 and becomes 22 frames. An infinite GOP overrides
// the argument and keeps the period at 0.
void OpenH264EncoderImpl::SetKeyFrameIntervalMs(int32_t ms) {
    H264_LOGI << "Set keyframe_interval_ms=" << ms << Bind();
    if (!encoder_) {
        H264_LOGE << "encoder null" << Bind();
        return;
    }
    if (ms < 0) {
        H264_LOGE << "invalid keyframe_interval_ms=" << ms << Bind();
        return;
    }
    if (mode_ != kEncoderModeRealTime) return;
    idrInterval_ = infiniteGop_ ? 0 : static_cast<int32_t>(ms * frameRate_ / 1000);
    int period = idrInterval_;
    encoder_->SetOption(ENCODER_OPTION_IDR_INTERVAL, &period);
    RefreshParams();
    H264_LOGI << "Set keyframe_interval_ms result=" << params_.uiIntraPeriod << Bind();
}

// Expects a non-null encoder_, which its callers check. SPATIAL_LAYER_ALL addresses the total
// bitrate, and FillParams asks for a single spatial layer, so total and layer rate are the same.
void OpenH264EncoderImpl::ApplyRates() {
    SBitrateInfo bitrate{SPATIAL_LAYER_ALL, targetBitrate_};
    encoder_->SetOption(ENCODER_OPTION_BITRATE, &bitrate);
    float rate = frameRate_;
    encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &rate);
}

int32_t OpenH264EncoderImpl::SetRates(uint32_t bitrateBps, uint32_t frameRate) {
    if (!encoder_) return kEncoderUninitialized;
    // A zero is refused before a member changes, so the former rates stay in force.
    if (bitrateBps == 0 || frameRate == 0) return kEncoderBadParameter;
    if (rateCap_) {
        targetBitrate_ = ClampToInt32(std::min<int64_t>(bitrateBps, maxBitrate_));
    }
    frameRate_ = static_cast<float>(frameRate);
    ApplyRates();
    // Brings the new rates into params_. Otherwise the next ApplyParams, for example for a QP
    // change, would send the old ones again.
    RefreshParams();
    return kEncoderOk;
}

// Kind 1 clears the IBC flag and kind 2 the RCC flag. In real-time mode that is the whole effect;
// the file and recording modes also choose the entropy coder again and send parameters and rates
// to the library.
int32_t OpenH264EncoderImpl::SetStandardStream(int32_t kind) {
    H264_LOGI << ", openh264 SetStandardStream, old non_stand_scc=" << ext_.enableIbc
              << ", old non_stand_rcc=" << ext_.enableRcc << Bind();
    if (!encoder_) return kEncoderUninitialized;
    if (kind == 2) ext_.enableRcc = false;  // the non-standard tools are recorded only
    if (kind == 1) ext_.enableIbc = false;
    if (mode_ == kEncoderModeRealTimeFile || mode_ == kEncoderModeRecording) {
        cabacChoice_ =
            (!IsScreen() && tuning_.adaptiveCabac && std::max(width_, height_) < 1301) ? 1 : 0;
        params_.iEntropyCodingModeFlag = cabacChoice_;
        if ((tuning_.screenLayersByRate || tuning_.raiseTemporalLayers) &&
            params_.iTemporalLayerNum < temporalLayers_) {
            // The count is saved because ApplyParams reloads params_. The higher layer count goes
            // out first and the saved one with the next ApplyParams, so the encoder ends with its
            // former count.
            const int previous = params_.iTemporalLayerNum;
            params_.iTemporalLayerNum = temporalLayers_;
            ApplyParams();
            params_.iTemporalLayerNum = previous;
        }
        ApplyParams();
        ApplyRates();
    }
    return kEncoderOk;
}

// Encode stores the new size in width_ and height_ before the call, so the arguments serve only
// the log line. The size and entropy coder go out first, then the rates; for camera usage the
// preset and the QP floor are then chosen from the picture area.
int32_t OpenH264EncoderImpl::SetResolution(int32_t oldWidth, int32_t oldHeight) {
    if (!encoder_) return kEncoderUninitialized;
    H264_LOGI << ", openh264 SetResolution, oldW=" << oldWidth << " oldH=" << oldHeight
              << " newW=" << width_ << " newH=" << height_ << ", cur maxqp_=" << maxQp_
              << ", fastqp=" << ext_.rcFastConverge << ", picid=" << pictureId_ << Bind();
    params_.iPicWidth = width_;
    params_.iPicHeight = height_;
    params_.sSpatialLayers[0].iVideoWidth = width_;
    params_.sSpatialLayers[0].iVideoHeight = height_;
    bool restore = false;
    // The longer side decides: 1280x720 takes 1 and 1920x1080 takes 0.
    if (!IsScreen() && tuning_.adaptiveCabac) {
        cabacChoice_ = std::max(width_, height_) < 1301 ? 1 : 0;
        if (cabacChoice_ != params_.iEntropyCodingModeFlag) {
            params_.iEntropyCodingModeFlag = cabacChoice_;
            restore = true;
        }
    }
    // The library has no in-place size change: always the full reset.
    const int previousLayers = params_.iTemporalLayerNum;
    bool raised = false;
    if ((tuning_.screenLayersByRate || tuning_.raiseTemporalLayers) &&
        params_.iTemporalLayerNum < temporalLayers_) {
        params_.iTemporalLayerNum = temporalLayers_;
        raised = true;
    }
    ApplyParams();
    if (restore && raised) {
        params_.iTemporalLayerNum = previousLayers;
        ApplyParams();
    }

    params_.iTargetBitrate = targetBitrate_;
    params_.sSpatialLayers[0].iSpatialBitrate = targetBitrate_;
    params_.fMaxFrameRate = frameRate_;
    params_.sSpatialLayers[0].fFrameRate = frameRate_;
    ApplyRates();
    RefreshParams();

    if (params_.iUsageType == CAMERA_VIDEO_REAL_TIME) {
        const int64_t area = static_cast<int64_t>(width_) * height_;
        const int32_t table = tuning_.cameraPresetTable;
        if (table == 1 || table == 2) {
            // Each table has two thresholds in pixels. Table 1 gives preset 2 below 640x360
            // (230400), 1 up to and including 960x540 (518400), and 0 above. In table 2 both are
            // 1280x720, so preset 1 is left for an area of exactly 921600.
            static constexpr int64_t kRows[2][2] = {{230400, 518400}, {921600, 921600}};
            const int32_t preset = area < kRows[table - 1][0]    ? 2
                                   : area <= kRows[table - 1][1] ? 1
                                                                 : 0;
            if (preset != ext_.preset) {
                H264_LOGI << ", openh264 setPreset due to resolution change" << Bind();
                SetPreset(preset);
            }
        } else if (table == 0) {
            if (area <= 129600) {
                H264_LOGI << ", openh264 setPreset=2 due to resolution less equal than 480x270"
                          << Bind();
                SetPreset(2);
            } else {
                SetPreset(static_cast<int32_t>(tuning_.largePicturePreset) - 1);
            }
        }
        // Up to 76800 pixels, such as 320x240, a floor of 16 or more drops to 15 and a lower one
        // is kept. Larger pictures go back to CameraMinQp, so a change from 320x240 to 640x360 can
        // take the floor from 15 to 22. In a standard stream Encode restores the configured range
        // afterwards, unless a key frame limit is active.
        int32_t minQp = minQp_;
        if (area <= 76800 && minQp_ >= 16) {
            minQp = 15;
        } else if (area > 76800) {
            minQp = CameraMinQp();
        }
        if (minQp != minQp_ || minQp != appliedMinQp_) {
            H264_LOGI << ", openh264 re-set minqp according to resolution: minqp= " << minQp
                      << " maxqp= " << maxQp_ << Bind();
            SetQpLimits(minQp, maxQp_);
        }
    }
    return kEncoderOk;
}

// Handles two kinds of packed 64-bit entries, told apart by the bits from 47 upwards: all zero
// means a marking report, otherwise a request to recover from a long-term reference. It runs
// before the picture is encoded, so the library knows the receiver's state by then.
void OpenH264EncoderImpl::HandleFeedback(const EncoderInputFrame& frame, int64_t now) {
    // feedbackCount comes with the frame, so it is capped at the real size of the array before it
    // is used as an index limit.
    const uint32_t count = std::min<uint32_t>(frame.feedbackCount, frame.feedback.size());
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = frame.feedback[i];
        if ((entry >> 47) == 0) {
            // Fields of a marking report: kind in bits 0 to 7, IDR id in 16 to 31, frame number in
            // 32 to 46. For example, 0x500020004 is kind 4, IDR id 2 and frame number 5, and is
            // passed on to the library; other kinds only refresh the time stamp and may be logged.
            const uint32_t kind = entry & 0xFF;
            const uint32_t idrId = (entry >> 16) & 0xFFFF;
            const int32_t frameNum = static_cast<int32_t>((entry >> 32) & 0x7FFF);
            lastFeedbackTimeMs_ = now;
            if (frameNum == 0) {
                RTC_LOG(avbase::kRtcLsInfo) << ", encoder received idr=" << idrId
                                            << " feedback, this=" << encoder_ << Bind();
            } else if (kind == 3) {
                H264_LOGI << ", encoder received resolution changing feedback" << Bind();
            }
            if (kind == 4) {
                SLTRMarkingFeedback marking{kind, idrId, frameNum, 0};
                encoder_->SetOption(ENCODER_LTR_MARKING_FEEDBACK, &marking);
            }
            continue;
        }
        // The low 16 bits are signed here: 0xFFFF gives -1. The current frame number is in bits 40
        // to 46, so it stays within 0 to 127.
        const int32_t lastCorrect = static_cast<int16_t>(entry & 0xFFFF);
        const uint32_t idrId = (entry >> 16) & 0xFFFF;
        const int32_t currentFrame = static_cast<int32_t>((entry >> 40) & 0x7F);
        H264_LOGI << ", encoder received ltr recovery request, rpsi_nat_str=" << entry
                  << ", lastCorFn=" << lastCorrect << ", IDRNr=" << idrId
                  << ", curFn=" << currentFrame << Bind();
        // Screen streams limit how often recovery is requested: the gap must exceed 3000 ms if a
        // marking report came within the last 5000 ms, and 1000 ms otherwise. Camera streams pass
        // the check below regardless of the gap.
        const int64_t window =
            (lastFeedbackTimeMs_ >= 0 && now - lastFeedbackTimeMs_ < 5000) ? 3000 : 1000;
        if (now - lastRecoveryTimeMs_ > window || !IsScreen()) {
            SLTRRecoverRequest request{LTR_RECOVERY_REQUEST, idrId, lastCorrect, currentFrame, 0};
            encoder_->SetOption(ENCODER_LTR_RECOVERY_REQUEST, &request);
            lastRecoveryTimeMs_ = now;
        }
    }
}

// Changes the recorded speed settings step by step from the encoding time of the previous frame.
// The three counters make it slow to react: a step needs a run of frames on one side, and a change
// of step clears the counters involved so that the next step has to be earned again.
void OpenH264EncoderImpl::AdaptSpeed(int64_t encodeMs) {
    const int32_t f = std::max<int32_t>(1, static_cast<int32_t>(frameRate_));
    // This is encoding time in milliseconds per second of video. At 30 fps, 41 ms gives 1230 and
    // counts as slow, 30 ms gives 900 and clears the counters, 20 ms gives 600 and counts as fast,
    // and 13 ms gives 390 and also as very fast. A frame between 400 and 699 leaves veryFastCount_
    // as it is.
    const int64_t p = encodeMs * f;
    if (p >= 1201) {
        ++slowCount_;
        fastCount_ = veryFastCount_ = 0;
    } else if (p >= 700) {
        slowCount_ = fastCount_ = veryFastCount_ = 0;
    } else {
        ++fastCount_;
        slowCount_ = 0;
        if (p <= 399) ++veryFastCount_;
    }
    const int32_t preset = ext_.preset;
    const int32_t sliceNum =
        static_cast<int32_t>(params_.sSpatialLayers[0].sSliceArgument.uiSliceNum);
    // At 30 fps this takes 120 fast frames. A camera preset below 1, such as the -1 set by
    // InitEncode, then rises by one; going from 1 to 2 needs 900 very fast frames. Without a
    // positive cameraPresetTable the camera preset does not move.
    if (slowCount_ < 2 * f && fastCount_ >= 4 * f) {
        if (IsScreen()) {
            if (ext_.speedupIndex == 1 && ext_.enableIbc) {
                H264_LOGI
                    << ", encoding fast enough: actual encT<0.7*default encT! lasts 5 seconds "
                    << fastCount_ << " frames! set speedupIdx=0" << Bind();
                SetSpeedup(0);
                fastCount_ = veryFastCount_ = 0;
            } else if (veryFastCount_ >= 30 * f && tuning_.screenSlices && sliceNum == 2) {
                H264_LOGI
                    << ", encoding fast enough: actual encT<0.4*default encT! lasts 30 seconds "
                    << veryFastCount_ << " frames! set sliceNum=1" << Bind();
                fastCount_ = veryFastCount_ = 0;
            }
        } else if (preset < 1 && tuning_.cameraPresetTable > 0) {
            H264_LOGI << ", encoding fast enough: actual encT<0.7*default encT! lasts 5 seconds "
                      << fastCount_ << " frames! set preset=" << preset + 1 << Bind();
            SetPreset(preset + 1);
            fastCount_ = veryFastCount_ = 0;
        } else if (preset == 1 && veryFastCount_ >= 30 * f && tuning_.cameraPresetTable > 0) {
            H264_LOGI << ", encoding fast enough: actual encT<0.4*default encT! lasts 30 seconds "
                      << fastCount_ << " frames! set preset=" << 2 << Bind();
            SetPreset(2);
            fastCount_ = veryFastCount_ = 0;
        }
    } else if (slowCount_ >= 2 * f) {
        if (IsScreen()) {
            if (tuning_.screenSlices && sliceNum == 1) {
                H264_LOGI << ", encoding too slow: actual encT>1.2*default encT! lasts 2 seconds "
                          << slowCount_ << " frames! set sliceNum=2!" << Bind();
                slowCount_ = 0;
            } else if (slowCount_ >= 3 * f && ext_.enableIbc && ext_.speedupIndex == 0) {
                H264_LOGI << ", encoding too slow: actual encT>1.2*default encT! lasts 3 seconds "
                          << slowCount_ << " frames! set speedupIdx=1!" << Bind();
                SetSpeedup(1);
                slowCount_ = 0;
            }
        } else if (preset >= 1 && tuning_.cameraPresetTable > 0) {
            H264_LOGI << ", encoding too slow: actual encT>1.2*default encT! lasts 3 seconds "
                      << slowCount_ << " frames! set preset=" << preset - 1 << Bind();
            // Lowers the preset after 2 * f slow frames, which is 60 at 30 fps. The check for
            // preset >= 1 keeps 0 as the lowest value reached this way.
            SetPreset(preset - 1);
            slowCount_ = 0;
        }
    }
}

// Returns the picture order count of the first slice, or -1 if the data is shorter than 5 bytes,
// cannot be parsed or has no slice. Along the way it stores SPS and PPS in paramSets_, because
// later pictures may come without them and their slice headers can be read only with the stored
// ones. Encode therefore has to pass key frames through here too.
int32_t OpenH264EncoderImpl::ParsePoc(const uint8_t* data, uint32_t size, bool* isReference) {
    *isReference = false;
    H2645NalParser parser;
    parser.codec = kNalCodecH264;
    if (size < 5 || nal_parse(&parser, data, static_cast<int32_t>(size), kNalCodecH264,
                              kNalFormAnnexB, false) != 0) {
        return -1;
    }
    for (const auto& unit : parser.units) {
        const auto rbspSize = static_cast<int32_t>(unit.rbsp_size);
        if (unit.nal_unit_type == 7) {
            H264Sps sps;
            if (DecodeH264Sps(&sps, unit.rbsp, rbspSize, true) == 0) {
                // A set with an id already present replaces the old one; a set that fails to
                // decode leaves the old one in place. The SPS goes in first because decoding a PPS
                // looks it up.
                paramSets_.sps[static_cast<int32_t>(sps.seq_parameter_set_id)] = sps;
            }
        } else if (unit.nal_unit_type == 8) {
            H264Pps pps;
            if (DecodeH264Pps(&pps, paramSets_.sps, unit.rbsp, rbspSize, true) == 0) {
                paramSets_.pps[static_cast<int32_t>(pps.pic_parameter_set_id)] = pps;
            }
        } else if (unit.nal_unit_type == 1 || unit.nal_unit_type == 5) {
            H264SliceInfo info;
            int32_t poc = 0;
            if (ParseH264SliceHeader(&poc, &info, &paramSets_, unit) != 0) return -1;
            *isReference = unit.nal_ref_idc != 0;
            // The first slice is enough, since the slices of a frame share one order count.
            return poc;
        }
    }
    return -1;
}

// Messages with a null pointer or an unknown kind are ignored, and the result is kEncoderOk in all
// cases, so the caller does not learn whether a message had an effect.
int32_t OpenH264EncoderImpl::Control(const std::shared_ptr<EncoderControlMessage>& message) {
    if (!message) return kEncoderOk;
    switch (message->kind) {
        case kControlQpLimits: {
            // Packed as minimum QP in bits 0 to 7, maximum in 8 to 15, the fast QP flag in bit 16
            // and option15 in bit 17. For example, 0x12216 means 22 to 34 with fast QP on and
            // option15 off.
            const auto value = static_cast<uint64_t>(message->value);
            SetQpLimits(static_cast<int32_t>(value & 0xFF),
                        static_cast<int32_t>((value >> 8) & 0xFF));
            SetFastQp(((value >> 16) & 1) != 0);
            const uint8_t option15 = (value >> 17) & 1;
            if (encoder_ && option15 != ext_.option15 && temporalLayers_ >= 2) {
                ext_.option15 = option15;  // no such option in the library: recorded only
            }
            break;
        }
        case kControlStandardScreen:
            // This message and the next act only for a value of 0 and divide the streams by label:
            // screen share takes the first, other labels the second.
            if (message->value == 0 && streamLabel_ == kScreenShareLabel) SetStandardStream(1);
            break;
        case kControlStandardCamera:
            if (message->value == 0 && streamLabel_ != kScreenShareLabel) SetStandardStream(2);
            break;
        case kControlKeyFrameIntervalMs:
            SetKeyFrameIntervalMs(ClampToInt32(message->value));
            break;
        case kControlTuning:
            // The pointer form of any_cast gives null for a payload of another type, so such a
            // message is ignored and nothing is thrown. The tuning is replaced as a whole; fields
            // read by InitEncode take effect at the next initialisation, those read by Encode at
            // the next frame.
            if (const auto* tuning = std::any_cast<OpenH264Tuning>(&message->payload)) {
                tuning_ = *tuning;
            }
            break;
        default:
            break;
    }
    return kEncoderOk;
}

// Fills the one field that matches the kind of query; an unknown kind leaves the object as it
// came.
int32_t OpenH264EncoderImpl::Query(const std::shared_ptr<EncoderInfo>& info) {
    if (!info) return kEncoderOk;
    if (info->kind == kQueryIsHardware) info->intValue = 0;
    if (info->kind == kQueryInputAlignment) info->intValue = 2;
    if (info->kind == kQueryImplementationName) info->textValue = implementationName_;
    return kEncoderOk;
}

// Runs in a fixed order: feedback and stream requests, key frame decision, size change, QP and
// layer adjustments, the library call, a check of its output, and the copy with its metadata. The
// callback is called on this thread before the method returns. A return value of 1 means the
// library skipped the picture to hold the bitrate.
int32_t OpenH264EncoderImpl::Encode(const std::shared_ptr<EncoderInputFrame>& frame,
                                    int32_t request) {
    if (!encoder_) {
        RTC_LOG(avbase::kRtcLsError) << "openh264 not initialized" << Bind();
        return kEncoderUninitialized;
    }
    if (!callback_) {
        H264_LOGE << "callback is null" << Bind();
        return kEncoderUninitialized;
    }
    if (!frame || frame->format != kEncoderInputI420 || !frame->HasValidI420Planes() ||
        frame->width > 0xFFFF || frame->height > 0xFFFF) {
        H264_LOGE << "wrong frame type=" << (frame ? static_cast<int64_t>(frame->format) : -1)
                  << Bind();
        return kEncoderBadParameter;
    }
    const int64_t start = avbase::TimeMillis();

    // Long-term references can be switched off by a tuning message in mid-stream. Clearing the
    // flag in params_ makes this a single call and not one per frame.
    if (tuning_.ltrMode == 0 && params_.bEnableLongTermReference) {
        SLTRConfig ltr{false, 0};
        encoder_->SetOption(ENCODER_OPTION_LTR, &ltr);
        params_.bEnableLongTermReference = false;
        H264_LOGI << ", disable LTR" << Bind();
    }
    if (frame->receiverFeedback) HandleFeedback(*frame, start);

    const int32_t standard = frame->standardStreamRequest;
    if (standard == 1 || standard == 2) {
        // In real-time mode a repeated request has no effect, because SetStandardStream has
        // cleared the flag that is tested here. The other modes carry out each request.
        if (mode_ == kEncoderModeRealTime) {
            if ((standard == 1 && ext_.enableIbc) || (standard == 2 && ext_.enableRcc)) {
                H264_LOGI << ", encoder received standard stream request=" << standard
                          << ", need to reset-encoder!" << Bind();
                SetStandardStream(standard);
            }
        } else {
            H264_LOGI << "encoder received standard stream request=" << standard
                      << ", need to reset-encoder!" << Bind();
            SetStandardStream(standard);
        }
    }
    // Feedback and stream requests above are handled even when no picture is wanted.
    if (request == kEncodeRequestNone) return kEncoderOk;

    bool qpLimitedForKey = false;
    bool forceKey = false;
    if (mode_ == kEncoderModeRealTime) {
        forceKey = request == kEncodeRequestKeyFrame;
    } else {
        forceKey = request == kEncodeRequestKeyFrame &&
                   (lastKeyFrameTimeMs_ < 0 || start - lastKeyFrameTimeMs_ >= kKeyFrameMinGapMs);
        if (!IsScreen() && tuning_.highMaxQp) SetFastQp(true);
    }
    // A request refused by the minimum gap is not kept for later; the picture is still encoded,
    // without being forced to a key frame.
    if (forceKey) {
        encoder_->ForceIntraFrame(true, -1);
        H264_LOGI << ", force encode key frame" << Bind();
        if (tuning_.keyFrameQpLimit && lastKeyFrameTimeMs_ >= 0 &&
            start < lastKeyFrameTimeMs_ + tuning_.keyFrameQpLimitIntervalMs) {
            H264_LOGI << ", set QP limit=" << start
                      << " i_op_min_qplimit_interval_=" << tuning_.keyFrameQpLimitIntervalMs
                      << " last_key_frame=" << lastKeyFrameTimeMs_ << " now=" << start << Bind();
            // SetQpLimits overwrites minQp_ and maxQp_, so the normal range is saved and put back
            // in the members while 35 to 51 stays applied in the library. The high floor keeps a
            // key frame that closely follows another one small. After EncodeFrame the members
            // serve to restore the range.
            const int32_t savedMin = minQp_;
            const int32_t savedMax = maxQp_;
            SetQpLimits(35, 51);
            minQp_ = savedMin;
            maxQp_ = savedMax;
            qpLimitedForKey = true;
        }
    }

    const auto frameWidth = static_cast<int32_t>(frame->width);
    const auto frameHeight = static_cast<int32_t>(frame->height);
    if (frameWidth != width_ || frameHeight != height_) {
        const int32_t oldWidth = width_;
        const int32_t oldHeight = height_;
        // Updated before the call because SetResolution reads the new size from these members. The
        // event reports both sizes and the time since the start of Encode.
        width_ = frameWidth;
        height_ = frameHeight;
        const int32_t result = SetResolution(oldWidth, oldHeight);
        auto event = std::make_shared<EncoderReconfigureEvent>(implementationName_);
        event->reason = kReconfigureSizeChange;
        event->oldWidth = oldWidth;
        event->oldHeight = oldHeight;
        event->newWidth = width_;
        event->newHeight = height_;
        event->result = result;
        event->elapsedMs = ClampToInt32(avbase::TimeMillis() - start);
        SendEvent(std::move(event));
    }

    // The library gets pointers into the caller's frame, not a copy, so the frame has to stay
    // alive until EncodeFrame returns; the shared pointer sees to that.
    SSourcePicture source{};
    source.iColorFormat = videoFormatI420;
    source.iPicWidth = width_;
    source.iPicHeight = height_;
    for (int i = 0; i < 3; ++i) source.iStride[i] = frame->strides[i];
    source.pData[0] = frame->DataY();
    source.pData[1] = frame->DataU();
    source.pData[2] = frame->DataV();
    source.uiTimeStamp = frame->timeMs;

    // Works with the time of the previous picture, as this one has not been encoded yet.
    if (tuning_.enableIbc || tuning_.cameraPresetTable > 0) AdaptSpeed(encodeTimeMs_);

    // Size changes and control messages can move the limits away from the configured range, so a
    // standard stream puts them back before the picture. A key frame limit set above is left alone
    // and is lifted after the call.
    if (forceStandard_ && (appliedMinQp_ != standardMinQp_ || appliedMaxQp_ != standardMaxQp_) &&
        !qpLimitedForKey) {
        SetQpLimits(standardMinQp_, standardMaxQp_);
    }

    if (tuning_.raiseTemporalLayers && params_.iTemporalLayerNum == 1) {
        H264_LOGI << ", openh264 set temporal layer num=3 from 1, due to !1v1 or bad network"
                  << Bind();
        params_.iTemporalLayerNum = 3;
        ApplyParams();
    }
    // Runs after the raise from 1 to 3, so a slow screen stream can go on to 2 in the same call. A
    // limit of 8 fps gives two layers and 15 fps gives three. After ApplyParams params_ shows what
    // the library accepted, so a refused change is tried again with the next frame.
    if (IsScreen() && tuning_.screenLayersByRate) {
        if (layerFrameRateLimit_ < 10 && params_.iTemporalLayerNum == 3) {
            params_.iTemporalLayerNum = 2;
            H264_LOGI << ", openh264 set temporal layer num=2 from 3, due to max fps("
                      << layerFrameRateLimit_ << ") < 10" << Bind();
            ApplyParams();
        } else if (layerFrameRateLimit_ >= 10 && params_.iTemporalLayerNum == 2) {
            params_.iTemporalLayerNum = 3;
            H264_LOGI << ", openh264 set temporal layer num=3 from " << 2 << ", due to max fps("
                      << layerFrameRateLimit_ << ") > 10" << Bind();
            ApplyParams();
        }
    }

    ++framesSubmitted_;
    SFrameBSInfo info{};
    const int64_t encodeStart = avbase::TimeMillis();
    const int result = encoder_->EncodeFrame(&source, &info);
    const int64_t encodeEnd = avbase::TimeMillis();
    // Kept for AdaptSpeed, which reads it at the next frame.
    encodeTimeMs_ = ClampToInt32(encodeEnd - encodeStart);
    // Placed before the result is checked, so the normal QP range also returns after a failed
    // picture.
    if (qpLimitedForKey) SetQpLimits(minQp_, maxQp_);
    if (result != 0) {
        H264_LOGE << ", OpenH264 frame encoding failed, EncodeFrame ret=" << result << Bind();
        SendErrorEvent(kSoftwareEncoderEncodeFailed, result);
        return kEncoderError;
    }
    if (!firstFrameEncoded_) {
        H264_LOGI << ", first frame encoded" << Bind();
        auto event = std::make_shared<EncoderFirstFrameEvent>(implementationName_);
        // framesSubmitted_ is raised before the library call, so the count includes pictures that
        // failed or were skipped before this first success.
        event->framesSubmitted = static_cast<uint16_t>(framesSubmitted_);
        event->initDurationMs = initDurationMs_;
        event->elapsedMs = ClampToInt32(avbase::TimeMillis() - start);
        event->width = width_;
        event->height = height_;
        SendEvent(std::move(event));
        firstFrameEncoded_ = true;
    }
    if (info.eFrameType == videoFrameTypeIDR || info.eFrameType == videoFrameTypeI) {
        H264_LOGI << ", OpenH264 frame encoding I frame ! IDRID=" << info.eFrameType
                  << ", w=" << width_ << ", h=" << height_
                  << ", picid=" << ((pictureId_ + 1) & 0x7FFF) << Bind();
    }

    // The library's output is checked before it is trusted: a broken count or length is an
    // encoding failure, not a reason to read outside its buffers.
    const bool badLayerCount = info.iLayerNum < 0 || info.iLayerNum > MAX_LAYER_NUM_OF_FRAME;
    uint64_t total = 0;
    bool badOutput = badLayerCount;
    for (int layer = 0; !badOutput && layer < info.iLayerNum; ++layer) {
        const SLayerBSInfo& bs = info.sLayerInfo[layer];
        // Null pointers matter only when the layer claims to hold NAL units; an empty layer may
        // have them.
        if (bs.iNalCount < 0 || (bs.iNalCount > 0 && (!bs.pNalLengthInByte || !bs.pBsBuf))) {
            badOutput = true;
            break;
        }
        for (int nal = 0; nal < bs.iNalCount; ++nal) {
            if (bs.pNalLengthInByte[nal] < 0) {
                badOutput = true;
                break;
            }
            total += static_cast<uint64_t>(bs.pNalLengthInByte[nal]);
        }
        // The limit on the total keeps the later casts of capacity and length to 32 bits from
        // cutting off bytes.
        if (total > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) badOutput = true;
    }
    if (badOutput) {
        H264_LOGE << ", OpenH264 produced inconsistent output (layers=" << info.iLayerNum
                  << ", bytes=" << total << ")" << Bind();
        SendErrorEvent(kSoftwareEncoderEncodeFailed, -1);
        return kEncoderError;
    }

    // No bytes means no callback, and the picture id and lastRefPoc_ stay as they are, so the ids
    // the receiver sees have no gap.
    if (total == 0) {
        if (info.eFrameType == videoFrameTypeSkip) {
            H264_LOGI << "codec skip a frame if bitrate is not enough" << Bind();
            return 1;
        }
        return kEncoderOk;
    }

    // The raw picture size is the normal capacity, and max turns a negative result into 0. If the
    // encoded data is larger, capacity becomes total. Since total is above 0 here, malloc is not
    // asked for 0 bytes and a null result means no memory.
    uint64_t capacity =
        static_cast<uint32_t>(std::max(0, FrameBufferSize(kFrameLayoutI420, width_, height_)));
    if (total > capacity) {
        H264_LOGW << "Encoding produced more bytes than the original image "
                  << "data! Original bytes=" << capacity << ", encoded bytes=" << total << "."
                  << Bind();
        capacity = total;
    }
    MallocBytes buffer(static_cast<uint8_t*>(std::malloc(capacity)));
    if (!buffer) {
        H264_LOGE << ", no memory for " << capacity << " encoded bytes" << Bind();
        SendErrorEvent(kSoftwareEncoderEncodeFailed, -1);
        return kEncoderError;
    }
    uint32_t frameType = kEncodedFrameUnset;
    if (info.eFrameType == videoFrameTypeIDR) {
        frameType = kEncodedFrameKey;
    } else if (info.eFrameType == videoFrameTypeI || info.eFrameType == videoFrameTypeP ||
               info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeIPMixed) {
        frameType = kEncodedFrameDelta;
    }
    auto encoded = std::make_shared<EncodedVideoFrame>(
        std::move(buffer), static_cast<uint32_t>(capacity), static_cast<uint32_t>(width_),
        static_cast<uint32_t>(height_), ssrc_, frame->timeMs, frame->timeUs, frameType,
        frame->rotation, kEncodedCodecH264);
    uint8_t* out = encoded->Data();
    uint64_t written = 0;
    // The NAL units of a layer lie one after another in pBsBuf, so one copy of their summed length
    // is enough. With units of 10 and 20 bytes in the first layer, the second layer starts at
    // offset 30. The lengths were checked above.
    for (int layer = 0; layer < info.iLayerNum; ++layer) {
        const SLayerBSInfo& bs = info.sLayerInfo[layer];
        uint64_t layerBytes = 0;
        for (int nal = 0; nal < bs.iNalCount; ++nal) layerBytes += bs.pNalLengthInByte[nal];
        if (layerBytes > 0) std::memcpy(out + written, bs.pBsBuf, layerBytes);
        written += layerBytes;
    }
    encoded->SetLength(static_cast<uint32_t>(written));

    // The library's statistics leave the frame QP at 0; the slice header then tells it.
    SEncoderStatistics statistics{};
    int32_t qp = 0;
    if (encoder_->GetOption(ENCODER_OPTION_GET_STATISTICS, &statistics) == 0) {
        // Capped at 51, the highest H.264 QP for 8-bit video, so that the value fits the 8-bit
        // field below.
        qp = static_cast<int32_t>(std::min<unsigned>(statistics.uiAverageFrameQP, 51));
    }
    if (qp == 0 && qpParser_.parseH264Stream(out, written)) qpParser_.lastSliceQp(&qp);
    encoded->info.qp = static_cast<uint8_t>(qp);
    encoded->info.psnr = 0.0f;  // the library reports no per-frame PSNR
    encoded->info.temporalId = info.iLayerNum > 0 ? info.sLayerInfo[0].uiTemporalId : 0;

    bool isReference = false;
    // Called for key frames as well, although they need no delta, because their SPS and PPS are
    // collected here and their order count becomes the new reference.
    const int32_t poc = ParsePoc(out, static_cast<uint32_t>(written), &isReference);
    const bool key = frameType == kEncodedFrameKey;
    int32_t delta = 0;
    if (!key && poc >= 0) {
        // Distance to the last reference picture; the order count rises by 2 per picture, so half
        // of it is the distance in pictures. With lastRefPoc_ 65534 and poc 2 the difference is
        // -65532, corrected to 4, which gives a delta of 2. A difference of 10 or more is treated
        // as a recovery picture and reported as 0.
        int32_t d = poc - lastRefPoc_;
        if (d < 0) {
            H264_LOGI << ", idrid=" << 0 << " poc=" << poc << ", refpoc=" << lastRefPoc_
                      << ". Poc reached max and re-start" << Bind();
            d += 65536;
        }
        delta = d / 2;
        if (d > 9) {
            H264_LOGI << ", OpenH264 frame encoding ltr recovery frame"
                      << ", ref_pic_id_delta=" << delta << ", picid=" << pictureId_
                      << ", curPoc=" << poc << ", refPoc=" << lastRefPoc_ << Bind();
            delta = 0;
        }
    }
    // Pictures that are not used as references do not move the base. With references at 0 and 4
    // and a plain picture at 2, both later pictures are measured from 0 and get deltas of 1 and 2.
    if (poc >= 0 && (isReference || key)) lastRefPoc_ = poc;
    encoded->info.refPictureIdDelta = static_cast<uint8_t>(delta);
    // Wraps within 15 bits: 32767 is followed by 0.
    pictureId_ = (pictureId_ + 1) & 0x7FFF;
    encoded->info.pictureId = pictureId_;
    encoded->info.ibc = ext_.enableIbc;
    encoded->info.rcc = ext_.enableRcc;
    encoded->info.keyFrame = key ? 1 : 0;
    encoded->info.timeUs = frame->timeUs;
    encoded->info.presentationTimeUs = frame->timeUs;
    // Decode time equals presentation time because the encoder produces no B pictures, so output
    // order is input order.
    encoded->info.decodeTimeUs = frame->timeUs;
    encoded->info.inputTimestamps = frame->extraTimestamps;
    encoded->info.encodeStartMs = start;
    encoded->info.fromHardware = 0;
    if (temporalLayers_ == 1 && !tuning_.singleLayer) encoded->info.temporalId = 3;

    const int64_t now = avbase::TimeMillis();
    encoded->info.encodeEndMs = now;
    // The first output of this object does not set the time, so a key request shortly after the
    // stream starts is not held back by the minimum gap and does not get the raised QP floor.
    if (key && outputStarted_) lastKeyFrameTimeMs_ = now;
    outputStarted_ = true;
    if (lastKeyFrameTimeMs_ >= 0 && keyTimeLogPending_) {
        H264_LOGI << "first_key_request_res_time=" << now << Bind();
        keyTimeLogPending_ = false;
    }
    // Last step on purpose: ids, reference count and times are already updated if the callback
    // calls back into this object.
    callback_->OnEncodedImage(encoded);
    return kEncoderOk;
}

}  // namespace zerivo::nerbo

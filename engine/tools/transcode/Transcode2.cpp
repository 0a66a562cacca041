/*
 * Runs a transcode as a small state machine: 0 without components, 1 initialised, 2 paused, 3
 * running. SetParam fills the encoder parameters in state 0; Init checks the request, opens the
 * input, builds the decoder, filters and encoder, and opens the output last. Start launches a
 * demux and a mux thread steered by run_flag_ (1 run, 2 pause, 0 stop); Stop joins them and Uninit
 * frees the components. api_mutex_ serialises these calls, while pause_mutex_ guards changes of
 * the flag and the waits on it.
 */
#include "engine/tools/transcode/Transcode2.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>

#include "engine/core/log/ScopedFunctionLog.h"
#include "engine/core/log/UmbLog.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/FFmpegMuxer.h"
#include "engine/media/container/OptionString.h"
#include "engine/media/decode/video/VideoDecoderFactory.h"
#include "engine/tools/media_utils/MediaPathChecks.h"
#include "engine/tools/transcode/MediaFilterFactory.h"
#include "engine/tools/transcode/OutputPathGuard.h"
#include "engine/tools/transcode/TesqoH264Encoder.h"
#include "engine/tools/transcode/Transcode2Callbacks.h"
#include "engine/tools/transcode/TranscodeConfig.h"
#include "engine/tools/transcode/TranscodeErrors.h"
#include "engine/tools/transcode/VideoFilterRenderEngine.h"
#include "sdk/native/TesqoMirdleReporter.h"

namespace Ob {

namespace {

constexpr const char* kTranscodeTag = "transcode2";
constexpr int32_t kTranscodeScopeInfo = 4;

std::string TranscodePointerText(const void* p) {
    char text[32];
    std::snprintf(text, sizeof(text), "%p", p);
    return text;
}

std::string TranscodeWindowDump(int64_t duration, int64_t start, int64_t end) {
    std::ostringstream out;
    zerivo::nerbo::AppendKeyValue(out, "mEndPts", duration);
    zerivo::nerbo::AppendKeyValue(out, "mActualStartTime", start);
    zerivo::nerbo::AppendKeyValue(out, "mActualEndTime", end);
    return out.str();
}

}  // namespace

Transcode2::Transcode2() {
    UMB_LOGI(kTranscodeTag, "constructor.");
}

// StopLocked leaves state 1, so the second test also catches a transcode that was running or
// paused. Uninit locks api_mutex_ again, which works because the mutex is recursive.
Transcode2::~Transcode2() {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kTranscodeScopeInfo, kTranscodeTag, "~Transcode2", false);
    std::lock_guard<std::recursive_mutex> lock(api_mutex_);
    const int32_t state = state_.load();
    if (state == 2 || state == 3) StopLocked();
    if (state_.load() == 1) Uninit();
}

// True means the caller must give up. Stopping joins the demux and mux threads, and a thread that
// joins itself would never return.
bool Transcode2::RefuseFromCallback(const char* operation) const {
    if (!OnOwnThread()) return false;
    UMB_LOGE(kTranscodeTag,
             "%s called from a transcode callback: refused (it would join its own thread)",
             operation);
    return true;
}

// Accepted only in state 0, because Init hands these values to the encoder and the picture gate
// and later changes would not reach them. Unknown keys and bad values are logged but still return
// 0.
int32_t Transcode2::SetParam(int32_t key, int32_t value) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kTranscodeScopeInfo, kTranscodeTag, "SetParam", false);
    UMB_LOGI(kTranscodeTag, "SetParam. key %d, value %d.", key, value);
    std::lock_guard<std::recursive_mutex> lock(api_mutex_);
    if (state_.load() != 0) {
        UMB_LOGE(kTranscodeTag, "wrong state %d, not uninited", state_.load());
        return kTranscodeWrongState;
    }
    switch (key) {
        case kTranscodeKeyWidth:
        case kTranscodeKeyHeight:
            UMB_LOGE(kTranscodeTag, "not support. using Init param instead.");
            break;
        case OB_VIDEO_GOP_SIZE:
            if (value < 1) {
                UMB_LOGE(kTranscodeTag,
                         "SetParam. OB_VIDEO_GOP_SIZE, value %d invalid. using default value 1",
                         value);
                // A bad gop size is replaced by 1, while a bad frame rate below leaves the earlier
                // value in place.
                value = 1;
            }
            encode_param_[kEncGop] = value;
            break;
        case OB_VIDEO_FPS:
            if (value < 1) {
                UMB_LOGE(kTranscodeTag,
                         "SetParam. OB_VIDEO_FPS, value %d invalid. using default value %d", value,
                         encode_param_[kEncFps]);
                break;
            }
            encode_param_[kEncFps] = value;
            break;
        case kTranscodeKeyEncoder:
        case kTranscodeKeyFormat:
        case kTranscodeKeyFeature:
        case kTranscodeKeyQuality:
        case kTranscodeKeyBitrate:
        case kTranscodeKeyReserved9:
        case kTranscodeKeyReserved10:
        case kTranscodeKeyCrf:
        case kTranscodeKeyColorSpace:
        case kTranscodeKeyColorRange:
            // For these keys the key number is itself the index into the parameter array, so the
            // two numberings must stay equal.
            encode_param_[static_cast<size_t>(key)] = value;
            break;
        default:
            UMB_LOGE(kTranscodeTag, "unknown key %d, value %d", key, value);
            if (key == kTranscodeKeyBitrateMode) encode_param_[kEncBitrateMode] = value;
            break;
    }
    return 0;
}

// Length of the clamped window, with excluded clips still counted in. ReleaseComponents sets both
// ends to -1, so the answer is 0 after Uninit.
int64_t Transcode2::GetDuration() {
    return actual_end_.load() - actual_start_.load();
}

int32_t Transcode2::Init(const TranscodeProperty* pty) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kTranscodeScopeInfo, kTranscodeTag, "Init", false);
    UMB_LOGI(kTranscodeTag, "Init. pty %p", static_cast<const void*>(pty));
    if (!pty) return kTranscodeNullProperty;
    // Tested before the lock is taken: Stop holds api_mutex_ while it joins the threads, so a
    // callback waiting here for that mutex would block the join for ever.
    if (RefuseFromCallback("Init")) return kTranscodeWrongState;
    std::lock_guard<std::recursive_mutex> lock(api_mutex_);
    return InitLocked(pty);
}

// Checks arguments, state and paths before it changes any member, so those refusals leave the
// object as it was. From the demuxer on, each failure releases what was built so far, and state_
// becomes 1 only at the very end. Called with api_mutex_ held.
int32_t Transcode2::InitLocked(const TranscodeProperty* pty) {
    const VideoEncodeParam& p = encode_param_;
    std::ostringstream dump;
    zerivo::nerbo::AppendKeyValue(dump, "inputPath", pty->inputPath ? pty->inputPath : "");
    zerivo::nerbo::AppendKeyValue(dump, "outputPath", pty->outputPath ? pty->outputPath : "");
    zerivo::nerbo::AppendKeyValue(dump, "cb", TranscodePointerText(pty->cb));
    zerivo::nerbo::AppendKeyValue(dump, "needv", pty->needv);
    zerivo::nerbo::AppendKeyValue(dump, "needa", pty->needa);
    zerivo::nerbo::AppendKeyValue(dump, "startT", pty->startT);
    zerivo::nerbo::AppendKeyValue(dump, "endT", pty->endT);
    zerivo::nerbo::AppendKeyValue(dump, "cropMode", pty->cropMode);
    zerivo::nerbo::AppendKeyValue(dump, "crop_x", pty->crop_x);
    zerivo::nerbo::AppendKeyValue(dump, "crop_y", pty->crop_y);
    zerivo::nerbo::AppendKeyValue(dump, "crop_width", pty->crop_width);
    zerivo::nerbo::AppendKeyValue(dump, "crop_height", pty->crop_height);
    zerivo::nerbo::AppendKeyValue(dump, "output_width", pty->output_width);
    zerivo::nerbo::AppendKeyValue(dump, "output_height", pty->output_height);
    zerivo::nerbo::AppendKeyValue(dump, "useHWDecoder", pty->useHWDecoder);
    zerivo::nerbo::AppendKeyValue(dump, "useHWEncoder", p[kEncChoice]);
    zerivo::nerbo::AppendKeyValue(dump, "EncQuality", p[kEncQuality]);
    zerivo::nerbo::AppendKeyValue(dump, "EncGop", p[kEncGop]);
    zerivo::nerbo::AppendKeyValue(dump, "EncBps", p[kEncBps]);
    zerivo::nerbo::AppendKeyValue(dump, "EncFps", p[kEncFps]);
    zerivo::nerbo::AppendKeyValue(dump, "EncCrf", p[kEncCrf]);
    zerivo::nerbo::AppendKeyValue(dump, "EncColorSpace", p[kEncColorSpace]);
    zerivo::nerbo::AppendKeyValue(dump, "EncColorRange", p[kEncColorRange]);
    // This text grows with the stream and window details found below and is sent as one event when
    // Init succeeds.
    std::string report = "InitPty:" + dump.str();
    UMB_LOGI(kTranscodeTag, "%s", report.c_str());

    if (!pty->inputPath || !pty->outputPath) {
        UMB_LOGE(kTranscodeTag, "input=%s,output=%s,cb=%p",
                 pty->inputPath ? pty->inputPath : "(null)",
                 pty->outputPath ? pty->outputPath : "(null)", static_cast<void*>(pty->cb));
        return kTranscodeBadPath;
    }
    if (!pty->needv && !pty->needa) {
        UMB_LOGE(kTranscodeTag, "needv=%d,needa=%d,startT=%lld,endT=%lld", pty->needv ? 1 : 0,
                 pty->needa ? 1 : 0, static_cast<long long>(pty->startT),
                 static_cast<long long>(pty->endT));
        return kTranscodeNothingWanted;
    }
    // The crop rectangle is checked only if it will be used: with cropMode 0 or without video its
    // fields may hold anything.
    if (pty->needv && pty->cropMode != 0 &&
        (pty->crop_x < 0 || pty->crop_y < 0 || pty->crop_width < 1 || pty->crop_height < 1)) {
        UMB_LOGE(kTranscodeTag, "crop:mode=%d,x=%d,y=%d,width=%d,height=%d", pty->cropMode,
                 pty->crop_x, pty->crop_y, pty->crop_width, pty->crop_height);
        return kTranscodeBadCrop;
    }
    if (pty->needv && (pty->output_width < 1 || pty->output_height < 1)) {
        UMB_LOGE(kTranscodeTag, "output:width=%d,height=%d", pty->output_width, pty->output_height);
        return kTranscodeBadOutputSize;
    }
    if (state_.load() != 0) {
        UMB_LOGE(kTranscodeTag, "wrong state %d, Init func need uninit.", state_.load());
        return kTranscodeWrongState;
    }
    // Writing over the input (the same file, or a link to it) would destroy it before it is read.
    if (zerivo::nerbo::RefuseOutputOverInput(kTranscodeTag, pty->outputPath, {pty->inputPath}))
        return kTranscodeBadPath;
    // A FIFO or folder would block or fail the demuxer's open.
    if (zerivo::nerbo::RefuseNonRegularInput(kTranscodeTag, pty->inputPath))
        return kTranscodeEmptyWindow;

    // The copied structure still points at the caller's strings, which may go away after Init. The
    // paths are therefore copied into members and the pointers turned to those copies.
    property_ = *pty;
    input_path_ = pty->inputPath;
    output_path_ = pty->outputPath;
    property_.inputPath = input_path_.c_str();
    property_.outputPath = output_path_.c_str();
    const bool double_codec = TranscodeConfig::IsFeatureInWhiteList(kTranscodeFeatureDoubleCodec);
    // Must come before SetupVideo, which passes encode_param_ to the encoder together with this
    // id.
    encode_param_.SetReportId(property_.reportId);
    error_reported_ = false;
    finished_.store(false);
    exit_called_.store(false);

    // Hands the code back so that a failing step can release everything and return in one
    // statement.
    auto fail = [this](int32_t code) {
        ReleaseComponents();
        return code;
    };

    demuxer_ = std::make_unique<zerivo::nerbo::FFmpegDemuxer>();
    const int32_t opened = demuxer_->Init(input_path_);
    if (opened != 0) {
        UMB_LOGE(kTranscodeTag, "open input %s failed: %d", input_path_.c_str(), opened);
        return fail(kTranscodeEmptyWindow);
    }
    zerivo::nerbo::MuxerConfig mux;
    mux.output = output_path_;
    // Asks for the index to be placed ahead of the media data, so that a player can begin before
    // it has the whole file.
    mux.faststart = 1;

    demuxer_->SetStreamMask((property_.needv ? zerivo::nerbo::kMaskVideo : 0) |
                            (property_.needa ? zerivo::nerbo::kMaskAudio : 0));
    const int32_t count = demuxer_->GetStreamCount();
    report += ";find " + std::to_string(count) + " streams.";
    UMB_LOGI(kTranscodeTag, "%s", report.c_str());
    const int32_t best_video = demuxer_->GetVideoStreamIndex();
    UMB_LOGI(kTranscodeTag, "best video streams %d", best_video);

    for (int32_t index = 0; index < count; ++index) {
        zerivo::nerbo::StreamParamOfIndex sp;
        // A stream whose parameters cannot be read is passed over and does not fail the whole
        // Init.
        if (demuxer_->GetStreamParamByIndex(index, &sp) != 0) continue;
        if (sp.isVideo) {
            UMB_LOGI(kTranscodeTag, "find video stream, index %d", index);
            // An input may hold several video streams; the one the demuxer rates best is used and
            // the rest are skipped.
            if (index != best_video) {
                UMB_LOGW(kTranscodeTag, "not best video. ignore video stream %d.", index);
                continue;
            }
            if (sp.video.colorSpace == 6) sp.video.colorSpace = 0;
            if (!property_.needv) continue;
            std::ostringstream v;
            zerivo::nerbo::AppendKeyValue(v, "duration", sp.video.duration);
            zerivo::nerbo::AppendKeyValue(v, "codecId", sp.video.codecId);
            zerivo::nerbo::AppendKeyValue(v, "width", sp.video.width);
            zerivo::nerbo::AppendKeyValue(v, "height", sp.video.height);
            zerivo::nerbo::AppendKeyValue(v, "rotate", sp.video.rotation);
            zerivo::nerbo::AppendKeyValue(v, "colorSpace", sp.video.colorSpace);
            zerivo::nerbo::AppendKeyValue(v, "colorRange", sp.video.colorRange);
            zerivo::nerbo::AppendKeyValue(v, "duration", sp.video.duration);
            report += "&video:" + v.str();
            UMB_LOGI(kTranscodeTag, "%s", report.c_str());
            if (video_decoder_ || encoder_ || video_filter_) {
                UMB_LOGW(kTranscodeTag, "already have one stream. ignore video stream %d.", index);
                continue;
            }
            const int32_t built = SetupVideo(sp.video, double_codec);
            if (built != 0) return fail(built);
            mux.bHasVideo = 1;
            mux.vCodecId = zerivo::nerbo::kVideoCodecH264;
            mux.width = property_.output_width;
            mux.height = property_.output_height;
            // The rotation goes to the decoder and the filter in SetupVideo, so the output is
            // marked as not turned.
            mux.rotate = 0;
            // duration_ is -1 until the first used stream sets it, then the longest one counts:
            // video of 9000000 and audio of 9050000 give 9050000.
            duration_ = duration_ < 0 ? sp.video.duration : std::max(duration_, sp.video.duration);
            has_video_ = true;
        } else if (sp.isAudio) {
            UMB_LOGI(kTranscodeTag, "find audio stream, index %d", index);
            if (!property_.needa) continue;
            std::ostringstream a;
            zerivo::nerbo::AppendKeyValue(a, "duration", sp.audio.duration);
            zerivo::nerbo::AppendKeyValue(a, "codecId", sp.audio.codecId);
            zerivo::nerbo::AppendKeyValue(a, "sampleRate", sp.audio.sampleRate);
            zerivo::nerbo::AppendKeyValue(a, "channel", sp.audio.channels);
            zerivo::nerbo::AppendKeyValue(a, "format", sp.audio.sampleFormat);
            report += "&audio:" + a.str();
            UMB_LOGI(kTranscodeTag, "%s", report.c_str());
            // AAC low complexity is copied (each packet checked by a decoder); everything else is
            // decoded and encoded again.
            const bool copy =
                sp.audio.codecId == zerivo::nerbo::kAudioCodecAac && sp.audio.profile == 1;
            MediaFilterPtr filter =
                CreateMediaFilter(copy ? kMediaFilterCheckedCopy : kMediaFilterAudioTranscode);
            // One callback object serves all audio filters, so it is made for the first audio
            // stream and kept for the others.
            if (!audio_filter_cb_) audio_filter_cb_ = std::make_unique<AudioFilterCallback>(this);
            MediaFilterParam param;
            param.callback = audio_filter_cb_.get();
            param.inSampleRate = sp.audio.sampleRate;
            param.inChannels = sp.audio.channels;
            param.inSampleFormat = sp.audio.sampleFormat;
            param.inCodec = sp.audio.codecId;
            param.outSampleRate = sp.audio.sampleRate;
            param.outChannels = sp.audio.channels;
            param.outSampleFormat = 1;
            const int32_t init = filter ? filter->Init(&param) : -1;
            // Stored before the result is looked at, so that after a failed Init the release in
            // fail() reaches this filter too. A null filter is not stored, which lets the loops
            // over audio_filters_ skip a null check.
            if (filter) audio_filters_[index] = std::move(filter);
            if (init != 0) {
                UMB_LOGE(kTranscodeTag, "failed to create Afilter, cfg : %s", a.str().c_str());
                return fail(kTranscodeAudioFilterFailed);
            }
            mux.bHasAudio = 1;
            mux.aCodecId = zerivo::nerbo::kAudioCodecAac;
            mux.channels = sp.audio.channels;
            mux.sampleRate = sp.audio.sampleRate;
            mux.audioformat = 1;
            duration_ = duration_ < 0 ? sp.audio.duration : std::max(duration_, sp.audio.duration);
            has_audio_ = true;
        } else {
            UMB_LOGW(kTranscodeTag, "ignore other streams. maybe subtitle or cover.");
        }
    }

    const int64_t start = property_.startT;
    // An endT of 0 means up to the end of the input, and a later end is cut to it. With a duration
    // of 10000000, endT 0 and endT 12000000 both give 10000000, while 4000000 stays.
    const int64_t end = property_.endT == 0 ? duration_ : std::min(property_.endT, duration_);
    const std::string window = TranscodeWindowDump(duration_, start, end);
    if (!has_video_ && !has_audio_) {
        UMB_LOGE(kTranscodeTag, "no audio && no video, please check input stream.");
        // Streams were found but none could be used, as opposed to an input that showed no streams
        // at all.
        return fail(count > 0 ? kTranscodeNoStream : kTranscodeEmptyWindow);
    }
    // Also catches a start beyond the end of the input, and a duration that is unknown and still
    // negative.
    if (start >= end) {
        UMB_LOGE(kTranscodeTag, "%s", window.c_str());
        return fail(kTranscodeEmptyWindow);
    }
    UMB_LOGI(kTranscodeTag, "%s", window.c_str());
    actual_start_.store(start);
    actual_end_.store(end);
    timeline_.Setup(property_.excludeClips, start, end);
    if (timeline_.Merged().empty())
        UMB_LOGD(kTranscodeTag, "GetStartPts mSortedExcludeClip.empty()");
    // The gate keeps a pointer to timeline_, which is why the timeline is a member beside it and
    // is set up first. Both get the same clamped window.
    picture_gate_.Reset(&timeline_, start, end, encode_param_[kEncFps]);

    // The muxer opens the output last, so that a refused Init leaves nothing behind: neither
    // the file nor folders made for it (what the path held before stays).
    const OutputPathGuard output_guard(output_path_);
    muxer_ = std::make_unique<zerivo::nerbo::FFmpegMuxer>();
    const int32_t muxed = muxer_->Init(mux);
    if (muxed != 0) {
        UMB_LOGE(kTranscodeTag, "muxer init for %s failed: %d", output_path_.c_str(), muxed);
        // The muxer is closed and freed here before the guard removes what was made for the
        // output, so nothing is deleted while the muxer still has it open.
        ReleaseComponents();
        output_guard.RemoveMade();
        return muxed;
    }

    // A window starting at 0 needs no seek, as the demuxer has just been opened. After a seek that
    // lands early, the picture gate drops what ends before the start and trims a picture that
    // straddles it.
    if (start > 0) {
        if (has_audio_) demuxer_->Seek(start, false, false);
        if (has_video_) demuxer_->Seek(start, true, false);
    }
    report += "&imp:";
    std::ostringstream imp;
    zerivo::nerbo::AppendKeyValue(imp, "mActualStartTime", start);
    zerivo::nerbo::AppendKeyValue(imp, "mActualEndTime", end);
    report += imp.str();
    // A negative report id means that no events are wanted; errors follow the same rule.
    if (property_.reportId >= 0) {
        zerivo::nerbo::TesqoMirdleReporter::SendEventById(property_.reportId, kTranscodeEventInit,
                                                          report.c_str(), 0);
    }
    // Set last, so that Start cannot succeed on a half-built transcode.
    state_.store(1);
    return 0;
}

// Builds the video chain from its far end: encoder, filter, then decoder, because the filter must
// be told whether the encoder runs in hardware. On an error it returns with parts still standing,
// and the caller's fail() releases them.
int32_t Transcode2::SetupVideo(const zerivo::nerbo::VideoStreamParam& video, bool double_codec) {
    // The crop rectangle in displayed pixels, cut to the displayed picture.
    const bool turned = video.rotation == 90 || video.rotation == 270;
    // At 90 or 270 degrees the sides change places: a stored 1920 x 1080 picture is shown as 1080
    // x 1920, and the crop limits follow the shown size.
    const int32_t shown_w = turned ? video.height : video.width;
    const int32_t shown_h = turned ? video.width : video.height;
    MediaFilterParam param;
    if (property_.cropMode == 0) {
        param.cropWidth = shown_w;
        param.cropHeight = shown_h;
    } else {
        param.cropX = property_.crop_x;
        param.cropY = property_.crop_y;
        param.cropWidth = property_.crop_width;
        param.cropHeight = property_.crop_height;
        if (param.cropWidth > shown_w) {
            UMB_LOGW(kTranscodeTag, "crop_width %d is too large than edge, using %d",
                     param.cropWidth, shown_w);
            param.cropWidth = shown_w;
        }
        if (param.cropHeight > shown_h) {
            UMB_LOGW(kTranscodeTag, "crop_height %d is too large than edge, using %d",
                     param.cropHeight, shown_h);
            param.cropHeight = shown_h;
        }
    }
    // These replace what SetParam may have stored under the same indexes, and must be in place
    // before the encoder's Init reads the array. Quality, gop, frame rate and bit rate stay as the
    // caller set them.
    encode_param_[kEncWidth] = property_.output_width;
    encode_param_[kEncHeight] = property_.output_height;
    encode_param_[kEncFeature] = 1;
    encode_param_[kEncColorSpace] = video.colorSpace;
    encode_param_[kEncColorRange] = video.colorRange;

    // The encoder gets a plain pointer to this callback, so the callback is made first and must be
    // freed after the encoder.
    encoder_cb_ = std::make_unique<VideoEncoderCallback>(this);
    encoder_ = std::make_unique<zerivo::nerbo::TesqoH264Encoder>();
    encoder_->SetCallback(encoder_cb_.get());
    // A picture the encoder takes makes room: the mux thread waits for that, not a timer.
    encoder_->SetRoomListener([this] {
        // Taking the mutex before notifying closes the gap between a waiter's check and its sleep;
        // a notice sent in that gap would be lost.
        std::lock_guard<std::mutex> pause(pause_mutex_);
        mux_wake_.notify_all();
    });
    int32_t result = encoder_->Init(&encode_param_);
    if (result != 0) {
        UMB_LOGE(kTranscodeTag, "video encoder init failed: %d", result);
        return result;
    }
    if (double_codec) {
        UMB_LOGI(kTranscodeTag, "transcode uses a second decoder and encoder for speed.");
        encoder2_ = std::make_unique<zerivo::nerbo::TesqoH264Encoder>();
        encoder2_->Init(&encode_param_);
    }

    video_filter_cb_ = std::make_unique<VideoFilterCallback>(this);
    video_filter_ = CreateMediaFilter(kMediaFilterVideo);
    // Null when the factory returned another kind of filter; the steps that concern only the
    // render engine are then skipped.
    auto* engine = video_filter_
                       ? static_cast<VideoFilterRenderEngine*>(video_filter_->RTTI_DynamicCast(
                             VideoFilterRenderEngine::RTTI_GetClsId()))
                       : nullptr;
    // A stream that needs no crop, turn or scale makes no render engine.
    if (engine) engine->SetInputGeometry(video.width, video.height, video.rotation);
    param.outputWidth = property_.output_width;
    param.outputHeight = property_.output_height;
    param.fillColor = property_.fillColor;
    param.cropMode = property_.cropMode;
    param.callback = video_filter_cb_.get();
    result = video_filter_ ? video_filter_->Init(&param) : -1;
    if (result != 0) {
        UMB_LOGE(kTranscodeTag, "video filter init failed: %d", result);
        return result;
    }
    if (engine) {
        engine->SetCapacity(5);
        // Valid at this point because the encoder was initialised above.
        engine->SetHardwareEncoder(encoder_->IsHardwareEncoder());
    }

    zerivo::nerbo::VideoDecodeConfig config;
    // Negative values are raised to 0 before the unsigned conversion, which would turn -1 into
    // 4294967295.
    config.mWidth = static_cast<uint32_t>(std::max(video.width, 0));
    config.mHeight = static_cast<uint32_t>(std::max(video.height, 0));
    config.mCodec = static_cast<uint32_t>(std::max(video.codecId, 0));
    config.mRotate = static_cast<uint32_t>(std::max(video.rotation, 0));
    config.mFrameRate = 0;
    config.mDisplayAspectRatio = video.aspectRatio;
    config.mColorSpace = static_cast<uint32_t>(std::max(video.colorSpace, 0));
    config.mColorRange = static_cast<uint32_t>(std::max(video.colorRange, 0));
    config.mForceBuffer = false;
    config.mbIsOutputCacheForBFrame = true;
    config.mCodecType = property_.useHWDecoder ? zerivo::nerbo::kVideoCodecTypeHardwareFirst
                                               : zerivo::nerbo::kVideoCodecTypeFFmpeg;
    // The same budget of four as the slices the encoder works on side by side.
    config.mThreads = 4;
    config.mOutputFormat = -1;
    config.mHFlip = video.hFlip;
    config.mVFlip = video.vFlip;
    config.mReportId = property_.reportId;
    decoder_cb_ = std::make_unique<VideoDecoderCallback>(this);
    // Uses decoder_maker_ when one is set and the engine's factory otherwise. Both decoders come
    // from here, so they share one configuration and one callback object.
    auto make = [this, &config] {
        return decoder_maker_ ? decoder_maker_(config, decoder_cb_.get())
                              : zerivo::nerbo::CreateVideoDecoder(config, decoder_cb_.get());
    };
    // A codec the engine does not know is refused by the factory.
    video_decoder_ = make();
    if (!video_decoder_) {
        UMB_LOGE(kTranscodeTag, "create videodec failed.");
        return kTranscodeCodecError;
    }
    video_decoder_->SetAsyncDecode(true);
    if (double_codec) video_decoder2_ = make();
    return 0;
}

// Also clears up after a partial Init, so each pointer is tested first. The encoders need no
// explicit call, since their destructor runs UnInit. No demux or mux thread may be running:
// StopLocked has joined them, or Start was never reached.
void Transcode2::ReleaseComponents() {
    if (muxer_) muxer_->UnInit(0);
    muxer_.reset();
    encoder_.reset();
    encoder2_.reset();
    if (video_filter_) video_filter_->Uninit();
    video_filter_.reset();
    if (video_decoder_) video_decoder_->Uninit();
    video_decoder_.reset();
    if (video_decoder2_) video_decoder2_->Uninit();
    video_decoder2_.reset();
    for (auto& [index, filter] : audio_filters_) filter->Uninit();
    audio_filters_.clear();
    if (demuxer_) demuxer_->UnInit();
    demuxer_.reset();
    // Callbacks go last, because the encoder, filters and decoders hold plain pointers to them and
    // could still call them while being shut down.
    decoder_cb_.reset();
    video_filter_cb_.reset();
    encoder_cb_.reset();
    audio_filter_cb_.reset();
    has_video_ = false;
    has_audio_ = false;
    // The next Init relies on -1 here to tell that no stream has set the duration yet; a stale
    // value would win the maximum over a shorter input.
    duration_ = -1;
    actual_start_.store(-1);
    actual_end_.store(-1);
    timeline_.Setup({}, 0, 0);
}

int32_t Transcode2::Start() {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kTranscodeScopeInfo, kTranscodeTag, "Start", false);
    std::lock_guard<std::recursive_mutex> lock(api_mutex_);
    switch (state_.load()) {
        case 1: {
            // Set before the threads exist, since a thread that started first could still see the
            // 0 of an earlier Stop and leave at once.
            run_flag_.store(1);
            retry_wait_ = 0;
            demux_thread_ = std::thread([this] { DemuxFunc(); });
            mux_thread_ = std::thread([this] { MuxFunc(); });
            if (video_filter_) video_filter_->Start();
            for (auto& [index, filter] : audio_filters_) filter->Start();
            state_.store(3);
            return 0;
        }
        case 2: {
            {
                // Resuming keeps the two threads that Pause left waiting. The flag changes under
                // the mutex they wait with, so none can miss it between its check and its sleep.
                std::lock_guard<std::mutex> pause(pause_mutex_);
                run_flag_.store(1);
                demux_pause_.notify_all();
                mux_wake_.notify_all();
                decode_wake_.notify_all();
                encode_pause_.notify_all();
            }
            if (video_filter_) video_filter_->Start();
            for (auto& [index, filter] : audio_filters_) filter->Start();
            state_.store(3);
            return 0;
        }
        case 3:
            UMB_LOGW(kTranscodeTag, "already running. ignore func call");
            return 0;
        default:
            UMB_LOGE(kTranscodeTag, "wrong state %d, not init or pause", state_.load());
            return kTranscodeNotInit;
    }
}

// Returns once the demux turn and the mux step under way are over or parked, unless it is called
// from a transcode thread, which cannot wait for itself. The threads stay alive, and Start lets
// them go on.
void Transcode2::Pause() {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kTranscodeScopeInfo, kTranscodeTag, "Pause", false);
    std::lock_guard<std::recursive_mutex> lock(api_mutex_);
    const int32_t state = state_.load();
    if (state == 2) {
        UMB_LOGW(kTranscodeTag, "already pause. ignore func call");
        return;
    }
    if (state != 3) {
        UMB_LOGE(kTranscodeTag, "wrong state %d, not running", state);
        return;
    }
    if (video_filter_) video_filter_->Pause();
    for (auto& [index, filter] : audio_filters_) filter->Pause();
    {
        // The demux thread may be parked inside a decoder callback with its turn open: that
        // counts as stopped, since it waits for the run flag before it touches anything.
        std::unique_lock<std::mutex> pause(pause_mutex_);
        run_flag_.store(2);
        if (!OnOwnThread()) {
            // The second is only an interval for looking again, not a limit: the loop ends when
            // the turn has closed or the thread is parked.
            while (demux_in_turn_ && !demux_parked_)
                demux_idle_.wait_for(pause, std::chrono::seconds(1));
        }
    }
    if (!OnOwnThread()) {
        // Nothing is done under this lock; getting it means that the mux thread has left the
        // section it guards. On the transcode's own threads it is skipped, because the caller may
        // already hold it.
        std::lock_guard<std::mutex> mux(mux_mutex_);
    }
    state_.store(2);
}

void Transcode2::Stop() {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kTranscodeScopeInfo, kTranscodeTag, "Stop", false);
    // Refused before locking, for the same reason as in Init.
    if (RefuseFromCallback("Stop")) return;
    std::lock_guard<std::recursive_mutex> lock(api_mutex_);
    const int32_t state = state_.load();
    if (state != 2 && state != 3) {
        UMB_LOGE(kTranscodeTag, "wrong state %d, not running or pause", state);
        return;
    }
    StopLocked();
}

// The flag is cleared and all waiters woken before the joins, since a thread still asleep would
// never end. The two empty lock scopes after the joins wait for decoder and encoder work that
// holds those mutexes. State 1 then allows either a new Start or Uninit. Called with api_mutex_
// held.
void Transcode2::StopLocked() {
    Wake(0);
    if (video_filter_) video_filter_->Stop();
    for (auto& [index, filter] : audio_filters_) filter->Stop();
    if (demux_thread_.joinable()) demux_thread_.join();
    if (mux_thread_.joinable()) mux_thread_.join();
    { std::lock_guard<std::mutex> decode(decode_mutex_); }
    { std::lock_guard<std::mutex> encode(encode_mutex_); }
    state_.store(1);
}

// Stops a running or paused transcode itself, so Stop need not come first. Calling it without a
// successful Init only logs an error.
void Transcode2::Uninit() {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kTranscodeScopeInfo, kTranscodeTag, "Uninit", false);
    if (RefuseFromCallback("Uninit")) return;
    std::lock_guard<std::recursive_mutex> lock(api_mutex_);
    const int32_t state = state_.load();
    if (state == 2 || state == 3) StopLocked();
    if (state_.load() != 1) {
        UMB_LOGE(kTranscodeTag, "wrong state %d, not inited.", state_.load());
        return;
    }
    ReleaseComponents();
    {
        // ReportErrorAndStop reads and sets this flag under the same mutex.
        std::lock_guard<std::mutex> error(error_mutex_);
        error_reported_ = false;
    }
    state_.store(0);
}

// Stores the flag and wakes each kind of waiter under one lock. Unlike the resume in Start it also
// wakes demux_idle_, the condition Pause waits on.
void Transcode2::Wake(int32_t run_flag) {
    std::lock_guard<std::mutex> pause(pause_mutex_);
    run_flag_.store(run_flag);
    demux_pause_.notify_all();
    mux_wake_.notify_all();
    decode_wake_.notify_all();
    encode_pause_.notify_all();
    demux_idle_.notify_all();
}

void Transcode2::ReportErrorAndStop(int32_t code) {
    UMB_LOGE(kTranscodeTag, "occur error, callback errorcode and stop.");
    std::lock_guard<std::mutex> lock(error_mutex_);
    // Later errors are dropped, so the owner hears only of the first one, which is usually the
    // cause of the rest. InitLocked and Uninit clear the flag, so each initialised transcode
    // reports one error at most.
    if (error_reported_) return;
    error_reported_ = true;
    if (property_.reportId >= 0) {
        const std::string text = std::to_string(code);
        zerivo::nerbo::TesqoMirdleReporter::SendEventById(property_.reportId, kTranscodeEventError,
                                                          text.c_str(), 0);
    }
    if (property_.cb) {
        // The scope lasts as long as the user's callback. error_mutex_ is held during it too, so a
        // second failing thread waits here until on_error has returned.
        CallbackScope scope(this);
        property_.cb->on_error(code);
    }
}

}  // namespace Ob

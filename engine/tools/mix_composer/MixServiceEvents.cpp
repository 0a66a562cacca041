// MixService: progress from the muxer's clock, the muxer's completion and failure, the video
// encoder's queue states and failures, and the completion report (event 7004). All of it runs on
// the service's queue; the callback is taken out under its mutex and called without it.

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <utility>

#include "engine/core/log/ScopedFunctionLog.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/plugin/PluginControlMsgs.h"
#include "engine/media/container/MediaInfoParser.h"
#include "engine/media/container/MuxerPlugin.h"
#include "engine/media/encode/VideoEncoderPlugin.h"
#include "engine/media/encode/VideoEncoderPluginMsgs.h"
#include "engine/tools/mix_composer/MixAudioDemuxService.h"
#include "engine/tools/mix_composer/MixCallback.h"
#include "engine/tools/mix_composer/MixService.h"
#include "engine/tools/mix_composer/MixServiceLog.h"
#include "platform/MutexLock.h"
#include "sdk/native/TesqoMirdleReporter.h"

namespace zerivo::nerbo {
namespace {
constexpr uint32_t kMixReportEventId = 7004;

// Turns a null answer into an empty string, because a null pointer given to a %s in the report's
// format would be undefined behaviour.
const char* MixInfo(const MediaInfoParser& parser, int32_t key) {
    const char* value = parser.GetValue(key);
    return value ? value : "";
}

// Reads the same system clock as startTimeUs_ is set from, so ReportMix can subtract one from the
// other.
int64_t MixSystemNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

// Moving out leaves callback_ null, so whichever of completion, failure and cancel comes first
// gets the callback and the later ones get null. That keeps a mix to one final call at most.
std::shared_ptr<MixCallback> MixService::TakeCallback() {
    platform::MutexLock lock(callbackMutex_);
    return std::move(callback_);
}

// Each tick goes to the audio demuxer first, whatever the state; only the progress call is limited
// to a running mix.
void MixService::OnNotifyReferenceTime(int64_t time_us) {
    UMB_LOGD(kMixServiceTag, "%s: referencedPlayedTime %lli", "OnNotifyReferenceTime",
             static_cast<long long>(time_us));
    if (audioDemux_) audioDemux_->SetReferenceTime(time_us);
    if (mixState_.load() != kMixRunning) return;
    // Called without the lock: the callback may pause or cancel from here (inline on this queue).
    std::shared_ptr<MixCallback> callback;
    {
        // This copies instead of taking, since more ticks will follow. The copy also keeps the
        // object alive if progress() cancels the mix and callback_ is emptied meanwhile.
        platform::MutexLock lock(callbackMutex_);
        callback = callback_;
    }
    if (callback) callback->progress(time_us);
}

// Each static_cast below relies on the type id compared just before it. Types not handled here go
// to the base class.
int32_t MixService::OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) {
    const uint64_t type = msg->type_id();
    if (type == MuxerCompleteMsg::s_type_id) {
        OnMuxerComplete();
        return 0;
    }
    if (type == MuxerErrorMsg::s_type_id) {
        const int32_t code = static_cast<const MuxerErrorMsg&>(*msg).code;
        UMB_LOGE(kMixServiceTag, "muxer failed %d", code);
        OnMixFailure(code);
        return 0;
    }
    if (type == VideoEncoderPluginStateRsp::s_type_id) {
        OnVideoEncoderState(static_cast<const VideoEncoderPluginStateRsp&>(*msg).code);
        return 0;
    }
    return TesqoPlugin::OnOtherMsg(msg);
}

void MixService::OnMuxerComplete() {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kMixScopeLevel, kMixServiceTag, "OnMessage", false);
    // The callback leaves first: no progress reaches it after this point.
    std::shared_ptr<MixCallback> callback = TakeCallback();
    const int32_t state = mixState_.load();
    // A mix that was already stopped is not torn down twice. Passing false marks a normal end,
    // which lets the encoder be flushed.
    if (state == kMixRunning || state == kMixPaused) StopMix(false);
    // From here the file counts as finished, so a failure that arrives later does not delete it.
    outputWritten_ = false;
    // Null means that another ending already took the callback; there is then nobody to tell and
    // no report is sent.
    if (!callback) return;
    callback->complete();
    // Drops this reference before the report, which opens and parses the file and need not hold
    // the caller's object meanwhile.
    callback.reset();
    if (isForMixRecorder_) ReportMix();
}

// Stops without flushing the encoder. A mix that was running or paused ends in kMixInitialised,
// unlike a cancelled one, which returns to kMixConfigured.
void MixService::OnMixFailure(int32_t code) {
    std::shared_ptr<MixCallback> callback = TakeCallback();
    const int32_t state = mixState_.load();
    if (state == kMixRunning || state == kMixPaused) StopMix(true);
    // A failed mix leaves no file behind; a finished one (a late event) keeps it.
    if (outputWritten_) RemoveOutputFile();
    if (callback) callback->error(code);
}

// Queue pressure pauses and plays the video compositor (only while the mix runs: a paused mix plays
// again through ResumeMix); failures end the mix.
void MixService::OnVideoEncoderState(int32_t code) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kMixScopeLevel, kMixServiceTag, "OnMessage", false);
    if (code == kVideoEncStateResumed || code == kVideoEncStatePaused) {
        // Null once the compositor is taken down, so a queue message still waiting at that time is
        // dropped below.
        const std::shared_ptr<TesqoPlugin> composer = VideoComposer();
        if (mixState_.load() != kMixRunning || !composer) return;
        const bool full = code == kVideoEncStatePaused;
        UMB_LOGD(kMixServiceTag, full ? "encoder queue full, send pause req to render"
                                      : "encoder queue empty, send play req to render");
        std::shared_ptr<PluginMsg> control;
        if (full) {
            control = std::make_shared<PluginPauseMsg>();
        } else {
            control = std::make_shared<PluginPlayMsg>();
        }
        composer->SendMsg(control, true);
        return;
    }
    // Codes of zero and above are not failures. Among the negative ones,
    // kVideoEncPluginPtsNotIncreasing is let pass and the mix goes on.
    if (code == kVideoEncPluginPtsNotIncreasing || code >= 0) return;
    UMB_LOGE(kMixServiceTag, "video encoder failed %d", code);
    OnMixFailure(code);
}

// Pairs figures parsed from the written file with the settings and durations of the mix (the mix_
// fields). It runs after StopMix, when the muxer has been taken down.
void MixService::ReportMix() {
    // Microseconds since DoStartMix began, pauses included: a start at 1000000 and an end at
    // 4500000 give 3500000.
    const int64_t cost = MixSystemNowUs() - startTimeUs_;
    std::unique_ptr<TesqoMirdleReporter> reporter = TesqoMirdleReporter::Create(reportId_);
    if (!reporter) return;
    struct stat st {};
    // A file that cannot be examined is reported with size 0 and does not hold back the report.
    const long long size = ::stat(output_.path.c_str(), &st) == 0 ? (long long)st.st_size : 0;
    MediaInfoParser parser;
    parser.Start(output_.path);
    const std::string sizeText = std::to_string(size);
    const int32_t fps = int32_t(mixFileParam_.video.fps);
    // Arguments match the format by position and type alone, so a new field needs its place in
    // both. The 64-bit values are cast to long long to fit %lli on every platform.
    reporter->Report(
        kMixReportEventId, 0,
        "a_duration=%s&v_duration=%s&file_duration=%s&width=%s&height=%s&codec=%s&format=%s&"
        "fps=%s&bitrate=%s&gop=%s&rotation=%s&size=%s&mix_cost=%lli&mix_a_duration=%lli&"
        "mix_v_duration=%lli&mix_fps=%d&mix_a_codec=%s&mix_v_codec=%s&mix_v_width=%d&"
        "mix_v_height=%d&mix_v_rotation=%d",
        MixInfo(parser, kInfoAudioDuration), MixInfo(parser, kInfoVideoDuration),
        MixInfo(parser, kInfoDuration), MixInfo(parser, kInfoWidth), MixInfo(parser, kInfoHeight),
        MixInfo(parser, kInfoVideoCodec), MixInfo(parser, kInfoFormatName),
        MixInfo(parser, kInfoFps), MixInfo(parser, kInfoVideoBitRate),
        MixInfo(parser, kInfoGopSize), MixInfo(parser, kInfoRotation), sizeText.c_str(),
        static_cast<long long>(cost), static_cast<long long>(mixAudioDuration_),
        static_cast<long long>(mixVideoDuration_), fps,
        mixFileParam_.audio.codecName ? mixFileParam_.audio.codecName : "",
        mixFileParam_.video.codecName ? mixFileParam_.video.codecName : "",
        mixFileParam_.video.width, mixFileParam_.video.height, mixFileParam_.video.rotation);
    // Comes after Report, because the strings passed to it are pointers obtained from the parser.
    parser.Release();
}

}  // namespace zerivo::nerbo

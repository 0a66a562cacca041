// Mode switch and the export graph: render plugin -> video encoder -> muxer and audio process
// plugin -> audio encoder -> muxer, the muxer's clock leading. The export ends once the last
// frame went into the video encoder and the audio reached the end: both encoders are drained
// and the muxer closes the file before the one end event; a failure to finish is an error.
// The muxer writes a hidden file beside the output path, which takes the output's name only when
// the export completed: a stopped or failed export leaves nothing at the output path. With packet
// output the muxer writes no file: its bytes and seeks go to the application's callback on the
// muxer's thread, the index last (nothing is read back). Each run has encoders and a muxer of its
// own.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/FileUtils.h"
#include "engine/base/SaturatingMath.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/plugin/Clock.h"
#include "engine/editor/EditorLogTag.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/ExportBitrate.h"
#include "engine/editor/ExportPacketSink.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/media/container/MuxerPlugin.h"
#include "engine/media/container/StreamParam.h"
#include "engine/media/encode/AudioEncoderPlugin.h"
#include "engine/media/encode/AudioEncoderPluginMsgs.h"
#include "engine/media/encode/BitrateByQuality.h"
#include "engine/media/encode/VideoEncoderPlugin.h"
#include "engine/media/encode/VideoEncoderPluginMsgs.h"
#include "renderer/options/BufferOutputOption.h"

namespace zerivo::nerbo {
namespace {
// Audio within one AAC frame of the end counts as complete; the drain writes the rest.
constexpr int64_t kAudioEndSlackUs = 30000;

// A hidden name in the output's own folder (the rename then moves no data), unique in the
// process, that ends like the output: the muxer picks the container by the ending.
std::string ExportFileFor(const std::string& output) {
    static std::atomic<uint32_t> next{0};
    const size_t slash = output.rfind('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    return output.substr(0, name) + ".export-" + std::to_string(::getpid()) + "-" +
           std::to_string(next.fetch_add(1)) + "-" + output.substr(name);
}
}  // namespace

int32_t EditorService::SetEncodeParams(const EncodeParams& params) {
    if (!(params.fps >= 0.0) || params.fps > kEditorMaxFps || params.width < 0 ||
        params.height < 0 || params.sampleRate < 0 || params.channels < 0) {
        return kEditorBadArgument;
    }
    const double fps = fps_;
    encode_ = params;
    fps_ = params.fps > 0.0 ? params.fps : fps;
    encode_.fps = fps_;
    if (params.crf == 0) {
        encode_.crf = uint32_t(params.quality) <= 5 ? 4 * params.quality + 16 : 22;
    }
    if (params.width != 0) outputWidth_ = uint32_t(params.width);
    if (params.height != 0) outputHeight_ = uint32_t(params.height);
    frameInterval_ = avbase::util::SaturatingFromDouble(1000000.0 / fps_);
    return 0;
}

void EditorService::EraseRecord(uint32_t pluginId) {
    records_.erase(std::remove_if(records_.begin(), records_.end(),
                                  [&](const PluginRecord& r) { return r.pluginId == pluginId; }),
                   records_.end());
}

// Takes down the encoders and the muxer (whatever of them exists); links and clocks first, and
// the file of an export that did not complete.
void EditorService::RemoveModePlugins() {
    auto muxerClock = muxer_ ? muxer_->GetClock() : nullptr;
    if (muxerClock) {
        for (const auto& follower : Followers()) muxerClock->UnSubscribePlayedTimeNotify(follower);
    }
    DiscardExportFile();
    // An unlink runs later on each end's queue and finds the ends by weak reference: the kept
    // plugin must take it while the removed one still lives, or it keeps a dead link under the
    // id that the next graph's plugin reuses. So wait for the kept end before letting go.
    if (audioEncoder_) {
        if (audioProcessBase_) {
            core_->UnLinkSourceDest(audioProcessBase_, audioEncoder_, nullptr);
            audioProcessBase_->ReceiveSyncTask([] { return 0; });
        }
        if (muxer_) core_->UnLinkSourceDest(audioEncoder_, muxer_, nullptr);
        audioEncoder_->UnInit(AudioEncoderPluginUnInitReq(false));
        EraseRecord(uint32_t(audioEncoder_->id()));
        audioEncoder_->CommonUninit();
        audioEncoder_.reset();
    }
    if (videoEncoder_) {
        if (render_) {
            core_->UnLinkSourceDest(render_, videoEncoder_, nullptr);
            render_->ReceiveSyncTask([] { return 0; });
        }
        if (muxer_) core_->UnLinkSourceDest(videoEncoder_, muxer_, nullptr);
        EraseRecord(uint32_t(videoEncoder_->id()));
        videoEncoder_->CommonUninit();  // runs the encoder's UnInit
        videoEncoder_.reset();
    }
    if (muxer_) {
        muxer_->UnInit(MuxerUnInitParam{});
        EraseRecord(uint32_t(muxer_->id()));
        muxer_->CommonUninit();
        muxer_.reset();
    }
    graphComplete_ = false;
    exportSpent_ = false;
}

void EditorService::DiscardExportFile() {
    if (packetSink_) {
        packetSink_->Close();
        packetSink_.reset();
    }
    if (muxer_) muxer_->UnInit(MuxerUnInitParam{});  // closes the file; nothing when closed
    if (exportFile_.empty()) return;
    if (::unlink(exportFile_.c_str()) == 0) {
        UMB_LOGI(kEditorServiceTag, "export file %s removed", exportFile_.c_str());
    } else if (errno != ENOENT && errno != ENOTDIR) {
        UMB_LOGE(kEditorServiceTag, "export file %s could not be removed: %s", exportFile_.c_str(),
                 std::strerror(errno));
    }
    exportFile_.clear();
}

int32_t EditorService::PlaceExportFile() {
    // The same folder: rename(2) moves no data, and the output appears whole or not at all.
    if (std::rename(exportFile_.c_str(), exportTarget_.c_str()) != 0) {
        UMB_LOGE(kEditorServiceTag, "export file %s could not become %s: %s", exportFile_.c_str(),
                 exportTarget_.c_str(), std::strerror(errno));
        return kEditorOutputNotPlaced;
    }
    exportFile_.clear();
    // The path named this file: a later export needs a path of its own, so that a finished file
    // is never written over by an export nobody named.
    if (outputPath_ == exportTarget_) outputPath_.clear();
    return 0;
}

void EditorService::FailExport(int32_t code) {
    if (endSent_) return;
    endSent_ = true;
    Notify(kEditorEventError, code, 0);
    if (mode_.load() != kEditorModeExport || exportFinished_) return;
    // The file cannot complete: it goes now. The plugins stop with the application's stop.
    exportFinished_ = true;
    DiscardExportFile();
}

// The clocks that follow the master clock: the audio process plugin's, the render plugin's and
// the service's own.
std::vector<std::shared_ptr<ClockHandler>> EditorService::Followers() const {
    std::vector<std::shared_ptr<ClockHandler>> clocks;
    for (const auto& plugin : {audioProcessBase_, std::shared_ptr<TesqoPlugin>(render_)}) {
        if (plugin && plugin->GetClock()) clocks.push_back(plugin->GetClock());
    }
    if (GetClock()) clocks.push_back(GetClock());
    return clocks;
}

void EditorService::PlaceBufferOutput() {
    if (mode_.load() != kEditorModeExport || !bufferOutput_) return;
    auto* option = static_cast<BufferOutputOption*>(bufferOutput_.get());
    option->fps = fps_;
    option->width = outputWidth_;
    option->height = outputHeight_;
    option->start = 0;
    option->duration = totalDuration_.load();
    layout_.SetBufferOutput(&bufferOutputId_, bufferOutput_);
}

int32_t EditorService::SetMode(int32_t mode) {
    UMB_LOGD(kEditorServiceTag, "setMode");
    if (state() != kStateInitialised || !initialised_) {
        UMB_LOGW(kEditorServiceTag, "set mode request failed, wrong state[%d].", int(state()));
        return kEditorWrongState;
    }
    SendAudioFormat();
    int32_t rc = 0;
    if (mode == kEditorModePreview) {
        rc = BuildPreview();
    } else if (mode != kEditorModeExport) {
        mode_.store(mode);
    } else if (mode_.load() != kEditorModeExport || !graphComplete_ || exportSpent_) {
        // An export graph that has not run yet stays; one that ran (its end or a stop shut the
        // encoders and closed the file) and leftovers of a failed switch are built anew.
        RemovePreviewPlugins();
        rc = BuildExport();
    }
    // A refused switch may have taken the old mode's plugins down: nothing would drive a play,
    // so prepare answers the wrong state until a switch succeeds (see OnPrepare).
    modeRefused_ = rc != 0;
    return rc;
}

int32_t EditorService::BuildExport() {
    RemoveModePlugins();
    // Packet output needs the callback that takes the packets; the output path, when set, only
    // names the container then.
    streamingExport_ = packetOutput_ && callback_ != nullptr;
    if ((!streamingExport_ && outputPath_.empty()) || outputWidth_ < 2 || outputHeight_ < 2 ||
        !render_ || !renderLinked_) {
        UMB_LOGE(kEditorServiceTag,
                 "export needs an output path, an output size and a render plugin");
        return kEditorExportGraphFailed;
    }
    // The finished file is renamed over the output path: an existing FIFO, device, socket or
    // folder there is never replaced or written through (stat does not block on a FIFO).
    if (!streamingExport_ && avbase::util::ExistsAndIsNotRegular(outputPath_)) {
        UMB_LOGE(kEditorServiceTag, "export output %s exists and is no regular file",
                 outputPath_.c_str());
        return kEditorExportGraphFailed;
    }

    VideoEncoderPluginConfig video;
    video.encodeConfig.mDstWidth = outputWidth_;
    video.encodeConfig.mDstHeight = outputHeight_;
    const int32_t kbps =
        ExportBitrateKbps(encode_.bitrate, encode_.quality, outputWidth_, outputHeight_);
    video.encodeConfig.mAvgBitRate = uint32_t(kbps);
    video.encodeConfig.mMaxBitRate = uint32_t(kbps);
    video.encodeConfig.mFps = uint32_t(fps_);
    video.encodeConfig.mGopSize = uint32_t(std::max(encode_.gop, 1));
    video.encodeConfig.mEncoderFeature = encode_.quality != 0 ? 0x1010 : 0x10;
    video.encodeConfig.mCrf = uint32_t(encode_.crf);
    video.encodeConfig.mColorSpace = 2;
    video.encodeConfig.mColorRange = 2;
    if (encode_.codec == 1) encode_.codec = 0;
    video.encodeConfig.mStrategyType = uint32_t(encode_.codec);
    video.encodeConfig.eventReportId = eventReportId_;
    video.pluginSettings.eventReportId = eventReportId_;

    videoEncoder_ = std::make_shared<VideoEncoderPlugin>(core_.get(), kVideoEncoderId);
    videoEncoder_->SetEventAddr(id());
    videoEncoder_->SetClock(std::make_shared<Clock>());
    videoEncoder_->CommonInit();
    records_.push_back({uint32_t(kVideoEncoderId), 0, 0});
    UMB_LOGI(kEditorServiceTag, "encoder type %d", encode_.codec);
    int32_t rc = videoEncoder_->Init(video);
    if (rc == 0) {
        AudioEncodeConfig audio;
        audio.mSampleRate = uint32_t(encode_.sampleRate);
        audio.mChannels = uint32_t(encode_.channels);
        audio.mBitRate = 64;
        audioEncoder_ = std::make_shared<AudioEncoderPlugin>(core_.get(), kAudioEncoderId);
        audioEncoder_->SetEventAddr(id());
        audioEncoder_->SetClock(std::make_shared<Clock>());
        audioEncoder_->CommonInit();
        records_.push_back({uint32_t(kAudioEncoderId), 0, 0});
        rc = audioEncoder_->Init(audio);
        if (rc != 0) UMB_LOGE(kEditorServiceTag, "send init msg to audio_encoder_service failed");
    }
    if (rc == 0) {
        muxer_ = std::make_shared<MuxerPlugin>(core_.get(), kMuxerId);
        muxer_->SetEventAddr(id());
        muxer_->SetClock(std::make_shared<Clock>());
        muxer_->CommonInit();
        records_.push_back({uint32_t(kMuxerId), 0, 0});
        MuxerInitParam param;
        if (streamingExport_) {
            exportTarget_.clear();
            exportFile_.clear();
            packetSink_ = std::make_shared<ExportPacketSink>(callback_);
            param.output = outputPath_;
            param.onWrite = [sink = packetSink_](const uint8_t* data, int32_t size) {
                sink->Write(data, size);
            };
            param.onSeek = [sink = packetSink_](int64_t offset, int32_t) { sink->Seek(offset); };
            param.streamOutput = true;
            param.faststart = false;
            UMB_LOGI(kEditorServiceTag, "export to the callback's packet output");
        } else {
            exportTarget_ = outputPath_;
            exportFile_ = ExportFileFor(outputPath_);
            param.output = exportFile_;
        }
        param.duration = totalDuration_.load();
        param.bHasVideo = true;
        param.vCodecId = 1;
        param.width = int32_t(outputWidth_);
        param.height = int32_t(outputHeight_);
        param.bHasAudio = true;
        param.aCodecId = kAudioCodecAac;
        param.audioformat = 1;
        // The service's audio format, which the audio encoder also has.
        param.channels = encode_.channels;
        param.sampleRate = encode_.sampleRate;
        rc = muxer_->Init(param);
        if (rc != 0) UMB_LOGE(kEditorServiceTag, "muxer init failed, error code is %d", rc);
    }
    if (rc != 0) {
        RemoveModePlugins();
        return kEditorExportGraphFailed;
    }
    if (!bufferOutput_) {
        auto option = std::make_shared<BufferOutputOption>();
        option->pixelBuffer = 0;
        option->pixelFormat = 9;
        bufferOutput_ = option;
    }
    // Frames go to the buffers, not to the view (a preview before may have turned them round);
    // the render plugin gets both with the scene that the play sends.
    if (displayOutput_) displayOutput_->visible = 0;
    bufferOutput_->visible = 1;
    mode_.store(kEditorModeExport);
    PlaceBufferOutput();
    core_->SendMsg(render_->id(), std::make_shared<RenderRequestModeReq>(1));
    core_->LinkSourceDest(render_, videoEncoder_, nullptr);
    core_->LinkSourceDest(audioProcessBase_, audioEncoder_, nullptr);
    core_->LinkSourceDest(videoEncoder_, muxer_, nullptr);
    core_->LinkSourceDest(audioEncoder_, muxer_, nullptr);
    auto clock = muxer_->GetClock();
    for (const auto& follower : Followers()) clock->SubscribePlayedTimeNotify(follower);
    graphComplete_ = true;
    encoderFull_ = false;
    if (hooks_.videoEncoderReady) hooks_.videoEncoderReady(videoEncoder_);
    videoInputDone_ = false;
    exportFinished_ = false;
    endSent_ = false;
    lastProgress_ = -1;
    return 0;
}

bool EditorService::HandleExportMsg(const std::shared_ptr<PluginMsg>& msg) {
    const uint64_t type = msg->type_id();
    if (type == VideoEncodeProgressMsg::s_type_id) {
        const auto& progress = static_cast<const VideoEncodeProgressMsg&>(*msg);
        if (progress.isInput && progress.progress >= totalDuration_.load()) {
            videoInputDone_ = true;
            CheckExportEnd();
        }
        return true;
    }
    if (type == VideoEncoderPluginStateRsp::s_type_id) {
        OnVideoEncoderState(static_cast<const VideoEncoderPluginStateRsp&>(*msg).code);
        return true;
    }
    if (type == AudioEncodeProgressMsg::s_type_id) {
        CheckExportEnd();
        return true;
    }
    if (type == AudioEncoderPluginStateRsp::s_type_id) {
        const int32_t code = static_cast<const AudioEncoderPluginStateRsp&>(*msg).code;
        // Audio made past the end reaches the encoder after the finished export closed it.
        if (code == kAudioEncNotInit && exportFinished_) {
            UMB_LOGI(kEditorServiceTag, "audio after the export's end left out");
            return true;
        }
        UMB_LOGE(kEditorServiceTag, "audio encoder state %d", code);
        if (code < 0 && mode_.load() == kEditorModeExport && state() == kStatePlaying)
            FailExport(code);
        return true;
    }
    return false;
}

// The encoder's input queue state: a full queue pauses the render plugin and a queue with room
// plays it again, so no frame is made while the encoder cannot take it; a frame dropped for its
// time stamp is only logged; other negative codes are failures (an encoder reports an error
// event only for a picture it could not encode, not for a session it replaced).
void EditorService::OnVideoEncoderState(int32_t code) {
    if (state() < kStatePrepared || mode_.load() != kEditorModeExport) return;
    const bool full = code == kVideoEncStatePaused;
    if (full || code == kVideoEncStateResumed) {
        if (full) {
            UMB_LOGW(kEditorServiceTag, " full warning  pause--------");
        } else {
            UMB_LOGW(kEditorServiceTag, " empty warning  resume--------");
        }
        encoderFull_ = full;
        // A resume while the export is paused waits for the export's own play, which then
        // skips the render plugin while the queue is full.
        if (exportFinished_ || (!full && state() != kStatePlaying)) return;
        const auto record = std::find_if(
            records_.begin(), records_.end(),
            [](const PluginRecord& r) { return r.pluginId == uint32_t(kRenderPluginId); });
        if (record == records_.end()) return;
        const int32_t rc = SendControl(*record, full ? kStepPause : kStepPlay);
        if (rc != 0)
            UMB_LOGE(kEditorServiceTag, "render plugin %s request failed %d",
                     full ? "pause" : "play", rc);
        return;
    }
    if (code == kVideoEncPluginPtsNotIncreasing) {
        UMB_LOGW(kEditorServiceTag, " invalid pts, throw this frame");
        return;
    }
    if (code >= 0) return;
    UMB_LOGE(kEditorServiceTag,
             "EditorService::%s, send TESQO_NERBO_EDITOR_EVENT_ERROR, nofityReq.param1 %lld.",
             "OnMessage", static_cast<long long>(code));
    FailExport(code);
}

void EditorService::SendMvBitrate() {
    if (encode_.bitrate >= 1000 || mvVideo_.empty() || !videoEncoder_) return;
    const int64_t kbps =
        2 * int64_t(CalcBitrateByQuality(encode_.quality, outputWidth_, outputHeight_));
    const auto avg = uint32_t(std::min<int64_t>(kbps, UINT32_MAX));
    const auto max = uint32_t(std::min<int64_t>(int64_t(double(kbps) * 1.2), UINT32_MAX));
    const int32_t rc = core_->SendMsg(
        videoEncoder_->id(), std::make_shared<VideoEncoderPluginUpdateConfigMsg>(avg, max));
    if (rc != 0)
        UMB_LOGE(kEditorServiceTag, "send the MV bitrate to the video encoder failed %d", rc);
}

void EditorService::CheckExportEnd() {
    if (mode_.load() != kEditorModeExport || !videoInputDone_ || exportFinished_ || !muxer_) return;
    // The muxer's commands overtake its queued packets: write those first, or the last progress
    // message would read a short audio end and the export would never finish.
    muxer_->GetTaskQueue()->Flush(false, true);
    int64_t durations[2] = {0, 0};
    MuxerDurationParam param;
    param.durations = durations;
    muxer_->GetDuration(param);
    if (durations[1] + kAudioEndSlackUs < totalDuration_.load()) return;
    FinishExport();
}

void EditorService::FinishExport() {
    exportFinished_ = true;
    videoEncoder_->Flush();
    audioEncoder_->UnInit(AudioEncoderPluginUnInitReq(true));
    // Packets the encoders posted to the muxer are written before it closes the file.
    muxer_->GetTaskQueue()->Flush(true, true);
    int32_t rc = muxer_->UnInit(MuxerUnInitParam{});
    if (rc == 0 && !endSent_ && !streamingExport_) rc = PlaceExportFile();
    if (streamingExport_ && packetSink_) {
        UMB_LOGI(kEditorServiceTag, "packet output: %lld bytes, %lld seeks",
                 static_cast<long long>(packetSink_->BytesWritten()),
                 static_cast<long long>(packetSink_->Seeks()));
    }
    if (rc != 0 || endSent_) DiscardExportFile();
    if (endSent_) return;
    endSent_ = true;
    if (rc != 0) {
        UMB_LOGE(kEditorServiceTag, "export could not finish the file %d", rc);
        Notify(kEditorEventError, rc, 0);
        return;
    }
    const int64_t total = totalDuration_.load();
    if (total > lastProgress_) {
        lastProgress_ = total;
        lastReferenceTime_.store(total);
        Notify(kEditorEventProgress, total, GetStreamPlayedTime(total));
    }
    UMB_LOGI(kEditorServiceTag, "export complete");
    Notify(kEditorEventEnd, 0, 0);
    // The export stops its plugins by itself at its end; the service's own state stays, so that
    // the application's stop still finds it playing.
    OnStop(nullptr);
}

}  // namespace zerivo::nerbo

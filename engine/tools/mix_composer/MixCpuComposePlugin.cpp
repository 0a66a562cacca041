/*
 * Composes the mix frame by frame on the CPU, pulling decoded pictures from the pool plugin on its
 * input and sending finished frames to the output. A round begins in Compose, which picks the next
 * time and has Load ask for the pictures that are not already held. OnData stores the answers, and
 * the last one outstanding calls Compose again to draw, send and post the next round. requestData_
 * tells a new round from one under way, and waiting_ counts the streams still owed an answer.
 * Configure must succeed before anything is composed.
 */
#include "engine/tools/mix_composer/MixCpuComposePlugin.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "engine/core/log/UmbLog.h"
#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/RefCounted.h"
#include "engine/core/media/VideoEncoderFrameData.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/rtc/MonotonicTime.h"
#include "engine/core/task/CoreTask.h"
#include "engine/layout/VideoEncoderPluginProduceMsgs.h"
#include "engine/media/decode/video/RenderVideoFrameData.h"
#include "engine/media/decode/video/VideoPoolPluginGetVideoFrameMsg.h"
#include "engine/tools/mix_composer/MixServiceLog.h"
#include "engine/tools/mix_composer/MixServiceTypes.h"

namespace zerivo::nerbo {

namespace {
constexpr double kMixMicrosPerSecond = 1000000.0;
}  // namespace

MixCpuComposePlugin::MixCpuComposePlugin(MicroCoreHandler* core, int32_t id)
    : TesqoPlugin(core, id, "mix_render", "mix_render_p", avbase::kQueueModeOwnThread) {}

MixCpuComposePlugin::~MixCpuComposePlugin() = default;

int64_t MixCpuComposePlugin::SteadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int32_t MixCpuComposePlugin::Configure(const MixCpuLayout& layout,
                                       std::vector<MixCpuStream> streams, int32_t fps) {
    // The work runs as a task of the plugin's queue and its code is answered to the caller.
    return ReceiveSyncTask([&]() -> int32_t {
        if (fps < 1) {
            UMB_LOGE(kMixCpuComposeTag, "cpu compose refused rate %d", fps);
            return kMixErrorBadArgument;
        }
        // Draw indexes layers_ by trackIndex without a check, so a bad index has to be refused
        // here. Checking before the compositor is touched leaves the previous set-up in force.
        for (const MixCpuStream& stream : streams) {
            if (stream.trackIndex >= layout.tracks.size()) {
                UMB_LOGE(kMixCpuComposeTag, "stream %d of track %zu outside the %zu tracks",
                         stream.track.mid, stream.trackIndex, layout.tracks.size());
                return kMixErrorBadArgument;
            }
        }
        const int32_t rc = compositor_.Configure(layout);
        if (rc != 0) return rc;
        Reset();
        streams_.clear();
        streamIndex_.clear();
        for (MixCpuStream& info : streams) {
            // The index is recorded before the push and the id read before info is moved from.
            // OnData uses this map to find the stream an answer belongs to.
            streamIndex_[info.track.mid] = streams_.size();
            streams_.push_back(Stream{std::move(info), nullptr, false});
        }
        layers_.assign(layout.tracks.size(), MixCpuLayer{});
        fps_ = double(fps);
        // Truncated to 33333 at 30 fps. It serves as the duration of a frame, while the timestamps
        // come from NextTime.
        frameInterval_ = int64_t(kMixMicrosPerSecond / fps_);
        configured_ = true;
        UMB_LOGI(kMixCpuComposeTag, "cpu compose %dx%d, %zu tracks, %zu streams at %d fps",
                 layout.width, layout.height, layout.tracks.size(), streams_.size(), fps);
        return 0;
    });
}

MixCpuComposePlugin::Stats MixCpuComposePlugin::stats() {
    Stats copy;
    // The counters change while frames are drawn, so they are copied in a queue task to get a
    // consistent set.
    ReceiveSyncTask([&] {
        copy = stats_;
        return 0;
    });
    return copy;
}

int32_t MixCpuComposePlugin::AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) {
    outputLink_ = link;
    return 0;
}

int32_t MixCpuComposePlugin::RemoveOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) {
    outputLink_.reset();
    return 0;
}

int32_t MixCpuComposePlugin::AddInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) {
    inputLink_ = link;
    return 0;
}

int32_t MixCpuComposePlugin::RemoveInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) {
    inputLink_.reset();
    return 0;
}

int32_t MixCpuComposePlugin::UnInit() {
    Reset();
    streams_.clear();
    streamIndex_.clear();
    // Dropping the pool gives up this plugin's references; a frame still held elsewhere lives
    // until its holder lets go.
    pool_.clear();
    configured_ = false;
    return TesqoPlugin::UnInit();
}

int32_t MixCpuComposePlugin::OnPlay(const std::shared_ptr<zerivo::PluginMsg>& msg) {
    backlogGate_.Restart(SteadyMicros());
    // Compose tests its own conditions and returns at once while the encoder has not yet asked for
    // frames.
    Compose();
    return TesqoPlugin::OnPlay(msg);
}

int32_t MixCpuComposePlugin::OnStop(const std::shared_ptr<zerivo::PluginMsg>& msg) {
    // Reset leaves the counters alone, so these totals keep growing over several plays.
    if (stats_.frames > 0) {
        UMB_LOGI(kMixCpuComposeTag,
                 "compose: %llu frames, %llu pictures asked, waited %lld ms, composed %lld ms",
                 (unsigned long long)stats_.frames, (unsigned long long)stats_.requests,
                 (long long)(stats_.waitUs / 1000), (long long)(stats_.composeUs / 1000));
    }
    Reset();
    return TesqoPlugin::OnStop(msg);
}

// Takes the timeline back to 0 with a new round due. Held pictures go, and the waiting flags are
// cleared together with waiting_, because the count must equal the number of flagged streams; a
// leftover count would stall the next round. The streams themselves and produce_ are kept.
void MixCpuComposePlugin::Reset() {
    composePts_ = 0;
    curPts_ = 0;
    requestData_ = true;
    waiting_ = 0;
    waitSinceUs_ = 0;
    for (Stream& stream : streams_) {
        stream.picture.reset();
        stream.waiting = false;
    }
}

int32_t MixCpuComposePlugin::OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) {
    if (!msg) return 0;
    const uint64_t type = msg->type_id();
    if (type == VideoEncoderPluginProduceStartMsg::s_type_id) {
        UMB_LOGI(kMixCpuComposeTag, "Receive VideoEncoderPluginProduceStartMsg");
        produce_ = true;
        Compose();
        return 0;
    }
    if (type == VideoEncoderPluginProduceStopMsg::s_type_id) {
        UMB_LOGI(kMixCpuComposeTag, "Receive VideoEncoderPluginProduceStopMsg");
        // A round under way keeps its state: answers are still stored, and the next start message
        // goes on with the same curPts_.
        produce_ = false;
        return 0;
    }
    return TesqoPlugin::OnOtherMsg(msg);
}

int32_t MixCpuComposePlugin::OnData(const std::shared_ptr<zerivo::PluginData>& data,
                                    const std::shared_ptr<zerivo::PluginLinkInfo>& link) {
    // Data of another type is left to the base class.
    std::shared_ptr<RenderVideoFrameData> record = PluginDataCast<RenderVideoFrameData>(data);
    if (!record) return TesqoPlugin::OnData(data, link);
    if (record->invalid) return 0;
    const auto found = streamIndex_.find(int32_t(record->streamIndex));
    if (found == streamIndex_.end()) {
        UMB_LOGW(kMixCpuComposeTag, "picture of unknown stream %u dropped", record->streamIndex);
        return 0;
    }
    Stream& stream = streams_[found->second];
    // An answer without a picture (or with one that has no size) keeps the picture held.
    std::shared_ptr<VideoFrame> picture = record->frame ? record->frame->frame() : nullptr;
    // Keeping the old picture means that a stream whose decoder has nothing new repeats its last
    // one instead of vanishing from the mix.
    if (picture && picture->width > 0 && picture->height > 0) stream.picture = std::move(picture);
    // An answer to no open request still updates the picture but must not lower the count.
    if (stream.waiting) {
        stream.waiting = false;
        --waiting_;
        // The last answer of the round starts the drawing. With several streams owed, the earlier
        // ones just count down.
        if (waiting_ == 0 && !requestData_) Compose();
    }
    return 0;
}

// Answers the current frame time and stores the following one. At 30 fps the times are 0, 33333,
// 66667 and 100000: from 66667 the rounding recovers index 2, and index 3 gives 100000, where
// adding 33333 three times would give 99999.
int64_t MixCpuComposePlugin::NextTime() {
    const int64_t t = composePts_;
    // From the frame number: a truncated interval added up drifts.
    const int64_t index = std::llround(double(t) * fps_ / kMixMicrosPerSecond) + 1;
    composePts_ = std::llround(double(index) * kMixMicrosPerSecond / fps_);
    return t;
}

// Makes sure the stream has the right picture for an output time, or has asked for it. It ends in
// one of three ways: no picture because the stream does not map the time, the held picture kept,
// or a request counted in waiting_.
void MixCpuComposePlugin::Load(Stream& stream, int64_t time) {
    const FileStreamTrack& track = stream.info.track;
    const int64_t streamTime = track.MapToStreamTime(time);
    if (streamTime == -1) {
        // Without this the stream's last picture would stay held after its stretch has ended.
        stream.picture.reset();
        return;
    }
    // Pictures carry file time: the stream's stretch starts mStreamAbsStartPts in.
    const int64_t fileTime = streamTime + track.mStreamAbsStartPts;
    const VideoFrame* held = stream.picture.get();
    // A source slower than the output is asked once per picture. One with pts 40000 and duration
    // 40000 serves file time 66667, but not 100000, as 60000 is past its duration.
    if (held && fileTime >= held->pts && fileTime - held->pts < held->GetDuration()) return;
    const int32_t part = track.GetTrackPartIndexAt(time);
    const std::shared_ptr<zerivo::PluginInterface> source =
        inputLink_ ? inputLink_->source() : nullptr;
    MicroCoreHandler* core = GetMicroCore();
    // No request is counted on this path, so the round does not wait for the stream and draws
    // whatever it holds.
    if (part < 0 || !source || !core) {
        UMB_LOGE(kMixCpuComposeTag, "stream %d time %lld: no part %d or no pool", track.mid,
                 static_cast<long long>(time), part);
        return;
    }
    const int32_t rc =
        core->SendMsg(source->id(), std::make_shared<VideoPoolPluginGetVideoFrameMsg>(
                                        uint32_t(track.mid), uint32_t(part), streamTime, time));
    // A failed send brings no answer, so it must not be counted; otherwise waiting_ would never
    // get back to 0.
    if (rc != 0) {
        UMB_LOGE(kMixCpuComposeTag, "Send VideoPoolPluginGetVideoFrameMsg failed %d", rc);
        return;
    }
    ++stats_.requests;
    stream.waiting = true;
    ++waiting_;
}

// Queues the next Compose instead of calling it, so the stack does not grow from frame to frame
// and other tasks on the queue, such as answers and a stop, get their turn. The weak pointer keeps
// a queued task from holding the plugin alive.
void MixCpuComposePlugin::PostCompose(const char* name) {
    std::weak_ptr<zerivo::PluginInterface> weak = weak_from_this();
    GetTaskQueue()->PostTask(
        avbase::CoreTask::create(AVBASE_LOCATION("compose"), name, avbase::kTaskTypeData, [weak] {
            if (std::shared_ptr<zerivo::PluginInterface> strong = weak.lock()) {
                static_cast<MixCpuComposePlugin*>(strong.get())->Compose();
            }
        }));
}

// One step of the compose loop. It leaves in one of four ways: not ready to run, held back by the
// sink, waiting for pictures, or with a frame drawn and the next step posted. While it waits for
// pictures nothing is posted, as OnData calls it again.
void MixCpuComposePlugin::Compose() {
    if (!configured_ || !produce_ || state() != kStatePlaying) return;
    const std::shared_ptr<zerivo::PluginInterface> sink =
        outputLink_ ? outputLink_->destination() : nullptr;
    // The backlog is tested before a new round only, so a round whose pictures were already
    // requested is finished. Without a sink there is nothing to hold back for.
    if (requestData_ && sink && sink->GetTaskQueue() &&
        backlogGate_.ShouldWait(sink->GetTaskQueue()->GetDataTaskCount(), SteadyMicros())) {
        // The short sleep keeps the reposted task from spinning while the sink works off its
        // queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        PostCompose("compose_after_sink_backlog");
        return;
    }
    if (requestData_) {
        curPts_ = NextTime();
        // Cleared before the loading so that the answers find a round under way, and so that a
        // repeated Compose does not advance the time again.
        requestData_ = false;
        for (Stream& stream : streams_) Load(stream, curPts_);
    }
    if (waiting_ > 0) {
        // The first moment is kept when Compose is called again during the same wait; 0 stands for
        // no wait.
        if (waitSinceUs_ == 0) waitSinceUs_ = avbase::TimeMicros();
        return;
    }
    Draw(curPts_);
    if (sink && sink->GetTaskQueue()) {
        backlogGate_.Note(sink->GetTaskQueue()->GetDataTaskCount(), SteadyMicros());
    }
    // The clock moves on even when Draw could not deliver the frame, so a failed frame is skipped
    // and the mix continues.
    if (std::shared_ptr<Clock> clock = GetClock()) clock->UpdatePlayedTime(curPts_);
    // Set before the next step is posted, since that step would otherwise draw curPts_ a second
    // time.
    requestData_ = true;
    PostCompose("continue_compose");
}

// Lays out the pictures of one output time, composes them into a pooled frame and sends it.
// Failures are logged and not reported to Compose.
void MixCpuComposePlugin::Draw(int64_t time) {
    const int64_t start = avbase::TimeMicros();
    if (waitSinceUs_ != 0) {
        stats_.waitUs += start - waitSinceUs_;
        waitSinceUs_ = 0;
    }
    // The layers hold raw pointers into streams_ and its pictures from the previous round, and
    // those pictures may have been replaced since. Clearing them also empties the tracks that show
    // nothing now.
    for (MixCpuLayer& layer : layers_) layer = MixCpuLayer{};
    // A track shows its stream whose span holds the time (the later one, as drawn in order).
    for (const Stream& stream : streams_) {
        const FileStreamTrack& track = stream.info.track;
        // The end is exclusive: of two streams meeting at 2000000, the second alone is shown at
        // that time.
        if (!stream.picture || time < track.mStartTime || time >= track.mEndTime) continue;
        layers_[stream.info.trackIndex] = MixCpuLayer{&stream.info.placement, stream.picture.get()};
    }
    std::shared_ptr<VideoFrame> frame = TakeFrame();
    if (!frame || !compositor_.Compose(layers_, *frame)) {
        UMB_LOGE(kMixCpuComposeTag, "frame of pts %lld not composed", static_cast<long long>(time));
        return;
    }
    frame->pts = time;
    frame->duration = frameInterval_;
    // The time of the sending below is not included, and a frame counts as composed even if the
    // sending fails.
    stats_.composeUs += avbase::TimeMicros() - start;
    ++stats_.frames;
    if (!outputLink_) return;
    // The pool keeps its own reference to the frame, and TakeFrame reuses it once the receiver has
    // dropped the others.
    auto data = std::make_shared<VideoEncoderFrameData>(std::move(frame));
    if (!outputLink_->destination() || outputLink_->SendData(data) != 0) {
        UMB_LOGE(kMixCpuComposeTag, "Send Output Error");
    }
}

// Answers an idle pooled frame of the output size, or makes one. The old samples and times are
// still in a reused frame, so Draw sets pts and duration again.
std::shared_ptr<VideoFrame> MixCpuComposePlugin::TakeFrame() {
    const uint32_t width = uint32_t(compositor_.width());
    const uint32_t height = uint32_t(compositor_.height());
    std::shared_ptr<VideoFrame>* free = nullptr;
    for (std::shared_ptr<VideoFrame>& frame : pool_) {
        // Nobody else holds it, neither as a shared pointer nor by its own count.
        if (frame.use_count() != 1 || frame->RefCount() != 1) continue;
        if (frame->width == width && frame->height == height) return frame;
        // An idle frame of another size, left from an earlier configuration, gives its slot to the
        // new one.
        free = &frame;
    }
    // Rounded up like the background's chroma planes, so an odd width of 5 has 3 chroma columns.
    const uint32_t chroma = (width + 1) / 2;
    std::shared_ptr<VideoFrame> made = ToShared(MakeRefPtr<VideoFrame>(
        width, height, VideoFrame::Strides{width, chroma, chroma, 0}, IMAGE_FORMAT_YUV420P, 0, 0, 0,
        uint32_t(kColorSpaceBT601), uint32_t(kColorRangeVideo)));
    // A frame whose planes are not usable is not put into the pool; Draw logs the null and skips
    // this time.
    if (made->CheckPlanes() != FramePlaneStatus::kOk) {
        UMB_LOGE(kMixCpuComposeTag, "no frame of %ux%u", width, height);
        return nullptr;
    }
    if (free) {
        *free = made;
    } else if (pool_.size() < kFramePoolSize) {
        // With the pool full and every frame in use, the new frame is handed out without being
        // pooled and is freed by its last holder.
        pool_.push_back(made);
    }
    return made;
}

}  // namespace zerivo::nerbo

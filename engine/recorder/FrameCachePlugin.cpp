/*
 * Queues recorded audio and lets it out in step with a reference clock. A new frame and a clock
 * tick both end in Release, so a frame leaves on whichever comes last: its arrival or the tick
 * that reaches it. time_offset_ and last_sent_end_ lie on the input's time line, and their
 * difference, Progress, feeds the reports and decides when a stop is complete. While mode_ is
 * holding, frames still queue but are not released; OnPlay resets the anchors and starts the
 * release, and a finished stop falls back to holding.
 */
#include "engine/recorder/FrameCachePlugin.h"

#include <cstring>
#include <utility>

#include "engine/core/log/UmbLog.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/plugin/PluginMsgHandler.h"
#include "engine/recorder/RecorderMessages.h"
#include "engine/recorder/RecorderTempo.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

namespace frame_cache_plugin_detail {

constexpr const char* kTag = "frame_cache";

// Unsigned 8-bit samples are centred on 0x80, so FillSilence has to treat these two formats apart:
// a zero byte there is the lowest level, not silence.
bool IsUnsigned8(int32_t format) {
    return format == kSoundFormatU8 || format == kSoundFormatU8Planar;
}

}  // namespace frame_cache_plugin_detail

namespace fcp = frame_cache_plugin_detail;

FrameCachePlugin::FrameCachePlugin(MicroCoreHandler* core, int32_t type)
    : TesqoPlugin(core, type, "frame_cache_plugin", "frame_cache_p", 1) {
    SetHandler(PluginMsgHandlerOf<FrameCachePlugin>::Create([](auto& table) {
        table.template AddMsg<FrameCacheFlushReq>(&FrameCachePlugin::OnFlush);
        table.template AddMsg<RecorderStopAudioSourceReq>(&FrameCachePlugin::OnStopAudioSource);
        table.template AddMsg<RecorderTempoReq>(&FrameCachePlugin::OnTempo);
        table.AddData(AddAudioFrameData::kDataType, &FrameCachePlugin::OnAudioFrame);
    }));
}

FrameCachePlugin::~FrameCachePlugin() = default;

int32_t FrameCachePlugin::OnMsg(const std::shared_ptr<PluginMsg>& msg) {
    // The base answers 0 for every handled message; the sender gets the handler's code here.
    if (!msg) return TesqoPlugin::OnMsg(msg);
    const uint64_t t = msg->type_id();
    if (t == FrameCacheFlushReq::s_type_id) {
        return OnFlush(std::static_pointer_cast<FrameCacheFlushReq>(msg));
    }
    if (t == RecorderStopAudioSourceReq::s_type_id) {
        return OnStopAudioSource(std::static_pointer_cast<RecorderStopAudioSourceReq>(msg));
    }
    if (t == RecorderTempoReq::s_type_id) {
        return OnTempo(std::static_pointer_cast<RecorderTempoReq>(msg));
    }
    return TesqoPlugin::OnMsg(msg);
}

int32_t FrameCachePlugin::AddOutputLink(const std::shared_ptr<PluginLinkInfo>& link) {
    platform::MutexLock lock(link_mutex_);
    output_link_ = link;
    return 0;
}

int32_t FrameCachePlugin::RemoveOutputLink(const std::shared_ptr<PluginLinkInfo>& link) {
    (void)link;
    // The argument is not compared: whichever link is held is dropped, and Deliver then fails
    // until another is added.
    platform::MutexLock lock(link_mutex_);
    output_link_.reset();
    return 0;
}

int32_t FrameCachePlugin::AddInputLink(const std::shared_ptr<PluginLinkInfo>& link) {
    (void)link;
    return 0;
}

int32_t FrameCachePlugin::RemoveInputLink(const std::shared_ptr<PluginLinkInfo>& link) {
    (void)link;
    return 0;
}

std::shared_ptr<PluginLinkInfo> FrameCachePlugin::OutputLink() const {
    // Answers a copy, so Deliver can send through it with the mutex already released.
    platform::MutexLock lock(link_mutex_);
    return output_link_;
}

void FrameCachePlugin::OnNotifyReferenceTime(int64_t timeUs) {
    clock_time_ = timeUs;
    // The first tick after OnPlay becomes the zero of the clock, so Limit is 0 there and the first
    // queued frame, whose output time is 0, can leave at once. A time of -1 leaves the start
    // unset.
    if (clock_start_ == -1) clock_start_ = timeUs;
    if (mode_ != kModeHolding && timeUs != -1) Release(Limit());
}

int32_t FrameCachePlugin::OnPlay(const std::shared_ptr<PluginMsg>& msg) {
    (void)msg;
    UMB_LOGD(fcp::kTag, "OnPlay ");
    // Forgetting the anchors makes the new part start at 0, and clearing the last pts lets its
    // input begin earlier than the previous part ended. The queue is kept, so frames taken in
    // while holding go out in the new part.
    time_offset_ = -1;
    last_sent_end_ = -1;
    clock_time_ = -1;
    clock_start_ = -1;
    last_input_pts_ = -1;
    mode_ = kModeRunning;
    return 0;
}

int32_t FrameCachePlugin::OnPause(const std::shared_ptr<PluginMsg>& msg) {
    (void)msg;
    UMB_LOGD(fcp::kTag, "OnPause ");
    mode_ = kModeHolding;
    return 0;
}

int32_t FrameCachePlugin::OnAudioFrame(const std::shared_ptr<PluginData>& data) {
    const auto item = PluginDataCast<AddAudioFrameData>(data);
    if (!item) {
        UMB_LOGE(fcp::kTag, "audio data is not an audio frame");
        return kFrameCacheBadValue;
    }
    const std::shared_ptr<AudioFrame>& frame = item->frame();
    if (!frame) {
        UMB_LOGE(fcp::kTag, "framePtr is null.");
        return kFrameCacheNullFrame;
    }
    if (frame->GetDuration() <= 0) {
        UMB_LOGE(fcp::kTag, "audio frame without samples, pts %lld rate %d channels %d",
                 static_cast<long long>(frame->pts), frame->sampleRate, frame->channels);
        return kFrameCacheBadValue;
    }
    // Equal times pass; only a step back is refused. The checks come before the first assignment,
    // so a refused frame leaves the queue and the part's format as they were.
    if (last_input_pts_ != -1 && frame->pts < last_input_pts_) {
        UMB_LOGE(fcp::kTag, "audio frame pts %lld before the previous %lld",
                 static_cast<long long>(frame->pts), static_cast<long long>(last_input_pts_));
        return kFrameCacheBadValue;
    }
    last_input_pts_ = frame->pts;
    part_rate_ = frame->sampleRate;
    part_channels_ = frame->channels;
    part_format_ = frame->format;
    frames_.push_back(frame);
    // A frame that arrives after its time has come goes out now instead of waiting for the next
    // tick.
    if (mode_ != kModeHolding && clock_time_ != -1) Release(Limit());
    return 0;
}

int32_t FrameCachePlugin::OnFlush(const std::shared_ptr<FrameCacheFlushReq>& msg) {
    (void)msg;
    UMB_LOGD(fcp::kTag, "FrameCacheFlushReq ");
    frames_.clear();
    last_input_pts_ = -1;
    return 0;
}

int32_t FrameCachePlugin::OnTempo(const std::shared_ptr<RecorderTempoReq>& msg) {
    UMB_LOGD(fcp::kTag, "FrameCacheService set  RecorderTempoReq %f",
             static_cast<double>(msg->tempo));
    if (!IsUsableTempo(msg->tempo)) {
        UMB_LOGE(fcp::kTag, "tempo %f refused", static_cast<double>(msg->tempo));
        return kFrameCacheBadValue;
    }
    tempo_ = msg->tempo;
    return 0;
}

int32_t FrameCachePlugin::OnStopAudioSource(
    const std::shared_ptr<RecorderStopAudioSourceReq>& msg) {
    const int64_t duration = msg->duration;
    UMB_LOGI(fcp::kTag, "RecorderStopAudioSourceReq duration %lld",
             static_cast<long long>(duration));
    // Silence comes before the test below because a complete fill carries the progress past the
    // duration, and the stop then finishes at once. If the progress is still short, stopping mode
    // waits for real frames to reach the duration. A duration of -1 finishes immediately.
    if (msg->fill) FillSilence(duration);
    if (Progress() < duration && duration != -1) {
        UMB_LOGI(fcp::kTag, "save audioDuration %lld", static_cast<long long>(duration));
        audio_duration_ = duration;
        mode_ = kModeStopping;
        return 0;
    }
    const int32_t rc = SendEventMsg(std::make_shared<RecorderTaskDoneReq>());
    UMB_LOGI(fcp::kTag, "RecorderTaskDoneReq");
    mode_ = kModeHolding;
    return rc;
}

int64_t FrameCachePlugin::Limit() const {
    // At tempo 2.0, 1000000 of elapsed clock allows output up to 500000.
    return DivideByTempo(clock_time_ - clock_start_, tempo_);
}

int64_t FrameCachePlugin::Progress() const {
    if (time_offset_ == -1 || last_sent_end_ == -1) return 0;
    return last_sent_end_ - time_offset_;
}

bool FrameCachePlugin::Deliver(const std::shared_ptr<AudioFrame>& frame) {
    const std::shared_ptr<PluginLinkInfo> link = OutputLink();
    const std::shared_ptr<PluginInterface> sink = link ? link->destination() : nullptr;
    MicroCoreHandler* core = GetMicroCore();
    if (!sink || !core) return false;
    return core->SendData(sink, std::make_shared<AddAudioFrameData>(frame, 0)) == 0;
}

void FrameCachePlugin::Release(int64_t limit) {
    bool delivered = false;
    while (!frames_.empty()) {
        const std::shared_ptr<AudioFrame> frame = frames_.front();
        const int64_t duration = frame->GetDuration();
        const int64_t end = frame->pts + duration;
        // The anchor is the end of the first frame, not its start, so that frame gets output time
        // 0. With frames of 20000 from pts 0, the anchor is 20000 and the second frame, ending at
        // 40000, gets 20000.
        if (time_offset_ == -1) time_offset_ = end;
        const int64_t out = end - time_offset_;
        if (out > limit) break;
        frames_.pop_front();
        frame->pts = out;
        if (Deliver(frame)) {
            // The extra duration makes up for an anchor that is itself one duration late: after
            // the first of those frames this is 40000, and Progress gives 20000, the audio really
            // delivered.
            last_sent_end_ = end + duration;
            delivered = true;
        } else {
            // Undelivered audio is not progress: later frames close the gap it leaves, and
            // until one frame is delivered the next frame anchors the output at 0.
            UMB_LOGD(fcp::kTag, "without sink");
            if (last_sent_end_ == -1) {
                time_offset_ = -1;
            } else {
                // Both move together, so Progress stays as it was while later frames shift down:
                // if the second frame is lost, the offset becomes 40000 and the third, ending at
                // 60000, takes over output time 20000.
                time_offset_ += duration;
                last_sent_end_ += duration;
            }
        }
    }
    if (delivered) SendEventMsg(std::make_shared<FrameCacheProgressReq>(Progress()));
    // Tested even when this call delivered nothing; the change to holding keeps the done message
    // from being sent again on the next tick.
    if (mode_ == kModeStopping && audio_duration_ <= Progress()) {
        UMB_LOGI(fcp::kTag, "RecorderTaskDoneReq");
        SendEventMsg(std::make_shared<RecorderTaskDoneReq>());
        mode_ = kModeHolding;
    }
}

void FrameCachePlugin::FillSilence(int64_t target) {
    if (target == -1 || Progress() > target) return;
    const int64_t savedOffset = time_offset_;
    const int64_t savedLastEnd = last_sent_end_;
    // Nothing delivered yet in this part: the silence starts the output at 0.
    if (last_sent_end_ == -1) {
        time_offset_ = 0;
        last_sent_end_ = 0;
    }
    bool delivered = false;
    // The loop ends only once progress is strictly past the target, so it pads at least one frame
    // even when the two are equal. Each frame is stamped with the progress before it, which joins
    // it to the audio already sent.
    while (Progress() <= target) {
        const std::shared_ptr<AudioFrame> frame = ToShared(AudioFrame::CreateWithSamples(
            part_rate_, part_channels_, part_format_, kSilenceSamples, Progress()));
        const int64_t duration = frame ? frame->GetDuration() : 0;
        if (duration <= 0) {
            UMB_LOGE(fcp::kTag, "silence fill: no frame of rate %d channels %d format %d",
                     part_rate_, part_channels_, part_format_);
            break;
        }
        if (fcp::IsUnsigned8(part_format_)) {
            std::memset(frame->payload(), 0x80, frame->payloadSize());
        }
        last_sent_end_ += duration;
        if (!Deliver(frame)) {
            UMB_LOGD(fcp::kTag, "without sink");
            last_sent_end_ -= duration;
            UMB_LOGW(fcp::kTag, "silence fill gives up at %lld of %lld",
                     static_cast<long long>(Progress()), static_cast<long long>(target));
            break;
        }
        delivered = true;
    }
    // With nothing delivered, the zero anchors set above are undone, so a later real frame can
    // still anchor the output itself.
    if (!delivered) {
        time_offset_ = savedOffset;
        last_sent_end_ = savedLastEnd;
        return;
    }
    UMB_LOGI(fcp::kTag,
             "FrameProgress %lld limit %lld mAudioLastSendPts %lld mAudioTimeOffset %lld",
             static_cast<long long>(Progress()), static_cast<long long>(target),
             static_cast<long long>(last_sent_end_), static_cast<long long>(time_offset_));
    SendEventMsg(std::make_shared<FrameCacheProgressReq>(Progress()));
}

}  // namespace zerivo::nerbo

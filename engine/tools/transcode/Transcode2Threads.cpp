// The demux and mux threads of Transcode2 and the callbacks of its decoder, encoder and filters.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <sstream>

#include "engine/core/log/ScopedFunctionLog.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/media/EndFrame.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/FFmpegMuxer.h"
#include "engine/media/container/OptionString.h"
#include "engine/media/container/Packet.h"
#include "engine/media/decode/video/VideoDecoder.h"
#include "engine/media/decode/video/VideoDecoderErrors.h"
#include "engine/tools/transcode/TesqoH264Encoder.h"
#include "engine/tools/transcode/Transcode2.h"
#include "engine/tools/transcode/Transcode2Callbacks.h"
#include "engine/tools/transcode/TranscodeErrors.h"
#include "platform/ThreadName.h"

namespace Ob {

namespace {

constexpr const char* kTranscodeThreadsTag = "transcode2";
constexpr int32_t kTranscodeScopeDebug = 3;
constexpr int64_t kTranscodeAudioLead = 50000;  // audio this much before the start still passes
// A stream whose packets end this much before the window end when the input ends was cut short.
constexpr int64_t kTranscodeCutShortSlack = 250000;
// How long the mux thread waits for a busy encoder before it looks again without a signal: the
// encoder plugin also takes held pictures on retry tasks of its own, which tell nobody.
constexpr auto kTranscodeEncoderRecheck = std::chrono::milliseconds(20);
// Waits re-check the run flag (and the retry clock) at least this often.
constexpr auto kTranscodeWakeCheck = std::chrono::seconds(1);

// Set while a thread runs one of the caller's callbacks for this transcoder.
thread_local const Transcode2* tls_transcode_in_callback = nullptr;

std::shared_ptr<zerivo::PluginData> TranscodeEndMarker() {
    return std::make_shared<zerivo::nerbo::EndFrame>();
}

}  // namespace

Transcode2::CallbackScope::CallbackScope(const Transcode2* owner)
    : previous_(tls_transcode_in_callback) {
    tls_transcode_in_callback = owner;
}

Transcode2::CallbackScope::~CallbackScope() {
    tls_transcode_in_callback = previous_;
}

bool Transcode2::OnOwnThread() const {
    if (tls_transcode_in_callback == this) return true;
    const std::thread::id self = std::this_thread::get_id();
    return self == demux_thread_id_.load() || self == mux_thread_id_.load();
}

struct Transcode2::DemuxState {
    std::shared_ptr<zerivo::nerbo::Packet> packet;  // held while it waits for a busy component
    uint64_t room_seen = 0;                         // demux_room_ before the packet was offered
    bool awaiting_delivery = false;                 // refused: the decoder's thread delivers
    bool video_closed = false;
    bool audio_closed = false;
    int64_t video_end = INT64_MIN;  // latest end of a packet read, input time
    int64_t audio_end = INT64_MIN;
};

struct Transcode2::MuxState {
    std::shared_ptr<zerivo::nerbo::VideoFrame> frame;  // waits for room in the encoder
    bool logged = false;
    int32_t attempts = 0;
    bool video_ended = false;
    bool audio_ended = false;
};

// ---- demux thread ----

void Transcode2::DemuxFunc() {
    platform::SetCurrentThreadName("tesqo.Transcode.DemuxFunc");
    demux_thread_id_.store(std::this_thread::get_id());
    DemuxState s;
    while (run_flag_.load() != 0) {
        if (run_flag_.load() == 2) {
            UMB_LOGD(kTranscodeThreadsTag, "DemuxFunc pause.");
            std::unique_lock<std::mutex> pause(pause_mutex_);
            while (run_flag_.load() == 2) demux_pause_.wait_for(pause, kTranscodeWakeCheck);
            UMB_LOGD(kTranscodeThreadsTag, "DemuxFunc resume.");
            if (run_flag_.load() == 0) break;
        }
        const DemuxStep step = DemuxTurn(&s);
        if (step == DemuxStep::kEnd) break;
        if (step == DemuxStep::kBusy) WaitBusy(&s);
    }
}

Transcode2::DemuxStep Transcode2::DemuxTurn(DemuxState* s) {
    {
        std::lock_guard<std::mutex> pause(pause_mutex_);
        demux_in_turn_ = true;
    }
    DemuxStep step = DemuxStep::kNext;
    {
        std::lock_guard<std::mutex> turn(demux_mutex_);
        step = DemuxTurnLocked(s);
    }
    std::lock_guard<std::mutex> pause(pause_mutex_);
    demux_in_turn_ = false;
    demux_idle_.notify_all();
    return step;
}

Transcode2::DemuxStep Transcode2::DemuxTurnLocked(DemuxState* s) {
    if (run_flag_.load() != 1) return DemuxStep::kNext;
    if (!s->packet) {
        s->packet = demuxer_->ReadPacket();
        if (!s->packet) {
            // A file cut short (its header promises more) ends a stream before the window does.
            const int64_t due = actual_end_.load() - kTranscodeCutShortSlack;
            const bool video_short = has_video_ && !s->video_closed && s->video_end < due;
            const bool audio_short = has_audio_ && !s->audio_closed && s->audio_end < due;
            if (video_short || audio_short) {
                UMB_LOGE(kTranscodeThreadsTag, "input ended at video %lld audio %lld, before %lld",
                         static_cast<long long>(s->video_end), static_cast<long long>(s->audio_end),
                         static_cast<long long>(actual_end_.load()));
                ReportErrorAndStop(kTranscodeInputCutShort);
            }
            if (has_video_ && !s->video_closed) CloseVideo(s);
            if (has_audio_ && !s->audio_closed) CloseAudio(s);
            UMB_LOGI(kTranscodeThreadsTag, "DemuxFunc do not have any packet quit.");
            return DemuxStep::kEnd;
        }
    }
    // Read before the offer, so that room made while the component refuses is not missed.
    s->room_seen = demux_room_.load();
    const uint32_t type = s->packet->flags;
    if (!s->packet->IsConfig()) {
        int64_t& seen = (type & zerivo::nerbo::kPacketFlagAudio) ? s->audio_end : s->video_end;
        seen = std::max(seen, s->packet->pts + s->packet->GetDuration());
    }
    int32_t result = 0;
    bool done = true;
    if (type & zerivo::nerbo::kPacketFlagAudio) {
        if (has_audio_) done = HandleAudioPacket(s);
    } else if (type & zerivo::nerbo::kPacketFlagVideo) {
        if (has_video_) done = HandleVideoPacket(s, &result);
    } else {
        UMB_LOGW(kTranscodeThreadsTag, "ignore known pack type %d.", static_cast<int32_t>(type));
    }
    if (!done) return DemuxStep::kBusy;
    retry_wait_ = 0;
    // Data the decoder found damaged fails the run too (it conceals what it can and goes on).
    if (result < 0 || result == zerivo::nerbo::kVdecWarnInvalidData ||
        result == zerivo::nerbo::kVdecHwBadData) {
        UMB_LOGE(kTranscodeThreadsTag, "decoder occur error %d", result);
        ReportErrorAndStop(result);
    }
    s->packet.reset();
    if (!(has_video_ && !s->video_closed) && !(has_audio_ && !s->audio_closed)) {
        UMB_LOGI(kTranscodeThreadsTag, "demuxer all stream end. exit.");
        return DemuxStep::kEnd;
    }
    return DemuxStep::kNext;
}

bool Transcode2::HandleAudioPacket(DemuxState* s) {
    auto& packet = s->packet;
    const int64_t pts = packet->pts;
    if (s->audio_closed) {
        UMB_LOGD(kTranscodeThreadsTag, "DemuxFunc bCloseAudio true. ignore audiopacket. pts %lld",
                 static_cast<long long>(pts));
        return true;
    }
    const int64_t start = actual_start_.load();
    const int64_t end = actual_end_.load();
    const ExcludeOffset ex = timeline_.GetExcludeOffset(pts);
    if (!ex.keep) {
        std::ostringstream dump;
        zerivo::nerbo::AppendKeyValue(dump, "mActualEndTime", end);
        zerivo::nerbo::AppendKeyValue(dump, "pts", pts);
        UMB_LOGD(kTranscodeThreadsTag, "DemuxFunc demuxerFunc will close audio. %s",
                 dump.str().c_str());
        return true;
    }
    if (!packet->IsConfig()) {
        if (pts <= start - kTranscodeAudioLead) {
            UMB_LOGD(kTranscodeThreadsTag, "pts two small . ignore audiopacket. pts %lld",
                     static_cast<long long>(pts));
            return true;
        }
        if (pts >= end) {
            std::ostringstream dump;
            zerivo::nerbo::AppendKeyValue(dump, "mActualEndTime", end);
            zerivo::nerbo::AppendKeyValue(dump, "pts", pts);
            UMB_LOGI(kTranscodeThreadsTag, "demuxerFunc will close audio. %s", dump.str().c_str());
            CloseAudio(s);
            return true;
        }
    }
    IMediaFilter* filter = audio_filters_.begin()->second.get();
    if (filter->IsFull()) return false;
    const int64_t shift = start + ex.offset;
    packet->pts -= shift;
    packet->dts -= shift;
    auto audio = avbase::RTTI::DynamicPointerCast<zerivo::nerbo::AudioPacket>(packet);
    if (audio) filter->PushBack(audio);
    return true;
}

bool Transcode2::HandleVideoPacket(DemuxState* s, int32_t* result) {
    auto& packet = s->packet;
    const int64_t pts = packet->pts;
    if (s->video_closed) {
        UMB_LOGD(kTranscodeThreadsTag, "DemuxFunc bCloseVideo true. ignore vPacket. pts %lld",
                 static_cast<long long>(pts));
        return true;
    }
    const int64_t start = actual_start_.load();
    const int64_t end = actual_end_.load();
    if (!packet->IsConfig()) {
        if (packet->IsKeyFrame() && pts >= end) {
            std::ostringstream dump;
            zerivo::nerbo::AppendKeyValue(dump, "mActualEndTime", end);
            zerivo::nerbo::AppendKeyValue(dump, "pts", pts);
            UMB_LOGI(kTranscodeThreadsTag, "DemuxFunc demuxerFunc will close video. %s",
                     dump.str().c_str());
            CloseVideo(s);
            return true;
        }
        if (pts + packet->GetDuration() <= start || pts >= end) packet->discard = 1;
    }
    auto video = avbase::RTTI::DynamicPointerCast<zerivo::nerbo::VideoPacket>(packet);
    if (!video) return true;
    // A decoder that delivers on a thread of its own (the hardware session) decodes ahead of a full
    // filter without bound, a picture each packet: it is offered the next packet only once the
    // pictures it decoded were handed over, as a decoder delivering on this thread is.
    s->awaiting_delivery =
        video_decoder_->GetDecoderType() == zerivo::nerbo::kVideoDecoderTypeHardware &&
        video_decoder_->IsDelivering();
    if (s->awaiting_delivery) return false;
    UMB_LOGD(kTranscodeThreadsTag, "DemuxFunc dec videopacket %lld", static_cast<long long>(pts));
    const int32_t decoded = video_decoder_->Decode(video.get());
    UMB_LOGD(kTranscodeThreadsTag, "DemuxFunc dec videopacket %lld ret %d.",
             static_cast<long long>(pts), decoded);
    if (decoded == zerivo::nerbo::kVdecTryAgain) return false;
    *result = decoded;
    return true;
}

void Transcode2::CloseVideo(DemuxState* s) {
    video_decoder_->flushCache(false);
    video_filter_->PushBack(TranscodeEndMarker());
    s->video_closed = true;
}

void Transcode2::CloseAudio(DemuxState* s) {
    audio_filters_.begin()->second->PushBack(TranscodeEndMarker());
    s->audio_closed = true;
}

int64_t Transcode2::RetryNow() const {
    if (retry_clock_) return retry_clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Transcode2::SignalDemuxRoom() {
    std::lock_guard<std::mutex> pause(pause_mutex_);
    demux_room_.fetch_add(1);
    demux_pause_.notify_all();
}

void Transcode2::WaitBusy(DemuxState* s) {
    {
        // Only time spent here counts: a pause between two offers is not the component's wait.
        std::unique_lock<std::mutex> pause(pause_mutex_);
        const int64_t begin = RetryNow();
        while (true) {
            const int64_t waited = retry_wait_ + (RetryNow() - begin);
            if (run_flag_.load() != 1 || demux_room_.load() != s->room_seen ||
                (s->awaiting_delivery && !video_decoder_->IsDelivering())) {
                retry_wait_ = waited;
                return;
            }
            if (waited >= kRetryTimeoutMs) break;
            // A clock of the caller's does not run in real time: only the re-check bounds the
            // wait then.
            const auto left = std::chrono::milliseconds(kRetryTimeoutMs - waited);
            demux_pause_.wait_for(pause,
                                  retry_clock_ ? busy_recheck_ : std::min(left, busy_recheck_));
        }
    }
    UMB_LOGW(kTranscodeThreadsTag, "retry timeout");
    ReportErrorAndStop(kTranscodeRetryTimeout);
    retry_wait_ = 0;
    // The component stayed busy: its stream ends here with what it has.
    std::lock_guard<std::mutex> turn(demux_mutex_);
    if (s->packet && (s->packet->flags & zerivo::nerbo::kPacketFlagAudio)) {
        if (!s->audio_closed) CloseAudio(s);
    } else if (s->packet && !s->video_closed) {
        s->video_closed = true;
        video_filter_->PushBack(TranscodeEndMarker());
    }
    s->packet.reset();
}

// ---- decoded pictures ----

int32_t Transcode2::VideoDecoderCallback::OnDecoded(
    const zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame>& frame) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kTranscodeScopeDebug, kTranscodeThreadsTag, "OnDecoded",
                              false);
    // A delivery is the decoder moving on: a demux thread waiting for it offers again, also once
    // the picture is handed over (a decoder of its own thread is offered nothing while it
    // delivers).
    owner_->SignalDemuxRoom();
    if (!frame) return 0;
    UMB_LOGD(kTranscodeThreadsTag, "VideoDecoderCallback OnDecoded. %lld %lld",
             static_cast<long long>(frame->pts), static_cast<long long>(frame->GetDuration()));
    const int32_t handled = owner_->HandleDecodedFrame(frame);
    owner_->SignalDemuxRoom();
    return handled;
}

int32_t Transcode2::HandleDecodedFrame(
    const zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame>& frame) {
    IMediaFilter* filter = video_filter_.get();
    // A decoder of its own thread delivers there; only the demux thread parks its turn here.
    const bool on_demux = std::this_thread::get_id() == demux_thread_id_.load();
    while (true) {
        if (run_flag_.load() == 0) return 0;
        {
            std::unique_lock<std::mutex> pause(pause_mutex_);
            if (run_flag_.load() != 1 || filter->IsFull()) {
                UMB_LOGD(kTranscodeThreadsTag, "VDec pause.");
                if (on_demux) {
                    demux_parked_ = true;
                    demux_idle_.notify_all();
                }
                while (run_flag_.load() != 0 && (run_flag_.load() != 1 || filter->IsFull()))
                    decode_wake_.wait_for(pause, kTranscodeWakeCheck);
                if (on_demux) demux_parked_ = false;
                if (run_flag_.load() == 0) return 0;
                UMB_LOGD(kTranscodeThreadsTag, "VDec Resume.");
            }
        }
        std::lock_guard<std::mutex> decode(decode_mutex_);
        if (run_flag_.load() != 1) continue;
        PushDecodedFrame(frame);
        return 0;
    }
}

void Transcode2::PushDecodedFrame(const zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame>& frame) {
    PictureTimes times;
    const PictureGate::Verdict verdict =
        picture_gate_.Decide(frame->pts, frame->GetDuration(), &times);
    if (verdict == PictureGate::Verdict::kOutsideWindow) {
        std::ostringstream dump;
        zerivo::nerbo::AppendKeyValue(dump, "pts", frame->pts);
        zerivo::nerbo::AppendKeyValue(dump, "startTime", actual_start_.load());
        zerivo::nerbo::AppendKeyValue(dump, "endTime", actual_end_.load());
        UMB_LOGW(kTranscodeThreadsTag, "ignore frame, %s", dump.str().c_str());
        return;
    }
    if (verdict == PictureGate::Verdict::kFrameRate) {
        std::ostringstream dump;
        zerivo::nerbo::AppendKeyValue(dump, "pts", frame->pts);
        zerivo::nerbo::AppendKeyValue(dump, "expectPts",
                                      static_cast<int64_t>(picture_gate_.expected()));
        zerivo::nerbo::AppendKeyValue(dump, "fps", encode_param_[kEncFps]);
        UMB_LOGD(kTranscodeThreadsTag, "ignore frame, %s", dump.str().c_str());
        return;
    }
    if (verdict != PictureGate::Verdict::kKeep) return;  // inside an excluded clip
    const int64_t shift = frame->pts - times.pts;
    frame->pts = times.pts;
    frame->dts -= shift;
    frame->duration = times.duration;
    video_filter_->PushBack(zerivo::nerbo::ToShared(frame));
}

void Transcode2::VideoDecoderCallback::OnDeliveryIdle() {
    // The decoder's own thread handed over all it had, the last picture perhaps dropped or left
    // out of the window: a packet refused while it delivered is offered again.
    owner_->SignalDemuxRoom();
}

int32_t Transcode2::VideoDecoderCallback::OnDecodedMsgHandle(int32_t code) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kTranscodeScopeDebug, kTranscodeThreadsTag,
                              "OnDecodedMsgHandle", false);
    UMB_LOGE(kTranscodeThreadsTag, "got dec msg %d.", code);
    // A state change (active again, a queue that emptied) may let a refused packet in.
    owner_->SignalDemuxRoom();
    if (code == 10004301 || code == 10004302 || code == -10004312) {
        owner_->ReportErrorAndStop(kTranscodeCodecError);
    } else if (code < 0) {
        owner_->ReportErrorAndStop(code);
    }
    return 0;
}

// ---- filters ----

void Transcode2::VideoFilterCallback::OnProgress(int64_t t) {
    UMB_LOGD(kTranscodeThreadsTag, "VideoFilter cb. %lld", static_cast<long long>(t));
    owner_->CallProgress(t);
}

void Transcode2::VideoFilterCallback::OnError(int32_t code) {
    UMB_LOGE(kTranscodeThreadsTag, "got vf error %d.", code);
    owner_->ReportErrorAndStop(code);
}

void Transcode2::VideoFilterCallback::OnConsumed() {
    {
        std::lock_guard<std::mutex> pause(owner_->pause_mutex_);
        owner_->decode_wake_.notify_all();
    }
    // Room for the decoder's pictures: a decoder that was busy handing them on may take more.
    owner_->SignalDemuxRoom();
}

void Transcode2::VideoFilterCallback::OnProduced() {
    std::lock_guard<std::mutex> pause(owner_->pause_mutex_);
    owner_->mux_wake_.notify_all();
}

void Transcode2::AudioFilterCallback::OnError(int32_t code) {
    UMB_LOGE(kTranscodeThreadsTag, "got vf error %d.", code);
    owner_->ReportErrorAndStop(code);
}

void Transcode2::AudioFilterCallback::OnConsumed() {
    owner_->SignalDemuxRoom();
}

void Transcode2::AudioFilterCallback::OnProduced() {
    std::lock_guard<std::mutex> pause(owner_->pause_mutex_);
    owner_->mux_wake_.notify_all();
}

void Transcode2::CallProgress(int64_t end_time) {
    const int64_t kept = actual_end_.load() - actual_start_.load() - timeline_.TotalExcluded();
    // Nothing left after the clips: no progress to report.
    if (kept <= 0 || !property_.cb) return;
    const auto percent =
        static_cast<int32_t>(static_cast<double>(end_time) / static_cast<double>(kept) * 100.0);
    CallbackScope scope(this);
    property_.cb->on_progress(percent);
}

// ---- mux thread ----

bool Transcode2::MuxReady(const MuxState& s) {
    if (video_filter_ && !s.video_ended && (s.frame || !video_filter_->IsEmpty())) return true;
    return AudioReady();
}

bool Transcode2::AudioReady() {
    for (auto& [index, filter] : audio_filters_) {
        if (!filter->IsEmpty()) return true;
    }
    return false;
}

bool Transcode2::EncoderHasRoom() const {
    return !encoder_ || encoder_->PendingCount() < zerivo::nerbo::kTesqoEncoderMaxPending;
}

void Transcode2::MuxFunc() {
    platform::SetCurrentThreadName("tesqo.Transcode.MuxFunc");
    mux_thread_id_.store(std::this_thread::get_id());
    MuxState s;
    bool busy = false;
    while (run_flag_.load() != 0) {
        {
            std::unique_lock<std::mutex> pause(pause_mutex_);
            if (busy || run_flag_.load() != 1 || !MuxReady(s)) {
                if (busy) {
                    // The encoder holds five pictures: one it takes makes room (its listener and
                    // every packet it delivers wake this wait); audio goes on meanwhile.
                    while (run_flag_.load() == 1 && !EncoderHasRoom() && !AudioReady())
                        mux_wake_.wait_for(pause, kTranscodeEncoderRecheck);
                } else {
                    UMB_LOGD(kTranscodeThreadsTag, "MuxFunc pause.");
                    while (run_flag_.load() != 0 && (run_flag_.load() != 1 || !MuxReady(s)))
                        mux_wake_.wait_for(pause, kTranscodeWakeCheck);
                    UMB_LOGD(kTranscodeThreadsTag, "MuxFunc resume.");
                }
                if (run_flag_.load() == 0) break;
            }
        }
        std::lock_guard<std::mutex> turn(mux_mutex_);
        if (run_flag_.load() != 1) continue;
        const MuxStep step = MuxTurn(&s);
        if (step == MuxStep::kEnd) {
            finished_.store(true);
            break;
        }
        busy = step == MuxStep::kBusy;
    }
    if (muxer_) muxer_->UnInit(0);
    if (!finished_.load()) {
        // Stopped before every stream ended: the file would be cut short.
        UMB_LOGW(kTranscodeThreadsTag, "stopped before the end, removing %s", output_path_.c_str());
        ::unlink(output_path_.c_str());
    }
    UMB_LOGI(kTranscodeThreadsTag, "occur crop end, callback exit.");
    if (property_.cb) {
        CallbackScope scope(this);
        property_.cb->on_exit();
    }
}

Transcode2::MuxStep Transcode2::MuxTurn(MuxState* s) {
    bool busy = false;
    if (video_filter_ && !s->video_ended) {
        if (!s->frame && !video_filter_->IsEmpty()) {
            auto item = video_filter_->Front();
            video_filter_->PopFront();
            if (auto frame = zerivo::nerbo::PluginDataCast<zerivo::nerbo::VideoFrame>(item)) {
                s->frame = std::move(frame);
                s->logged = false;
            } else {
                UMB_LOGI(kTranscodeThreadsTag, "encode video occur end.");
                encoder_->flush();
                s->video_ended = true;
            }
        }
        if (s->frame) {
            if (!s->logged) {
                UMB_LOGD(kTranscodeThreadsTag, "encode frame pts %lld",
                         static_cast<long long>(s->frame->pts));
                s->logged = true;
            }
            const int32_t result = encoder_->Encode(s->frame);
            if (result == zerivo::nerbo::kTesqoEncoderBusy) {
                if (++s->attempts >= 1000) {
                    UMB_LOGI(kTranscodeThreadsTag, "encodeFrameTryTimes 1000 times. pts %lld",
                             static_cast<long long>(s->frame->pts));
                    s->attempts = 0;
                }
                busy = true;
            } else {
                UMB_LOGD(kTranscodeThreadsTag, "encode frame pts %lld ret %d",
                         static_cast<long long>(s->frame->pts), result);
                s->frame.reset();
                s->attempts = 0;
                if (result != 0) {
                    UMB_LOGE(kTranscodeThreadsTag, "encode occur error %d", result);
                    ReportErrorAndStop(result);
                }
            }
        }
    }
    for (auto& [index, filter] : audio_filters_) {
        while (!filter->IsEmpty()) {
            auto item = filter->Front();
            filter->PopFront();
            if (auto packet = zerivo::nerbo::PluginDataCast<zerivo::nerbo::AudioPacket>(item)) {
                UMB_LOGD(kTranscodeThreadsTag, "Write audio packet. %lld type %d duration %lld",
                         static_cast<long long>(packet->pts), static_cast<int32_t>(packet->flags),
                         static_cast<long long>(packet->GetDuration()));
                muxer_->WritePacket(packet);
            } else {
                UMB_LOGI(kTranscodeThreadsTag, "write audiopacket occur end.");
                s->audio_ended = true;
            }
        }
    }
    if ((!video_filter_ || s->video_ended) && (audio_filters_.empty() || s->audio_ended)) {
        UMB_LOGI(kTranscodeThreadsTag, "muxer all stream end. exit.");
        return MuxStep::kEnd;
    }
    return busy ? MuxStep::kBusy : MuxStep::kNext;
}

// ---- encoded packets ----

int32_t Transcode2::VideoEncoderCallback::OnEncoded(zerivo::nerbo::VideoPacket* packet) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kTranscodeScopeDebug, kTranscodeThreadsTag, "OnEncoded",
                              false);
    if (!packet) return 0;
    UMB_LOGD(kTranscodeThreadsTag, "VideoEncoderCallback OnEncoded. pts is %lld",
             static_cast<long long>(packet->pts));
    return owner_->WriteEncoded(packet);
}

int32_t Transcode2::WriteEncoded(zerivo::nerbo::VideoPacket* packet) {
    // Packets the encoder already made are written during a pause too: holding them would keep
    // the encoder's thread, and with it a flush on the mux thread, from finishing.
    if (run_flag_.load() == 0) return 0;
    UMB_LOGD(kTranscodeThreadsTag,
             "qqqqqqqq Write video packet. %lld duration %lld data size is %d",
             static_cast<long long>(packet->pts), static_cast<long long>(packet->GetDuration()),
             static_cast<int32_t>(packet->payloadSize()));
    {
        std::lock_guard<std::mutex> encode(encode_mutex_);
        if (run_flag_.load() != 0) {
            muxer_->WritePacket(
                zerivo::nerbo::ToShared(zerivo::nerbo::RefPtr<zerivo::nerbo::VideoPacket>(packet)));
        }
    }
    std::lock_guard<std::mutex> pause(pause_mutex_);
    mux_wake_.notify_all();
    return 0;
}

int32_t Transcode2::VideoEncoderCallback::OnEncoderMsg(int32_t code) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kTranscodeScopeDebug, kTranscodeThreadsTag, "OnEncoderMsg",
                              false);
    UMB_LOGE(kTranscodeThreadsTag, "got enc msg %d.", code);
    if (code == 10003001 || code == 10003002) {
        UMB_LOGW(kTranscodeThreadsTag, "video encoder queue is full or empty : flag : %d", code);
        std::lock_guard<std::mutex> pause(owner_->pause_mutex_);
        owner_->mux_wake_.notify_all();
        return 0;
    }
    // Positive codes tell of the encoder's life (created, reconfigured, ...), not of failures.
    if (code >= 0) return 0;
    owner_->ReportErrorAndStop(code == -10003011 || code == -10003009 ? kTranscodeCodecError
                                                                      : code);
    return 0;
}

}  // namespace Ob

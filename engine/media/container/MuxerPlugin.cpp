/*
 * Writes media packets into one output file at a time and reports how far it has got. Requests and
 * packets arrive through the handler table, and the public calls run as synchronous tasks on the
 * plugin's queue. An init request creates the muxer and resets the per-file state; OnPacket then
 * trims each stream at the duration limit and hands its end to Progress, which moves the clock.
 * Once both streams have ended, Progress finishes the file and, if nothing failed, sends the
 * completion event.
 */
#include "engine/media/container/MuxerPlugin.h"

#include <algorithm>

#include "engine/core/media/RcPluginData.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/PluginMsgHandler.h"
#include "engine/media/container/ContainerLog.h"

namespace zerivo::nerbo {
namespace detail {
namespace {

constexpr const char* kMuxerPluginTag = "tesqo_muxer_service";
constexpr int64_t kMaxLead = 2000000;  // a stream lagging by more holds the clock back

// `p` ending at `end`: a new packet over the same payload with every other field copied. A packet
// that is not an audio packet is handed back as it is.
std::shared_ptr<Packet> MuxerPluginCutAudio(const std::shared_ptr<Packet>& p, int64_t end) {
    const auto audio = avbase::RTTI::DynamicPointerCast<AudioPacket>(p);
    if (!audio) return p;
    // The packet is shared, so the shorter duration goes on a new object. With pts 980000 and an
    // end of 1000000 it becomes 20000; it stays positive because OnPacket cuts only packets that
    // start before the limit.
    auto cut = ToShared(MakeRefPtr<AudioPacket>(audio->blockRef(), audio->codec));
    cut->pts = audio->pts;
    cut->dts = audio->dts;
    cut->duration = end - audio->pts;
    cut->stamp = audio->stamp;
    cut->sideData = audio->sideData;
    cut->flags = audio->flags;
    cut->discard = audio->discard;
    cut->opaque = audio->opaque;
    cut->opaqueWord = audio->opaqueWord;
    cut->skipSamples = audio->skipSamples;
    cut->discardPadding = audio->discardPadding;
    return cut;
}

}  // namespace
}  // namespace detail

MuxerPlugin::MuxerPlugin(MicroCoreHandler* core) : MuxerPlugin(core, 1) {}

MuxerPlugin::MuxerPlugin(MicroCoreHandler* core, int32_t id)
    : TesqoPlugin(core, id, "muxer_plugin", "muxer_p", kQueueMode) {
    SetHandler(PluginMsgHandlerOf<MuxerPlugin>::Create([](auto& table) {
        table.template AddMsg<MuxerInitReq>(&MuxerPlugin::OnInitReq);
        table.template AddMsg<MuxerUpdateReq>(&MuxerPlugin::OnUpdateReq);
        table.template AddMsg<MuxerUnInitReq>(&MuxerPlugin::OnUnInitReq);
        table.AddData(RcPluginData<VideoPacket>::kDataType, &MuxerPlugin::OnPacketData);
        table.AddData(VideoPacket::kDataType, &MuxerPlugin::OnPacketData);
        table.AddData(AudioPacket::kDataType, &MuxerPlugin::OnPacketData);
    }));
}

MuxerPlugin::~MuxerPlugin() {
    // The queue has stopped (CommonUninit) or never ran a task: nothing else touches the muxer.
    FinishMuxer();
    muxer_.reset();
}

int32_t MuxerPlugin::Init(const MuxerInitParam& param) {
    auto req = std::make_shared<MuxerInitReq>(param);
    // The task captures the request by reference, so this call must not return before the task has
    // run.
    return ReceiveSyncTask([this, &req] { return OnInitReq(req); });
}

int32_t MuxerPlugin::UnInit(const MuxerUnInitParam& param) {
    auto req = std::make_shared<MuxerUnInitReq>(param.flag);
    return ReceiveSyncTask([this, &req] { return OnUnInitReq(req); });
}

int32_t MuxerPlugin::GetDuration(const MuxerDurationParam& param) {
    return ReceiveSyncTask([this, &param] {
        if (param.durations) {
            param.durations[0] = video_end_;
            param.durations[1] = audio_end_;
        }
        return 0;
    });
}

void MuxerPlugin::UpdatePlayedTime(int64_t time_us) {
    // Kept even without a clock, since Progress compares new times with it.
    last_played_ = time_us;
    if (auto clock = GetClock()) clock->UpdatePlayedTime(time_us);
}

int32_t MuxerPlugin::FinishMuxer() {
    if (!muxer_ || finished_) return 0;
    // Set before the close, so a failed close is not tried again: its code comes back once and
    // later calls return 0. A caller that needs the code has to take it then.
    finished_ = true;
    return muxer_->UnInit(duration_limit_);
}

void MuxerPlugin::ReportFailure(int32_t code) {
    if (failure_ != 0) return;  // one report per file
    // The first code is kept for OnUnInitReq to return; the next init request clears it.
    failure_ = code;
    CONTAINER_LOGE(detail::kMuxerPluginTag, "muxer write failed ret %d, the file is incomplete",
                   code);
    const int32_t ret = SendEventMsg(std::make_shared<MuxerErrorMsg>(code));
    if (ret != 0)
        CONTAINER_LOGE(detail::kMuxerPluginTag, "Send OnError Event failed!ErrorCode[%d]", ret);
}

int32_t MuxerPlugin::OnInitReq(const std::shared_ptr<MuxerInitReq>& req) {
    const MuxerInitParam& p = req->param;
    CONTAINER_LOGD(detail::kMuxerPluginTag, "init muxer dur %lld file %s",
                   static_cast<long long>(p.duration), p.output.c_str());
    // A finished file does not block a new one, even without an uninit request; a file still being
    // written does, and its state is left untouched.
    if (muxer_ && !finished_) {
        CONTAINER_LOGE(detail::kMuxerPluginTag, "init muxer while file %s is open, uninit it first",
                       config_.output.c_str());
        return kMuxErrorAlreadyOpen;
    }
    muxer_.reset();
    video_end_ = 0;
    audio_end_ = 0;
    duration_limit_ = p.duration;
    failure_ = 0;
    finished_ = false;
    config_ = MuxerConfig{};
    config_.output = p.output;
    config_.bHasVideo = p.bHasVideo ? 1 : 0;
    config_.vCodecId = p.vCodecId;
    config_.width = p.width;
    config_.height = p.height;
    config_.rotate = p.rotate;
    config_.bHasAudio = p.bHasAudio ? 1 : 0;
    config_.aCodecId = p.aCodecId;
    config_.channels = p.channels;
    config_.sampleRate = p.sampleRate;
    config_.audioformat = p.audioformat;
    config_.faststart = p.faststart ? 1 : 0;

    muxer_ = FFmpegMuxer::Create();
    if (p.onWrite && p.streamOutput) {
        muxer_->SetStreamOutput(p.onWrite, p.onSeek);
    } else if (p.onWrite) {
        muxer_->SetIOCallbacks(p.onWrite, p.onSeek);
    }
    const int32_t ret = muxer_->Init(config_);
    if (ret < 0) {
        CONTAINER_LOGE(detail::kMuxerPluginTag, "ffmpeg muxer init failed ret %x",
                       static_cast<unsigned>(ret));
        // Closed directly instead of through FinishMuxer. With the pointer null afterwards,
        // packets are refused and the next init request is accepted.
        muxer_->UnInit(0);
        muxer_.reset();
    }
    // A stream the file lacks counts as ended, so Progress waits only for the other one. With
    // neither stream, completion counts as sent already and no event goes out.
    video_ended_ = !p.bHasVideo;
    audio_ended_ = !p.bHasAudio;
    completion_sent_ = !p.bHasVideo && !p.bHasAudio;
    last_played_ = 0;
    return ret;
}

int32_t MuxerPlugin::OnPacketData(const std::shared_ptr<zerivo::PluginData>& data) {
    if (auto v = PluginDataCast<RcPluginData<VideoPacket>>(data)) return OnPacket(v->frame(), true);
    if (auto a = PluginDataCast<RcPluginData<AudioPacket>>(data))
        return OnPacket(a->frame(), false);
    if (auto v = PluginDataCast<VideoPacket>(data)) return OnPacket(v, true);
    if (auto a = PluginDataCast<AudioPacket>(data)) return OnPacket(a, false);
    return 0;
}

int32_t MuxerPlugin::OnPacket(const std::shared_ptr<Packet>& p, bool video) {
    if (!p) return 0;
    if (!muxer_) {
        CONTAINER_LOGE(detail::kMuxerPluginTag, video ? "add video packet without muxer init"
                                                      : "add audio packet without muxer init");
        return kMuxErrorNoMuxer;
    }
    CONTAINER_LOGD(detail::kMuxerPluginTag, "add %s packet pts %lld duration %lld",
                   video ? "video" : "audio", static_cast<long long>(p->pts),
                   static_cast<long long>(p->GetDuration()));
    bool& ended = video ? video_ended_ : audio_ended_;
    int64_t& end = video ? video_end_ : audio_end_;
    const bool ended_before = ended;
    int32_t result = 0;
    if (!ended) {
        // Information packets carry no time: they leave the stream's end alone. Video comes in
        // decode order: with reordered pictures the end is the latest presentation end. The
        // stream passes the limit once a decode end does, or once a packet is decoded at or after
        // it: such a packet is left out (every picture shown before the limit is decoded before
        // it). The audio packet across the limit is cut to end there; the last picture is cut by
        // the muxer's end time. A decode time of 0 counts as unset.
        const bool limited = duration_limit_ >= 1;
        // Becomes a shortened copy for audio across the limit, or null for a packet that is left
        // out.
        std::shared_ptr<Packet> written = p;
        bool reached = false;
        if (!p->IsConfig()) {
            const int64_t duration = p->GetDuration();
            // With a limit of 1000000, a picture with pts 1020000, dts 960000 and duration 40000
            // is written and moves the end to 1060000. Its decode end of 1000000 does not exceed
            // the limit, so video goes on until a later packet.
            const int64_t decoded = video && p->dts != 0 ? std::min(p->pts, p->dts) : p->pts;
            if (limited && decoded >= duration_limit_) {
                // The file runs to the limit: the last picture lasts until it.
                written = nullptr;
                reached = true;
                end = std::max(end, duration_limit_);
            } else {
                if (!video && limited && p->pts + duration > duration_limit_) {
                    written = detail::MuxerPluginCutAudio(p, duration_limit_);
                }
                end = std::max(end, written->pts + written->GetDuration());
                // Uses the duration from before the cut: audio at 980000 lasting 30000 gives
                // 1010000 and ends the stream, while the cut packet's end of 1000000 would not
                // exceed the limit.
                reached = limited && decoded + duration > duration_limit_;
            }
        }
        if (written) {
            // A failed write still counts toward the stream's end and the clock. The caller gets
            // the code for each failed packet, the event goes out once.
            result = muxer_->WritePacket(written);
            if (result != 0) ReportFailure(result);
        }
        if (reached) {
            ended = true;
            CONTAINER_LOGD(detail::kMuxerPluginTag, "%s ended at %lld", video ? "video" : "audio",
                           static_cast<long long>(end));
        }
    }
    // The packet that ends audio still gets through, because it may be the one that lets Progress
    // complete the file. Later audio packets do not.
    if (video || !ended_before) Progress(end);
    return result;
}

void MuxerPlugin::Progress(int64_t t) {
    if (t == 0) return;
    if (duration_limit_ >= 1 && t >= duration_limit_) {
        // A stream at the limit leaves the clock alone until the other has ended too. The flag
        // keeps late video packets from completing the file again.
        if (!(audio_ended_ && video_ended_) || completion_sent_) return;
        CONTAINER_LOGI(detail::kMuxerPluginTag, "both end. update end time %lld",
                       static_cast<long long>(duration_limit_));
        // Closing comes before the completion event because a failure here must suppress it.
        const int32_t finish = FinishMuxer();
        if (finish != 0) ReportFailure(finish);
        UpdatePlayedTime(t);
        completion_sent_ = true;
        if (failure_ == 0) OnMuxerComplete();
        return;
    }
    if (t < last_played_) return;
    // With video at 5000000 and audio at 1000000, the report is held to 1000000 + 2000000 =
    // 3000000.
    int64_t report = t;
    if (config_.bHasAudio) report = std::min(report, audio_end_ + detail::kMaxLead);
    if (config_.bHasVideo) report = std::min(report, video_end_ + detail::kMaxLead);
    if (report < last_played_) return;
    UpdatePlayedTime(report);
}

void MuxerPlugin::OnMuxerComplete() {
    CONTAINER_LOGD(detail::kMuxerPluginTag, "muxer_plugin OnMuxerComplete");
    const int32_t ret = SendEventMsg(std::make_shared<MuxerCompleteMsg>());
    if (ret != 0)
        CONTAINER_LOGE(detail::kMuxerPluginTag, "Send OnComplete Event failed!ErrorCode[%d]", ret);
}

int32_t MuxerPlugin::OnUpdateReq(const std::shared_ptr<MuxerUpdateReq>& req) {
    CONTAINER_LOGD(detail::kMuxerPluginTag, "MuxerUpdateReq dur %lld",
                   static_cast<long long>(req->duration));
    // With a limit of 10000000 and the longer stream at 6000000, a request for 5000000 is ignored
    // yet answers 0, while 8000000 is taken.
    if (req->duration < duration_limit_ && req->duration <= std::max(video_end_, audio_end_)) {
        return 0;  // the output is already longer
    }
    duration_limit_ = req->duration;
    return 0;
}

int32_t MuxerPlugin::OnUnInitReq(const std::shared_ptr<MuxerUnInitReq>&) {
    CONTAINER_LOGD(detail::kMuxerPluginTag, "uninit muxer");
    const int32_t finish = FinishMuxer();
    // Stored without an event, because the returned code already tells the caller.
    if (finish != 0 && failure_ == 0) failure_ = finish;
    muxer_.reset();
    return failure_;
}

int32_t MuxerPlugin::OnStop(const std::shared_ptr<zerivo::PluginMsg>& msg) {
    // The close passes the limit to the muxer as the end time, so the limit is cleared only
    // afterwards. A failure goes out as an event because the return value is the base class's.
    const int32_t finish = FinishMuxer();
    if (finish != 0) ReportFailure(finish);
    muxer_.reset();
    duration_limit_ = 0;
    return TesqoPlugin::OnStop(msg);
}

}  // namespace zerivo::nerbo

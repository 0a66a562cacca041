/*
 * Decodes queued video packets strictly in arrival order on one serial queue and passes the frames
 * on. Public calls hop onto that queue through RunTask, so the packet deque, configuration and
 * level flags need no lock. A packet goes from OnPacketData through DataProcess into the deque,
 * and decodeLeavePkt offers the head to the decoder, whose answer decides whether it stays, is
 * removed, or triggers a change of decoder. Frames and codes come back through OnDecoded and
 * OnDecodedMsgHandle, possibly on another thread, so the link has a mutex and the log id is
 * atomic. Init must come before packets.
 */
#include "engine/media/decode/video/VideoDecoderPlugin.h"

#include <chrono>
#include <thread>

#include "engine/core/media/RcPluginData.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/plugin/PluginMsgHandler.h"
#include "engine/media/decode/video/VideoDecoderErrors.h"
#include "engine/media/decode/video/VideoDecoderFactory.h"
#include "engine/media/decode/video/VideoDecoderLog.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

namespace {

// Value of a packet's flags that marks an information packet. DoClearLeavePkt compares the whole
// field with it, not single bits.
constexpr uint32_t kTypeInfo = 9;
// Try-again answers in a row after which the loop yields for a moment.
constexpr int32_t kAgainYield = 1000;
// A flush retries a packet answered "try again" at most this often.
constexpr int32_t kFlushRetries = 100000;

}  // namespace

// Only registers handlers; there is no decoder until Init, and DataProcess refuses packets until
// then.
VideoDecoderPlugin::VideoDecoderPlugin(MicroCoreHandler* core, int32_t id)
    : TesqoPlugin(core, id, "video_decoder_plugin", "video_dp", kQueueMode) {
    SetHandler(PluginMsgHandlerOf<VideoDecoderPlugin>::Create([](auto& table) {
        table.template AddMsg<VideoDecoderPluginClearMsg>(&VideoDecoderPlugin::OnClearMsg);
        table.template AddMsg<VideoDecoderPluginFlushMsg>(&VideoDecoderPlugin::OnFlushMsg);
        table.template AddMsg<VideoDecoderPluginWarningConfigMsg>(
            &VideoDecoderPlugin::OnWarningConfigMsg);
        // A packet may arrive as a plain shared VideoPacket or wrapped in RcPluginData; both go to
        // one handler, which tells them apart.
        table.AddData(VideoPacket::kDataType, &VideoDecoderPlugin::OnPacketData);
        table.AddData(RcPluginData<VideoPacket>::kDataType, &VideoDecoderPlugin::OnPacketData);
    }));
}

VideoDecoderPlugin::~VideoDecoderPlugin() {
    // The queue has stopped (CommonUninit) or never ran: nothing else touches the decoder. The
    // looper holds the plugin weakly, so a loop still registered finds nothing to do.
    if (mLooper) GetTaskQueue()->StopLooperTask(mLooper);
    // Released by hand because members are destroyed in reverse order: the link and both mutexes
    // would be gone before mVideoDecoder, while the decoder still holds this plugin as its
    // callback.
    ReleaseDecoder();
}

// Runs fn on the plugin's queue and hands back its result. Call and fn live on the caller's stack
// and are passed as raw pointers, which is valid only because the invocation waits for the task to
// end; a posting call that returned early would leave them dangling.
template <typename F>
int32_t VideoDecoderPlugin::RunTask(const avbase::Location& location, F&& fn) {
    struct Call {
        std::remove_reference_t<F>* fn;
        int32_t result = kVdecErrorWrongState;  // stays when the queue could not run it
    } call{&fn};
    GetTaskQueue()->InvokeInternal(location, &call, [](void* context) {
        auto* c = static_cast<Call*>(context);
        c->result = (*c->fn)();
    });
    return call.result;
}

int32_t VideoDecoderPlugin::Init(const VideoDecodeConfig& config) {
    return RunTask(AVBASE_LOCATION("Init"), [this, &config] { return DoInit(config); });
}

int32_t VideoDecoderPlugin::UnInit() {
    return RunTask(AVBASE_LOCATION("UnInit"), [this] { return DoUnInit(); });
}

int32_t VideoDecoderPlugin::Clear() {
    return RunTask(AVBASE_LOCATION("Clear"), [this] { return DoClear(); });
}

uint32_t VideoDecoderPlugin::GetLeavePktSize() {
    const int32_t size = RunTask(AVBASE_LOCATION("GetLeavePktSize"),
                                 [this] { return static_cast<int32_t>(mLeavePkts.size()); });
    return size < 0 ? 0 : static_cast<uint32_t>(size);
}

bool VideoDecoderPlugin::HasWorkLeft() {
    // Compared with 1 instead of tested for non-zero, because a task that never ran leaves the
    // error code in the result, and that must not read as work left.
    return RunTask(AVBASE_LOCATION("HasWorkLeft"), [this] {
               const bool delivering = mVideoDecoder && mVideoDecoder->IsDelivering();
               return !mLeavePkts.empty() || delivering ? 1 : 0;
           }) == 1;
}

void VideoDecoderPlugin::clearLeavePkt() {
    RunTask(AVBASE_LOCATION("clearLeavePkt"), [this] {
        DoClearLeavePkt();
        return 0;
    });
}

VideoDecodeConfig VideoDecoderPlugin::GetConfig() {
    // Stays a default configuration if the task cannot run.
    VideoDecodeConfig config;
    RunTask(AVBASE_LOCATION("GetConfig"), [this, &config] {
        config = mConfig;
        return 0;
    });
    return config;
}

uint32_t VideoDecoderPlugin::GetDecoderType() {
    const int32_t type = RunTask(AVBASE_LOCATION("GetDecoderType"), [this] {
        return mVideoDecoder ? static_cast<int32_t>(mVideoDecoder->GetDecoderType()) : 0;
    });
    return type < 0 ? 0 : static_cast<uint32_t>(type);
}

// Does not go through the queue, so it is not held up behind a long Decode. The mutex is kept
// during the call, so SetDecoder cannot take away and destroy the decoder meanwhile.
void VideoDecoderPlugin::SetInterrupt(bool interrupt) {
    platform::MutexLock lock(mDecoderMutex);
    if (mVideoDecoder) mVideoDecoder->SetInterrupt(interrupt);
}

// The decoder receives this plugin as a raw callback pointer, so it must not outlive the plugin.
// Called from DoInit and again when decodeLeavePkt changes to FFmpeg.
std::unique_ptr<VideoDecoder> VideoDecoderPlugin::CreateDecoder(const VideoDecodeConfig& config) {
    return CreateVideoDecoder(config, this);
}

// Every change of the decoder pointer goes through here. The queue thread may read the pointer
// without the lock because it is also the one that changes it; the lock is for SetInterrupt.
void VideoDecoderPlugin::SetDecoder(std::unique_ptr<VideoDecoder> decoder) {
    std::unique_ptr<VideoDecoder> old;
    {
        platform::MutexLock lock(mDecoderMutex);
        old = std::exchange(mVideoDecoder, std::move(decoder));
    }
    old.reset();  // outside the lock: a hardware decoder waits for its session thread
}

void VideoDecoderPlugin::ReleaseDecoder() {
    SetDecoder(nullptr);
}

int32_t VideoDecoderPlugin::DoInit(const VideoDecodeConfig& config) {
    VDEC_LOGI(kVideoDecoderTag, "video_decoder_%d Init", static_cast<int>(config.mLogId));
    VDEC_LOGI(kVideoDecoderTag, "video_decoder_%d VideoDecodeConfig:%s",
              static_cast<int>(config.mLogId), config.ToString("&", "=").c_str());
    if (mVideoDecoder) {
        VDEC_LOGE(kVideoDecoderTag, "mState Wrong. return.");
        return kVdecErrorWrongState;
    }
    mConfig = config;
    mLogId.store(config.mLogId);
    // Allows the change to FFmpeg again for the new decoder.
    mFirstResult = false;
    mAgain = 0;
    auto decoder = CreateDecoder(mConfig);
    if (!decoder) {
        VDEC_LOGE(kVideoDecoderTag, "init Decoder failed, create Decoder failed.");
        return kVdecErrorCreateDecoder;
    }
    SetDecoder(std::move(decoder));
    // A strong pointer in the loop would keep the plugin alive for as long as the loop runs. The
    // plugin must already be held by a shared_ptr here, or the weak pointer is empty and the ticks
    // do nothing.
    std::weak_ptr<zerivo::PluginInterface> weak = weak_from_this();
    mLooper = GetTaskQueue()->StartLooperTask(kDecodeLoopMs, [weak] {
        if (auto self = weak.lock()) static_cast<VideoDecoderPlugin*>(self.get())->decodeLeavePkt();
    });
    return 0;
}

int32_t VideoDecoderPlugin::DoUnInit() {
    // Stopped before the decoder check, since the loop can be running without a decoder: that is
    // the state after a failed change to FFmpeg. The packet deque is left as it is.
    if (mLooper) {
        GetTaskQueue()->StopLooperTask(mLooper);
        mLooper.reset();
    }
    if (!mVideoDecoder) {
        VDEC_LOGW(kVideoDecoderTag, "mVideoDecoder is null. wrong state.");
        return 0;
    }
    mVideoDecoder->Uninit();
    ReleaseDecoder();
    return 0;
}

// One output link is held at a time; a later one replaces it. The mutex is needed because
// OnDecoded reads the link from the decoder's thread.
int32_t VideoDecoderPlugin::AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) {
    VDEC_LOGD(kVideoDecoderTag, "video_decoder_%d plugin a link process",
              static_cast<int>(mLogId.load()));
    if (link) {
        platform::MutexLock lock(mLinkMutex);
        mOutputLink = link;
    }
    return 0;
}

int32_t VideoDecoderPlugin::RemoveOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) {
    VDEC_LOGD(kVideoDecoderTag, "video_decoder_%d plugin a unlink process",
              static_cast<int>(mLogId.load()));
    if (link) {
        platform::MutexLock lock(mLinkMutex);
        mOutputLink.reset();
    }
    return 0;
}

int32_t VideoDecoderPlugin::AddInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) {
    return 0;
}

int32_t VideoDecoderPlugin::RemoveInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) {
    return 0;
}

int32_t VideoDecoderPlugin::OnPacketData(const std::shared_ptr<zerivo::PluginData>& data) {
    std::shared_ptr<VideoPacket> packet = PluginDataCast<VideoPacket>(data);
    if (!packet) {
        if (auto held = PluginDataCast<RcPluginData<VideoPacket>>(data)) packet = held->frame();
    }
    // Data of any other kind is ignored without an error.
    if (!packet) return 0;
    return DataProcess(packet);
}

int32_t VideoDecoderPlugin::DataProcess(const std::shared_ptr<VideoPacket>& packet) {
    VDEC_LOGI(kVideoDecoderTag, "video_decoder_%d DataProcess id : %lld  size %d type %d",
              static_cast<int>(mLogId.load()), static_cast<long long>(packet->pts),
              static_cast<int>(packet->payloadSize()), static_cast<int>(packet->flags));
    if (!mVideoDecoder) {
        VDEC_LOGE(kVideoDecoderTag, "add video packet without decoder init");
        return kVdecErrorWrongState;
    }
    mLeavePkts.push_back(packet);
    // Decodes the head, which is an older packet when some are still waiting. Its result is not
    // returned: decode failures travel as state messages, and 0 here means the packet was queued.
    decodeLeavePkt();
    return 0;
}

// Reports each crossing once, with a gap between the two thresholds so that a level hovering near
// one does not flood the pool. With the defaults 20 and 10, 15 waiting packets plus 6 pending data
// tasks make 21 and send the full state; nothing more is sent until the level is 10 or lower.
void VideoDecoderPlugin::checkLeavePktQue() {
    const uint64_t level =
        mLeavePkts.size() + static_cast<uint64_t>(std::max(0, GetTaskQueue()->GetDataTaskCount()));
    if (level > mFullThreshold && !mFull) {
        mFull = true;
        VDEC_LOGW(kVideoDecoderTag,
                  "checkLeavePktQue TESQO_FRAMEWORK_VIDEO_DECODER_QUEUE_FULL_WARNING");
        SendState(kVdecStateQueueFull);
    } else if (level <= mEmptyThreshold && mFull) {
        mFull = false;
        VDEC_LOGW(kVideoDecoderTag,
                  "checkLeavePktQue TESQO_FRAMEWORK_VIDEO_DECODER_QUEUE_EMPTY_WARNING");
        SendState(kVdecStateQueueEmpty);
    }
}

// Offers the head packet once. Try-again leaves it at the head for the next tick or arrival; other
// answers remove it, except when FFmpeg takes over. Returns -4 when there is no decoder or no
// packet.
int32_t VideoDecoderPlugin::decodeLeavePkt() {
    if (!mVideoDecoder || mLeavePkts.empty()) return -4;
    checkLeavePktQue();
    // A shared copy, so the packet outlives its removal from the deque.
    const std::shared_ptr<VideoPacket> head = mLeavePkts.front();
    const int32_t r = mVideoDecoder->Decode(head.get());
    const int logId = static_cast<int>(mLogId.load());
    if (r == 0) {
        mLeavePkts.pop_front();
        mAgain = 0;
    } else if (r == kVdecTryAgain) {
        // The first 1000 answers in a row only count up; the 1001st sleeps one microsecond and
        // restarts the count. A decoded packet also resets it.
        if (mAgain++ >= kAgainYield) {
            std::this_thread::sleep_for(std::chrono::microseconds(1));
            mAgain = 0;
        }
    } else if (r == kVdecHwErrorNoFormat || r == kVdecHwErrorSession) {
        VDEC_LOGE(kVideoDecoderTag,
                  "TESQO_FRAMEWORK_VIDEO_DECODER_ERROR_INTERRUPT(hard decoder error). %d", r);
        // Both conditions matter: the type check stops FFmpeg from being replaced by itself, and
        // mFirstResult limits the change to a decoder that has not yet answered any packet
        // otherwise.
        if (mConfig.mCodecType < kVideoCodecTypeFFmpeg && !mFirstResult) {
            // The hardware decoder could not start: FFmpeg takes over from this same packet.
            mVideoDecoder->Uninit();
            ReleaseDecoder();
            mConfig.mCodecType = kVideoCodecTypeFFmpeg;
            auto decoder = CreateDecoder(mConfig);
            if (decoder) {
                SetDecoder(std::move(decoder));
                // The packet was not removed, so the new decoder gets it. The recursion is one
                // level deep, because the codec type now fails the check above.
                return decodeLeavePkt();
            }
            VDEC_LOGE(kVideoDecoderTag, "init Decoder failed, create Decoder failed.");
            mLeavePkts.pop_front();
            SendState(kVdecErrorCreateDecoder);
            // No decoder is left, so later ticks return -4 and DataProcess refuses new packets.
            mFirstResult = true;
            return kVdecErrorCreateDecoder;
        }
        VDEC_LOGE(kVideoDecoderTag, "video_decoder_%d decode failed %d, decoder type %d", logId, r,
                  static_cast<int>(mVideoDecoder->GetDecoderType()));
        mLeavePkts.pop_front();
        SendState(r);
    } else if (r == kVdecHwBackground || r == kVdecHwErrorSessionInvalid) {
        mLeavePkts.pop_front();
        VDEC_LOGE(kVideoDecoderTag, "TESQO_VDEC_WARNING_BACKGROUND. %d", r);
        // Both codes reach the pool as the one background state.
        SendState(kVdecHwBackground);
    } else {
        VDEC_LOGE(kVideoDecoderTag, "TESQO_FRAMEWORK_VIDEO_DECODER_ERROR_INTERRUPT. %d", r);
        mLeavePkts.pop_front();
        VDEC_LOGE(kVideoDecoderTag, "video_decoder_%d decode failed %d, decoder type %d", logId, r,
                  static_cast<int>(mVideoDecoder->GetDecoderType()));
        SendState(r);
    }
    // Any answer counts, try-again included; from here on a hardware error is reported instead of
    // causing a change of decoder.
    mFirstResult = true;
    return r;
}

void VideoDecoderPlugin::DoClearLeavePkt() {
    std::shared_ptr<VideoPacket> info;
    // The last match wins: with flags 9, 1, 9, 0 only the third packet is kept.
    for (const auto& packet : mLeavePkts) {
        if (packet->flags == kTypeInfo) info = packet;
    }
    mLeavePkts.clear();
    // The parameter sets survive, so a decoder re-opened after a seek still gets them.
    if (info) mLeavePkts.push_back(std::move(info));
}

int32_t VideoDecoderPlugin::DoClear() {
    DoClearLeavePkt();
    if (mVideoDecoder) mVideoDecoder->clearCache();
    return 0;
}

int32_t VideoDecoderPlugin::OnClearMsg(const std::shared_ptr<VideoDecoderPluginClearMsg>&) {
    return DoClear();
}

int32_t VideoDecoderPlugin::OnFlushMsg(const std::shared_ptr<VideoDecoderPluginFlushMsg>& msg) {
    if (!mVideoDecoder) {
        VDEC_LOGW(kVideoDecoderTag, "wrong state.");
        return -4;
    }
    GetTaskQueue()->Flush(false, true);
    int32_t ret = 0;
    // Packets are not removed one by one; the deque is cleared after the loop. The first lasting
    // failure ends it, and the packets behind it are dropped.
    for (const auto& packet : mLeavePkts) {
        if (!mVideoDecoder) break;
        int32_t retries = 0;
        do {
            ret = mVideoDecoder->Decode(packet.get());
        } while (ret == kVdecTryAgain && ++retries < kFlushRetries);
        // Also reached with try-again after 100000 calls for one packet, which then counts as a
        // failure.
        if (ret != 0) break;
    }
    DoClearLeavePkt();
    int32_t flushRet = 0;
    // The decoder's held pictures are asked for only when every packet went in; with an empty
    // deque ret is still 0, so this runs too.
    if (ret == 0 && mVideoDecoder) flushRet = mVideoDecoder->flushCache(false);
    const uint32_t logId = mLogId.load();
    // Sent on failure as well, so a waiting requester is not left without an answer; the failure
    // itself follows as a state message.
    if (msg->response) {
        if (MicroCoreHandler* core = GetMicroCore()) {
            core->SendMsg(static_cast<int32_t>(msg->requester),
                          std::make_shared<VideoDecoderPluginFlushRsp>(logId));
        }
    }
    if (ret == 0 && (flushRet == 0 || flushRet == kVdecFlushNothing)) return 0;
    VDEC_LOGE(kVideoDecoderTag, "flush Decoder failed , decode leavepkt,ret %d, flushRet %d", ret,
              flushRet);
    SendState(ret != 0 ? ret : flushRet);
    return 0;
}

int32_t VideoDecoderPlugin::OnWarningConfigMsg(
    const std::shared_ptr<VideoDecoderPluginWarningConfigMsg>& msg) {
    // Used from the next decode attempt on; nothing is sent here.
    mFullThreshold = msg->full;
    mEmptyThreshold = msg->empty;
    return 0;
}

int32_t VideoDecoderPlugin::OnDecoded(const RefPtr<VideoFrame>& frame) {
    if (!frame) return 0;
    VDEC_LOGI(kVideoDecoderTag, "video_decoder_%d OnDecoded, pts %lld",
              static_cast<int>(mLogId.load()), static_cast<long long>(frame->pts));
    // The link is copied under the mutex and used outside it, so a slow receiver does not block
    // link changes, and a link removed meanwhile stays alive until the send ends.
    std::shared_ptr<zerivo::PluginLinkInfo> link;
    {
        platform::MutexLock lock(mLinkMutex);
        link = mOutputLink;
    }
    if (!link) {
        VDEC_LOGE(kVideoDecoderTag, "can not find next output link");
        return 0;
    }
    link->SendData(std::make_shared<RcPluginData<VideoFrame>>(frame));
    return 0;
}

int32_t VideoDecoderPlugin::OnDecodedMsgHandle(int32_t code) {
    VDEC_LOGI(kVideoDecoderTag, "OnDecodedMsgHandle msgId = %d", code);
    SendState(code);
    return 0;
}

// Called from the queue and from the decoder's delivering thread, so it reads nothing of the
// plugin's own but the atomic log id.
void VideoDecoderPlugin::SendState(int32_t code) {
    SendEventMsg(std::make_shared<VideoDecoderPluginStateRsp>(code, mLogId.load()));
}

}  // namespace zerivo::nerbo

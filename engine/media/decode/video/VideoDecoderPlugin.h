#pragma once
// VideoDecoderPlugin: turns the compressed packets of one video track into decoded frames. The
// media pool's track decoder configures it (Init), links it to itself and feeds it VideoPacket
// data items. Packets wait in the leave-packet queue; a 10 ms looper and every arrival decode the
// head packet with the decoder that CreateVideoDecoder chose; every decoded frame leaves on the
// output link as RcPluginData<VideoFrame>. The pool hears of queue levels, background periods
// and errors through VideoDecoderPluginStateRsp messages to the event address. When the hardware
// decoder cannot start on the first packet it is given, it is replaced once by the FFmpeg decoder,
// which carries on from that same packet.
//
// Thread contract: Init, UnInit, Clear, GetLeavePktSize, clearLeavePkt and every message and data
// handler run on the plugin's own queue (the public calls post a task and wait). SetInterrupt
// runs on the caller's thread. OnDecoded and OnDecodedMsgHandle run on whatever thread the
// decoder delivers from and touch only the output link (under its mutex), the log id and the
// micro core's message sending.
// Ownership: held by std::shared_ptr like every plugin; owns its decoder; packets are shared with
// the pool; frames are shared with the receivers.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "engine/core/media/Packet.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/media/decode/video/VideoDecodeConfig.h"
#include "engine/media/decode/video/VideoDecoder.h"
#include "engine/media/decode/video/VideoDecoderCallback.h"
#include "engine/media/decode/video/VideoDecoderPluginMsgs.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class VideoDecoderPlugin : public TesqoPlugin, public VideoDecoderCallback {
  public:
    static constexpr uint32_t kQueueMode = 1;
    static constexpr int32_t kDecodeLoopMs = 10;
    static constexpr uint32_t kDefaultFullThreshold = 20;
    static constexpr uint32_t kDefaultEmptyThreshold = 10;

    VideoDecoderPlugin(MicroCoreHandler* core, int32_t id);
    ~VideoDecoderPlugin() override;

    // Creates the decoder and starts the decode loop. 0, kVdecErrorWrongState when a decoder
    // exists, kVdecErrorCreateDecoder when none can be made.
    int32_t Init(const VideoDecodeConfig& config);
    // Stops the loop and releases the decoder (only a warning without one). 0. Also run by
    // CommonUninit.
    int32_t UnInit() override;
    // As VideoDecoderPluginClearMsg. 0.
    int32_t Clear();
    uint32_t GetLeavePktSize();
    // Packets wait to be decoded, or pictures decoded from them are still on their way to the
    // output link (an asynchronous decoder's): the decoder gives out more pictures without more
    // input.
    bool HasWorkLeft();
    // Empties the leave-packet queue but for its last information packet.
    void clearLeavePkt();
    // Handed to the decoder (which ignores it).
    void SetInterrupt(bool interrupt);

    // The configuration in use (mCodecType 2 after a switch to FFmpeg).
    VideoDecodeConfig GetConfig();
    // 1 hardware, 2 FFmpeg, 0 without a decoder.
    uint32_t GetDecoderType();

    int32_t AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    int32_t RemoveOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    int32_t AddInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    int32_t RemoveInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;

    int32_t OnDecoded(const RefPtr<VideoFrame>& frame) override;
    int32_t OnDecodedMsgHandle(int32_t code) override;

  protected:
    using TesqoPlugin::Init;
    // The decoder for a configuration: CreateVideoDecoder with this plugin as the callback.
    // A subclass may supply another decoder (tests script decoder answers this way).
    virtual std::unique_ptr<VideoDecoder> CreateDecoder(const VideoDecodeConfig& config);

  private:
    template <typename F>
    int32_t RunTask(const avbase::Location& location, F&& fn);

    int32_t OnPacketData(const std::shared_ptr<zerivo::PluginData>& data);
    int32_t OnClearMsg(const std::shared_ptr<VideoDecoderPluginClearMsg>& msg);
    int32_t OnFlushMsg(const std::shared_ptr<VideoDecoderPluginFlushMsg>& msg);
    int32_t OnWarningConfigMsg(const std::shared_ptr<VideoDecoderPluginWarningConfigMsg>& msg);

    int32_t DoInit(const VideoDecodeConfig& config);
    int32_t DoUnInit();
    int32_t DoClear();
    void DoClearLeavePkt();
    int32_t DataProcess(const std::shared_ptr<VideoPacket>& packet);
    void checkLeavePktQue();
    int32_t decodeLeavePkt();
    void SetDecoder(std::unique_ptr<VideoDecoder> decoder);
    void ReleaseDecoder();
    void SendState(int32_t code);

    // Queue thread.
    std::unique_ptr<VideoDecoder> mVideoDecoder;
    VideoDecodeConfig mConfig;
    uint32_t mFullThreshold = kDefaultFullThreshold;
    uint32_t mEmptyThreshold = kDefaultEmptyThreshold;
    bool mFull = false;
    bool mFirstResult = false;
    std::deque<std::shared_ptr<VideoPacket>> mLeavePkts;
    int32_t mAgain = 0;
    avbase::LooperHandle mLooper;

    std::atomic<uint32_t> mLogId{0};
    platform::Mutex mDecoderMutex;  // held while the decoder pointer changes and by SetInterrupt
    platform::Mutex mLinkMutex;
    std::shared_ptr<zerivo::PluginLinkInfo> mOutputLink GUARDED_BY(mLinkMutex);
};

}  // namespace zerivo::nerbo

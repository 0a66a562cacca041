#pragma once
// AudioDecoderPlugin: turns the compressed AudioPacket data of one stream into decoded PCM frames.
// Every packet is one data task on the plugin's own serial queue, decoded when the task runs with
// the AudioDecoder that Init made (CreateAudioDecoder); every decoded frame leaves on the output
// link as RcPluginData<AudioFrame>. Queue level (more than 6 packets waiting: "full", back to 3 or
// fewer: "empty"), decode warnings and errors go to the event address as AudioDecoderStateRsp.
//
// Calling order: construct, CommonInit, SetEventAddr, Init, link the output; then packets as data;
// Flush at the end of a stream; Clear on seeks; UnInit and CommonUninit at release.
// Thread contract: Init, UnInit, Flush and Clear post a named task to the plugin's queue and wait
// for it; everything else (handlers, the decoder's callbacks, sending on the link) runs on that
// queue. Ownership: held by std::shared_ptr like every plugin; the decoder belongs to the plugin.

#include <cstdint>
#include <memory>

#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/core/plugin/TypeIdFamily.h"
#include "engine/media/decode/audio/AudioDecoder.h"
#include "engine/media/decode/audio/AudioDecoderConfig.h"

namespace zerivo::nerbo {

// A state of an audio decoder plugin: a code (kAudioDecState*, a decode warning or error), a value
// and the stream the plugin serves.
class AudioDecoderStateRsp : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioDecoderStateRsp)
    AudioDecoderStateRsp(int32_t c, int32_t v, int32_t stream)
        : PluginMsg(s_type_id), code(c), value(v), streamId(stream) {}
    const int32_t code;
    const int32_t value;
    const int32_t streamId;
};
ZERIVO_TYPE_ID_INITIALIZER(AudioDecoderStateRsp, ::zerivo::type_id::kAudioDecoderMsgs)

// Drain the decoder (also accepted as a message).
class AudioDecoderPluginFlushMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioDecoderPluginFlushMsg)
    AudioDecoderPluginFlushMsg() : PluginMsg(s_type_id) {}
};
ZERIVO_TYPE_ID_INITIALIZER(AudioDecoderPluginFlushMsg, ::zerivo::type_id::kAudioDecoderMsgs)

// Drop the decoder's buffered state.
class AudioDecoderPluginClearMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioDecoderPluginClearMsg)
    AudioDecoderPluginClearMsg() : PluginMsg(s_type_id) {}
};
ZERIVO_TYPE_ID_INITIALIZER(AudioDecoderPluginClearMsg, ::zerivo::type_id::kAudioDecoderMsgs)

class AudioDecoderPlugin : public TesqoPlugin, public AudioDecoderCallback {
  public:
    static constexpr uint32_t kFullThreshold = 6;
    static constexpr uint32_t kEmptyThreshold = 3;

    // Without `thread` the plugin's queue has a thread of its own; with one, the queue runs on
    // that thread, which other queues may share.
    AudioDecoderPlugin(MicroCoreHandler* core, int32_t id,
                       std::shared_ptr<avbase::TaskBaseThread> thread = nullptr);
    ~AudioDecoderPlugin() override;

    // Makes the decoder: 0, kAudioDecPluginInitTwice while one exists, kAudioDecCreateFailed.
    int32_t Init(const AudioDecoderPluginInitReq& config);
    // Releases the decoder; 0. Also run by CommonUninit.
    int32_t UnInit() override;
    // Decodes every packet queued before it, then drains the decoder; the drained frames have
    // left on the output link when it returns. 0.
    int32_t Flush() override;
    // Drops the decoder's buffered state (queued packets are not dropped). 0.
    int32_t Clear();

    int32_t AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    int32_t RemoveOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;

    // AudioDecoderCallback, on the plugin's queue inside the decoder's calls.
    int32_t OnDecoded(AudioFrame* frame) override;
    int32_t OnDecodedMsgHandle(int32_t code) override;

    // The packet step of one data task: 0 or the decoder's code (kAudioDecNoDecoder without a
    // decoder). Public for callers that hand packets synchronously.
    int32_t OnPacketData(const std::shared_ptr<zerivo::PluginData>& data);

  protected:
    using TesqoPlugin::Init;

  private:
    int32_t OnFlushMsg(const std::shared_ptr<AudioDecoderPluginFlushMsg>& msg);
    int32_t OnClearMsg(const std::shared_ptr<AudioDecoderPluginClearMsg>& msg);
    int32_t DoInit(const AudioDecoderPluginInitReq& config);
    int32_t DoUnInit();
    void CheckQueueLevel();
    void SendState(int32_t code, int32_t value);

    // Touched only on the plugin's queue.
    std::shared_ptr<zerivo::PluginLinkInfo> output_link_;
    std::unique_ptr<AudioDecoder> decoder_;
    bool full_ = false;
    AudioDecoderPluginInitReq config_;
};

}  // namespace zerivo::nerbo

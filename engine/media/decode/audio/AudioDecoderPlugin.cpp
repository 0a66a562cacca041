/*
 * Runs an audio decoder behind a serial task queue and passes its frames to the linked plugin. The
 * public calls wait for a task on that queue, so the decoder, the link and the level flag are used
 * there without a lock. A packet task calls Decode, which calls back into OnDecoded before it
 * returns, so a frame is sent within the task of the packet that released it. Failures and queue
 * levels leave as state messages that carry the stream id from the last Init.
 */
#include "engine/media/decode/audio/AudioDecoderPlugin.h"

#include <utility>

#include "engine/core/log/ScopedFunctionLog.h"
#include "engine/core/media/Packet.h"
#include "engine/core/media/RcPluginData.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/plugin/PluginMsgHandler.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/media/decode/audio/AudioDecodeLog.h"
#include "engine/media/decode/audio/AudioDecoderFactory.h"

namespace zerivo::nerbo {
namespace {

// Scope level of the Enter/Return lines (warning).
constexpr int32_t kScopeLevelWarning = 5;

}  // namespace

AudioDecoderPlugin::AudioDecoderPlugin(MicroCoreHandler* core, int32_t id,
                                       std::shared_ptr<avbase::TaskBaseThread> thread)
    : TesqoPlugin(core, id, "audio_decoder_plugin", "audio_decoder_p",
                  thread ? avbase::kQueueModeSharedThreadNoDetach : avbase::kQueueModeOwnThread,
                  thread) {
    // Registers the handlers for the messages and the packet data type, so that a queued flush or
    // clear message runs the same code as the public call.
    SetHandler(PluginMsgHandlerOf<AudioDecoderPlugin>::Create([](auto& table) {
        table.template AddMsg<AudioDecoderPluginFlushMsg>(&AudioDecoderPlugin::OnFlushMsg);
        table.template AddMsg<AudioDecoderPluginClearMsg>(&AudioDecoderPlugin::OnClearMsg);
        table.AddData(AudioPacket::kDataType, &AudioDecoderPlugin::OnPacketData);
    }));
}

AudioDecoderPlugin::~AudioDecoderPlugin() = default;

// Reports the waiting packets with hysteresis: full_ flips above 6 and flips back at 3 or fewer.
// Counts of 5, 7, 8, 4, 3 send one full state at 7 and one empty state at 3; the 4 changes
// nothing. The level is only looked at when a handler runs, not when a packet is queued.
void AudioDecoderPlugin::CheckQueueLevel() {
    const int32_t n = GetTaskQueue()->GetDataTaskCount();
    if (n > static_cast<int32_t>(kFullThreshold) && !full_) {
        full_ = true;
        ADEC_LOGI(kAudioDecoderTag, "queue full fps %d", 10);
        SendState(kAudioDecStateFull, 10);
    } else if (n <= static_cast<int32_t>(kEmptyThreshold) && full_) {
        full_ = false;
        SendState(kAudioDecStateEmpty, 0);
    }
}

void AudioDecoderPlugin::SendState(int32_t code, int32_t value) {
    SendEventMsg(std::make_shared<AudioDecoderStateRsp>(code, value, config_.mStreamId));
}

int32_t AudioDecoderPlugin::Init(const AudioDecoderPluginInitReq& config) {
    // Capturing the caller's config by reference works because Invoke returns only after the task
    // has run.
    return GetTaskQueue()->Invoke(avbase::Location("Init", "audio_decoder_plugin:124"),
                                  [this, &config] { return DoInit(config); });
}

int32_t AudioDecoderPlugin::DoInit(const AudioDecoderPluginInitReq& config) {
    ZANFO_SCOPED_FUNCTION_LOG(cost, kScopeLevelWarning, kAudioDecoderTag,
                              "AudioDecoderPlugin::Init", true);
    if (decoder_) {
        ADEC_LOGE(kAudioDecoderTag, "mAudioDecoder already exist.");
        return kAudioDecPluginInitTwice;
    }
    CheckQueueLevel();
    // Stored before the decoder is made, because a code reported during creation goes through
    // SendState, which reads the stream id from config_.
    config_ = config;
    decoder_ = CreateAudioDecoder(config_, this);
    if (!decoder_) {
        ADEC_LOGE(kAudioDecoderTag, "CreateAudioDecoder failed.");
        return kAudioDecCreateFailed;
    }
    return 0;
}

int32_t AudioDecoderPlugin::UnInit() {
    return GetTaskQueue()->Invoke(avbase::Location("UnInit", "audio_decoder_plugin:146"),
                                  [this] { return DoUnInit(); });
}

int32_t AudioDecoderPlugin::DoUnInit() {
    ZANFO_SCOPED_FUNCTION_LOG(cost, kScopeLevelWarning, kAudioDecoderTag,
                              "AudioDecoderPlugin::UnInit", true);
    CheckQueueLevel();
    // Without a decoder this only logs and still answers 0, so UnInit may be called twice or after
    // a failed Init. Once the pointer is empty, DoInit accepts a new configuration.
    if (decoder_) {
        decoder_->UnInit();
        decoder_.reset();
    } else {
        ADEC_LOGW(kAudioDecoderTag, "mAudioDecoder is nullptr.");
    }
    return 0;
}

int32_t AudioDecoderPlugin::Clear() {
    return GetTaskQueue()->Invoke(avbase::Location("Clear", "audio_decoder_plugin:158"), [this] {
        return OnClearMsg(std::make_shared<AudioDecoderPluginClearMsg>());
    });
}

int32_t AudioDecoderPlugin::Flush() {
    return GetTaskQueue()->Invoke(avbase::Location("Flush", "audio_decoder_plugin:170"), [this] {
        return OnFlushMsg(std::make_shared<AudioDecoderPluginFlushMsg>());
    });
}

// Decodes the waiting packets through OnPacketData and then drains the decoder, so the drained
// frames follow those of the packets. In the opposite order the decoder would be emptied before
// the last packets reached it. The answer is 0 even without a decoder.
int32_t AudioDecoderPlugin::OnFlushMsg(const std::shared_ptr<AudioDecoderPluginFlushMsg>&) {
    ZANFO_SCOPED_FUNCTION_LOG(cost, kScopeLevelWarning, kAudioDecoderTag,
                              "AudioDecoderPlugin::Flush", true);
    CheckQueueLevel();
    // The packets received before the flush are decoded first, here on the plugin's thread.
    GetTaskQueue()->Flush(false, true);
    if (decoder_) decoder_->Flush();
    return 0;
}

// Packets still in the queue stay there and are decoded after the clear, so a caller that seeks
// has to deal with them itself.
int32_t AudioDecoderPlugin::OnClearMsg(const std::shared_ptr<AudioDecoderPluginClearMsg>&) {
    ZANFO_SCOPED_FUNCTION_LOG(cost, kScopeLevelWarning, kAudioDecoderTag,
                              "AudioDecoderPlugin::Clear", true);
    CheckQueueLevel();
    if (decoder_) decoder_->Clear();
    return 0;
}

int32_t AudioDecoderPlugin::AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) {
    ADEC_LOGI(kAudioDecoderTag, "plugin a link process");
    if (link) output_link_ = link;
    return 0;
}

int32_t AudioDecoderPlugin::RemoveOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) {
    ADEC_LOGI(kAudioDecoderTag, "plugin a unlink process");
    if (link) output_link_.reset();
    return 0;
}

int32_t AudioDecoderPlugin::OnPacketData(const std::shared_ptr<zerivo::PluginData>& data) {
    auto packet = PluginDataCast<AudioPacket>(data);
    // Data that is not an AudioPacket is ignored and counts as success.
    if (!packet) return 0;
    if (!decoder_) {
        ADEC_LOGE(kAudioDecoderTag, "add audio packet without decoder init");
        return kAudioDecNoDecoder;
    }
    CheckQueueLevel();
    const int32_t rc = decoder_->Decode(*packet);
    // Any non-zero code is reported, including positive warnings such as kAudioDecInvalidData, and
    // the decoder is kept, so the next packet is tried as usual.
    if (rc != 0) {
        ADEC_LOGE(kAudioDecoderTag, "decode failed. ret is %d", rc);
        SendState(rc, 0);
    }
    return rc;
}

// Runs inside Decode or Flush of the decoder. Without an output link the frame is dropped with a
// log line and the answer is still 0, so a missing link does not show up as a decoding error.
int32_t AudioDecoderPlugin::OnDecoded(AudioFrame* frame) {
    if (!frame) return 0;
    ADEC_LOGD(kAudioDecoderTag, "audio_decoder onDecoded ref count %d",
              static_cast<int>(frame->RefCount()));
    auto data = std::make_shared<RcPluginData<AudioFrame>>(frame);
    if (output_link_) {
        output_link_->SendData(data);
    } else {
        ADEC_LOGE(kAudioDecoderTag, "can not find next output link");
    }
    return 0;
}

int32_t AudioDecoderPlugin::OnDecodedMsgHandle(int32_t code) {
    SendState(code, 0);
    return 0;
}

}  // namespace zerivo::nerbo

/*
 * Feeds audio frames to one encoder and forwards its packets to the output link, reporting
 * progress and failures as event messages. Init and the requested UnInit hop onto the plugin's
 * queue, where encoder_ and output_link_ are used without a lock. A frame enters through
 * OnFrameData, and the encoder answers by calling OnEncoded before Encode or Flush returns. The
 * flushed_ flag separates frames that come after a drained end, which are dropped quietly, from
 * frames sent without an encoder, which are errors.
 */
#include "engine/media/encode/AudioEncoderPlugin.h"

#include <utility>

#include "engine/core/log/ScopedFunctionLog.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/RcPluginData.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/core/plugin/PluginMsgHandler.h"
#include "engine/core/task/SerialTaskQueue.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kAudioEncoderPluginTag = "audio_encoder_plugin";
constexpr int32_t kScopeLevelInfo = 4;

}  // namespace

AudioEncoderPlugin::AudioEncoderPlugin(MicroCoreHandler* core, int32_t id)
    : TesqoPlugin(core, id, "audio_encoder_plugin", "audio_encoder_p", 1) {
    SetHandler(PluginMsgHandlerOf<AudioEncoderPlugin>::Create([](auto& table) {
        table.AddData(AddAudioFrameData::kDataType, &AudioEncoderPlugin::OnFrameData);
    }));
}

AudioEncoderPlugin::~AudioEncoderPlugin() = default;

void AudioEncoderPlugin::SendState(int32_t code) {
    SendEventMsg(std::make_shared<AudioEncoderPluginStateRsp>(code));
}

int32_t AudioEncoderPlugin::Init(const AudioEncodeConfig& config) {
    // Capturing config by reference relies on Invoke waiting for the task; a posted task that did
    // not wait would outlive the caller's object.
    return GetTaskQueue()->Invoke(avbase::Location("Init", "audio_encoder_plugin:133"),
                                  [this, &config] { return DoInit(config); });
}

int32_t AudioEncoderPlugin::DoInit(const AudioEncodeConfig& config) {
    flushed_ = false;
    config_ = config;
    UMB_LOGI(kAudioEncoderPluginTag, "config %s", config_.ToString("&", "=").c_str());
    if (encoder_) {
        UMB_LOGE(kAudioEncoderPluginTag, "wrong state");
        return kAudioEncInitTwice;
    }
    AudioEncoderPtr encoder = CreateAudioEncoder(config_, this);
    if (!encoder) {
        UMB_LOGE(kAudioEncoderPluginTag, "init encoder failed, create encoder failed.");
        return kAudioEncCreateFailed;
    }
    int32_t result = 0;
    // These questions need an encoder object, so they come after creation. The format is asked
    // first: when both are refused, the answer is kAudioEncFormatRefused.
    if (!encoder->IsFormatSupported(config_.mAudioFormat)) {
        UMB_LOGE(kAudioEncoderPluginTag, "audio encoder not support this format %d",
                 static_cast<int>(config_.mAudioFormat));
        result = kAudioEncFormatRefused;
    } else if (!encoder->IsStreamTypeSupported(config_.mBitStreamType)) {
        UMB_LOGE(kAudioEncoderPluginTag, "audio encoder not support this stream type %d",
                 static_cast<int>(config_.mBitStreamType));
        result = kAudioEncStreamTypeRefused;
    }
    if (result != 0) {
        UMB_LOGE(kAudioEncoderPluginTag, "encoder init failed. ret %d", result);
        return result;  // the encoder is released here
    }
    // encoder_ is set only once every check has passed, so a refused Init leaves it null and a
    // later Init can try again.
    encoder_ = std::move(encoder);
    return 0;
}

int32_t AudioEncoderPlugin::UnInit(const AudioEncoderPluginUnInitReq& req) {
    const bool flush = req.flush;
    return GetTaskQueue()->Invoke(avbase::Location("UnInit", "audio_encoder_plugin:154"),
                                  [this, flush] { return DoUnInit(flush); });
}

int32_t AudioEncoderPlugin::UnInit() {
    // Calls DoUnInit directly rather than through Invoke, and without a flush, so buffered audio
    // is dropped.
    return DoUnInit(false);
}

int32_t AudioEncoderPlugin::DoUnInit(bool flush) {
    ZANFO_SCOPED_FUNCTION_LOG(cost, kScopeLevelInfo, kAudioEncoderPluginTag,
                              "int zerivo::nerbo::AudioEncoderPlugin::UnInit(const "
                              "zerivo::nerbo::AudioEncoderPluginUnInitReq &)",
                              true);
    // A repeated release ends here with 0 and leaves flushed_ as it was, so the hook may follow a
    // flushing UnInit without losing the end mark.
    if (!encoder_) return 0;
    int32_t result = 0;
    if (flush) {
        // Flush delivers the last packets through OnEncoded before it returns, so it must run
        // before the encoder is released and while the output link is still set.
        result = encoder_->Flush();
        if (result != 0) {
            UMB_LOGE(kAudioEncoderPluginTag, "encoder flush failed ret %d", result);
            SendState(result);
        }
    }
    // Reached after a failed drain too; the failure is kept in result and returned once the
    // encoder is gone.
    encoder_->UnInit();
    encoder_.reset();
    // Set even when the drain failed. Without a flush it stays false, and later frames are
    // answered with kAudioEncNotInit.
    if (flush) flushed_ = true;
    return result;
}

int32_t AudioEncoderPlugin::AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) {
    UMB_LOGI(kAudioEncoderPluginTag, "plugin a link process");
    // One link is held at a time: a new one replaces the old, and null changes nothing.
    if (link) output_link_ = link;
    return 0;
}

int32_t AudioEncoderPlugin::RemoveOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) {
    UMB_LOGI(kAudioEncoderPluginTag, "plugin a unlink process");
    // Only the link in use is cleared, so a late unlink of a replaced link does not cut off its
    // successor.
    if (link && output_link_ == link) output_link_.reset();
    return 0;
}

// Input links need no storing: OnFrameData receives its data as an argument and sends nothing
// back.
int32_t AudioEncoderPlugin::AddInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) {
    return 0;
}

int32_t AudioEncoderPlugin::RemoveInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) {
    return 0;
}

int32_t AudioEncoderPlugin::OnFrameData(const std::shared_ptr<zerivo::PluginData>& data) {
    if (!encoder_ && flushed_) {
        UMB_LOGD(kAudioEncoderPluginTag, "audio frame after the flushed end left out");
        return 0;
    }
    if (!encoder_) {
        UMB_LOGE(kAudioEncoderPluginTag, "add audio frame without encoder init");
        SendState(kAudioEncNotInit);
        return kAudioEncNotInit;
    }
    std::shared_ptr<AudioFrame> frame;
    // The frame may come wrapped in AddAudioFrameData or be the data itself, so the second cast is
    // tried only when the first fails.
    if (auto held = PluginDataCast<AddAudioFrameData>(data)) {
        frame = held->frame();
    } else {
        frame = PluginDataCast<AudioFrame>(data);
    }
    if (!frame) {
        UMB_LOGE(kAudioEncoderPluginTag, "add audio frame data without a frame");
        SendState(kAudioEncNoFrame);
        return kAudioEncNoFrame;
    }
    const int64_t duration = frame->GetDuration();
    UMB_LOGD(kAudioEncoderPluginTag, "input audio_packet pts:%lld  duration:%lld",
             static_cast<long long>(frame->pts), static_cast<long long>(duration));
    // Sent before Encode, because Encode delivers packets synchronously and their output progress
    // would otherwise overtake this message. A frame at pts 20000 lasting 20000 reports 40000,
    // even if encoding it then fails.
    SendEventMsg(std::make_shared<AudioEncodeProgressMsg>(true, frame->pts + duration));
    const int32_t r = encoder_->Encode(frame.get());
    if (r == 0) return 0;
    // Engines answer positive codes for their failures: every non-zero result is one.
    UMB_LOGE(kAudioEncoderPluginTag, "encoder failed ret %d", r);
    SendState(r);
    return r;
}

int32_t AudioEncoderPlugin::OnEncoded(const std::shared_ptr<AudioPacket>& packet) {
    if (!packet) return 0;
    // The progress goes out after the packet is on its way: whoever reads the muxer on it finds
    // the packet there.
    const auto progress =
        std::make_shared<AudioEncodeProgressMsg>(false, packet->pts + packet->GetDuration());
    auto data = std::make_shared<RcPluginData<AudioPacket>>(packet);
    // Without a link the packet is dropped, yet progress is still sent and 0 returned, so the
    // encoder is not told of a failure.
    if (!output_link_) {
        UMB_LOGE(kAudioEncoderPluginTag, "the output link is null");
        SendEventMsg(progress);
        return 0;
    }
    UMB_LOGD(kAudioEncoderPluginTag, "output audio_packet type %d pts:%lld  duration:%lld",
             static_cast<int>(packet->flags), static_cast<long long>(packet->pts),
             static_cast<long long>(packet->GetDuration()));
    output_link_->SendData(data);
    SendEventMsg(progress);
    return 0;
}

int32_t AudioEncoderPlugin::OnEncoderEvent(int32_t code) {
    // Encoder events share the state message used for failures, with the code passed on unchanged.
    SendState(code);
    return 0;
}

}  // namespace zerivo::nerbo

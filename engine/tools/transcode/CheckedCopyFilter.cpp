/*
 * Passes items on unchanged, but uses a decoder as a test on the way in. PushBack decodes each
 * audio packet on the caller's thread and hands the item to the base filter's queue only if the
 * decoder accepts it; a refusal is counted, logged and reported instead. Init creates the decoder
 * with a Sink that ignores its output, and Uninit takes both down.
 */
#include "engine/tools/transcode/CheckedCopyFilter.h"

#include <utility>

#include "engine/core/log/UmbLog.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/media/decode/audio/AudioDecoderFactory.h"
#include "engine/tools/transcode/IMediaFilterCallback.h"

namespace Ob {

namespace {

constexpr const char* kCheckedCopyFilterTag = "CheckedCopyFilter";

}  // namespace

// The decoded samples only show that a packet decodes: they are let go at once.
class CheckedCopyFilter::Sink : public zerivo::nerbo::AudioDecoderCallback {
  public:
    int32_t OnDecoded(zerivo::nerbo::AudioFrame*) override { return 0; }
    int32_t OnDecodedMsgHandle(int32_t) override { return 0; }
};

CheckedCopyFilter::CheckedCopyFilter() = default;

// Named with its class because virtual dispatch in a destructor would not reach a derived override
// anyway. A second Uninit finds null members and does nothing.
CheckedCopyFilter::~CheckedCopyFilter() {
    CheckedCopyFilter::Uninit();
}

void* CheckedCopyFilter::RTTI_DynamicCast(uint64_t clsId) {
    if (clsId == CheckedCopyFilter::RTTI_GetClsId()) return this;
    return IMediaFilter::RTTI_DynamicCast(clsId);
}

int32_t CheckedCopyFilter::Init(const MediaFilterParam* param) {
    IMediaFilter::Init(param);
    if (!param) {
        UMB_LOGE(kCheckedCopyFilterTag, "Init without a configuration");
        return -1;
    }
    callback_ = param->callback;
    zerivo::nerbo::AudioDecoderPluginInitReq config;
    config.mSampleRate = static_cast<uint32_t>(param->inSampleRate);
    config.mChannels = static_cast<uint32_t>(param->inChannels);
    config.mSoundFormat = param->inSampleFormat;
    config.mCodec = param->inCodec;
    // The decoder is given a raw pointer to the sink, so the sink is made first and, in Uninit,
    // destroyed last.
    sink_ = std::make_unique<Sink>();
    decoder_ = zerivo::nerbo::CreateAudioDecoder(config, sink_.get());
    if (!decoder_) {
        UMB_LOGE(kCheckedCopyFilterTag, "failed to create the decoder of codec %d", param->inCodec);
        return -1;
    }
    return 0;
}

void CheckedCopyFilter::Uninit() {
    if (decoder_) decoder_->UnInit();
    decoder_.reset();
    sink_.reset();
}

void CheckedCopyFilter::PushBack(MediaItem item) {
    // Without a decoder, before Init or after Uninit, items go through untested.
    if (decoder_) {
        if (auto packet = zerivo::nerbo::PluginDataCast<zerivo::nerbo::AudioPacket>(item)) {
            const int32_t r = decoder_->Decode(*packet);
            if (r != 0) {
                ++dropped_;
                UMB_LOGE(kCheckedCopyFilterTag,
                         "left out a packet the decoder refused: %d, pts %lld", r,
                         static_cast<long long>(packet->pts));
                if (callback_) callback_->OnError(r);
                // The base PushBack is not reached, so the refused packet never enters the queue.
                return;
            }
        }
    }
    IMediaFilter::PushBack(std::move(item));
}

}  // namespace Ob

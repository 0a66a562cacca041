/*
 * Adapts an AAC engine to the audio encoder interface, converting configuration and frames on the
 * way in and packets on the way out. SetCallback must come before Init, which asks the factory for
 * an engine, registers this object as its callback and keeps the engine only if it opens. Encode
 * wraps the samples in the engine's frame type, and the engine answers through OnEncoded and
 * OnEncodedMsg, which forward to the borrowed callback.
 */
#include "engine/media/encode/FdkAacAudioEncoder.h"

#include <utility>

#include "engine/core/log/UmbLog.h"
#include "engine/core/media/MemoryBlock.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kFdkAacEncoderTag = "fdk_aac_audio_encoder";
constexpr uint32_t kPacketSlack = 32;

}  // namespace

FdkAacAudioEncoder::FdkAacAudioEncoder(EngineFactory factory)
    : factory_(factory ? std::move(factory) : EngineFactory(&CreateAacEncoderEngine)) {}

FdkAacAudioEncoder::~FdkAacAudioEncoder() {
    UnInit();
}

// The format is the index into the table: 4 gives 5, while 8 and 9 both give 10.
int32_t FdkAacAudioEncoder::MapSampleFormat(int32_t format) {
    static constexpr int32_t kMap[] = {0, 1, 2, 3, 5, 6, 7, 8, 10, 10};
    if (format < 0 || format >= static_cast<int32_t>(std::size(kMap))) return -1;
    return kMap[format];
}

uint32_t FdkAacAudioEncoder::MapStreamType(uint32_t type) {
    return type == 2 || type == 1 ? type : 0;
}

int32_t FdkAacAudioEncoder::SetCallback(AudioEncoderCallback* callback) {
    callback_ = callback;
    return 0;
}

AudioEncodeConfig FdkAacAudioEncoder::GetConfig() const {
    return config_;
}

int32_t FdkAacAudioEncoder::Init(const AudioEncodeConfig& config) {
    // Stored before any check, so GetConfig returns the latest request even when Init fails.
    config_ = config;
    config_.mFlag = 0;  // the trailing flag is not taken
    if (!callback_) {
        UMB_LOGE(kFdkAacEncoderTag, "Init: encoder without work");
        return kAudioEncNoWork;
    }
    AacEngineConfig engine;
    engine.codecId = kAacEngineCodecId;
    engine.sampleRate = config.mSampleRate;
    engine.channels = config.mChannels;
    // Kilobits to bits in 64 bits; a rate past 32 bits is refused by the engine as 0.
    const uint64_t bits = static_cast<uint64_t>(config.mBitRate) * 1000;
    engine.bitRate = bits > UINT32_MAX ? 0 : static_cast<uint32_t>(bits);
    engine.objectType = kAacObjectTypeLc;
    engine.sbr = 0;
    engine.bitStreamType = MapStreamType(config.mBitStreamType);
    engine.delayCompensation = 1;
    // A repeated Init drops the previous engine before the factory makes the next, so a factory
    // that returns null leaves no engine at all.
    engine_.reset();
    engine_ = factory_(engine.codecId);
    if (!engine_) {
        UMB_LOGE(kFdkAacEncoderTag, "Init: no engine for codec %u", engine.codecId);
        return kAudioEncNoWork;
    }
    engine_->SetCallback(this);
    const int32_t result = engine_->Init(engine);
    // An engine that did not open is not kept: calls answer "without work" instead of reaching it.
    if (result != 0) engine_.reset();
    return result;
}

int32_t FdkAacAudioEncoder::Encode(const AudioFrame* frame) {
    if (!engine_) {
        UMB_LOGE(kFdkAacEncoderTag, "Encode: encoder without work");
        return kAudioEncNoWork;
    }
    // A null frame goes straight to the engine, because the steps below read the frame's fields.
    if (!frame) return engine_->Encode(nullptr);
    const uint32_t size = frame->payloadSize();
    const int32_t depth = frame->sampleDepth;
    // sampleDepth counts bytes per sample: 4096 bytes at depth 2 with 2 channels give 1024 samples
    // per channel. A depth or channel count of 0 or less gives 0 samples instead of a division by
    // zero.
    const uint32_t samples =
        depth > 0 && frame->channels > 0
            ? size / static_cast<uint32_t>(depth) / static_cast<uint32_t>(frame->channels)
            : 0;
    // The engine reads the samples from its own payload buffer (a copy of the frame's block):
    // it converts them into the codec's planar float anyway.
    avbase::RawFrame raw(avbase::FrameByteBuffer::CreateCopy(frame->payload(), size),
                         static_cast<uint32_t>(MapSampleFormat(frame->format)),
                         static_cast<uint32_t>(frame->channels),
                         static_cast<uint32_t>(frame->sampleRate), samples, 0, frame->pts, -1);
    raw.payload_size = size;
    return engine_->Encode(&raw);
}

int32_t FdkAacAudioEncoder::Flush() {
    if (!engine_) {
        UMB_LOGE(kFdkAacEncoderTag, "Flush: encoder without work");
        return kAudioEncNoWork;
    }
    return engine_->Flush();
}

bool FdkAacAudioEncoder::IsFormatSupported(uint32_t format) {
    // The answer comes from the engine, so it is false before a successful Init and after UnInit.
    if (!engine_) return false;
    const int32_t mapped = MapSampleFormat(static_cast<int32_t>(format));
    // The test for -1 must come before the cast, which would turn it into 4294967295.
    return mapped >= 0 && engine_->IsFormatSupported(static_cast<uint32_t>(mapped));
}

bool FdkAacAudioEncoder::IsStreamTypeSupported(uint32_t type) {
    return engine_ && engine_->IsStreamTypeSupported(MapStreamType(type));
}

// May be called repeatedly: without an engine it just returns 0. The callback and configuration
// stay, so Init can follow without another SetCallback.
int32_t FdkAacAudioEncoder::UnInit() {
    if (engine_) engine_->UnInit();
    engine_.reset();
    return 0;
}

// The object must come from new and must not be touched afterwards. The destructor calls UnInit
// again and finds the engine already gone.
void FdkAacAudioEncoder::Release() {
    UnInit();
    delete this;
}

int32_t FdkAacAudioEncoder::OnEncoded(const std::shared_ptr<avbase::EncodedFrame>& packet) {
    if (!callback_) {
        UMB_LOGE(kFdkAacEncoderTag, "OnEncoded: encoder without work");
        return kAudioEncNoWork;
    }
    if (!packet) return 0;
    auto out = ToShared(MakeRefPtr<AudioPacket>(
        MemoryBlock::Copy(packet->data(), packet->payload_size, kPacketSlack),
        static_cast<uint32_t>(kAudioCodecAac)));
    // A packet of any other kind gets flags 0 and is still forwarded.
    out->flags = packet->kind == kAacKindConfig ? 10u : packet->kind == kAacKindFrame ? 6u : 0u;
    out->pts = packet->pts;
    out->dts = packet->pts;
    out->duration = packet->duration;
    return callback_->OnEncoded(out);
}

int32_t FdkAacAudioEncoder::OnEncodedMsg(int32_t code) {
    if (!callback_) {
        UMB_LOGE(kFdkAacEncoderTag, "OnEncodedMsg: encoder without work");
        return kAudioEncNoWork;
    }
    return callback_->OnEncoderEvent(code);
}

}  // namespace zerivo::nerbo

/*
 * Encodes interleaved 16-bit PCM to AAC through libavcodec and hands packets to a callback as raw
 * AAC, ADTS or LATM. Init must succeed before Encode or Flush. Encode gathers input of any length
 * into codec-sized frames, sends each full one and drains the packets that are ready; Flush sends
 * the short remainder and ends the stream. Packet times come from the first input timestamp plus a
 * count of emitted samples. These counters and the reused frame and packet are shared without a
 * lock, so calls must not overlap.
 */
#include "engine/media/encode/SoftAacEncoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/core/log/UmbLog.h"
#include "engine/media/container/FFmpegLog.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace zerivo::nerbo {
namespace {

constexpr const char* kSoftAacEncoderTag = "soft_aac_encoder";
constexpr int kAdtsHeaderSize = 7;
// Largest value of the 13-bit ADTS frame length field, which counts the header as well, so a
// payload can have at most 8184 bytes.
constexpr int kAdtsMaxFrameLength = 8191;

// AAC sampling-frequency indexes.
constexpr int kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};

// The position in the table is the value written to the ADTS header, so the order of the entries
// must not change: 48000 gives 3 and 44100 gives 4. A rate must match exactly; -1 makes
// SetParameters refuse it.
int SampleRateIndex(uint32_t rate) {
    for (int i = 0; i < static_cast<int>(std::size(kSampleRates)); ++i) {
        if (static_cast<uint32_t>(kSampleRates[i]) == rate) return i;
    }
    return -1;
}

// The codec's layout of 1 to 6 interleaved channels (the WAV order of the input); 0 otherwise.
uint64_t ChannelMask(uint32_t channels) {
    switch (channels) {
        case 1:
            return AV_CH_LAYOUT_MONO;
        case 2:
            return AV_CH_LAYOUT_STEREO;
        case 3:
            return AV_CH_LAYOUT_SURROUND;
        case 4:
            return AV_CH_LAYOUT_4POINT0;
        case 5:
            return AV_CH_LAYOUT_5POINT0_BACK;
        case 6:
            return AV_CH_LAYOUT_5POINT1_BACK;
        default:
            return 0;
    }
}

int ProfileOf(uint32_t objectType) {
    switch (objectType) {
        case 1:
            return FF_PROFILE_AAC_MAIN;
        case 2:
            return FF_PROFILE_AAC_LOW;
        case 4:
            return FF_PROFILE_AAC_LTP;
        default:
            return -1;
    }
}

// A 7-byte ADTS header (MPEG-4, no CRC) for a payload of `payload` bytes.
void WriteAdtsHeader(uint8_t* h, uint32_t objectType, int rateIndex, uint32_t channels,
                     int payload) {
    // The length field covers header and payload and is split over three bytes. Object type 2,
    // rate index 3, 2 channels and 200 payload bytes give length 207, so bytes 2 to 5 become 4C 80
    // 19 FF.
    const int length = payload + kAdtsHeaderSize;
    h[0] = 0xFF;
    h[1] = 0xF1;
    // ADTS stores the object type minus one in two bits. The types that ProfileOf accepts (1, 2
    // and 4) become 0, 1 and 3, which fit.
    h[2] = static_cast<uint8_t>(((objectType - 1) & 0x3) << 6 | (rateIndex & 0xF) << 2 |
                                ((channels >> 2) & 0x1));
    h[3] = static_cast<uint8_t>((channels & 0x3) << 6 | ((length >> 11) & 0x3));
    h[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
    h[5] = static_cast<uint8_t>((length & 0x7) << 5 | 0x1F);
    h[6] = 0xFC;
}

// Microseconds of `samples` at `rate`, in 64 bits.
int64_t SamplesToMicros(int64_t samples, uint32_t rate) {
    // The division truncates: 1024 samples at 48000 Hz give 21333. Multiplying first keeps the
    // precision that dividing first would lose.
    return samples * 1000000 / static_cast<int64_t>(rate);
}

}  // namespace

SoftAacEncoder::SoftAacEncoder() : output_(kOutputBufferSize) {}

SoftAacEncoder::~SoftAacEncoder() {
    UnInit();
}

// The pointer is kept without ownership. It must be set before Init, which refuses to run without
// it, and stay valid while Encode or Flush can run, as they call it unchecked.
int32_t SoftAacEncoder::SetCallback(AacEngineCallback* callback) {
    callback_ = callback;
    return 0;
}

bool SoftAacEncoder::IsFormatSupported(uint32_t engineFormat) const {
    return engineFormat == kAacEngineFormatS16;
}

bool SoftAacEncoder::IsStreamTypeSupported(uint32_t) const {
    return true;
}

// Fills the context that Init has allocated but not yet opened, because libavcodec reads these
// values when it opens. The first refused value ends the call with the context half filled; Init
// then throws the context away.
int32_t SoftAacEncoder::SetParameters(const AacEngineConfig& c) {
    AVCodecContext* ctx = codec_.get();
    if (c.bitRate == 0) {
        UMB_LOGE(kSoftAacEncoderTag, "Unable to set the AACENC_BITRATE mode");
        return kAacEngineParamRefused;
    }
    ctx->bit_rate = c.bitRate;
    if (SampleRateIndex(c.sampleRate) < 0) {
        UMB_LOGE(kSoftAacEncoderTag, "Unable to set the AACENC_SAMPLERATE mode");
        return kAacEngineParamRefused;
    }
    ctx->sample_rate = static_cast<int>(c.sampleRate);
    // One tick per sample, so the frame pts in SendPending can be a plain sample count.
    ctx->time_base = AVRational{1, ctx->sample_rate};
    if (c.objectType == kAacObjectTypeEld && c.sbr) {
        UMB_LOGE(kSoftAacEncoderTag, "Unable to set SBR mode for ELD");
        return kAacEngineParamRefused;
    }
    const int profile = ProfileOf(c.objectType);
    if (profile < 0) {
        UMB_LOGE(kSoftAacEncoderTag, "Unable to set the AACENC_AOT mode");
        return kAacEngineParamRefused;
    }
    ctx->profile = profile;
    if (c.bitStreamType > 2) {
        UMB_LOGE(kSoftAacEncoderTag, "unknown AacBitStreamType %d",
                 static_cast<int>(c.bitStreamType));
        UMB_LOGE(kSoftAacEncoderTag, "Unable to set the AACENC_TRANSMUX mode");
        return kAacEngineParamRefused;
    }
    const uint64_t mask = ChannelMask(c.channels);
    if (mask == 0) {
        UMB_LOGE(kSoftAacEncoderTag, "not support channel %d", static_cast<int>(c.channels));
        UMB_LOGE(kSoftAacEncoderTag, "Unable to set the AACENC_CHANNELMODE mode");
        return kAacEngineParamRefused;
    }
    av_channel_layout_uninit(&ctx->ch_layout);
    if (av_channel_layout_from_mask(&ctx->ch_layout, mask) < 0) {
        UMB_LOGE(kSoftAacEncoderTag, "Unable to set the AACENC_CHANNELMODE mode");
        return kAacEngineParamRefused;
    }
    // The codec takes planar float, which is why Encode separates the channels and scales the
    // 16-bit input.
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    return 0;
}

int32_t SoftAacEncoder::Init(const AacEngineConfig& config) {
    if (!callback_) {
        UMB_LOGE(kSoftAacEncoderTag, "encoder widthout work");
        return kAacEngineNoCallback;
    }
    // Drops an earlier session first, so Init can be called again; samples that session had not
    // flushed are lost.
    UnInit();
    // The encoder is libavcodec's own "aac", although the log texts speak of fdk.
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    codec_.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!codec_) {
        UMB_LOGE(kSoftAacEncoderTag,
                 "fdk enc_init initial failed, maybe configuration is not proper!");
        return kAacEngineOpenFailed;
    }
    if (const int32_t r = SetParameters(config); r != 0) {
        codec_.reset();
        return r;
    }
    RouteFFmpegLog();
    const int ret = avcodec_open2(codec_.get(), codec, nullptr);
    // A positive frame size is required because Encode fills frames of that length. The extradata
    // is the AudioSpecificConfig, needed for the config packet and for the LATM writer.
    if (ret < 0 || codec_->frame_size <= 0 || codec_->extradata_size <= 0) {
        UMB_LOGE(kSoftAacEncoderTag,
                 "fdk enc_init initial failed, maybe configuration is not proper!");
        UMB_LOGE(kSoftAacEncoderTag, "open: %s", ffmpeg_ptr::ErrorText(ret).c_str());
        codec_.reset();
        return kAacEngineOpenFailed;
    }
    frame_length_ = codec_->frame_size;
    encoder_delay_ = codec_->initial_padding;
    // Copied out of the context so that the bytes have their own storage for SendConfigOnce.
    asc_.assign(codec_->extradata, codec_->extradata + codec_->extradata_size);
    if (config.bitStreamType == kAacEngineStreamLatm) {
        latm_ = std::make_unique<LatmWriter>();
        if (!latm_->Open(asc_.data(), asc_.size(), codec_->sample_rate,
                         static_cast<int>(config.channels))) {
            UMB_LOGE(kSoftAacEncoderTag, "Unable to set the AACENC_TRANSMUX mode");
            UnInit();
            return kAacEngineParamRefused;
        }
    }
    frame_.reset(av_frame_alloc());
    packet_ = ffmpeg_ptr::MakePacket();
    if (!frame_ || !packet_) {
        UMB_LOGE(kSoftAacEncoderTag,
                 "fdk enc_init initial failed, maybe configuration is not proper!");
        UnInit();
        return kAacEngineOpenFailed;
    }
    // Format, sample count and channel layout must be set before av_frame_get_buffer, which sizes
    // the planes from them. The buffer holds one full codec frame and is reused for every send.
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->nb_samples = frame_length_;
    frame_->sample_rate = codec_->sample_rate;
    if (av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout) < 0 ||
        av_frame_get_buffer(frame_.get(), 0) < 0) {
        UMB_LOGE(kSoftAacEncoderTag,
                 "fdk enc_init initial failed, maybe configuration is not proper!");
        UnInit();
        return kAacEngineOpenFailed;
    }
    // Reached only when every step has succeeded. Resetting the state here starts a new timeline:
    // the config packet goes out again and the next input frame sets the base time.
    config_ = config;
    config_sent_ = false;
    pending_ = 0;
    base_pts_ = kUnsetPts;
    emitted_ = 0;
    samples_sent_ = 0;
    drained_ = false;
    UMB_LOGI(kSoftAacEncoderTag, "fdkaac init channels %d, bitrate %d , sample rate %d ",
             static_cast<int>(config.channels), static_cast<int>(config.bitRate),
             static_cast<int>(config.sampleRate));
    return 0;
}

// Can be called repeatedly. It does not drain the codec, so a caller that wants the last samples
// calls Flush first. Without a codec, Encode and Flush answer kAacEngineNotReady.
int32_t SoftAacEncoder::UnInit() {
    codec_.reset();
    frame_.reset();
    packet_.reset();
    latm_.reset();
    return 0;
}

int32_t SoftAacEncoder::SendConfigOnce() {
    if (config_sent_) return 0;
    auto packet =
        std::make_shared<avbase::EncodedFrame>(asc_.data(), static_cast<uint32_t>(asc_.size()));
    packet->kind = kAacKindConfig;
    packet->pts = 0;
    packet->dts = 0;
    packet->duration = 0;
    // The flag stays false when the callback answers -1, so the next Encode offers the config
    // again before any audio is encoded.
    if (callback_->OnEncoded(packet) == -1) return kAacEngineNotReady;
    config_sent_ = true;
    return 0;
}

bool SoftAacEncoder::CheckFrame(const avbase::RawFrame& f) const {
    // Expected payload size at 2 bytes per sample: 480 samples of 2 channels need 1920 bytes. The
    // product is formed in 64 bits so that a huge sample count cannot wrap round to a matching
    // size.
    const uint64_t bytes = static_cast<uint64_t>(f.samples_per_channel) * config_.channels * 2;
    const uint64_t held = f.buffer ? f.buffer->size() : 0;
    const char* why = nullptr;
    if (f.sample_format != kAacEngineFormatS16) {
        why = "sample format";
    } else if (f.channels != config_.channels) {
        why = "channels";
    } else if (f.sample_rate != config_.sampleRate) {
        why = "sample rate";
    } else if (f.payload_size != bytes) {
        // A frame of zero samples with a zero payload passes, even without a buffer; Encode then
        // has nothing to copy.
        why = "size (partial samples)";
    } else if (bytes > held || (bytes > 0 && f.data() == nullptr)) {
        why = "payload beyond its buffer";
    }
    if (!why) return true;
    UMB_LOGE(kSoftAacEncoderTag,
             "fdk-aac refuses frame: %s (format %u, channels %u, rate %u, samples %u, size %u, "
             "buffer %llu)",
             why, f.sample_format, f.channels, f.sample_rate, f.samples_per_channel, f.payload_size,
             static_cast<unsigned long long>(held));
    return false;
}

// Wraps one codec packet for the configured stream type and passes it on. ADTS is assembled in
// output_ and LATM in latm_out_; for other types the codec's bytes are used as they are.
int32_t SoftAacEncoder::Deliver(const uint8_t* data, int size) {
    const uint8_t* bytes = data;
    int length = size;
    if (config_.bitStreamType == kAacEngineStreamAdts) {
        if (size + kAdtsHeaderSize > kAdtsMaxFrameLength ||
            size + kAdtsHeaderSize > static_cast<int>(output_.size())) {
            UMB_LOGE(kSoftAacEncoderTag, "fdk-aac packet of %d bytes does not fit", size);
            return kAacEngineEncodeFailed;
        }
        WriteAdtsHeader(output_.data(), config_.objectType, SampleRateIndex(config_.sampleRate),
                        config_.channels, size);
        std::memcpy(output_.data() + kAdtsHeaderSize, data, static_cast<size_t>(size));
        bytes = output_.data();
        length = size + kAdtsHeaderSize;
    } else if (config_.bitStreamType == kAacEngineStreamLatm) {
        if (!latm_ || !latm_->Wrap(data, static_cast<size_t>(size), &latm_out_)) {
            return kAacEngineEncodeFailed;
        }
        bytes = latm_out_.data();
        length = static_cast<int>(latm_out_.size());
    }
    auto packet = std::make_shared<avbase::EncodedFrame>(bytes, static_cast<uint32_t>(length));
    packet->kind = kAacKindFrame;
    // Computed from the running total, so rounding does not add up. At 48000 Hz with 1024-sample
    // frames, the fourth packet lies 64000 microseconds after the base, where three rounded
    // durations would give 63999.
    packet->pts = base_pts_ + SamplesToMicros(emitted_, config_.sampleRate);
    packet->dts = packet->pts;
    packet->duration = SamplesToMicros(frame_length_, config_.sampleRate);
    emitted_ += frame_length_;
    callback_->OnEncoded(packet);
    return 0;
}

// Drains every packet that is ready. 0 means the codec wants more input, and AVERROR_EOF that it
// is fully drained; Flush relies on that difference.
int SoftAacEncoder::ReceivePackets() {
    for (;;) {
        const int ret = avcodec_receive_packet(codec_.get(), packet_.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return ret == AVERROR_EOF ? ret : 0;
        if (ret < 0) return ret;
        const int32_t delivered = Deliver(packet_->data, packet_->size);
        // Released only after Deliver returns, because Deliver reads the packet's bytes.
        av_packet_unref(packet_.get());
        if (delivered != 0) return AVERROR_EXTERNAL;
    }
}

// Sends the gathered samples as one frame. Encode calls it only with a full frame and Flush with
// the remainder, since libavcodec accepts a short frame only as the last one.
int32_t SoftAacEncoder::SendPending() {
    frame_->nb_samples = pending_;
    frame_->pts = samples_sent_;
    int ret = avcodec_send_frame(codec_.get(), frame_.get());
    // Restored at once, whatever the result, because the frame is reused and its buffer was sized
    // for the full length.
    frame_->nb_samples = frame_length_;
    if (ret >= 0) {
        samples_sent_ += pending_;
        pending_ = 0;
        ret = ReceivePackets();
    }
    if (ret < 0 && ret != AVERROR_EOF) {
        UMB_LOGE(kSoftAacEncoderTag, "fdk-aac encode failure result=%d, in.size=%d, in.samples=%d",
                 ret, pending_ * static_cast<int>(config_.channels) * 2,
                 pending_ * static_cast<int>(config_.channels));
        return kAacEngineEncodeFailed;
    }
    return 0;
}

int32_t SoftAacEncoder::Encode(const avbase::RawFrame* frame) {
    if (!codec_) {
        UMB_LOGE(kSoftAacEncoderTag, "without prepare encoder");
        return kAacEngineNotReady;
    }
    // Comes before the null check, so a call with a null frame can be used to get the config
    // packet out before any audio.
    if (const int32_t r = SendConfigOnce(); r != 0) return r;
    if (!frame) {
        UMB_LOGW(kSoftAacEncoderTag, "fdk-aac encode frame is empty");
        return 0;
    }
    if (!CheckFrame(*frame)) return kAacEngineBadFrame;
    // A drained codec takes no more input; Init has to be called again to continue.
    if (drained_) {
        UMB_LOGE(kSoftAacEncoderTag, "fdk-aac encode failure result=%d, in.size=%d, in.samples=%d",
                 AVERROR_EOF, static_cast<int>(frame->payload_size),
                 static_cast<int>(frame->samples_per_channel));
        return kAacEngineEncodeFailed;
    }
    // Only the first frame's timestamp is used. Later packet times follow from the sample count,
    // so gaps or jitter in later input timestamps do not show in the output.
    if (base_pts_ == kUnsetPts) {
        base_pts_ = frame->timestamp;
        // Moves the timeline back by the codec's priming samples, so that the audio keeps its
        // input time. A delay of 1024 samples at 48000 Hz moves the first packet 21333
        // microseconds before the input timestamp.
        if (config_.delayCompensation) {
            base_pts_ -= SamplesToMicros(encoder_delay_, config_.sampleRate);
        }
    }
    const auto* samples = reinterpret_cast<const int16_t*>(frame->data());
    const int channels = static_cast<int>(config_.channels);
    int64_t remaining = frame->samples_per_channel;
    int64_t offset = 0;
    int32_t loops = 0;
    // Cuts the input at codec frame borders. With 1024-sample frames and 480-sample input, the
    // third call adds 64 samples to the 960 held, sends the frame and keeps the other 416 for the
    // next call.
    while (remaining > 0) {
        const int64_t n = std::min<int64_t>(remaining, frame_length_ - pending_);
        // The codec may still hold the last frame sent; fill a buffer of our own.
        if (pending_ == 0 && av_frame_make_writable(frame_.get()) < 0) {
            UMB_LOGE(kSoftAacEncoderTag,
                     "fdk-aac encode failure result=%d, in.size=%d, in.samples=%d", AVERROR(ENOMEM),
                     static_cast<int>(frame->payload_size),
                     static_cast<int>(frame->samples_per_channel));
            return kAacEngineEncodeFailed;
        }
        for (int c = 0; c < channels; ++c) {
            auto* plane = reinterpret_cast<float*>(frame_->extended_data[c]) + pending_;
            // Samples are interleaved, so channel c starts at index c of the current position and
            // advances by the channel count. Scaling maps -32768 to -1.0 and 16384 to 0.5.
            const int16_t* in = samples + offset * channels + c;
            for (int64_t i = 0; i < n; ++i) plane[i] = in[i * channels] * (1.0f / 32768.0f);
        }
        pending_ += static_cast<int32_t>(n);
        remaining -= n;
        offset += n;
        ++loops;
        if (pending_ == frame_length_) {
            const int64_t before = emitted_;
            if (const int32_t r = SendPending(); r != 0) return r;
            // Sending a frame without getting a packet is normal while the codec fills its delay,
            // so this is logged for debugging and is not an error.
            if (emitted_ == before) {
                UMB_LOGD(kSoftAacEncoderTag,
                         "fdk-aac encode without audio packet out, input.sample=%d, "
                         "in.ecnode.samples=%d, req.samples=%d, pkg.frame.len=%d, "
                         "cur.req.samples=%d, left.samples=%d, loops=%d",
                         static_cast<int>(frame->samples_per_channel), static_cast<int>(n),
                         frame_length_, frame_length_, static_cast<int>(n),
                         static_cast<int>(remaining), loops);
            }
        }
    }
    UMB_LOGD(kSoftAacEncoderTag,
             "[statics] fdk-aac encode audio input.sample=%d, left.samples=%d, loop.time=%d",
             static_cast<int>(frame->samples_per_channel), pending_, loops);
    return 0;
}

int32_t SoftAacEncoder::Flush() {
    if (!codec_) {
        UMB_LOGE(kSoftAacEncoderTag, "AAC Encoder Flush Failed, Encoder Not Exists!");
        return kAacEngineNotReady;
    }
    // A second Flush after draining succeeds without doing anything.
    if (drained_) return 0;
    if (pending_ > 0) {
        if (SendPending() != 0) {
            UMB_LOGE(kSoftAacEncoderTag, "soft AAC Encoder Failed!");
            return kAacEngineEncodeFailed;
        }
    }
    // Set before the drain starts, so Encode refuses further frames even if draining fails. A
    // failure in SendPending above leaves it unset, and Flush can then be called again.
    drained_ = true;
    // A null frame tells the codec that the input has ended, after which it releases the packets
    // it still holds.
    int ret = avcodec_send_frame(codec_.get(), nullptr);
    if (ret >= 0) ret = ReceivePackets();
    // End of stream is the only success here; a return of 0 would mean that the codec still waits
    // for input.
    if (ret != AVERROR_EOF) {
        UMB_LOGE(kSoftAacEncoderTag, "soft AAC Encoder Failed!");
        return kAacEngineEncodeFailed;
    }
    return 0;
}

}  // namespace zerivo::nerbo

/*
 * Feeds compressed packets to libavcodec and copies what comes out into recycled engine frames for
 * the output stage. Init selects the codec and prepares a closed context; the first info packet
 * opens it with its extra data, or the first audio packet opens it without. Decode notes the
 * packet's stamp under the time its frame should have, sends the packet and receives frames until
 * the codec wants more input. DeliverFrame uses that time to find the stamp again. After UnInit,
 * Decode refuses packets until the next Init.
 */
#include "engine/media/decode/audio/FFmpegAudioDecoder.h"

#include <climits>
#include <cstring>

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
}

#include "engine/core/media/SoundFormat.h"
#include "engine/media/container/CodecMapping.h"
#include "engine/media/container/FFmpegLog.h"
#include "engine/media/container/Packet.h"
#include "engine/media/container/StreamParam.h"
#include "engine/media/decode/audio/AudioDecodeLog.h"

namespace zerivo::nerbo {
namespace {

std::string ErrorText(int code) {
    char buf[64] = {};
    av_strerror(code, buf, sizeof(buf));
    return buf;
}

}  // namespace

FFmpegAudioDecoder::FFmpegAudioDecoder() = default;

// Calls UnInit here because a virtual call from the base destructor would no longer reach this
// class.
FFmpegAudioDecoder::~FFmpegAudioDecoder() {
    UnInit();
}

// Chooses the codec and allocates what Decode needs, but does not open the codec, since its extra
// data may arrive later in an info packet. Only an existing context counts as initialised, so
// after a refused channel count or an unknown codec Init can be called again on the same object.
int32_t FFmpegAudioDecoder::Init(const AudioDecoderPluginInitReq& config) {
    if (context_) {
        ADEC_LOGE(kAudioDecoderTag, "mAudioDecoder already exist.");
        return kAudioDecInitTwice;
    }
    SetConfig(config);
    if (config.mChannels > static_cast<uint32_t>(kAudioMaxChannels)) {
        ADEC_LOGE(kAudioDecoderTag, "refuse stream of %u channels (at most %d)", config.mChannels,
                  kAudioMaxChannels);
        return kAudioDecTooManyChannels;
    }
    codec_ = nullptr;
    int32_t id = AudioCodecToAVCodecId(config.mCodec, config.mSoundFormat);
    if (config.mCodec == kAudioCodecAac) {
        codec_ = avcodec_find_decoder_by_name("libfdk_aac");
        if (codec_) {
            ADEC_LOGI(kAudioDecoderTag, "choose libfdk_aac audio decoder.");
        } else {
            ADEC_LOGW(kAudioDecoderTag, "cannot find libfdk_aac audio decoder. choose by type.");
        }
    }
    // Reached by every codec other than AAC, and by AAC when the linked FFmpeg has no libfdk_aac.
    if (!codec_ && id != AV_CODEC_ID_NONE) {
        codec_ = avcodec_find_decoder(static_cast<AVCodecID>(id));
    }
    if (!codec_) {
        ADEC_LOGE(kAudioDecoderTag, "Can not find decoder! type %d ", id);
        return kAudioDecCodecNotFound;
    }
    const int32_t rc = MakeContext();
    if (rc != 0) return rc;
    packet_ = ffmpeg_ptr::MakePacket();
    frame_.reset(av_frame_alloc());
    if (!packet_ || !frame_) {
        UnInit();
        return kAudioDecAllocFailed;
    }
    return 0;
}

// Replaces the context with a closed one filled from the stored configuration, both for Init and
// for DecoderOpen when the extra data changes. codec_ must be chosen before. If the allocation
// fails, context_ is empty and Decode answers kAudioDecBadPacket from then on.
int32_t FFmpegAudioDecoder::MakeContext() {
    context_.reset(avcodec_alloc_context3(codec_));
    if (!context_) {
        ADEC_LOGE(kAudioDecoderTag, "avcodec_alloc_context3 failed! codec %d",
                  codec_ ? codec_->id : 0);
        return kAudioDecAllocFailed;
    }
    const AudioDecoderPluginInitReq& cfg = config();
    AVCodecContext* ctx = context_.get();
    ctx->sample_rate = static_cast<int>(cfg.mSampleRate);
    const int32_t fmt = SoundFormatToAVSampleFormat(cfg.mSoundFormat);
    ctx->sample_fmt = fmt >= 0 ? static_cast<AVSampleFormat>(fmt) : AV_SAMPLE_FMT_NONE;
    if (cfg.mChannels > 0)
        av_channel_layout_default(&ctx->ch_layout, static_cast<int>(cfg.mChannels));
    // One thread avoids the extra frames of delay that frame threading adds.
    ctx->thread_count = 1;
    ctx->time_base = AVRational{1, 1000000};
    // Packet times are in microseconds. libavcodec needs this base to convert skipped samples into
    // a shift of the frame's time.
    ctx->pkt_timebase = AVRational{1, 1000000};
    ctx->skip_frame = AVDISCARD_NONKEY;
    ctx->flags2 |= AV_CODEC_FLAG2_FAST;
    return 0;
}

// Opens the codec, with the payload of info as extra data when there is one. A null info comes
// from Decode when audio arrives first. If opening fails, opened_ stays false, so the next audio
// packet tries again with the extra data already in the context.
int32_t FFmpegAudioDecoder::DecoderOpen(const AudioPacket* info) {
    if (opened_) {
        // Another configuration after opening: an equal one changes nothing; a new one needs a
        // codec opened afresh, since an open codec never reads its extra data again.
        const AVCodecContext* ctx = context_.get();
        const bool same = info && ctx->extradata &&
                          static_cast<uint32_t>(ctx->extradata_size) == info->payloadSize() &&
                          std::memcmp(ctx->extradata, info->payload(), info->payloadSize()) == 0;
        if (same || !info || info->payloadSize() == 0) return 0;
        opened_ = false;
        const int32_t rc = MakeContext();
        if (rc != 0) return rc;
    }
    AVCodecContext* ctx = context_.get();
    if (info && info->payloadSize() > 0) {
        av_freep(&ctx->extradata);
        ctx->extradata_size = 0;
        const size_t size = info->payloadSize();
        // The context frees its extra data with FFmpeg's allocator, so the bytes must come from it
        // too. The zeroed padding is required because FFmpeg's bit readers may read past the end.
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx->extradata) return kAudioDecAllocFailed;
        std::memcpy(ctx->extradata, info->payload(), size);
        ctx->extradata_size = static_cast<int>(size);
    }
    ctx->skip_frame = AVDISCARD_NONREF;
    ctx->skip_loop_filter = AVDISCARD_ALL;
    ctx->skip_idct = AVDISCARD_ALL;
    ctx->flags2 |= AV_CODEC_FLAG2_FAST;
    RouteFFmpegLog();
    const int rc = avcodec_open2(ctx, codec_, nullptr);
    if (rc < 0) {
        ADEC_LOGE(kAudioDecoderTag, "FFmpegAudioDecoder::decoderOpen ff error %d:%s", rc,
                  ErrorText(rc).c_str());
        return kAudioDecOpenFailed;
    }
    opened_ = true;
    return 0;
}

int32_t FFmpegAudioDecoder::Decode(const AudioPacket& packet) {
    if (!context_ || !packet_) {
        ADEC_LOGE(kAudioDecoderTag, "error, mCodecContext %p, packet %p",
                  static_cast<void*>(context_.get()), static_cast<const void*>(&packet));
        return kAudioDecBadPacket;
    }
    // An info packet only configures the codec and produces no frame of its own.
    if (packet.flags == kPacketAudioInfo) return DecoderOpen(&packet);
    if (packet.flags == kPacketAudio || packet.flags == kPacketAudioKey) {
        if (!opened_) {
            ADEC_LOGI(kAudioDecoderTag, "no AUDIO_INFO_PACKET. decoderOpen directly.");
            const int32_t rc = DecoderOpen(nullptr);
            if (rc != 0) {
                ADEC_LOGE(kAudioDecoderTag, "ffmpeg decoderOpen failed ret is %d.", rc);
                return rc;
            }
        }
    } else {
        ADEC_LOGE(kAudioDecoderTag, "unknown type.");
        return -1;
    }
    if (packet.payloadSize() == 0 || !packet.payload()) {
        // An empty packet would read as the end of the stream.
        ADEC_LOGW(kAudioDecoderTag, "empty audio packet pts %lld",
                  static_cast<long long>(packet.pts));
        return kAudioDecInvalidData;
    }
    AVPacket* pkt = packet_.get();
    av_packet_unref(pkt);
    // The payload is copied because av_new_packet supplies the reference-counted, padded buffer
    // that the codec expects.
    if (av_new_packet(pkt, static_cast<int>(packet.payloadSize())) < 0) {
        return kAudioDecAllocFailed;
    }
    std::memcpy(pkt->data, packet.payload(), packet.payloadSize());
    pkt->stream_index = 0;
    pkt->flags = (packet.flags & kPacketFlagKey) ? AV_PKT_FLAG_KEY : 0;
    pkt->pts = packet.pts;
    pkt->dts = packet.dts;
    pkt->duration = 0;
    int64_t record_pts = packet.pts;
    if (packet.skipSamples > 0 || packet.discardPadding > 0) {
        // libavcodec trims the samples and moves the frame's time past the skipped ones.
        uint8_t* trim = av_packet_new_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, 10);
        if (!trim) return kAudioDecAllocFailed;
        AV_WL32(trim, packet.skipSamples);
        AV_WL32(trim + 4, packet.discardPadding);
        trim[8] = 0;
        trim[9] = 0;
        // The record must use the time the frame will have after trimming. With pts 0 and 960
        // skipped samples at 48000 Hz, the frame comes out at 20000 microseconds, so the stamp is
        // kept under 20000. Without a known rate the shift cannot be computed and the packet's own
        // pts stays the key.
        if (context_->sample_rate > 0 && packet.skipSamples <= static_cast<uint32_t>(INT32_MAX)) {
            record_pts += av_rescale_q(packet.skipSamples, AVRational{1, context_->sample_rate},
                                       AVRational{1, 1000000});
        }
    }
    // A packet marked for discard gives no frame to deliver, so a record for it would never be
    // collected. The record has to exist before DecodePacket, which looks it up while delivering.
    if (packet.discard == 0) {
        AddTimeRecord(record_pts, packet.stamp);
    } else {
        pkt->flags |= AV_PKT_FLAG_DISCARD;
    }
    const int32_t rc = DecodePacket(pkt);
    av_packet_unref(pkt);
    if (rc != 0) ADEC_LOGE(kAudioDecoderTag, "fmgDecodePkt failed. ret %d ", rc);
    return rc;
}

namespace {

// Separates damaged input, reported as a positive warning, from other codec failures, which are
// negative.
int32_t DecodeFailure(int code) {
    ADEC_LOGE(kAudioDecoderTag, "avcodec_decode_audio4 failed. ff error %d:%s", code,
              ErrorText(code).c_str());
    return code == AVERROR_INVALIDDATA ? kAudioDecInvalidData : kAudioDecDecodeFailed;
}

}  // namespace

// Sends one packet, or null to start draining, and delivers every frame the codec then has ready.
// If frames are received twice, the first non-zero code wins.
int32_t FFmpegAudioDecoder::DecodePacket(const AVPacket* packet) {
    AVCodecContext* ctx = context_.get();
    int32_t result = 0;
    int rc = avcodec_send_packet(ctx, packet);
    if (rc == AVERROR(EAGAIN)) {
        // The codec is full: take its frames, then the packet fits.
        result = ReceiveFrames();
        rc = avcodec_send_packet(ctx, packet);
    }
    // End of stream is no failure here: the codec answers it when it is already draining, and the
    // frames left inside are still received below.
    if (rc < 0 && rc != AVERROR_EOF) return DecodeFailure(rc);
    const int32_t received = ReceiveFrames();
    return result != 0 ? result : received;
}

int32_t FFmpegAudioDecoder::ReceiveFrames() {
    AVCodecContext* ctx = context_.get();
    int32_t result = 0;
    for (;;) {
        const int rc = avcodec_receive_frame(ctx, frame_.get());
        // The two normal ends of the loop: the codec needs another packet, or it has been drained
        // completely.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
        if (rc < 0) {
            if (result == 0) result = DecodeFailure(rc);
            break;
        }
        const int32_t delivered = DeliverFrame(*frame_);
        av_frame_unref(frame_.get());
        // A frame that could not be delivered does not stop the loop. The remaining frames are
        // still taken out, and the first code is the one returned.
        if (delivered != 0 && result == 0) result = delivered;
    }
    return result;
}

// Copies one codec frame into a recycled block, gives it its time and stamp, and passes it to the
// output stage. The copy lets ReceiveFrames release the codec's frame right afterwards.
int32_t FFmpegAudioDecoder::DeliverFrame(const AVFrame& frame) {
    const int32_t format = AVSampleFormatToSoundFormat(frame.format);
    const int32_t channels = frame.ch_layout.nb_channels;
    if (format == kSoundFormatNone || channels <= 0) {
        ADEC_LOGE(kAudioDecoderTag, "unsupported decoded audio: format %d channels %d",
                  frame.format, channels);
        return kAudioDecDecodeFailed;
    }
    if (channels > kAudioMaxChannels) {
        ADEC_LOGE(kAudioDecoderTag, "refuse frame of %d channels (at most %d)", channels,
                  kAudioMaxChannels);
        output().OnCode(kAudioDecTooManyChannels);
        return kAudioDecTooManyChannels;
    }
    const int32_t depth = SoundFormatDepth(format);
    const bool planar = IsPlanarSoundFormat(format);
    // Plane sizes come from the sample count: the line size is padded and its tail is not audio.
    const size_t plane_bytes = static_cast<size_t>(frame.nb_samples) * static_cast<size_t>(depth) *
                               (planar ? 1 : static_cast<size_t>(channels));
    const int32_t planes = planar ? channels : 1;
    // For 1024 stereo samples, interleaved 16-bit sound is one plane of 1024 * 2 * 2 = 4096 bytes.
    // Planar float is two planes of 1024 * 4 = 4096 bytes, 8192 in all.
    const size_t size = plane_bytes * static_cast<size_t>(planes);
    // Take is given a 32-bit size, so larger frames are refused before the cast can cut the
    // number.
    if (size > INT32_MAX) return kAudioDecAllocFailed;
    RefPtr<MemoryBlock> block = DecodedFrameBlocks().Take(static_cast<uint32_t>(size));
    if (!block->payload() && size > 0) return kAudioDecAllocFailed;
    for (int32_t c = 0; size > 0 && c < planes; ++c) {
        const uint8_t* src = frame.extended_data ? frame.extended_data[c] : frame.data[c];
        uint8_t* dst = block->payload() + static_cast<size_t>(c) * plane_bytes;
        // A missing plane is zeroed, because a recycled block may still hold the sound of an
        // earlier frame.
        if (src) {
            std::memcpy(dst, src, plane_bytes);
        } else {
            std::memset(dst, 0, plane_bytes);
        }
    }
    // Uses the frame's own time first, then libavcodec's estimate, then 0, so the engine never
    // sees the AV_NOPTS_VALUE marker as a time.
    int64_t pts = frame.pts != AV_NOPTS_VALUE ? frame.pts : frame.best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = 0;
    RefPtr<AudioFrame> out =
        AudioFrame::CreateOnBlock(std::move(block), frame.sample_rate, channels, format, pts);
    if (!out) return kAudioDecAllocFailed;
    TimeRecord record;
    // The match is by exact time. A frame whose time no packet was recorded under, such as a later
    // one of several from the same packet, is delivered all the same, only without a stamp from a
    // record.
    if (TakeTimeRecord(pts, &record)) {
        out->stamp = record.stamp;
    } else {
        ADEC_LOGW(kAudioDecoderTag, "get time info failed. pts %lld", static_cast<long long>(pts));
    }
    return output().OnFrame(out.get());
}

// The order matters: the codec's last frames pass through the converter before it is drained, and
// they still need their time records, which are cleared last. Flushing the buffers ends the
// draining state, so the open codec accepts packets again. Errors while draining are logged but
// not returned.
int32_t FFmpegAudioDecoder::Flush() {
    if (opened_ && context_) {
        DecodePacket(nullptr);
        avcodec_flush_buffers(context_.get());
    }
    output().Drain();
    ClearTimeRecords();
    return 0;
}

// Unlike Flush, this throws away what the codec and the converter hold, and no frame reaches the
// callback. The codec stays open with its extra data, so decoding continues without another info
// packet.
void FFmpegAudioDecoder::Clear() {
    if (opened_ && context_) avcodec_flush_buffers(context_.get());
    output().Reset();
    AudioDecoder::Clear();
}

// Also cleans up after a partly failed Init, and a second call finds nothing left to free.
// Emptying context_ is what allows a new Init and makes Decode refuse packets. Frames still in the
// codec are lost unless Flush was called before.
void FFmpegAudioDecoder::UnInit() {
    context_.reset();
    opened_ = false;
    frame_.reset();
    packet_.reset();
    codec_ = nullptr;
}

}  // namespace zerivo::nerbo

/*
 * Decodes video packets with libavcodec and hands each picture to the output as an engine frame.
 * Init prepares a context whose picture memory comes from the output's pool, and decoderOpen opens
 * it, on an information packet or at the first frame packet. Decode stores a packet's timing,
 * decodeFrame sends the packet and collects what is ready, and sendVideoFrame matches the timing
 * and wraps or copies the picture. After a failed packet or clearCache, mThrowPacket drops packets
 * up to the next key frame. flushCache delivers what the codec still holds, while clearCache
 * discards it.
 */
#include "engine/media/decode/video/FFmpegVideoDecoder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "engine/core/media/ImageFormat.h"
#include "engine/media/container/CodecMapping.h"
#include "engine/media/container/FFmpegLog.h"
#include "engine/media/decode/video/PooledVideoFrame.h"
#include "engine/media/decode/video/VideoDecoderErrors.h"
#include "engine/media/decode/video/VideoDecoderLog.h"
#include "engine/media/decode/video/VideoDecoderOutput.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace zerivo::nerbo {

namespace {

// These are compared with the whole of packet->flags, not tested as bits, so a packet with any
// further flag set counts as an unknown type.
constexpr uint32_t kTypeFrame = 1;
constexpr uint32_t kTypeKeyFrame = 5;
constexpr uint32_t kTypeInfo = 9;
// Counts failures without a picture between them; decodeFrame starts again from zero after each
// picture it receives.
constexpr int kMaxFailuresInARow = 64;

std::string ErrorText(int code) {
    char text[64] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

// Bytes between planes and after the last one: codecs may write a little past a plane's end.
constexpr size_t kPlaneGap = 128;

// Runs when the last reference to the picture's buffer goes. That can be long after the codec has
// finished with it, since frames made by ByReference hold a reference of their own. The data
// pointer is not needed: deleting the holder drops the shared pointer that keeps the block alive.
void ReleasePoolBlock(void* opaque, uint8_t*) {
    // Takes back the holder that PooledGetBuffer handed to the codec's buffer.
    std::unique_ptr<std::shared_ptr<uint8_t>> holder(
        static_cast<std::shared_ptr<uint8_t>*>(opaque));
}

// The codec's picture memory: one block of the output pool per picture, its planes one after
// another (each padded to the codec's aligned height), so that a decoded picture can be handed
// on as it is. Formats the engine has no id for, palettes and hardware surfaces take the
// codec's own allocator. Called from the codec's threads; the pool is thread-safe.
int PooledGetBuffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
    auto* pool = static_cast<FrameBufferPool*>(ctx->opaque);
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!pool || !desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL)) ||
        FFmpegVideoDecoder::EngineFormatOf(format) < 0 || frame->width <= 0 || frame->height <= 0) {
        return avcodec_default_get_buffer2(ctx, frame, flags);
    }
    int width = frame->width;
    int height = frame->height;
    int align[AV_NUM_DATA_POINTERS] = {};
    // Only the local width and height grow to what the codec needs for its block writes; the frame
    // keeps its visible size.
    avcodec_align_dimensions2(ctx, &width, &height, align);
    int linesizes[4] = {};
    // As the codec's own allocator: widen until every line size meets its alignment.
    for (;;) {
        if (av_image_fill_linesizes(linesizes, format, width) < 0) return AVERROR(EINVAL);
        bool aligned = true;
        for (int p = 0; p < 4; ++p) {
            const int a = std::max(align[p], 1);
            // Besides the codec's own alignment, each line size has to be a multiple of 64. Absent
            // planes have line size 0 and pass.
            if (linesizes[p] % a != 0 || linesizes[p] % 64 != 0) aligned = false;
        }
        if (aligned) break;
        // Adds the lowest set bit, so the width becomes divisible by ever larger powers of two and
        // the loop ends. With YUV420P, 720 goes to 736 and then 768, whose line sizes 768 and 384
        // are both multiples of 64.
        width += width & ~(width - 1);
    }
    ptrdiff_t lines[4] = {linesizes[0], linesizes[1], linesizes[2], linesizes[3]};
    size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, format, height, lines) < 0) return AVERROR(EINVAL);
    size_t offsets[4] = {};
    size_t total = 0;
    for (int p = 0; p < 4; ++p) {
        offsets[p] = total;
        // Adds the gap and rounds up to 64, so that each plane starts at a multiple of 64 within
        // the block: 1000 bytes take (1000 + 128 + 63) / 64 * 64 = 1152.
        if (sizes[p] > 0) total += (sizes[p] + kPlaneGap + 63) / 64 * 64;
    }
    // ByReference later narrows the sizes to 32 bits, so a larger block is refused here.
    if (total == 0 || total > UINT32_MAX) return AVERROR(EINVAL);
    // The shared pointer is put on the heap because the buffer's callback can carry only a raw
    // pointer. Until the release below, the unique pointer gives the block back on an early
    // return.
    auto holder = std::make_unique<std::shared_ptr<uint8_t>>(pool->Acquire(total));
    if (!*holder) return AVERROR(ENOMEM);
    uint8_t* base = holder->get();
    AVBufferRef* ref = av_buffer_create(base, total, ReleasePoolBlock, holder.get(), 0);
    if (!ref) return AVERROR(ENOMEM);
    holder.release();  // now owned by the buffer
    // All planes share this one buffer. That is the layout ByReference looks for, so a picture
    // allocated here can leave without a copy.
    frame->buf[0] = ref;
    for (int p = 0; p < 4; ++p) {
        frame->data[p] = sizes[p] > 0 ? base + offsets[p] : nullptr;
        frame->linesize[p] = sizes[p] > 0 ? linesizes[p] : 0;
    }
    // libavcodec expects extended_data to point at data when there are no extra planes.
    frame->extended_data = frame->data;
    return 0;
}

// The engine frame over the codec's own picture when its planes lie one after another in one
// buffer, in plane order; null otherwise (the caller copies).
RefPtr<VideoFrame> ByReference(const AVFrame& av, uint32_t format,
                               const VideoFrame::Strides& strides, int64_t pts, int64_t duration) {
    const ImageFormatPlaneInfo* info = FindImageFormat(format);
    // A second buffer means the planes are allocated separately and cannot be described as one
    // block.
    if (!info || !av.buf[0] || av.buf[1] || !av.data[0]) return nullptr;
    const uint8_t* begin = av.buf[0]->data;
    const uint8_t* end = begin + av.buf[0]->size;
    std::array<uint32_t, 4> planeSizes = {0, 0, 0, 0};
    for (uint32_t p = 0; p < info->planes; ++p) {
        const uint8_t* start = av.data[p];
        // A plane's size runs to the start of the next plane, or to the end of the buffer for the
        // last, so padding rows and gaps are counted in. Planes that are out of order or outside
        // the buffer fail the test below.
        const uint8_t* next = p + 1 < info->planes ? av.data[p + 1] : end;
        if (!start || !next || start < begin || next <= start || next > end) return nullptr;
        planeSizes[p] = static_cast<uint32_t>(next - start);
    }
    // decodeFrame releases the codec's frame right after delivery; this extra reference keeps the
    // pixels alive, and unwritten by the codec, for as long as the engine frame exists.
    AVBufferRef* ref = av_buffer_ref(av.buf[0]);
    if (!ref) return nullptr;
    std::shared_ptr<AVBufferRef> keep(ref, [](AVBufferRef* r) { av_buffer_unref(&r); });
    // The size is counted from data[0], not from the buffer's start, because cropping can move the
    // first plane forward.
    return WrapVideoFrame(std::move(keep), av.data[0], static_cast<uint32_t>(end - av.data[0]),
                          static_cast<uint32_t>(av.width), static_cast<uint32_t>(av.height),
                          strides, planeSizes, format, pts, duration);
}

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

FFmpegVideoDecoder::FFmpegVideoDecoder() {
    mName = "FFMpeg";
}

FFmpegVideoDecoder::~FFmpegVideoDecoder() {
    mCodecContext.reset();
    mFrame.reset();
    mPacket.reset();
}

// The answer -1 has two effects: PooledGetBuffer leaves such a picture to the codec's own
// allocator, and sendVideoFrame refuses to deliver it. PAL8 has an id and is delivered, but its
// palette flag keeps it out of the pool.
int32_t FFmpegVideoDecoder::EngineFormatOf(int32_t pixelFormat) {
    switch (static_cast<AVPixelFormat>(pixelFormat)) {
        case AV_PIX_FMT_YUV420P:
            return IMAGE_FORMAT_YUV420P;
        case AV_PIX_FMT_RGB24:
            return IMAGE_FORMAT_RGB24;
        case AV_PIX_FMT_BGR24:
            return IMAGE_FORMAT_BGR24;
        case AV_PIX_FMT_YUV444P:
            return IMAGE_FORMAT_YUV444P;
        case AV_PIX_FMT_PAL8:
            return IMAGE_FORMAT_PAL8;
        case AV_PIX_FMT_YUVJ420P:
            return IMAGE_FORMAT_YUVJ420P;
        case AV_PIX_FMT_YUVJ422P:
            return IMAGE_FORMAT_YUVJ422P;
        case AV_PIX_FMT_YUVJ444P:
            return IMAGE_FORMAT_YUVJ444P;
        case AV_PIX_FMT_NV12:
            return IMAGE_FORMAT_NV12;
        case AV_PIX_FMT_NV21:
            return IMAGE_FORMAT_NV21;
        case AV_PIX_FMT_ARGB:
            return IMAGE_FORMAT_ARGB;
        case AV_PIX_FMT_RGBA:
            return IMAGE_FORMAT_RGBA;
        case AV_PIX_FMT_BGRA:
            return IMAGE_FORMAT_BGRA;
        case AV_PIX_FMT_RGBA64BE:
            return IMAGE_FORMAT_RGBA64BE;
        default:
            return -1;
    }
}

std::string FFmpegVideoDecoder::HexDump(const uint8_t* bytes, int32_t count) {
    return video_detail::HexDump(bytes, count);
}

// Prepares the context without opening it, since the codec's setup data may only come with the
// information packet. The configuration is kept because decoderOpen runs Init again when a stream
// restarts.
int32_t FFmpegVideoDecoder::Init(const VideoDecodeConfig& config) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, video_detail::kScopeLevelWarning, kVideoDecoderTag,
                              "FFmpegVideoDecoder::Init", false);
    mName = "FFMpeg";
    const AVCodecID id = VideoCodecToAVCodecId(static_cast<int32_t>(config.mCodec));
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (!codec) {
        VDEC_LOGE(kVideoDecoderTag, "Can not find decoder! type %d ", static_cast<int>(id));
        ReportError(kVdecErrorNoCodec);
        return kVdecErrorNoCodec;
    }
    mCodecContext.reset(avcodec_alloc_context3(codec));
    if (!mCodecContext) {
        VDEC_LOGE(kVideoDecoderTag, "avcodec_alloc_context3 failed! codec %d",
                  static_cast<int>(id));
        ReportError(kVdecErrorNoContext);
        return kVdecErrorNoContext;
    }
    // Packet times are in microseconds, so with this time base they pass through the codec
    // unscaled and still match the stored time records.
    mCodecContext->time_base = AVRational{1, 1000000};
    mCodecContext->pkt_timebase = AVRational{1, 1000000};
    mCodecContext->thread_count = static_cast<int>(config.mThreads);
    output().pool().SetBudget(config.mOutputPoolBytes);
    // Only codecs with the DR1 capability take their pictures from a custom get_buffer2; others
    // keep their own memory, and ByReference or the copy deals with it.
    if (codec->capabilities & AV_CODEC_CAP_DR1) {
        mCodecContext->opaque = &output().pool();
        mCodecContext->get_buffer2 = PooledGetBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        mCodecContext->thread_safe_callbacks = 1;  // the pool takes its own lock
#pragma GCC diagnostic pop
#endif
    }
    mPacket.reset(av_packet_alloc());
    mFrame.reset(av_frame_alloc());
    if (!mPacket || !mFrame) {
        VDEC_LOGE(kVideoDecoderTag, "avcodec_alloc_context3 failed! codec %d",
                  static_cast<int>(id));
        // With the context gone, a later decoderOpen answers kVdecErrorOpen and does not run
        // without a packet or frame.
        mCodecContext.reset();
        ReportError(kVdecErrorNoContext);
        return kVdecErrorNoContext;
    }
    mDraining = false;
    mConfig = config;
    mMonitor.decoderType = GetDecoderType();
    return 0;
}

int32_t FFmpegVideoDecoder::decoderOpen(const VideoPacket* packet) {
    if (mOpened) {
        // Must come before Uninit: pictures the codec holds for reordering belong to the old
        // stream and would be lost with its context. Their time records are emptied as well.
        flushCache(false);
        Uninit();
        // The result is not needed here. Uninit has dropped the context, so a failed Init leaves
        // it null and the check below answers the error.
        Init(mConfig);
        mOpened = false;
    }
    if (!mCodecContext) return kVdecErrorOpen;
    const uint32_t size = packet ? packet->payloadSize() : 0;
    if (size > 0 && packet->payload()) {
        // libavcodec may read past the end of the setup data, so it needs zeroed padding behind
        // it. The copy belongs to the context from here on, and anything set by an earlier attempt
        // is freed first.
        auto* extradata =
            static_cast<uint8_t*>(av_mallocz(size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!extradata) return kVdecErrorOpen;
        std::memcpy(extradata, packet->payload(), size);
        av_freep(&mCodecContext->extradata);
        mCodecContext->extradata = extradata;
        mCodecContext->extradata_size = static_cast<int>(size);
    }
    RouteFFmpegLog();
    // Without an information packet no setup data is set, and the codec has to find its parameters
    // in the stream itself. On failure mOpened stays false, so the next frame packet tries again.
    const int ret = avcodec_open2(mCodecContext.get(), mCodecContext->codec, nullptr);
    if (ret < 0) {
        VDEC_LOGE(kVideoDecoderTag, "avcodec_open2 failed, ret %d:%s", ret, ErrorText(ret).c_str());
        if (packet) {
            VDEC_LOGE(kVideoDecoderTag, "extradata is \n%s",
                      HexDump(packet->payload(), static_cast<int32_t>(size)).c_str());
        }
        return kVdecErrorOpen;
    }
    mOpened = true;
    mDraining = false;
    return 0;
}

int32_t FFmpegVideoDecoder::Decode(const VideoPacket* packet) {
    if (!packet) {
        VDEC_LOGE(kVideoDecoderTag, "decoder decode packet with unknown type %d", -1);
        ReportError(kVdecErrorPacketType);
        return kVdecErrorPacketType;
    }
    const uint32_t type = packet->flags;
    VDEC_LOGD(kVideoDecoderTag, "decode packet, pts %lld size %d type %d",
              static_cast<long long>(packet->pts), static_cast<int>(packet->payloadSize()),
              static_cast<int>(type));
    int32_t r = 0;
    if ((type == kTypeFrame || type == kTypeKeyFrame) && packet->payloadSize() == 0) {
        // libavcodec takes an empty packet for the end of the stream and would refuse every
        // packet after it; there is nothing to decode in it anyway.
        VDEC_LOGW(kVideoDecoderTag, "empty packet, nothing to decode. pts %lld",
                  static_cast<long long>(packet->pts));
        return 0;
    }
    if (type == kTypeFrame || type == kTypeKeyFrame) {
        if (!mOpened) {
            VDEC_LOGI(kVideoDecoderTag, "no VIDEO_INFO_PACKET. decoderOpen directly.");
            r = decoderOpen(nullptr);
        }
        if (r == 0) {
            const bool key = (type & kPacketFlagKey) != 0;
            // Without the pictures before it, a dependent frame would decode to garbage. The drop
            // answers 0, so the caller sees no error, and no time record is stored for a picture
            // that will not come.
            if (mThrowPacket && !key) {
                VDEC_LOGW(kVideoDecoderTag, "mThrowPacket = true. drop frame %lld",
                          static_cast<long long>(packet->pts));
                return 0;
            }
            if (mThrowPacket) {
                VDEC_LOGI(kVideoDecoderTag, "occur key frame. mThrowPacket = false");
                mThrowPacket = false;
            }
            AVPacket* pkt = mPacket.get();
            av_packet_unref(pkt);
            // The packet only borrows the payload. As no reference-counted buffer is set,
            // libavcodec copies the bytes while sending, so they need to live only through this
            // call; the unref afterwards clears the borrowed pointer.
            pkt->data = packet->payload();
            pkt->size = static_cast<int>(packet->payloadSize());
            pkt->stream_index = 0;
            pkt->duration = packet->GetDuration();
            pkt->flags = key ? AV_PKT_FLAG_KEY : 0;
            pkt->pts = packet->pts;
            pkt->dts = packet->dts;
            // A discarded packet is decoded for the pictures that depend on it but gives no
            // output, so a time record for it would never be taken back. Other records are stored
            // before sending, because the picture may come out within the same call.
            if (packet->discard) {
                pkt->flags |= AV_PKT_FLAG_DISCARD;
            } else {
                StoreTimeInfo(VideoTimeInfo{0, packet->pts, packet->GetDuration(), packet->stamp,
                                            false, true});
            }
            r = decodeFrame(pkt);
            av_packet_unref(pkt);
            // This covers every non-zero answer, also damaged data reported as a warning and a
            // picture that could not be delivered.
            if (r != 0) mThrowPacket = true;
        }
    } else if (type == kTypeInfo) {
        VDEC_LOGI(kVideoDecoderTag, "decoderOpen");
        r = decoderOpen(packet);
    } else {
        VDEC_LOGE(kVideoDecoderTag, "decoder decode packet with unknown type %d",
                  static_cast<int>(type));
        r = kVdecErrorPacketType;
    }
    if (r != 0) {
        ReportError(r);
        VDEC_LOGE(kVideoDecoderTag, "decode packet failed. ret %d, pts %lld size %d type %d", r,
                  static_cast<long long>(packet->pts), static_cast<int>(packet->payloadSize()),
                  static_cast<int>(type));
        return r;
    }
    return 0;
}

// Sends one packet and delivers the pictures that are ready. A null packet starts the drain, after
// which the codec takes no more packets until avcodec_flush_buffers.
int32_t FFmpegVideoDecoder::decodeFrame(AVPacket* packet) {
    AVCodecContext* ctx = mCodecContext.get();
    if (!ctx || !mOpened) {
        VDEC_LOGE(kVideoDecoderTag, "error state. mCodecContext is %p, mOpened is %d",
                  static_cast<void*>(ctx), mOpened ? 1 : 0);
        return kVdecErrorNotOpen;
    }
    mMonitor.OnInput(packet ? packet->pts : AV_NOPTS_VALUE);
    if (!packet && mDraining) return 0;
    int ret = avcodec_send_packet(ctx, packet);
    // EAGAIN means the codec's output is full and the packet was not taken. The loop first
    // collects pictures, then sends the packet once more when the codec has none left.
    bool resend = ret == AVERROR(EAGAIN);
    if (!packet) mDraining = true;
    if (ret < 0 && !resend && ret != AVERROR_EOF) {
        VDEC_LOGE(kVideoDecoderTag, "avcodec_decode_video2 failed. ff error %d:%s", ret,
                  ErrorText(ret).c_str());
        return ret == AVERROR_INVALIDDATA ? kVdecWarnInvalidData : kVdecErrorDecode;
    }
    // Every frame that is ready now; at the end of the stream, every frame up to the codec's end.
    // A picture that fails to decode does not end the loop: the pictures after it, and those
    // the codec holds for reordering, still come out. The first failure is the answer.
    int32_t result = 0;
    int failures = 0;
    for (;;) {
        const int got = avcodec_receive_frame(ctx, mFrame.get());
        if (got == AVERROR_EOF) break;
        if (got == AVERROR(EAGAIN)) {
            if (!resend) break;
            // Cleared before the second try, so the packet is repeated once at most and the next
            // EAGAIN ends the loop.
            resend = false;
            ret = avcodec_send_packet(ctx, packet);
            if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
                VDEC_LOGE(kVideoDecoderTag, "avcodec_decode_video2 failed. ff error %d:%s", ret,
                          ErrorText(ret).c_str());
                if (result == 0)
                    result = ret == AVERROR_INVALIDDATA ? kVdecWarnInvalidData : kVdecErrorDecode;
                break;
            }
            continue;
        }
        if (got < 0) {
            VDEC_LOGE(kVideoDecoderTag, "avcodec_decode_video2 failed. ff error %d:%s", got,
                      ErrorText(got).c_str());
            if (result == 0)
                result = got == AVERROR_INVALIDDATA ? kVdecWarnInvalidData : kVdecErrorDecode;
            // Each failure consumes input, so the loop ends; the bound guards a codec that
            // repeats an answer without doing so.
            if (++failures >= kMaxFailuresInARow) break;
            continue;
        }
        failures = 0;
        const int32_t r = sendVideoFrame(mFrame.get());
        av_frame_unref(mFrame.get());
        if (r != 0) {
            VDEC_LOGE(kVideoDecoderTag, "send video Frame failed, rv %d", r);
            if (result == 0) result = r;
        }
    }
    return result;
}

int32_t FFmpegVideoDecoder::sendVideoFrame(AVFrame* av) {
    const int32_t format = EngineFormatOf(av->format);
    if (format < 0 || av->width <= 0 || av->height <= 0) {
        VDEC_LOGE(kVideoDecoderTag, "output unknown format %d", av->format);
        return kVdecErrorUnsupportedFormat;
    }
    VideoFrame::Strides strides = {0, 0, 0, 0};
    // A negative line size means an image stored bottom-up, which the engine's unsigned strides
    // cannot express.
    for (int p = 0; p < 4; ++p) {
        if (av->linesize[p] < 0) {
            VDEC_LOGE(kVideoDecoderTag, "output unknown format %d", av->format);
            return kVdecErrorUnsupportedFormat;
        }
        strides[p] = static_cast<uint32_t>(av->linesize[p]);
    }
    // This time is the key for the stored record. Where the codec gives no time, its own estimate
    // is used and may match none; the picture is then delivered without a stamp.
    const int64_t pts = av->pts != AV_NOPTS_VALUE ? av->pts : av->best_effort_timestamp;
    VideoTimeInfo record;
    const bool found = TakeTimeInfo(pts, &record);
    if (!found)
        VDEC_LOGW(kVideoDecoderTag, "get time info failed. pts %lld", static_cast<long long>(pts));
    int64_t duration = av->pkt_duration;
    // The packet's duration stands in when the codec reports none.
    if (duration <= 0 && found) duration = record.duration;

    const auto width = static_cast<uint32_t>(av->width);
    const auto height = static_cast<uint32_t>(av->height);
    const auto engineFormat = static_cast<uint32_t>(format);
    // The codec's own picture when it can be handed on as it is; else a copy into a pool block.
    RefPtr<VideoFrame> frame = ByReference(*av, engineFormat, strides, pts, duration);
    if (!frame) {
        frame = MakePooledVideoFrame(output().pool(), width, height, strides, engineFormat, pts,
                                     duration);
        if (!frame) return kVdecErrorUnsupportedFormat;
        // The frame's planes hold every row libavcodec lays out (chroma rows rounded up), so
        // the image copy with equal line sizes on both sides moves whole planes.
        uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
        int lines[4] = {0, 0, 0, 0};
        for (uint32_t p = 0; p < 4; ++p) {
            planes[p] = frame->PlaneData(p);
            lines[p] = av->linesize[p];
        }
        av_image_copy(planes, lines, const_cast<const uint8_t**>(av->data), av->linesize,
                      static_cast<AVPixelFormat>(av->format), av->width, av->height);
    }
    if (found) frame->stamp = record.stamp;

    // The measured time covers the output's handling and the release of this method's reference,
    // and goes to the monitor as the send time.
    const int64_t start = SteadyMs();
    output().OnDecoded(frame);
    frame.reset();
    mMonitor.OnOutput(pts, SteadyMs() - start, 0);
    return 0;
}

// Delivers all the codec holds and makes it ready for new packets. keepBuffers decides only
// whether unmatched time records survive; the codec itself is flushed either way. A decoder that
// is not open has nothing to deliver and answers 0.
int32_t FFmpegVideoDecoder::flushCache(bool keepBuffers) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, video_detail::kScopeLevelWarning, kVideoDecoderTag,
                              "FFmpegVideoDecoder::flushCache", true);
    if (!mCodecContext || !mOpened) {
        VDEC_LOGW(kVideoDecoderTag, "error state. mCodecContext is %p, mOpened is %d",
                  static_cast<void*>(mCodecContext.get()), mOpened ? 1 : 0);
        return 0;
    }
    const int64_t start = SteadyMs();
    // The drain runs to the codec's end: damaged pictures are logged and skipped, every picture
    // the codec can still give is delivered. Only a drain that cannot run fails the flush.
    const int32_t rv = decodeFrame(nullptr);
    // Has to follow the drain, because sendVideoFrame looks up a record for each picture that
    // comes out.
    if (!keepBuffers) EmptyTimeInfos();
    // Takes the codec out of its end-of-stream state; without it each later packet would be
    // refused. mDraining is cleared with it, or the next drain would return at once.
    avcodec_flush_buffers(mCodecContext.get());
    mDraining = false;
    // Other answers, such as an unsupported picture format, become kVdecErrorFlush, and the flush
    // is then not counted by the monitor. The codec has been reset by this point in both cases.
    if (rv == 0 || rv == kVdecWarnInvalidData || rv == kVdecErrorDecode) {
        if (rv != 0)
            VDEC_LOGW(kVideoDecoderTag, "damaged pictures skipped while draining. rv %d", rv);
        mMonitor.OnFlush(SteadyMs() - start);
        return 0;
    }
    VDEC_LOGE(kVideoDecoderTag, "ffmpeg flushCache failed. rv %d", rv);
    return kVdecErrorFlush;
}

void FFmpegVideoDecoder::clearCache() {
    ZANFO_SCOPED_FUNCTION_LOG(scope, video_detail::kScopeLevelWarning, kVideoDecoderTag,
                              "FFmpegVideoDecoder::clearCache", false);
    if (!mCodecContext || !mOpened) {
        VDEC_LOGW(kVideoDecoderTag, "error state. mCodecContext is %p, mOpened is %d",
                  static_cast<void*>(mCodecContext.get()), mOpened ? 1 : 0);
        return;
    }
    EmptyTimeInfos();
    // The flush also drops the reference pictures, so decoding can start again only at a key
    // frame.
    mThrowPacket = true;
    avcodec_flush_buffers(mCodecContext.get());
    mDraining = false;
}

// Delivers nothing: pictures still wanted have to be drained first, as decoderOpen does. mOpened
// is left as it is, but flushCache, clearCache and decodeFrame also test the context, so they stop
// at the null pointer.
void FFmpegVideoDecoder::Uninit() {
    ZANFO_SCOPED_FUNCTION_LOG(scope, video_detail::kScopeLevelWarning, kVideoDecoderTag,
                              "FFmpegVideoDecoder::Uninit", false);
    mCodecContext.reset();
    mFrame.reset();
    mPacket.reset();
}

}  // namespace zerivo::nerbo

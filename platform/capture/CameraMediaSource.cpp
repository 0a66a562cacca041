/*
 * Decodes the video stream of a media file with FFmpeg and scales its pictures into the caller's
 * pixel buffers, starting over when the file ends. Two pictures are held: current_ is on show and
 * pending_ is the next one decoded, so a draw can tell when the shown picture has had its time.
 * Draw pulls pictures forward through DecodeNext until pending_ belongs to a later slot than the
 * one asked for, and SlotOf turns stream timestamps into slots. Open has to succeed before a draw
 * can give a picture.
 */
#include "platform/capture/CameraMediaSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <utility>

#include "platform/SystemLog.h"
#include "platform/media/MediaStatus.h"

namespace platform {

namespace {
namespace camera_media_detail {

std::string ErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof(text));
    return text;
}

}  // namespace camera_media_detail
}  // namespace

// FFmpeg's closing call nulls the pointer it is given, which here is only the local copy p.
void CameraMediaSource::Deleters::operator()(AVFormatContext* p) const {
    avformat_close_input(&p);
}
void CameraMediaSource::Deleters::operator()(AVCodecContext* p) const {
    avcodec_free_context(&p);
}
void CameraMediaSource::Deleters::operator()(AVFrame* p) const {
    av_frame_free(&p);
}
void CameraMediaSource::Deleters::operator()(AVPacket* p) const {
    av_packet_free(&p);
}
void CameraMediaSource::Deleters::operator()(SwsContext* p) const {
    sws_freeContext(p);
}

CameraMediaSource::CameraMediaSource() = default;
CameraMediaSource::~CameraMediaSource() = default;

int32_t CameraMediaSource::Open(const std::string& path) {
    using camera_media_detail::ErrorText;
    path_ = path;
    AVFormatContext* raw = nullptr;
    int error = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (error < 0) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera cannot open %s: %s", path.c_str(),
                     ErrorText(error).c_str());
        return kMediaCannotOpen;
    }
    // A failed avformat_open_input frees its context itself, so ownership is taken only after
    // success.
    format_.reset(raw);
    error = avformat_find_stream_info(format_.get(), nullptr);
    const AVCodec* decoder = nullptr;
    if (error >= 0) {
        error = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    }
    if (error < 0 || !decoder) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera finds no picture in %s: %s", path.c_str(),
                     ErrorText(error < 0 ? error : AVERROR_DECODER_NOT_FOUND).c_str());
        format_.reset();
        return kMediaCannotOpen;
    }
    // On success the call returned the stream's index, not an error code.
    stream_ = error;
    codec_.reset(avcodec_alloc_context3(decoder));
    packet_.reset(av_packet_alloc());
    current_.reset(av_frame_alloc());
    pending_.reset(av_frame_alloc());
    if (!codec_ || !packet_ || !current_ || !pending_ ||
        avcodec_parameters_to_context(codec_.get(), format_->streams[stream_]->codecpar) < 0 ||
        avcodec_open2(codec_.get(), decoder, nullptr) < 0) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera cannot decode %s", path.c_str());
        format_.reset();
        // DecodeNext takes a null codec_ to mean that nothing is open, so a half-prepared decoder
        // must not stay behind.
        codec_.reset();
        return kMediaCannotOpen;
    }
    return kMediaOk;
}

// Asks the decoder for a picture first and feeds it one packet only when it wants more input, so
// pictures buffered inside the decoder come out before the file is read on.
bool CameraMediaSource::DecodeNext() {
    if (!codec_) return false;
    const AVStream* stream = format_->streams[stream_];
    for (;;) {
        int result = avcodec_receive_frame(codec_.get(), pending_.get());
        if (result == 0) {
            int64_t pts = pending_->best_effort_timestamp;
            // A picture without a timestamp follows directly on the one before it, or starts at 0.
            if (pts == AV_NOPTS_VALUE) pts = end_pts_ == INT64_MIN ? 0 : end_pts_;
            pending_->pts = pts;
            if (first_pts_ == INT64_MIN) first_pts_ = pts;
            int64_t duration = pending_->pkt_duration;
            // Without a duration of its own a picture lasts one average frame: at 25 fps and a
            // time base of 1/1000 that is 40 units.
            if (duration <= 0 && stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0) {
                duration = av_rescale_q(1, av_inv_q(stream->avg_frame_rate), stream->time_base);
            }
            end_pts_ = std::max(end_pts_, pts + std::max<int64_t>(duration, 1));
            ++pass_pictures_;
            pending_loop_offset_ = loop_offset_;
            has_pending_ = true;
            return true;
        }
        if (result == AVERROR_EOF) {
            // A whole pass without a picture would otherwise repeat for ever.
            if (pass_pictures_ == 0) {
                PLATFORM_LOG(kWarning, "camera", "VirtualCamera decodes no picture from %s",
                             path_.c_str());
                return false;
            }
            // Later passes are shifted by the length of those before: pictures from 0 to 4608
            // lasting 512 each end at 5120, so the second pass starts at 5120.
            loop_offset_ += end_pts_ - first_pts_;
            pass_pictures_ = 0;
            draining_ = false;
            // A drained decoder accepts no packets until it is flushed.
            avcodec_flush_buffers(codec_.get());
            // If seeking by timestamp fails, the file is rewound to its first byte instead.
            if (av_seek_frame(format_.get(), stream_, first_pts_, AVSEEK_FLAG_BACKWARD) < 0 &&
                av_seek_frame(format_.get(), -1, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE) < 0) {
                PLATFORM_LOG(kWarning, "camera", "VirtualCamera cannot loop %s", path_.c_str());
                return false;
            }
            end_pts_ = INT64_MIN;
            continue;
        }
        if (result != AVERROR(EAGAIN) || draining_) {
            PLATFORM_LOG(kWarning, "camera", "VirtualCamera decode of %s failed: %s", path_.c_str(),
                         camera_media_detail::ErrorText(result).c_str());
            return false;
        }
        result = av_read_frame(format_.get(), packet_.get());
        if (result < 0) {
            // A failed read counts as the end of the file; the null packet makes the decoder hand
            // out the pictures it still holds, then AVERROR_EOF.
            draining_ = true;
            avcodec_send_packet(codec_.get(), nullptr);
            continue;
        }
        if (packet_->stream_index == stream_) avcodec_send_packet(codec_.get(), packet_.get());
        // Each packet read holds a reference, also those of other streams, which are dropped here
        // undecoded.
        av_packet_unref(packet_.get());
    }
}

// The frame must be current_ or pending_, because the pointer decides which loop offset applies.
// At 30 fps a picture at 80 ms falls on 2.4, slot 2, and one at 120 ms on 3.6, slot 4, so slot 3
// repeats the earlier picture.
int64_t CameraMediaSource::SlotOf(const AVFrame* frame, int fps) const {
    const AVRational base = format_->streams[stream_]->time_base;
    const int64_t offset = frame == current_.get() ? current_loop_offset_ : pending_loop_offset_;
    return av_rescale_q_rnd(frame->pts - first_pts_ + offset, base, AVRational{1, fps},
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

int32_t CameraMediaSource::Draw(int64_t index, int fps, PixelBuffer& target) {
    const PixelFormat format = target.Format();
    if (format != PixelFormat::kBGRA32 && format != PixelFormat::kNV12VideoRange) {
        return kMediaInvalidPixelFormat;
    }
    if (fps <= 0) return kMediaInvalidArgument;
    if (!has_pending_ && !DecodeNext()) return kMediaCannotOpen;
    // Pictures whose slot has come move to current_, and those overtaken in between are skipped.
    // Decoding only goes forward: a smaller index than before gets the picture already held.
    while (SlotOf(pending_.get(), fps) <= index) {
        std::swap(current_, pending_);
        current_loop_offset_ = pending_loop_offset_;
        has_current_ = true;
        has_pending_ = false;
        if (!DecodeNext()) return kMediaCannotOpen;
    }
    // The first picture has slot 0, so pending_ is shown only for a negative index.
    const AVFrame* shown = has_current_ ? current_.get() : pending_.get();
    const int width = static_cast<int>(target.Width());
    const int height = static_cast<int>(target.Height());
    const AVPixelFormat out = format == PixelFormat::kBGRA32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_NV12;
    // The cached context is reused while sizes and formats stay the same and freed by swscale
    // otherwise, so sws_ must give up ownership before the call.
    sws_.reset(sws_getCachedContext(sws_.release(), shown->width, shown->height,
                                    static_cast<AVPixelFormat>(shown->format), width, height, out,
                                    SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!sws_) {
        PLATFORM_LOG(kWarning, "camera", "VirtualCamera cannot scale %dx%d format %d of %s",
                     shown->width, shown->height, shown->format, path_.c_str());
        return kMediaUnsupported;
    }
    PixelBufferLock lock(target, kLockReadWrite);
    uint8_t* planes[4] = {target.BaseAddressOfPlane(0), target.BaseAddressOfPlane(1), nullptr,
                          nullptr};
    int strides[4] = {static_cast<int>(target.BytesPerRowOfPlane(0)),
                      static_cast<int>(target.BytesPerRowOfPlane(1)), 0, 0};
    sws_scale(sws_.get(), shown->data, shown->linesize, 0, shown->height, planes, strides);
    return kMediaOk;
}

}  // namespace platform

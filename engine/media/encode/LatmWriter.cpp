/*
 * Runs FFmpeg's LATM muxer entirely in memory. Open builds the muxer with a custom I/O context
 * whose write callback appends to the vector sink_ points at, and Wrap points sink_ at the
 * caller's vector while one packet is written. Open must have succeeded before Wrap accepts
 * frames, and it closes any earlier session first.
 */
#include "engine/media/encode/LatmWriter.h"

#include <cstring>

#include "engine/core/log/UmbLog.h"
#include "engine/media/container/FFmpegLog.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace zerivo::nerbo {
namespace {

constexpr const char* kLatmWriterTag = "latm_writer";
constexpr int kIoBufferSize = 4096;

}  // namespace

LatmWriter::~LatmWriter() {
    Close();
}

// Works on a partly opened writer too, which is why the failure paths in Open use it. The muxer
// lets go of pb first because io_ owns that context.
void LatmWriter::Close() {
    if (output_) {
        output_->pb = nullptr;
        avformat_free_context(output_);
        output_ = nullptr;
    }
    io_.reset();
    packet_.reset();
    header_written_ = false;
}

int LatmWriter::WriteBytes(void* opaque, uint8_t* data, int size) {
    auto* self = static_cast<LatmWriter*>(opaque);
    if (size > 0 && self->sink_) self->sink_->insert(self->sink_->end(), data, data + size);
    // Reports the bytes as consumed even without a sink, so FFmpeg sees no write error and the
    // bytes are dropped.
    return size;
}

bool LatmWriter::Open(const uint8_t* asc, size_t ascSize, int sampleRate, int channels) {
    Close();
    const AVOutputFormat* format = av_guess_format("latm", nullptr, nullptr);
    if (!format || !asc || ascSize == 0 || sampleRate <= 0 || channels <= 0) {
        UMB_LOGE(kLatmWriterTag, "latm muxer not available or no stream configuration");
        return false;
    }
    RouteFFmpegLog();
    if (avformat_alloc_output_context2(&output_, format, nullptr, nullptr) < 0 || !output_) {
        UMB_LOGE(kLatmWriterTag, "latm muxer cannot be made");
        return false;
    }
    // The configuration must travel in every frame; a muxer without that option is refused.
    if (!output_->priv_data || av_opt_set_int(output_->priv_data, "smc-interval", 1, 0) < 0) {
        UMB_LOGE(kLatmWriterTag, "latm muxer cannot repeat the configuration in band");
        Close();
        return false;
    }
    AVStream* stream = avformat_new_stream(output_, nullptr);
    // avio_alloc_context needs a buffer from av_malloc. Until that call succeeds the buffer still
    // belongs to this function, hence the av_free on both failure paths.
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!stream || !buffer) {
        av_free(buffer);
        Close();
        return false;
    }
    io_.reset(avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &LatmWriter::WriteBytes,
                                 nullptr));
    if (!io_) {
        av_free(buffer);
        Close();
        return false;
    }
    output_->pb = io_.get();
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->sample_rate = sampleRate;
    av_channel_layout_default(&par->ch_layout, channels);
    // FFmpeg requires zeroed padding after extradata because its bit readers may read past the
    // end. The memory is freed together with the stream's parameters.
    par->extradata = static_cast<uint8_t*>(av_mallocz(ascSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) {
        Close();
        return false;
    }
    std::memcpy(par->extradata, asc, ascSize);
    par->extradata_size = static_cast<int>(ascSize);
    stream->time_base = AVRational{1, sampleRate};
    // Header output goes to a throwaway vector. The flush must come before sink_ is cleared, or
    // leftover bytes could end up in the first wrapped frame.
    std::vector<uint8_t> header;
    sink_ = &header;
    const int ret = avformat_write_header(output_, nullptr);
    avio_flush(io_.get());
    sink_ = nullptr;
    if (ret < 0) {
        UMB_LOGE(kLatmWriterTag, "latm header failed: %s", ffmpeg_ptr::ErrorText(ret).c_str());
        Close();
        return false;
    }
    packet_ = ffmpeg_ptr::MakePacket();
    if (!packet_) {
        Close();
        return false;
    }
    // Set last, so Wrap refuses to run until the whole setup has succeeded.
    header_written_ = true;
    next_pts_ = 0;
    return true;
}

bool LatmWriter::Wrap(const uint8_t* frame, size_t size, std::vector<uint8_t>* out) {
    if (!header_written_ || !out || !frame || size == 0 || size > INT32_MAX) return false;
    out->clear();
    av_packet_unref(packet_.get());
    packet_->data = const_cast<uint8_t*>(frame);  // read only; the packet holds no reference
    packet_->size = static_cast<int>(size);
    packet_->stream_index = 0;
    // The counter runs 0, 1, 2 per frame, not per sample; it keeps the dts rising, which
    // libavformat checks.
    packet_->pts = packet_->dts = next_pts_++;
    sink_ = out;
    const int ret = av_write_frame(output_, packet_.get());
    // A small frame can sit entirely in the 4096-byte I/O buffer; without the flush it would be
    // missing from out.
    avio_flush(io_.get());
    sink_ = nullptr;
    // Drops the borrowed pointer so the packet does not refer to the caller's memory after the
    // return.
    packet_->data = nullptr;
    packet_->size = 0;
    if (ret < 0 || out->empty()) {
        UMB_LOGE(kLatmWriterTag, "latm frame failed: %s", ffmpeg_ptr::ErrorText(ret).c_str());
        return false;
    }
    return true;
}

}  // namespace zerivo::nerbo

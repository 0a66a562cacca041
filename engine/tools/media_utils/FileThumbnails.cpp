/*
 * Turns requested times into RGBA pictures by seeking, decoding and converting on a worker thread.
 * Work moves new times from time_list_ to pending_, and ServeBatch feeds packets to the decoder
 * for the earliest pending time. Decoded frames come back through DecoderSink to OnFrame, which
 * removes the times they answer, runs Convert and calls the callback. mutex_ guards the two time
 * sets and cancelled_; the demuxer, decoder and picture buffers are used without it, so the worker
 * must be stopped before ReleaseMedia. Prepare and SetDstSize must succeed before Start.
 */
#include "engine/tools/media_utils/FileThumbnails.h"

#include <libyuv/planar_functions.h>

#include <algorithm>
#include <utility>

#include "engine/core/media/ImageFormat.h"
#include "engine/core/plugin/RTTI.h"
#include "engine/media/container/Packet.h"
#include "engine/media/decode/video/VideoDecoderFactory.h"
#include "engine/tools/media_utils/MediaPathChecks.h"
#include "engine/tools/media_utils/MediaUtilsErrors.h"
#include "engine/tools/media_utils/MediaUtilsLog.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

namespace {

constexpr const char* kThumbnailsTag = "FileThumbnails";

// The decoded frame's planes, 4:2:0 only.
bool IsI420(uint32_t format) {
    return format == IMAGE_FORMAT_YUV420P || format == IMAGE_FORMAT_YUVJ420P;
}

}  // namespace

// Being nested, the sink can reach the private OnFrame and OnDecoderMessage, which keeps the
// decoder's interface out of the public class.
class FileThumbnails::DecoderSink : public VideoDecoderCallback {
  public:
    explicit DecoderSink(FileThumbnails* owner) : owner_(owner) {}
    int32_t OnDecoded(const RefPtr<VideoFrame>& frame) override {
        return frame ? owner_->OnFrame(*frame) : 0;
    }
    int32_t OnDecodedMsgHandle(int32_t code) override {
        owner_->OnDecoderMessage(code);
        return 0;
    }

  private:
    // A plain pointer is enough: the owner holds this sink in sink_ and drops it in ReleaseMedia.
    FileThumbnails* owner_;
};

FileThumbnails::FileThumbnails() = default;

FileThumbnails::~FileThumbnails() {
    // The worker uses the demuxer and decoder, so it is stopped before they are released.
    Cancel();
    ReleaseMedia();
}

int32_t FileThumbnails::Prepare(const std::string& path, FileThumbnailsCallback* callback) {
    if (!callback) {
        MEDIA_UTILS_LOGE(kThumbnailsTag, "prepare %s without a callback", path.c_str());
        return kMediaUtilsNullPath;
    }
    // A set demuxer_ marks an earlier Prepare that succeeded. Both flags go back to false so that
    // sizes can be set and Start can launch a worker for the new file.
    if (demuxer_) {
        MEDIA_UTILS_LOGI(kThumbnailsTag, "prepare again, %p: the previous file is released", this);
        Cancel();
        ReleaseMedia();
        started_ = false;
        platform::MutexLock lock(mutex_);
        cancelled_ = false;
    }
    if (RefuseNonRegularInput(kThumbnailsTag, path)) return kDemuxErrorOpen;
    auto demuxer = std::make_unique<FFmpegDemuxer>();
    const int32_t opened = demuxer->Init(path);
    if (opened != 0) {
        MEDIA_UTILS_LOGE(kThumbnailsTag, "Demuxer Init failed for video file[%s],return %d",
                         path.c_str(), opened);
        return opened;
    }
    demuxer->SetStreamMask(kMaskVideo);
    const VideoStreamParam video = demuxer->GetStreamParam().video;

    // The new objects stay in locals until every step has succeeded, so a failure leaves demuxer_
    // empty and Start refuses to run.
    auto sink = std::make_unique<DecoderSink>(this);
    VideoDecodeConfig config;
    // A negative side becomes 0; cast directly, -1 would turn into 4294967295.
    config.mWidth = static_cast<uint32_t>(std::max(video.width, 0));
    config.mHeight = static_cast<uint32_t>(std::max(video.height, 0));
    config.mCodec = static_cast<uint32_t>(video.codecId);
    config.mRotate = static_cast<uint32_t>(video.rotation);
    config.mFrameRate = 0;
    config.mDisplayAspectRatio = 1.0f;
    config.mColorSpace = static_cast<uint32_t>(video.colorSpace);
    config.mColorRange = static_cast<uint32_t>(video.colorRange);
    config.mCodecType = kVideoCodecTypeFFmpeg;
    config.mThreads = 1;
    // Every frame arrives as planar 4:2:0, whatever the stream's own format.
    config.mOutputFormat = IMAGE_FORMAT_YUV420P;
    config.mReportId = -1;
    std::unique_ptr<VideoDecoder> decoder =
        video.codecId == kVideoCodecUnknown ? nullptr : CreateVideoDecoder(config, sink.get());
    if (!decoder) {
        MEDIA_UTILS_LOGE(kThumbnailsTag, "no video decoder for %s (codec %d)", path.c_str(),
                         video.codecId);
        demuxer->UnInit();
        return kThumbnailsDecoder;
    }
    demuxer_ = std::move(demuxer);
    sink_ = std::move(sink);
    decoder_ = std::move(decoder);
    duration_ = video.duration;
    rotation_ = video.rotation;
    fps_ = video.fps;
    last_packet_time_ = -1;
    callback_ = callback;
    MEDIA_UTILS_LOGI(kThumbnailsTag, "prepare %s, %p, fps:%f, duration % lld", path.c_str(), this,
                     static_cast<double>(fps_), static_cast<long long>(duration_));
    return 0;
}

// The rectangle is stored unchecked because the picture size is not known yet; Convert fits it to
// the real frame.
void FileThumbnails::SetCutSize(int32_t mode, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (started_) {
        MEDIA_UTILS_LOGW(kThumbnailsTag, "set_cut_size after start is ignored");
        return;
    }
    cut_mode_ = mode;
    cut_x_ = x;
    cut_y_ = y;
    cut_width_ = width;
    cut_height_ = height;
}

int32_t FileThumbnails::SetDstSize(int32_t width, int32_t height) {
    MEDIA_UTILS_LOGI(kThumbnailsTag, "%s, %p dw %d, dh %d", "set_dst_size", this, width, height);
    if (started_) return kThumbnailsStarted;
    dst_width_ = width;
    dst_height_ = height;
    // A refused size also empties output_, which is what Start tests, so an earlier valid size
    // does not survive a later bad one.
    if (width <= 0 || height <= 0 || width > kThumbnailsMaxSide || height > kThumbnailsMaxSide) {
        MEDIA_UTILS_LOGE(kThumbnailsTag, "Invalid dst width[%d] or height[%d]", width, height);
        output_.clear();
        return kMediaUtilsInvalidSize;
    }
    // The sides are widened before multiplying, so the product is not computed in 32 bits. A
    // 320x180 picture takes 320 * 180 * 4 = 230400 bytes.
    output_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    matrix_ready_ = false;
    return 0;
}

int32_t FileThumbnails::AddTimes(const int64_t* times, int64_t count) {
    if (count > 0 && !times) {
        MEDIA_UTILS_LOGE(kThumbnailsTag, "add_pic_times: null times, count %lld",
                         static_cast<long long>(count));
        return kMediaUtilsNullPath;
    }
    if (count > 0) {
        MEDIA_UTILS_LOGI(kThumbnailsTag, "%s, %p, count %lld, first %lld, last %lld",
                         "add_pic_times", this, static_cast<long long>(count),
                         static_cast<long long>(times[0]),
                         static_cast<long long>(times[count - 1]));
    }
    // Refused times are gathered under the lock and reported after it is released, because
    // OnPicError may call AddTimes or Cancel, which take mutex_ themselves.
    std::vector<int64_t> refused;
    {
        platform::MutexLock lock(mutex_);
        for (int64_t i = 0; i < count; ++i) {
            const int64_t t = times[i];
            // With a positive duration, a time past the end is accepted and left for the last
            // frame to answer.
            if (t < 0 || (duration_ <= 0 && t > duration_)) {
                refused.push_back(t);
            } else {
                // The set holds a time given twice in one call once, so it gets one answer.
                time_list_.insert(t);
            }
        }
    }
    for (int64_t t : refused) {
        MEDIA_UTILS_LOGE(kThumbnailsTag, "v_du time out duration,time %lld, duration %lld",
                         static_cast<long long>(t), static_cast<long long>(duration_));
        if (callback_) callback_->OnPicError(kThumbnailsTimeOut, t, 0);
    }
    wake_.notify_all();
    return 0;
}

int32_t FileThumbnails::Start() {
    MEDIA_UTILS_LOGI(kThumbnailsTag, "%s, %p", "start", this);
    if (!demuxer_) {
        MEDIA_UTILS_LOGE(kThumbnailsTag, "start before prepare");
        return kMediaUtilsNullHandle;
    }
    if (output_.empty()) {
        MEDIA_UTILS_LOGE(kThumbnailsTag, "start without a destination size");
        return kMediaUtilsInvalidSize;
    }
    // Cancel leaves started_ set, so Start after Cancel returns 0 without a new worker until
    // another Prepare clears the flag.
    if (started_) return 0;
    {
        platform::MutexLock lock(mutex_);
        // A Cancel made before Start would otherwise end the new worker at its first wait.
        cancelled_ = false;
    }
    started_ = true;
    // The captured shared_ptr keeps the object alive while Work runs. shared_from_this needs an
    // existing shared_ptr owner and throws without one.
    worker_ = std::thread([self = shared_from_this()] { self->Work(); });
    return 0;
}

void FileThumbnails::Cancel() {
    MEDIA_UTILS_LOGI(kThumbnailsTag, "%s, %p", "cancel", this);
    {
        // The flag changes under the mutex, so the worker cannot miss the wake-up between testing
        // its condition and going to sleep.
        platform::MutexLock lock(mutex_);
        cancelled_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) {
        MEDIA_UTILS_LOGD(kThumbnailsTag, "WAIT Seek Thread exit");
        // A thread cannot join itself. Besides a callback, the destructor can also bring the
        // worker here, when its captured reference was the last one.
        if (worker_.get_id() == std::this_thread::get_id()) {
            worker_.detach();  // cancelled from a callback: the worker ends when it returns
        } else {
            // The join happens with mutex_ released, since the worker needs that lock to see
            // cancelled_ and leave.
            worker_.join();
        }
        MEDIA_UTILS_LOGD(kThumbnailsTag, "after Seek Thread exit");
    }
    platform::MutexLock lock(mutex_);
    time_list_.clear();
    pending_.clear();
}

bool FileThumbnails::Cancelled() {
    platform::MutexLock lock(mutex_);
    return cancelled_;
}

// Call this with the worker stopped. The decoder was created with a pointer to the sink, so it
// goes first. The null checks let it run when Prepare never succeeded.
void FileThumbnails::ReleaseMedia() {
    if (decoder_) decoder_->Uninit();
    decoder_.reset();
    sink_.reset();
    if (demuxer_) demuxer_->UnInit();
    demuxer_.reset();
    matrix_.UnInit();
    matrix_ready_ = false;
}

// Seeks to the end of the file and reads what remains, keeping the largest pts. Packets come in
// decoding order, so the last one read need not be the latest: 80, 120, 100 gives 120.
void FileThumbnails::FindLastPacketTime() {
    bool found = false;
    int64_t last = 0;
    if (demuxer_->Seek(std::max<int64_t>(duration_, 0), true, true) >= 0) {
        while (auto packet = demuxer_->ReadPacket()) {
            if (IsVideoPacketType(packet->flags)) {
                last = found ? std::max(last, packet->pts) : packet->pts;
                found = true;
            }
            if (Cancelled()) break;
        }
    }
    // Without a video packet the value is estimated from the duration. A duration of 300'000 gives
    // -200'000, and a negative value switches off the last-frame rule in OnFrame.
    last_packet_time_ = found ? last : duration_ - 500'000;
    MEDIA_UTILS_LOGD(kThumbnailsTag, "last packet time %lld",
                     static_cast<long long>(last_packet_time_));
}

// The end of the file is scanned before any request is served, because ServeBatch and OnFrame both
// compare against last_packet_time_. The loop then sleeps until times arrive or Cancel is called.
void FileThumbnails::Work() {
    FindLastPacketTime();
    demuxer_->SetInfoPacketsFirst(true);  // the decoder opens on the configuration packet
    for (;;) {
        {
            platform::MutexLock lock(mutex_);
            MEDIA_UTILS_LOGD(kThumbnailsTag, "do CheckList %s", cancelled_ ? "true" : "false");
            wake_.wait(lock.native(),
                       [&]() REQUIRES(mutex_) { return cancelled_ || !time_list_.empty(); });
            if (cancelled_) return;
            pending_.insert(time_list_.begin(), time_list_.end());
            time_list_.clear();
        }
        ServeBatch();
    }
}

// Serves pending_ from its smallest time upwards until it is empty, cancelled or out of packets.
// Times added meanwhile wait in time_list_ for the next batch.
void FileThumbnails::ServeBatch() {
    bool need_seek = true;
    for (;;) {
        int64_t request = 0;
        {
            platform::MutexLock lock(mutex_);
            if (cancelled_ || pending_.empty()) return;
            request = *pending_.begin();
        }
        // The first request of a batch seeks, and so does each new earliest request. While the
        // same request waits, reading simply continues.
        if (need_seek) {
            int64_t target = request;
            // For a duration of 10'000 and a request of 12'000 the seek goes to 10'000; the
            // request itself keeps its value.
            if (duration_ < target) {
                MEDIA_UTILS_LOGW(kThumbnailsTag, "v_du time out duration,time %lld, duration %lld",
                                 static_cast<long long>(target), static_cast<long long>(duration_));
                target = duration_;
            }
            // A seek within the group being read is skipped and the decoder keeps its state;
            // a real one drops what the decoder holds.
            if (demuxer_->Seek(std::max<int64_t>(target, 0), true, true) == 1) {
                decoder_->clearCache();
            }
            need_seek = false;
        }
        const auto packet = avbase::RTTI::DynamicPointerCast<VideoPacket>(demuxer_->ReadPacket());
        if (!packet) {
            // The end: the frames held for reordering come out, then whatever is still waiting
            // cannot be answered.
            decoder_->flushCache(true);
            std::set<int64_t> unanswered;
            {
                platform::MutexLock lock(mutex_);
                if (cancelled_) return;
                // All waiting times are taken out at once, so one OnError covers them and Work
                // goes back to waiting with an empty pending_.
                unanswered.swap(pending_);
            }
            if (!unanswered.empty()) {
                MEDIA_UTILS_LOGE(kThumbnailsTag, "Demuxer return null packet!");
                callback_->OnError(kThumbnailsNoPacket);
            }
            return;
        }
        MEDIA_UTILS_LOGD(kThumbnailsTag, "mPendingInDecoderTs.begin() %lli, packet pts %lli",
                         static_cast<long long>(request), static_cast<long long>(packet->pts));
        // Frames before the request are decoded for reference only.
        if (IsVideoPacketType(packet->flags)) {
            // For a request of 1000, a packet at 960 is marked 1 and one at 1000 is marked 0. The
            // last packet stays 0 even when it lies before the request, because its frame must
            // answer times past the end.
            packet->discard = packet->pts < request && packet->pts != last_packet_time_ ? 1 : 0;
        }
        // The mutex is not held here, as decoded frames enter OnFrame, which locks it.
        const int32_t decoded = decoder_->Decode(packet.get());
        if (decoded != 0) {
            MEDIA_UTILS_LOGW(kThumbnailsTag, "decode pts %lld: %d",
                             static_cast<long long>(packet->pts), decoded);
        }
        platform::MutexLock lock(mutex_);
        // A changed front means OnFrame answered the request, so the next one may lie far ahead
        // and is worth a seek.
        if (pending_.empty() || *pending_.begin() != request) need_seek = true;
    }
}

int32_t FileThumbnails::OnFrame(const VideoFrame& frame) {
    const int64_t pts = frame.pts;
    std::vector<int64_t> answered;
    bool complete = false;
    {
        platform::MutexLock lock(mutex_);
        if (cancelled_) {
            MEDIA_UTILS_LOGD(kThumbnailsTag,
                             "Thumbnail cancel, so this frame is dropped!, frame->pts %lli",
                             static_cast<long long>(pts));
            return 0;
        }
        // The first frame at or after a request answers it; the file's last frame answers every
        // request past it.
        const bool last = last_packet_time_ >= 0 && pts >= last_packet_time_;
        // With 100, 200 and 300 pending, a frame at 250 answers 100 and 200 and leaves 300; if it
        // is the last frame, it answers all three.
        while (!pending_.empty() && (last || *pending_.begin() <= pts)) {
            answered.push_back(*pending_.begin());
            pending_.erase(pending_.begin());
        }
        if (answered.empty()) return 0;
        // Times still in time_list_ count as unanswered, so OnCompleted waits for them too.
        complete = pending_.empty() && time_list_.empty();
    }
    // Conversion and callbacks run with the lock released, so a callback may call AddTimes or
    // Cancel. One conversion serves all the answered times.
    const int32_t error = Convert(frame);
    for (int64_t request : answered) {
        MEDIA_UTILS_LOGD(kThumbnailsTag, "on_get_pic time %lld, pts %lld",
                         static_cast<long long>(request), static_cast<long long>(pts));
        if (error != 0) {
            callback_->OnPicError(error, request, 0);
        } else {
            callback_->OnGetPicture(output_.data(), request, dst_width_, dst_height_,
                                    static_cast<int32_t>(output_.size()));
        }
    }
    if (complete) callback_->OnCompleted();
    wake_.notify_all();
    return error;
}

int32_t FileThumbnails::Convert(const VideoFrame& frame) {
    if (!IsI420(frame.format) || frame.CheckPlanes() != FramePlaneStatus::kOk) {
        MEDIA_UTILS_LOGE(kThumbnailsTag, "frame format %u cannot be converted", frame.format);
        return kThumbnailsConvert;
    }
    const auto w = static_cast<int32_t>(frame.width);
    const auto h = static_cast<int32_t>(frame.height);
    // Chroma sides round up: a 5x3 picture has 3x2 chroma planes, and planar_ then needs 15 + 2 *
    // 6 = 27 bytes.
    const int32_t cw = (w + 1) / 2;
    const int32_t ch = (h + 1) / 2;
    // The matrix is kept between frames and rebuilt for a new frame size or after SetDstSize or
    // ReleaseMedia cleared the flag.
    if (!matrix_ready_ || frame.width != matrix_width_ || frame.height != matrix_height_) {
        matrix_.UnInit();
        // For a width of 640, an x of 637 is kept and 638 falls back to 0. With x at 100, a cut
        // width of 540 is kept, while -1 or 541 becomes the remaining 540.
        const int32_t x = cut_x_ >= 0 && cut_x_ < w - 2 ? cut_x_ : 0;
        const int32_t y = cut_y_ >= 0 && cut_y_ < h - 2 ? cut_y_ : 0;
        const int32_t cropW = cut_width_ >= 0 && cut_width_ <= w - x ? cut_width_ : w - x;
        const int32_t cropH = cut_height_ >= 0 && cut_height_ <= h - y ? cut_height_ : h - y;
        matrix_.SetSrcParam(w, h, IMAGE_FORMAT_YUV420P);
        matrix_.SetCrop(rotation_, x, y, cropW, cropH);
        matrix_.SetDstParam(dst_width_, dst_height_, IMAGE_FORMAT_RGBA, 1);
        matrix_.mBoxDownscale = true;  // thumbnails shrink a lot: average, do not alias
        MEDIA_UTILS_LOGI(kThumbnailsTag,
                         "sw %d sh %d, fw %d, fh %d, linesize[0] %d,cx %d, cy %d, cw %d ch %d, sr "
                         "%d, dw %d, dh %d\xEF\xBC\x8C mDataSize %d",
                         w, h, w, h, static_cast<int32_t>(frame.strides[0]), x, y, cropW, cropH,
                         rotation_, dst_width_, dst_height_, static_cast<int32_t>(output_.size()));
        const int32_t ret = matrix_.Init();
        matrix_error_ = 0;
        // DetailImage writes into output_, so the matrix must produce exactly that many bytes.
        if (ret != 0 || matrix_.DstImageSize() != static_cast<int32_t>(output_.size())) {
            MEDIA_UTILS_LOGE(kThumbnailsTag, "ImageMatrix init failed!return %d", ret);
            matrix_.UnInit();
            matrix_error_ = kThumbnailsConvertSetup;
        }
        // A failed setup is marked ready as well, so later frames of the same size return the
        // stored error without another attempt.
        matrix_ready_ = true;
        matrix_width_ = frame.width;
        matrix_height_ = frame.height;
        planar_.assign(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch, 0);
    }
    if (matrix_error_ != 0) return matrix_error_;
    uint8_t* y = planar_.data();
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(cw) * ch;
    // The copy drops any row padding: the destination strides are exactly w and cw, with the three
    // planes back to back.
    libyuv::I420Copy(frame.PlaneData(0), static_cast<int>(frame.strides[0]), frame.PlaneData(1),
                     static_cast<int>(frame.strides[1]), frame.PlaneData(2),
                     static_cast<int>(frame.strides[2]), y, w, u, cw, v, cw, w, h);
    const int32_t ret = matrix_.DetailImage(planar_.data(), output_.data());
    if (ret != 0) {
        MEDIA_UTILS_LOGE(kThumbnailsTag, "ImageMatrix detail image failed!return %d", ret);
        return kThumbnailsConvert;
    }
    return 0;
}

void FileThumbnails::OnDecoderMessage(int32_t code) {
    MEDIA_UTILS_LOGE(kThumbnailsTag, "Thumbnail decoder error!msgId %d", code);
    // After a cancel, decoder errors are logged but not passed to the callback.
    if (!Cancelled()) callback_->OnError(kThumbnailsDecoder);
}

}  // namespace zerivo::nerbo

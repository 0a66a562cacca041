/*
 * Decodes H.264 and HEVC samples with libavcodec behind an asynchronous session that reports every
 * result through a callback on its own thread. A sample is rewritten with start codes, queued as
 * pending under a sequence number and sent to the codec; returned pictures are matched by that
 * number, converted, and released from the head of the queue to the callback thread. The mutex
 * covers only the output queue and its flags. The codec and the pending queue have no lock, so
 * decoding, waiting and invalidating must not overlap.
 */
#include "platform/codec/VirtualDecompressionSession.h"

#include <libyuv.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "engine/core/log/UmbLog.h"
#include "platform/media/SampleBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include "platform/MutexLock.h"
}

namespace zerivo::nerbo {

namespace video_detail {

// Recycles the memory of the session's output pictures: a pixel buffer's release callback gives
// its block back, and the next picture of the same size reuses it. Outlives the session while
// buffers are out. Thread-safe.
class PixelBufferRecycler : public std::enable_shared_from_this<PixelBufferRecycler> {
  public:
    // Blocks given back beyond this many are freed instead of kept.
    static constexpr size_t kMaxFree = 8;

    // Lays all planes out in one block, each starting at its recorded offset. Returns null when
    // the format has no plane geometry for this size.
    std::shared_ptr<platform::PixelBuffer> Get(size_t width, size_t height,
                                               platform::PixelFormat format) {
        const size_t planes = platform::PlaneCountOf(format);
        std::vector<size_t> strides;
        std::vector<size_t> offsets;
        size_t total = 0;
        for (size_t p = 0; p < planes; ++p) {
            const auto geometry = platform::PlaneGeometryOf(format, width, height, p);
            if (!geometry) return nullptr;
            // Rounds the row up to a multiple of 64 bytes: a row of 854 bytes gives (854 + 63) /
            // 64 * 64 = 896.
            const size_t stride = (geometry->width * geometry->bytesPerPixel + 63) / 64 * 64;
            strides.push_back(stride);
            offsets.push_back(total);
            total += stride * geometry->height;
        }
        std::shared_ptr<uint8_t[]> block = Take(total);
        if (!block) return nullptr;
        std::vector<uint8_t*> bases;
        for (size_t p = 0; p < planes; ++p) bases.push_back(block.get() + offsets[p]);
        // The callback holds the recycler weakly but the block strongly: the memory lives as long
        // as the picture, and a picture released after the recycler is gone simply frees its
        // block.
        std::weak_ptr<PixelBufferRecycler> weak = weak_from_this();
        return platform::PixelBuffer::CreateWithPlanes(width, height, format, bases, strides,
                                                       [weak, block, total]() mutable {
                                                           if (auto self = weak.lock())
                                                               self->Give(std::move(block), total);
                                                       });
    }

  private:
    std::shared_ptr<uint8_t[]> Take(size_t bytes) {
        {
            platform::MutexLock lock(mutex_);
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                // Only an exact size match is reused, so after a change of picture size the old
                // blocks stay in the list without being picked.
                if (it->second == bytes) {
                    auto block = std::move(it->first);
                    free_.erase(it);
                    return block;
                }
            }
        }
        // Allocated outside the lock and left uninitialised. A reused block also still holds an
        // old picture, so the converter has to write every visible pixel.
        return std::shared_ptr<uint8_t[]>(std::make_unique_for_overwrite<uint8_t[]>(bytes));
    }
    void Give(std::shared_ptr<uint8_t[]> block, size_t bytes) {
        platform::MutexLock lock(mutex_);
        if (free_.size() < kMaxFree) free_.emplace_back(std::move(block), bytes);
    }

    platform::Mutex mutex_;
    std::deque<std::pair<std::shared_ptr<uint8_t[]>, size_t>> free_;
};

}  // namespace video_detail

namespace {

constexpr const char* kTag = "decompression_session";
// Samples waiting for their picture beyond this many mean the head's picture is lost.
constexpr size_t kMaxPending = 48;

std::atomic<bool> g_available{true};
// A session copies this number when it is made and counts as invalid once the two differ, so
// raising it ends all existing sessions without keeping a list of them.
std::atomic<uint64_t> g_generation{0};
std::atomic<int> g_codec_threads{4};  // as a platform decoder: a few threads, not the machine

// Tells from a unit's first header byte whether it carries picture data. In H.264 the type is the
// low five bits: 0x65 gives 5, a picture, and 0x67 gives 7, a parameter set. In HEVC it is the six
// bits above the lowest: 0x26 gives 19, a picture, and 0x40 gives 32, a parameter set.
bool IsPictureUnit(VideoFormatDescription::Codec codec, uint8_t header) {
    if (codec == VideoFormatDescription::Codec::kH264) {
        const uint32_t type = header & 0x1F;
        return type >= 1 && type <= 5;
    }
    return ((header >> 1) & 0x3F) < 32;
}

// Picks libyuv's YUV to RGB constants for a matrix and range. Any name other than BT.601 and
// BT.2020 is treated as BT.709.
const libyuv::YuvConstants* ConstantsFor(const std::string& matrix, bool fullRange) {
    if (matrix == platform::kYCbCrMatrixBT601) {
        return fullRange ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
    }
    if (matrix == platform::kYCbCrMatrixBT2020) {
        return fullRange ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
    }
    return fullRange ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
}

}  // namespace

void VirtualDecompressionSession::CodecContextFree::operator()(AVCodecContext* c) const {
    avcodec_free_context(&c);
}
void VirtualDecompressionSession::PacketFree::operator()(AVPacket* p) const {
    av_packet_free(&p);
}
void VirtualDecompressionSession::FrameFree::operator()(AVFrame* f) const {
    av_frame_free(&f);
}

// Create checks this flag but DecodeFrame does not, so sessions that are already open go on
// working.
void VirtualDecompressionSession::SetAvailable(bool available) {
    g_available.store(available);
}

bool VirtualDecompressionSession::IsAvailable() {
    return g_available.load();
}

// Read when a session opens its codec, so a change affects later sessions only. Values below 1
// become 1, because libavcodec takes 0 as a request to choose the count itself.
void VirtualDecompressionSession::SetCodecThreads(int threads) {
    g_codec_threads.store(threads < 1 ? 1 : threads);
}

// Frees nothing and stops no thread: each session notices at its next decode or wait and returns
// kErrorInvalidSession. Outputs already queued are still delivered, and the resources stay until
// Invalidate or the destructor.
void VirtualDecompressionSession::InvalidateAllSessions() {
    g_generation.fetch_add(1);
}

// Leaves the caller's pointer untouched unless everything succeeds.
int32_t VirtualDecompressionSession::Create(std::shared_ptr<const VideoFormatDescription> format,
                                            platform::PixelFormat output, OutputCallback callback,
                                            std::unique_ptr<VirtualDecompressionSession>* out) {
    if (!IsAvailable()) return kErrorNotAvailable;
    if (!format || !callback || !out ||
        (output != platform::PixelFormat::kNV12VideoRange &&
         output != platform::PixelFormat::kBGRA32)) {
        return kErrorParameter;
    }
    // Chroma format 1 is 4:2:0. Together with 8 bits it is the only layout ToPixelBuffer can
    // convert, so anything else is refused before a codec is opened.
    if (format->chromaFormat() != 1 || format->bitDepth() != 8) {
        UMB_LOGE(kTag, "no hardware decoder for chroma format %d bit depth %d",
                 format->chromaFormat(), format->bitDepth());
        return kErrorUnsupportedFormat;
    }
    std::unique_ptr<VirtualDecompressionSession> session(
        new VirtualDecompressionSession(std::move(format), output, std::move(callback)));
    const int32_t rv = session->Open();
    if (rv != 0) return rv;
    // Started only after Open has succeeded. The raw pointer stays valid because the destructor
    // joins the thread before the session's memory goes away.
    session->thread_ = std::thread([raw = session.get()] { raw->CallbackLoop(); });
    *out = std::move(session);
    return 0;
}

// The last sample format starts out as the session's own, since Open hands those parameter sets to
// the codec; a first sample with an equal description need not repeat them.
VirtualDecompressionSession::VirtualDecompressionSession(
    std::shared_ptr<const VideoFormatDescription> format, platform::PixelFormat output,
    OutputCallback callback)
    : format_(std::move(format)),
      lastSampleFormat_(format_),
      outputFormat_(output),
      matrix_(format_->yCbCrMatrix().value_or(platform::kYCbCrMatrixBT709)),
      callback_(std::move(callback)),
      generation_(g_generation.load()),
      recycler_(std::make_shared<video_detail::PixelBufferRecycler>()) {}

VirtualDecompressionSession::~VirtualDecompressionSession() {
    Invalidate();
}

int32_t VirtualDecompressionSession::Open() {
    const AVCodec* codec = avcodec_find_decoder(
        format_->codec() == VideoFormatDescription::Codec::kH264 ? AV_CODEC_ID_H264
                                                                 : AV_CODEC_ID_HEVC);
    if (!codec) return kErrorUnsupportedFormat;
    codec_.reset(avcodec_alloc_context3(codec));
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!codec_ || !packet_ || !frame_) return kErrorMalfunction;
    const std::vector<uint8_t> sets = format_->AnnexBParameterSets();
    // The codec context takes ownership and frees this with FFmpeg's allocator, so it must come
    // from there too. The zeroed padding is required because the bitstream reader may read past
    // the end.
    auto* extradata = static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!extradata) return kErrorMalfunction;
    std::memcpy(extradata, sets.data(), sets.size());
    codec_->extradata = extradata;
    codec_->extradata_size = static_cast<int>(sets.size());
    // Has to be set before avcodec_open2, which creates the threads.
    codec_->thread_count = g_codec_threads.load();
    if (avcodec_open2(codec_.get(), codec, nullptr) < 0) return kErrorUnsupportedFormat;
    return 0;
}

bool VirtualDecompressionSession::Invalidated() const {
    return invalidated_ || generation_ != g_generation.load();
}

// Differing parameter sets alone do not rule a description out, as DecodeFrame sends changed sets
// ahead of the sample. A new codec, size, chroma format or bit depth needs a new session.
bool VirtualDecompressionSession::CanAcceptFormatDescription(
    const VideoFormatDescription& format) const {
    return format.codec() == format_->codec() && format.width() == format_->width() &&
           format.height() == format_->height() &&
           format.chromaFormat() == format_->chromaFormat() &&
           format.bitDepth() == format_->bitDepth();
}

// Affects BGRA output only, and applies when a picture leaves the codec, so it also reaches
// samples sent earlier whose pictures are still inside.
void VirtualDecompressionSession::SetConversionMatrix(const std::string& matrix) {
    matrix_ = matrix;
}

int32_t VirtualDecompressionSession::DecodeFrame(const Sample& sample, uint32_t flags,
                                                 uint32_t* infoFlags) {
    if (infoFlags) *infoFlags = 0;
    if (Invalidated()) return kErrorInvalidSession;
    if (!sample.data || sample.size == 0 || !sample.format) return kErrorParameter;

    // The codec reads start codes: parameter sets of a changed description go first, then
    // every length-prefixed unit of the sample behind a start code.
    std::vector<uint8_t> annexB;
    annexB.reserve(sample.size + 64);
    // The pointer comparison spares the full one in the usual case of samples sharing one
    // description.
    if (sample.format != lastSampleFormat_ && !sample.format->Equals(*lastSampleFormat_)) {
        annexB = sample.format->AnnexBParameterSets();
    }
    lastSampleFormat_ = sample.format;
    const auto prefix = static_cast<size_t>(sample.format->nalUnitHeaderLength());
    bool picture = false;
    size_t pos = 0;
    while (pos < sample.size) {
        if (sample.size - pos < prefix) return kErrorBadData;
        size_t length = 0;
        // The length is big-endian: the bytes 00 00 01 2C give 300.
        for (size_t i = 0; i < prefix; ++i) length = (length << 8) | sample.data[pos + i];
        pos += prefix;
        // Compares with the bytes left instead of adding to pos, so a huge length cannot overflow
        // the check. The return comes before anything is queued, so a malformed sample gets no
        // callback.
        if (length == 0 || length > sample.size - pos) return kErrorBadData;
        picture = picture || IsPictureUnit(sample.format->codec(), sample.data[pos]);
        annexB.insert(annexB.end(), {0, 0, 0, 1});
        annexB.insert(annexB.end(), sample.data + pos, sample.data + pos + length);
        pos += length;
    }
    annexB.insert(annexB.end(), AV_INPUT_BUFFER_PADDING_SIZE, 0);

    Pending entry;
    entry.sequence = nextSequence_++;
    entry.pts = sample.pts;
    entry.duration = sample.duration;
    entry.doNotOutput = (flags & kDecodeFlagDoNotOutput) != 0;
    entry.done = !picture;  // nothing to show: reported dropped in its turn
    // Queued before sending, because ReceivePictures looks entries up here.
    pending_.push_back(entry);

    AVPacket* pkt = packet_.get();
    av_packet_unref(pkt);
    // The packet only points at the local vector. It has no reference-counted buffer, so
    // libavcodec copies the data if it needs it after the call.
    pkt->data = annexB.data();
    pkt->size = static_cast<int>(annexB.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    // The timestamp field carries the sequence number instead of a time. The codec returns it with
    // the picture, which identifies the sample even when pictures come out in another order.
    pkt->pts = entry.sequence;
    pkt->dts = AV_NOPTS_VALUE;
    int ret = avcodec_send_packet(codec_.get(), pkt);
    // The codec takes no more input until its finished pictures are read, so they are drained and
    // the same packet is sent again.
    if (ret == AVERROR(EAGAIN)) {
        ReceivePictures();
        ret = avcodec_send_packet(codec_.get(), pkt);
    }
    av_packet_unref(pkt);
    if (ret < 0) {
        // Nothing has been released since the push, so the last entry is still this sample's; the
        // caller learns of the failure from the return value and gets no callback for it.
        pending_.pop_back();
        UMB_LOGE(kTag, "decode sample failed. ff error %d", ret);
        return ret == AVERROR_INVALIDDATA ? kErrorBadData : kErrorMalfunction;
    }
    ReceivePictures();
    ReleaseFinished(false);
    // Entries leave from the front, so if this one is still last, its result is yet to come.
    if (infoFlags && !pending_.empty() && pending_.back().sequence == entry.sequence) {
        *infoFlags = kInfoAsynchronous;
    }
    return 0;
}

// Reads pictures until the codec has no more for now, attaching each to the pending entry with its
// sequence number.
int32_t VirtualDecompressionSession::ReceivePictures() {
    for (;;) {
        const int got = avcodec_receive_frame(codec_.get(), frame_.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 0;
        if (got < 0) {
            UMB_LOGE(kTag, "receive picture failed. ff error %d", got);
            return kErrorBadData;
        }
        const int64_t sequence = frame_->pts;
        for (Pending& entry : pending_) {
            // Entries already done are passed over, so a second picture with the same number
            // cannot replace the first.
            if (entry.sequence != sequence || entry.done) continue;
            entry.done = true;
            // A do-not-output sample is still decoded, since later pictures may refer to it, but
            // its picture is not converted and it is reported as dropped.
            if (!entry.doNotOutput) {
                entry.image = ToPixelBuffer(*frame_);
                if (!entry.image) entry.status = kErrorBadData;
            }
            break;
        }
        av_frame_unref(frame_.get());
    }
}

// Copies a decoded frame into a recycled buffer in the session's output format. Returns null for
// any layout but 8-bit 4:2:0 and when the buffer or the conversion fails, which the caller reports
// as bad data.
std::shared_ptr<platform::PixelBuffer> VirtualDecompressionSession::ToPixelBuffer(
    const AVFrame& frame) {
    const bool fullRange = frame.format == AV_PIX_FMT_YUVJ420P;
    if (frame.format != AV_PIX_FMT_YUV420P && !fullRange) return nullptr;
    auto image = recycler_->Get(size_t(frame.width), size_t(frame.height), outputFormat_);
    if (!image || image->Lock(platform::kLockReadWrite) != 0) return nullptr;
    int rv = 0;
    if (outputFormat_ == platform::PixelFormat::kNV12VideoRange) {
        rv = libyuv::I420ToNV12(
            frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1], frame.data[2],
            frame.linesize[2], image->BaseAddressOfPlane(0),
            static_cast<int>(image->BytesPerRowOfPlane(0)), image->BaseAddressOfPlane(1),
            static_cast<int>(image->BytesPerRowOfPlane(1)), frame.width, frame.height);
        // NV12 leaves the colour conversion to the reader, so the matrix travels with the picture,
        // but only when the description names one. BGRA is already converted and needs none.
        if (auto matrix = format_->yCbCrMatrix()) {
            image->SetAttachment(platform::kImageBufferYCbCrMatrixKey, *matrix,
                                 platform::AttachmentMode::kShouldPropagate);
        }
    } else {
        // libyuv names ARGB by the 32-bit word; in little-endian memory the bytes run B, G, R, A,
        // as kBGRA32 wants.
        rv = libyuv::I420ToARGBMatrix(frame.data[0], frame.linesize[0], frame.data[1],
                                      frame.linesize[1], frame.data[2], frame.linesize[2],
                                      image->BaseAddressOfPlane(0),
                                      static_cast<int>(image->BytesPerRowOfPlane(0)),
                                      ConstantsFor(matrix_, fullRange), frame.width, frame.height);
    }
    image->Unlock(platform::kLockReadWrite);
    return rv == 0 ? image : nullptr;
}

// Posts results in the order the samples came in, though the codec returns pictures in display
// order. If pictures arrive as 0, 2, 1, then 2 waits for 1, and both are posted once 1 is done.
void VirtualDecompressionSession::ReleaseFinished(bool all) {
    while (!pending_.empty()) {
        Pending& head = pending_.front();
        // An unfinished head holds back everything behind it until a 49th entry arrives; then it
        // is given up with kErrorBadData and the queue moves on.
        if (!head.done && !all && pending_.size() <= kMaxPending) return;
        Output output;
        output.pts = head.pts;
        output.duration = head.duration;
        if (head.done) {
            output.status = head.status;
            output.image = std::move(head.image);
            if (head.status == 0 && !output.image) output.infoFlags = kInfoFrameDropped;
        } else if (all) {
            output.infoFlags = kInfoFrameDropped;  // the codec never showed this picture
        } else {
            output.status = kErrorBadData;  // its picture is lost
        }
        // The head reference dies here, so everything needed from it has been moved or copied into
        // the output first.
        pending_.pop_front();
        Post(std::move(output));
    }
}

void VirtualDecompressionSession::Post(Output output) {
    {
        platform::MutexLock lock(mutex_);
        if (stop_) return;
        outputs_.push_back(std::move(output));
    }
    wake_.notify_one();
}

int32_t VirtualDecompressionSession::WaitForAsynchronousFrames() {
    if (Invalidated()) return kErrorInvalidSession;
    // A null packet starts draining: the codec hands out the pictures it was holding back for
    // reordering.
    if (avcodec_send_packet(codec_.get(), nullptr) == 0) ReceivePictures();
    // A drained codec accepts no more packets until it is flushed. The flush also drops its
    // reference pictures, so the next sample should start with one that depends on no earlier
    // picture.
    avcodec_flush_buffers(codec_.get());
    ReleaseFinished(true);
    platform::MutexLock lock(mutex_);
    // An empty queue is not enough, as the last output may still be inside the callback;
    // delivering_ covers that. For the same reason this must not be called from the callback,
    // which would wait for itself.
    idle_.wait(lock.native(), [this] { return stop_ || (outputs_.empty() && !delivering_); });
    return 0;
}

// Discards outputs that are not yet delivered, lets a running callback finish, and returns once no
// further callback can come. A second call does nothing. It must not be called from the callback,
// since a thread cannot join itself.
void VirtualDecompressionSession::Invalidate() {
    if (invalidated_) return;
    invalidated_ = true;
    {
        platform::MutexLock lock(mutex_);
        stop_ = true;
        outputs_.clear();
    }
    wake_.notify_all();
    idle_.notify_all();
    if (thread_.joinable()) thread_.join();
    pending_.clear();
    codec_.reset();
}

void VirtualDecompressionSession::CallbackLoop() {
    platform::MutexLock lock(mutex_);
    for (;;) {
        wake_.wait(lock.native(), [this] { return stop_ || !outputs_.empty(); });
        if (stop_) return;
        Output output = std::move(outputs_.front());
        outputs_.pop_front();
        delivering_ = true;
        // The callback runs unlocked, so DecodeFrame can post further outputs while it works.
        lock.unlock();
        callback_(output.status, output.infoFlags | kInfoAsynchronous, output.image, output.pts,
                  output.duration);
        // Drops this thread's reference before the session can be reported idle, so a finished
        // wait does not leave the last picture held here.
        output.image.reset();
        lock.lock();
        delivering_ = false;
        if (outputs_.empty()) idle_.notify_all();
    }
}

}  // namespace zerivo::nerbo

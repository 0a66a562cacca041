/*
 * Decodes length-prefixed H.264 and HEVC samples with libavcodec on the caller's thread and hands
 * the pictures to a callback on a thread of the session's own. DecodeFrame queues an entry per
 * sample and tags the packet with its sequence number; ReceivePictures uses that number to match
 * pictures to entries, and ReleaseFinished moves entries from the head to the output queue that
 * CallbackLoop empties. Results therefore arrive in submission order, not display order. The codec
 * and the pending entries have no lock, so decoding, waiting and invalidating belong to one
 * thread; the mutex covers only what is shared with the callback thread.
 */
#include "engine/media/codec/VirtualDecompressionSession.h"

#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>
#include <vector>

#include "engine/core/log/UmbLog.h"
#include "engine/media/codec/FrameBufferPool.h"
#include "engine/media/container/FFmpegLog.h"
#include "platform/media/SampleBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include "platform/MutexLock.h"
}

namespace zerivo::nerbo {

namespace {

constexpr const char* kDecompressionSessionTag = "decompression_session";
// Samples waiting for their picture beyond this many mean the head's picture is lost.
constexpr size_t kMaxPending = 48;

std::atomic<bool> g_available{true};
// A session copies this number when it is made. Raising it makes every existing session differ
// from it, and so invalid, without a list of sessions.
std::atomic<uint64_t> g_generation{0};
std::atomic<int> g_codec_threads{4};  // as a platform decoder: a few threads, not the machine

// Tells coded slices from parameter sets and other units by the NAL header's first byte. For
// H.264, 0x65 gives type 5, a picture, and 0x67 gives type 7, a parameter set. For HEVC the type
// sits one bit higher: 0x26 gives 19, a picture, and 0x40 gives 32, the first type that is not
// one.
bool IsPictureUnit(VideoFormatDescription::Codec codec, uint8_t header) {
    if (codec == VideoFormatDescription::Codec::kH264) {
        const uint32_t type = header & 0x1F;
        return type >= 1 && type <= 5;
    }
    return ((header >> 1) & 0x3F) < 32;
}

// A picture of the session's output format over a block of `pool`; the block goes back when the
// buffer's last reference drops. Rows start on 64-byte boundaries.
std::shared_ptr<platform::PixelBuffer> PooledPixelBuffer(FrameBufferPool& pool, size_t width,
                                                         size_t height,
                                                         platform::PixelFormat format) {
    const size_t planes = platform::PlaneCountOf(format);
    size_t strides[4] = {0, 0, 0, 0};
    size_t offsets[4] = {0, 0, 0, 0};
    size_t total = 0;
    for (size_t p = 0; p < planes && p < 4; ++p) {
        const auto geometry = platform::PlaneGeometryOf(format, width, height, p);
        if (!geometry) return nullptr;
        // Rounds the row up to the next multiple of 64: 100 BGRA pixels are 400 bytes, and (400 +
        // 63) / 64 * 64 gives 448.
        strides[p] = (geometry->width * geometry->bytesPerPixel + 63) / 64 * 64;
        offsets[p] = total;
        total += strides[p] * geometry->height;
    }
    std::shared_ptr<uint8_t> block = pool.Acquire(total);
    if (!block || planes > 4) return nullptr;
    uint8_t* bases[4] = {nullptr, nullptr, nullptr, nullptr};
    for (size_t p = 0; p < planes; ++p) bases[p] = block.get() + offsets[p];
    // The release function holds its own reference to the block, so the memory outlives this call
    // and returns to the pool only when the buffer lets go of it.
    return platform::PixelBuffer::CreateWithPlanes(
        width, height, format, std::span<uint8_t* const>(bases, planes),
        std::span<const size_t>(strides, planes), [block]() mutable { block.reset(); });
}

// The parameter sets as the codec's configuration record for length-prefixed input
// (`prefix` bytes per length). Only the fields the codec reads are filled.
std::vector<uint8_t> ConfigurationRecord(const VideoFormatDescription& format, int32_t prefix) {
    const auto& sets = format.parameterSets();
    std::vector<uint8_t> record;
    const auto put16 = [&record](size_t v) {
        record.push_back(uint8_t(v >> 8));
        record.push_back(uint8_t(v));
    };
    // The low two bits hold the prefix length minus one and the upper six are set: a prefix of 4
    // gives 0xFF, a prefix of 2 gives 0xFD.
    const uint8_t lengthBits = uint8_t(0xFC | ((prefix - 1) & 3));
    if (format.codec() == VideoFormatDescription::Codec::kH264) {
        std::vector<const std::vector<uint8_t>*> sps;
        std::vector<const std::vector<uint8_t>*> pps;
        for (const auto& set : sets) {
            // The record stores each length in 16 bits, so a larger set cannot be written and is
            // left out, as is an empty one, which has no header byte to read.
            if (set.empty() || set.size() > 0xFFFF) continue;
            const uint32_t type = set[0] & 0x1F;
            if (type == 7) sps.push_back(&set);
            if (type == 8) pps.push_back(&set);
        }
        const std::vector<uint8_t>* first = sps.empty() ? nullptr : sps.front();
        // The three bytes after the version repeat the profile, compatibility and level bytes that
        // follow the first SPS's header; a missing or short SPS gives zeros. The last byte is the
        // SPS count in five bits under three set bits, so one SPS gives 0xE1 and the count stops
        // at 31.
        record = {1,
                  uint8_t(first && first->size() > 1 ? (*first)[1] : 0),
                  uint8_t(first && first->size() > 2 ? (*first)[2] : 0),
                  uint8_t(first && first->size() > 3 ? (*first)[3] : 0),
                  lengthBits,
                  uint8_t(0xE0 | (std::min<size_t>(sps.size(), 31)))};
        for (size_t i = 0; i < sps.size() && i < 31; ++i) {
            put16(sps[i]->size());
            record.insert(record.end(), sps[i]->begin(), sps[i]->end());
        }
        record.push_back(uint8_t(std::min<size_t>(pps.size(), 255)));
        for (size_t i = 0; i < pps.size() && i < 255; ++i) {
            put16(pps[i]->size());
            record.insert(record.end(), pps[i]->begin(), pps[i]->end());
        }
        return record;
    }
    // The HEVC record has 21 bytes before the prefix length. Only the version is filled in; the
    // decoder takes the stream's properties from the parameter sets themselves.
    record.assign(21, 0);
    record[0] = 1;
    record.push_back(lengthBits);
    std::vector<const std::vector<uint8_t>*> usable;
    for (const auto& set : sets) {
        if (!set.empty() && set.size() <= 0xFFFF) usable.push_back(&set);
    }
    record.push_back(uint8_t(std::min<size_t>(usable.size(), 255)));
    for (size_t i = 0; i < usable.size() && i < 255; ++i) {
        // Every set becomes an array of its own with a count of one, which keeps the description's
        // order without grouping by type. The type comes from the set's header: 0x42 gives 33, an
        // SPS.
        record.push_back(uint8_t(((*usable[i])[0] >> 1) & 0x3F));
        put16(1);
        put16(usable[i]->size());
        record.insert(record.end(), usable[i]->begin(), usable[i]->end());
    }
    return record;
}

// An unknown matrix name falls through to BT.709, the same default the constructor uses when the
// description names none.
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
    // This also frees the extradata that Open attaches to the context, so nobody else may free it.
    avcodec_free_context(&c);
}
void VirtualDecompressionSession::PacketFree::operator()(AVPacket* p) const {
    av_packet_free(&p);
}
void VirtualDecompressionSession::FrameFree::operator()(AVFrame* f) const {
    av_frame_free(&f);
}

// Read only by Create: sessions that already exist go on decoding after this is set to false.
void VirtualDecompressionSession::SetAvailable(bool available) {
    g_available.store(available);
}

bool VirtualDecompressionSession::IsAvailable() {
    return g_available.load();
}

void VirtualDecompressionSession::SetCodecThreads(int threads) {
    // The floor of 1 matters because libavcodec takes a thread count of 0 as leave to choose the
    // number itself.
    g_codec_threads.store(threads < 1 ? 1 : threads);
}

void VirtualDecompressionSession::InvalidateAllSessions() {
    g_generation.fetch_add(1);
}

// Writes *out only on success. When Open fails, the local unique_ptr destroys the session, and
// Invalidate copes with a thread that was never started.
int32_t VirtualDecompressionSession::Create(std::shared_ptr<const VideoFormatDescription> format,
                                            platform::PixelFormat output, OutputCallback callback,
                                            std::unique_ptr<VirtualDecompressionSession>* out,
                                            int codecThreads) {
    if (!IsAvailable()) return kErrorNotAvailable;
    if (!format || !callback || !out ||
        (output != platform::PixelFormat::kNV12VideoRange &&
         output != platform::PixelFormat::kBGRA32)) {
        return kErrorParameter;
    }
    // Chroma format 1 is 4:2:0. ToPixelBuffer converts nothing but 8-bit planar 4:2:0, so other
    // streams are refused here rather than at every picture.
    if (format->chromaFormat() != 1 || format->bitDepth() != 8) {
        UMB_LOGE(kDecompressionSessionTag, "no hardware decoder for chroma format %d bit depth %d",
                 format->chromaFormat(), format->bitDepth());
        return kErrorUnsupportedFormat;
    }
    std::unique_ptr<VirtualDecompressionSession> session(
        new VirtualDecompressionSession(std::move(format), output, std::move(callback)));
    const int32_t rv = session->Open(codecThreads);
    if (rv != 0) return rv;
    // The thread starts last, once the session is fully open. The raw pointer stays valid because
    // moving the unique_ptr does not move the session, and the destructor joins the thread.
    session->thread_ = std::thread([raw = session.get()] { raw->CallbackLoop(); });
    *out = std::move(session);
    return 0;
}

// The initialisers read the member format_, since the parameter has been moved from. The last
// sample format starts as the session's own because Open already gives the codec those parameter
// sets, so a first sample with an equal description does not send them again.
VirtualDecompressionSession::VirtualDecompressionSession(
    std::shared_ptr<const VideoFormatDescription> format, platform::PixelFormat output,
    OutputCallback callback)
    : format_(std::move(format)),
      lastSampleFormat_(format_),
      outputFormat_(output),
      matrix_(format_->yCbCrMatrix().value_or(platform::kYCbCrMatrixBT709)),
      callback_(std::move(callback)),
      generation_(g_generation.load()),
      pool_(FrameBufferPool::Create()) {}

VirtualDecompressionSession::~VirtualDecompressionSession() {
    Invalidate();
}

int32_t VirtualDecompressionSession::Open(int codecThreads) {
    const AVCodec* codec = avcodec_find_decoder(
        format_->codec() == VideoFormatDescription::Codec::kH264 ? AV_CODEC_ID_H264
                                                                 : AV_CODEC_ID_HEVC);
    if (!codec) return kErrorUnsupportedFormat;
    codec_.reset(avcodec_alloc_context3(codec));
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!codec_ || !packet_ || !frame_) return kErrorMalfunction;
    // Length-prefixed input: the samples reach the codec as they come, no start codes.
    prefixLength_ = format_->nalUnitHeaderLength();
    // A prefix length other than 1, 2 or 4 becomes 4. DecodeFrame then sees that the samples'
    // prefix differs from the codec's and rewrites them unit by unit.
    if (prefixLength_ != 1 && prefixLength_ != 2 && prefixLength_ != 4) prefixLength_ = 4;
    const std::vector<uint8_t> record = ConfigurationRecord(*format_, prefixLength_);
    // The context frees extradata with libavutil's allocator, so it must come from there too. The
    // zeroed padding is required because the bitstream readers may read past the end.
    auto* extradata =
        static_cast<uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!extradata) return kErrorMalfunction;
    std::memcpy(extradata, record.data(), record.size());
    codec_->extradata = extradata;
    codec_->extradata_size = static_cast<int>(record.size());
    const int most = g_codec_threads.load();
    // The process-wide setting is a ceiling: with 4 set, a request for 2 gives 2, a request for 8
    // gives 4, and 0 or less gives 4.
    codec_->thread_count = codecThreads > 0 ? std::min(codecThreads, most) : most;
    RouteFFmpegLog();
    if (avcodec_open2(codec_.get(), codec, nullptr) < 0) return kErrorUnsupportedFormat;
    return 0;
}

bool VirtualDecompressionSession::Invalidated() const {
    // The first flag is set by the owner's Invalidate, the second condition by
    // InvalidateAllSessions. The latter only makes calls fail; the thread runs on until Invalidate
    // or destruction joins it.
    return invalidated_ || generation_ != g_generation.load();
}

// Parameter sets are not compared: a description that differs only in them can go on in this
// session, because DecodeFrame sends the new sets ahead of the sample.
bool VirtualDecompressionSession::CanAcceptFormatDescription(
    const VideoFormatDescription& format) const {
    return format.codec() == format_->codec() && format.width() == format_->width() &&
           format.height() == format_->height() &&
           format.chromaFormat() == format_->chromaFormat() &&
           format.bitDepth() == format_->bitDepth();
}

// Affects BGRA output only, from the next converted picture on. The matrix is read without a lock
// while decoding, so set it from the thread that calls DecodeFrame.
void VirtualDecompressionSession::SetConversionMatrix(const std::string& matrix) {
    matrix_ = matrix;
}

void VirtualDecompressionSession::SetIdleCallback(std::function<void()> idle) {
    // The lock is needed because the callback thread copies this function while it runs.
    platform::MutexLock lock(mutex_);
    idleCallback_ = std::move(idle);
}

void VirtualDecompressionSession::SetOutputPoolBudget(int64_t bytes) {
    pool_->SetBudget(bytes);
}

int32_t VirtualDecompressionSession::DecodeFrame(const Sample& sample, uint32_t flags,
                                                 uint32_t* infoFlags) {
    if (infoFlags) *infoFlags = 0;
    if (Invalidated()) return kErrorInvalidSession;
    if (!sample.data || sample.size == 0 || !sample.format) return kErrorParameter;

    // The codec reads length-prefixed units: parameter sets of a changed description go first,
    // then the sample, copied as it is when its prefix length is the codec's, else unit by unit.
    input_.clear();
    // Writes the length big-endian in the codec's prefix size: with 4 bytes, a unit of 258 bytes
    // gets 00 00 01 02.
    const auto putUnit = [this](const uint8_t* unit, size_t length) {
        for (int32_t i = prefixLength_ - 1; i >= 0; --i) {
            input_.push_back(uint8_t(length >> (8 * i)));
        }
        input_.insert(input_.end(), unit, unit + length);
    };
    // The largest length the prefix can state: 255 for 1 byte, 65535 for 2. The case of 4 is
    // written out because a shift by 32 would overflow a 32-bit size_t.
    const size_t limit = prefixLength_ == 4 ? 0xFFFFFFFFu : (size_t{1} << (8 * prefixLength_)) - 1;
    // Comparing pointers first spares the full comparison for the usual run of samples that share
    // one description object.
    if (sample.format != lastSampleFormat_ && !sample.format->Equals(*lastSampleFormat_)) {
        for (const auto& set : sample.format->parameterSets()) {
            if (!set.empty() && set.size() <= limit) putUnit(set.data(), set.size());
        }
    }
    lastSampleFormat_ = sample.format;
    const auto prefix = static_cast<size_t>(sample.format->nalUnitHeaderLength());
    const bool asItIs = prefix == static_cast<size_t>(prefixLength_);
    bool picture = false;
    size_t pos = 0;
    // The walk runs even when the sample is copied whole, since it checks every length and looks
    // for a picture. With a 4-byte prefix and a 10-byte sample, a stated length of 6 fits exactly
    // and 7 is bad data.
    while (pos < sample.size) {
        if (sample.size - pos < prefix) return kErrorBadData;
        size_t length = 0;
        for (size_t i = 0; i < prefix; ++i) length = (length << 8) | sample.data[pos + i];
        pos += prefix;
        // A zero length is refused too, because the next step reads the unit's header byte.
        if (length == 0 || length > sample.size - pos) return kErrorBadData;
        picture = picture || IsPictureUnit(sample.format->codec(), sample.data[pos]);
        if (!asItIs) {
            if (length > limit) return kErrorBadData;
            putUnit(sample.data + pos, length);
        }
        pos += length;
    }
    if (asItIs) input_.insert(input_.end(), sample.data, sample.data + sample.size);
    // The size is taken before the padding is added, so the codec gets the zero bytes as room to
    // over-read and not as data.
    const size_t payload = input_.size();
    input_.resize(payload + AV_INPUT_BUFFER_PADDING_SIZE, 0);

    Pending entry;
    entry.sequence = nextSequence_++;
    entry.pts = sample.pts;
    entry.duration = sample.duration;
    entry.doNotOutput = (flags & kDecodeFlagDoNotOutput) != 0;
    // A sample holding only parameter sets, for example, yields no picture. Marking it done keeps
    // it from blocking the entries behind it, yet it still waits for those ahead.
    entry.done = !picture;  // nothing to show: reported dropped in its turn
    pending_.push_back(entry);

    AVPacket* pkt = packet_.get();
    av_packet_unref(pkt);
    // The packet only borrows input_ and carries no reference-counted buffer, so libavcodec copies
    // what it keeps and input_ can be reused by the next call.
    pkt->data = input_.data();
    pkt->size = static_cast<int>(payload);
    // The codec returns this value on the decoded frame. A sequence number is unique where sample
    // times may repeat, so it finds the right entry even after the codec has reordered pictures.
    pkt->pts = entry.sequence;
    pkt->dts = AV_NOPTS_VALUE;
    int ret = avcodec_send_packet(codec_.get(), pkt);
    // The codec takes no more input until its finished pictures are read. The packet was not
    // consumed, so the same one is sent again.
    if (ret == AVERROR(EAGAIN)) {
        ReceivePictures();
        ret = avcodec_send_packet(codec_.get(), pkt);
    }
    av_packet_unref(pkt);
    if (ret < 0) {
        // The refused sample's entry is still the last one, since receiving pictures never adds or
        // removes entries. Removing it means the sample is answered by the return value alone,
        // with no callback.
        pending_.pop_back();
        UMB_LOGE(kDecompressionSessionTag, "decode sample failed. ff error %d", ret);
        return ret == AVERROR_INVALIDDATA ? kErrorBadData : kErrorMalfunction;
    }
    ReceivePictures();
    ReleaseFinished(false);
    // Only the newest entry can belong to this sample. If it is still there, its picture is yet to
    // come; if not, its result is already in the output queue.
    if (infoFlags && !pending_.empty() && pending_.back().sequence == entry.sequence) {
        *infoFlags = kInfoAsynchronous;
    }
    return 0;
}

int32_t VirtualDecompressionSession::ReceivePictures() {
    for (;;) {
        const int got = avcodec_receive_frame(codec_.get(), frame_.get());
        // The codec either needs more input or has been drained; both are the normal end of the
        // loop.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 0;
        if (got < 0) {
            UMB_LOGE(kDecompressionSessionTag, "receive picture failed. ff error %d", got);
            return kErrorBadData;
        }
        const int64_t sequence = frame_->pts;
        // A picture whose entry was already given up as lost matches nothing and is discarded. A
        // failed conversion still marks its entry done, with an error status, so the queue moves
        // on.
        for (Pending& entry : pending_) {
            if (entry.sequence != sequence || entry.done) continue;
            entry.done = true;
            if (!entry.doNotOutput) {
                entry.image = ToPixelBuffer(*frame_);
                if (!entry.image) entry.status = kErrorBadData;
            }
            break;
        }
        av_frame_unref(frame_.get());
    }
}

std::shared_ptr<platform::PixelBuffer> VirtualDecompressionSession::ToPixelBuffer(
    const AVFrame& frame) {
    // libavcodec's YUVJ420P has the same layout as YUV420P but full-range values, which decides
    // the constants for the BGRA conversion.
    const bool fullRange = frame.format == AV_PIX_FMT_YUVJ420P;
    if (frame.format != AV_PIX_FMT_YUV420P && !fullRange) return nullptr;
    auto image =
        PooledPixelBuffer(*pool_, size_t(frame.width), size_t(frame.height), outputFormat_);
    if (!image || image->Lock(platform::kLockReadWrite) != 0) return nullptr;
    int rv = 0;
    if (outputFormat_ == platform::PixelFormat::kNV12VideoRange) {
        rv = libyuv::I420ToNV12(
            frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1], frame.data[2],
            frame.linesize[2], image->BaseAddressOfPlane(0),
            static_cast<int>(image->BytesPerRowOfPlane(0)), image->BaseAddressOfPlane(1),
            static_cast<int>(image->BytesPerRowOfPlane(1)), frame.width, frame.height);
        if (auto matrix = format_->yCbCrMatrix()) {
            image->SetAttachment(platform::kImageBufferYCbCrMatrixKey, *matrix,
                                 platform::AttachmentMode::kShouldPropagate);
        }
    } else {
        // libyuv names ARGB by its little-endian word; in memory the bytes run B, G, R, A, as the
        // BGRA output format needs.
        rv = libyuv::I420ToARGBMatrix(frame.data[0], frame.linesize[0], frame.data[1],
                                      frame.linesize[1], frame.data[2], frame.linesize[2],
                                      image->BaseAddressOfPlane(0),
                                      static_cast<int>(image->BytesPerRowOfPlane(0)),
                                      ConstantsFor(matrix_, fullRange), frame.width, frame.height);
    }
    image->Unlock(platform::kLockReadWrite);
    return rv == 0 ? image : nullptr;
}

// Only the head is ever released, so a finished picture waits behind an unfinished one. With 48
// entries an unfinished head may still wait; a 49th makes it count as lost and be reported as bad
// data. With `all` set the queue is emptied and unfinished entries are reported as dropped.
void VirtualDecompressionSession::ReleaseFinished(bool all) {
    while (!pending_.empty()) {
        Pending& head = pending_.front();
        if (!head.done && !all && pending_.size() <= kMaxPending) return;
        Output output;
        output.pts = head.pts;
        output.duration = head.duration;
        if (head.done) {
            output.status = head.status;
            output.image = std::move(head.image);
            // Done without an error or an image means the sample held no picture or the caller
            // asked for no output.
            if (head.status == 0 && !output.image) output.infoFlags = kInfoFrameDropped;
        } else if (all) {
            output.infoFlags = kInfoFrameDropped;  // the codec never showed this picture
        } else {
            output.status = kErrorBadData;  // its picture is lost
        }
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
    // Notified after the lock is released, so the woken thread does not at once block on the
    // mutex.
    wake_.notify_one();
}

int32_t VirtualDecompressionSession::WaitForAsynchronousFrames() {
    if (Invalidated()) return kErrorInvalidSession;
    // The null packet starts a drain, which makes the codec give up the pictures it holds back for
    // reordering. A drained codec takes no input until it is flushed, and the flush drops its
    // reference pictures, so decoding should resume at a key picture.
    if (avcodec_send_packet(codec_.get(), nullptr) == 0) ReceivePictures();
    avcodec_flush_buffers(codec_.get());
    ReleaseFinished(true);
    platform::MutexLock lock(mutex_);
    // An empty queue is not enough, because an output leaves it before its callback runs. Called
    // from the output callback, this would wait for itself. The idle callback may still be running
    // when it returns.
    idle_.wait(lock.native(), [this] { return stop_ || (outputs_.empty() && !delivering_); });
    return 0;
}

bool VirtualDecompressionSession::IsDelivering() {
    platform::MutexLock lock(mutex_);
    // Samples still waiting for their picture inside the codec do not count here.
    return !outputs_.empty() || delivering_;
}

// Waits for a callback in progress, then drops everything undelivered without calling back. It
// must not run on the callback thread, which would be joining itself. Repeated calls return at
// once, so the destructor can follow an explicit call.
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
        // Checked before the queue, so outputs left at a stop are never delivered.
        if (stop_) return;
        Output output = std::move(outputs_.front());
        outputs_.pop_front();
        delivering_ = true;
        // The callback runs without the lock, so the owner can post more outputs or query the
        // session meanwhile; delivering_ tells waiters that a call is in progress.
        lock.unlock();
        callback_(output.status, output.infoFlags | kInfoAsynchronous, output.image, output.pts,
                  output.duration);
        // Lets go of the image before the lock is taken again: dropping the last reference returns
        // memory to the pool, and a waiter that then sees the idle state finds no image held here.
        output.image.reset();
        lock.lock();
        delivering_ = false;
        // Idle is announced only when the queue has run empty, not between two outputs.
        if (!outputs_.empty()) continue;
        idle_.notify_all();
        if (!idleCallback_) continue;
        // Told after the state changed: whoever waits for the idle state sees it.
        std::function<void()> idle = idleCallback_;
        // The copy made under the lock lets SetIdleCallback replace the function while this one
        // runs. Outputs posted meanwhile are not missed, since the wait tests the queue before it
        // sleeps.
        lock.unlock();
        idle();
        lock.lock();
    }
}

}  // namespace zerivo::nerbo

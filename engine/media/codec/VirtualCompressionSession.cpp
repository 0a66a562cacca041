/*
 * Encodes pixel buffers to H.264 or HEVC through libavcodec and hands the samples to a callback.
 * EncodeFrame, on the caller's thread, opens the codec if needed, wraps or converts the picture
 * and queues a job; the session's own thread runs Loop, which encodes jobs in order and delivers
 * the packets. The mutex guards settings, queue and state flags, while the open codec and the map
 * from times to contexts belong to the session thread. CompleteFrames queues a drain that closes
 * the codec, and the next frame opens a new one. Invalidate ends the session for good.
 */
#include "engine/media/codec/VirtualCompressionSession.h"

#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/core/log/UmbLog.h"
#include "engine/media/container/FFmpegLog.h"
#include "platform/MutexLock.h"
#include "platform/media/MediaStatus.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace zerivo::nerbo {

namespace {

constexpr const char* kCompressionSessionTag = "compression_session";

// The two availability switches are read by Create; sessions that already exist carry on when they
// change.
std::atomic<bool> g_available{true};
std::atomic<bool> g_hevc_available{true};
std::atomic<int32_t> g_system_version{1700};
// Counts the calls of InvalidateAllSessions. A session remembers the value it was made with, and a
// different value later means that it has been invalidated.
std::atomic<uint64_t> g_generation{0};
std::atomic<int> g_codec_threads{4};

using Session = VirtualCompressionSession;

// H.264 keeps the NAL type in the low five bits of the header byte, HEVC in bits 1 to 6. So 0x67
// is type 7, an SPS, for the former, and 0x40 is type 32, a VPS, for the latter.
bool IsParameterSet(Session::Codec codec, uint8_t header) {
    if (codec == Session::Codec::kH264) {
        const uint32_t type = header & 0x1F;
        return type == 7 || type == 8;
    }
    const uint32_t type = (header >> 1) & 0x3F;
    return type >= 32 && type <= 34;
}

bool IsDelimiter(Session::Codec codec, uint8_t header) {
    if (codec == Session::Codec::kH264) return (header & 0x1F) == 9;
    return ((header >> 1) & 0x3F) == 35;
}

// The NAL units of an Annex B stream (start codes of 3 or 4 bytes), each without its start code.
std::vector<std::pair<const uint8_t*, size_t>> SplitAnnexB(const uint8_t* data, size_t size) {
    // The entries point into `data` and copy nothing, so they are good only as long as that memory
    // is. A unit may be empty; callers check the size before reading its header.
    std::vector<std::pair<const uint8_t*, size_t>> units;
    size_t i = 0;
    // SIZE_MAX means that no start code has been seen yet; bytes ahead of the first one are
    // ignored.
    size_t start = SIZE_MAX;
    // Written as i + 2 < size because size - 2 would wrap around for an input of 0 or 1 bytes.
    while (i + 2 < size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start != SIZE_MAX) {
                // In 00 00 00 01 67 42 00 00 00 01 68 the second code matches at index 7. The zero
                // at 6 belongs to its 4-byte form, so the end moves back to 6 and the unit is 67
                // 42.
                size_t end = i;
                while (end > start && data[end - 1] == 0) --end;  // trailing zero of a 4-byte code
                units.emplace_back(data + start, end - start);
            }
            i += 3;
            start = i;
            continue;
        }
        ++i;
    }
    if (start != SIZE_MAX && start < size) units.emplace_back(data + start, size - start);
    return units;
}

// BGRA to I420 with a YCbCr matrix in video range (8-bit fixed point, 2x2 chroma averaging).
void BgraToI420(const uint8_t* src, size_t srcStride, int width, int height, bool bt601, uint8_t* y,
                int yStride, uint8_t* u, int uStride, uint8_t* v, int vStride) {
    // Coefficients x 256 of Y, Cb and Cr from R, G, B.
    const int yr = bt601 ? 66 : 47, yg = bt601 ? 129 : 157, yb = bt601 ? 25 : 16;
    // Each chroma row sums to zero, for instance -26 - 86 + 112, so greys land exactly on 128.
    // Both luma rows sum to 220.
    const int ur = bt601 ? -38 : -26, ug = bt601 ? -74 : -86, ub = 112;
    const int vr = 112, vg = bt601 ? -94 : -102, vb = bt601 ? -18 : -10;
    for (int row = 0; row < height; ++row) {
        const uint8_t* s = src + size_t(row) * srcStride;
        uint8_t* d = y + size_t(row) * yStride;
        for (int col = 0; col < width; ++col) {
            const int b = s[4 * col], g = s[4 * col + 1], r = s[4 * col + 2];
            // The 128 is half of 256 and rounds the shift. White gives 220 * 255 + 128 = 56228,
            // shifted 219, plus 16 is 235; black gives 16.
            d[col] = uint8_t(((yr * r + yg * g + yb * b + 128) >> 8) + 16);
        }
    }
    for (int row = 0; row < (height + 1) / 2; ++row) {
        // With an odd height the last row is paired with itself, which keeps the reads inside the
        // picture; columns are treated the same way below.
        const int r0 = 2 * row, r1 = std::min(2 * row + 1, height - 1);
        const uint8_t* s0 = src + size_t(r0) * srcStride;
        const uint8_t* s1 = src + size_t(r1) * srcStride;
        for (int col = 0; col < (width + 1) / 2; ++col) {
            const int c0 = 2 * col, c1 = std::min(2 * col + 1, width - 1);
            const int b = s0[4 * c0] + s0[4 * c1] + s1[4 * c0] + s1[4 * c1];
            const int g = s0[4 * c0 + 1] + s0[4 * c1 + 1] + s1[4 * c0 + 1] + s1[4 * c1 + 1];
            const int r = s0[4 * c0 + 2] + s0[4 * c1 + 2] + s1[4 * c0 + 2] + s1[4 * c1 + 2];
            // r, g and b are sums of four pixels, so the shift is 10 instead of 8 and the rounding
            // term 512. Pure blue gives (112 * 1020 + 512) >> 10 = 112, so Cb is 240.
            u[size_t(row) * uStride + col] =
                uint8_t(((ur * r + ug * g + ub * b + 512) >> 10) + 128);
            v[size_t(row) * vStride + col] =
                uint8_t(((vr * r + vg * g + vb * b + 512) >> 10) + 128);
        }
    }
}

// The unspecified value doubles as "name not known": SetProperty refuses such a name, so a stored
// name maps to a real value when the codec is opened.
AVColorPrimaries PrimariesOf(const std::string& name) {
    if (name == kColorPrimariesBT709) return AVCOL_PRI_BT709;
    if (name == kColorPrimariesBT2020) return AVCOL_PRI_BT2020;
    return AVCOL_PRI_UNSPECIFIED;
}

AVColorTransferCharacteristic TransferOf(const std::string& name) {
    if (name == kTransferFunctionBT709) return AVCOL_TRC_BT709;
    if (name == kTransferFunctionBT2020) return AVCOL_TRC_BT2020_10;
    return AVCOL_TRC_UNSPECIFIED;
}

AVColorSpace MatrixOf(const std::string& name) {
    if (name == platform::kYCbCrMatrixBT709) return AVCOL_SPC_BT709;
    if (name == platform::kYCbCrMatrixBT601) return AVCOL_SPC_SMPTE170M;
    if (name == platform::kYCbCrMatrixBT2020) return AVCOL_SPC_BT2020_NCL;
    return AVCOL_SPC_UNSPECIFIED;
}

template <typename T>
const T* As(const Session::PropertyValue& value) {
    // The pointer refers into `value` and is null when another type is held. Nothing is converted:
    // an integer does not pass for a bool.
    return std::get_if<T>(&value);
}

// An integer or a whole-valued number.
bool IntegerOf(const Session::PropertyValue& value, int64_t* out) {
    if (const auto* i = As<int64_t>(value)) {
        *out = *i;
        return true;
    }
    if (const auto* d = As<double>(value); d && std::isfinite(*d)) {
        *out = static_cast<int64_t>(*d);
        return true;
    }
    return false;
}

bool NumberOf(const Session::PropertyValue& value, double* out) {
    if (const auto* i = As<int64_t>(value)) {
        *out = static_cast<double>(*i);
        return true;
    }
    // The finiteness check matters to the callers: NaN compares false with both limits of a range
    // test and would pass it.
    if (const auto* d = As<double>(value); d && std::isfinite(*d)) {
        *out = *d;
        return true;
    }
    return false;
}

}  // namespace

void Session::CodecContextFree::operator()(AVCodecContext* c) const {
    // The libavcodec call takes the address of the pointer and clears it; here that is just the
    // local copy.
    avcodec_free_context(&c);
}
void Session::PacketFree::operator()(AVPacket* p) const {
    av_packet_free(&p);
}
void Session::FrameFree::operator()(AVFrame* f) const {
    av_frame_free(&f);
}

void Session::SetAvailable(bool available) {
    g_available.store(available);
}
bool Session::IsAvailable() {
    return g_available.load();
}
void Session::SetHevcAvailable(bool available) {
    g_hevc_available.store(available);
}
bool Session::IsHevcAvailable() {
    return g_hevc_available.load();
}
void Session::SetSystemVersion(int32_t version) {
    g_system_version.store(version);
}
int32_t Session::SystemVersion() {
    return g_system_version.load();
}
void Session::SetCodecThreads(int threads) {
    // Zero would make libavcodec choose the thread count itself. The value is read when a codec is
    // opened, so an open one keeps its count.
    g_codec_threads.store(std::max(1, threads));
}
int Session::CodecThreads() {
    return g_codec_threads.load();
}
void Session::InvalidateAllSessions() {
    // Sessions notice the new number at their next check, so no list of them is needed. Sessions
    // created afterwards start from it and are valid.
    g_generation.fetch_add(1);
}

int32_t Session::Create(const Config& config, OutputCallback callback,
                        std::unique_ptr<VirtualCompressionSession>* out) {
    if (!out || !callback) return kErrorParameter;
    // A session already held in *out is destroyed here, which joins its thread, even if the call
    // then fails.
    out->reset();
    if (!IsAvailable() || (config.codec == Codec::kHevc && !IsHevcAvailable())) {
        UMB_LOGW(kCompressionSessionTag, "compression path not available (codec %d)",
                 static_cast<int>(config.codec));
        return kErrorNotAvailable;
    }
    // Sizes must be even because 4:2:0 chroma has half the width and height: 1920x1080 passes,
    // 1921x1080 does not.
    if (config.width < 16 || config.height < 16 || config.width > 8192 || config.height > 8192 ||
        (config.width & 1) || (config.height & 1)) {
        UMB_LOGE(kCompressionSessionTag, "unsupported session size %dx%d", config.width,
                 config.height);
        return kErrorParameter;
    }
    const char* name = config.codec == Codec::kH264 ? "libx264" : "libx265";
    // Looked up here so that a missing encoder fails Create instead of the first frame; the codec
    // itself is opened by EnsureCodec.
    if (!avcodec_find_encoder_by_name(name)) {
        UMB_LOGE(kCompressionSessionTag, "encoder %s not found", name);
        return kErrorCodecNotFound;
    }
    std::unique_ptr<Session> session(new Session(config, std::move(callback)));
    platform::PixelBufferPool::PixelBufferAttributes buffers;
    buffers.format = config.fullRangePool ? platform::PixelFormat::kNV12FullRange
                                          : platform::PixelFormat::kNV12VideoRange;
    buffers.width = static_cast<size_t>(config.width);
    buffers.height = static_cast<size_t>(config.height);
    if (platform::PixelBufferPool::Create({}, buffers, &session->pool_) != platform::kMediaOk) {
        return kErrorAllocationFailed;
    }
    // The thread starts last, when nothing else can fail. The raw pointer stays valid because
    // moving the unique_ptr does not move the session, and the destructor joins the thread.
    session->thread_ = std::thread([raw = session.get()] { raw->Loop(); });
    *out = std::move(session);
    return 0;
}

Session::VirtualCompressionSession(const Config& config, OutputCallback callback)
    : config_(config), callback_(std::move(callback)), generation_(g_generation.load()) {}

Session::~VirtualCompressionSession() {
    // Invalidate comes first: it empties the queue and waits for the running job. Loop then sleeps
    // until stop_ is set, so both steps are needed before the join. The thread is not joinable
    // when Create failed before starting it.
    Invalidate();
    {
        platform::MutexLock lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool Session::Invalidated() const {
    return generation_ != g_generation.load();
}

bool Session::IsValid() const {
    platform::MutexLock lock(mutex_);
    return !invalidated_ && !Invalidated();
}

std::shared_ptr<platform::PixelBufferPool> Session::GetPixelBufferPool() const {
    platform::MutexLock lock(mutex_);
    // Only the session's own flag is tested, so after InvalidateAllSessions the pool is still
    // handed out until that flag is set.
    return invalidated_ ? nullptr : pool_;
}

// Stores a checked value and leaves the codec alone. Bit rate, data rate limits and key frame
// intervals reach an open codec with the next job, and the matrix reaches the next BGRA
// conversion; the other settings are read when a codec is opened, so they wait for the open that
// follows a drain. A refused value leaves the earlier one in place.
int32_t Session::SetProperty(const std::string& key, const PropertyValue& value) {
    if (!IsValid()) return kErrorInvalidSession;
    platform::MutexLock lock(mutex_);
    Settings& s = settings_;
    int64_t i = 0;
    double d = 0;
    if (key == kCompressionPropertyRealTime) {
        const bool* b = As<bool>(value);
        if (!b) return kErrorPropertyNotSupported;
        s.realTime = *b;
    } else if (key == kCompressionPropertyProfileLevel) {
        const std::string* p = As<std::string>(value);
        const bool h264 = config_.codec == Codec::kH264;
        if (!p) return kErrorPropertyNotSupported;
        const bool known = h264 ? (*p == kProfileLevelH264Baseline || *p == kProfileLevelH264Main ||
                                   *p == kProfileLevelH264High)
                                : *p == kProfileLevelHevcMain;  // 8-bit input only
        if (!known) return kErrorPropertyNotSupported;
        s.profile = *p;
    } else if (key == kCompressionPropertyAllowFrameReordering) {
        const bool* b = As<bool>(value);
        if (!b) return kErrorPropertyNotSupported;
        s.reordering = *b;
    } else if (key == kCompressionPropertyAverageBitRate) {
        if (!IntegerOf(value, &i) || i < 0) return kErrorPropertyNotSupported;
        s.bitRate = i;
    } else if (key == kCompressionPropertyExpectedFrameRate) {
        if (!NumberOf(value, &d) || d < 0 || d > 1000) return kErrorPropertyNotSupported;
        s.frameRate = d;
    } else if (key == kCompressionPropertyMaxFrameDelayCount) {
        if (!IntegerOf(value, &i) || i < 0) return kErrorPropertyNotSupported;
        s.frameDelay = i;
    } else if (key == kCompressionPropertyMaxKeyFrameInterval) {
        if (!IntegerOf(value, &i) || i < 0) return kErrorPropertyNotSupported;
        s.keyInterval = i;
    } else if (key == kCompressionPropertyMaxKeyFrameIntervalDuration) {
        if (!NumberOf(value, &d) || d < 0 || d > 86400) return kErrorPropertyNotSupported;
        s.keyIntervalSeconds = d;
    } else if (key == kCompressionPropertyDataRateLimits) {
        const auto* limits = As<std::vector<int64_t>>(value);
        // Zero seconds must be refused because of the division below. [250000, 2] gives a maximum
        // rate of 1000000 bits per second and a buffer of 2000000 bits.
        if (!limits || limits->size() != 2 || (*limits)[0] < 0 || (*limits)[1] <= 0) {
            return kErrorPropertyNotSupported;
        }
        // [bytes, seconds]; no bytes lifts the limit.
        s.maxRate = (*limits)[0] * 8 / (*limits)[1];
        s.bufferBits = (*limits)[0] * 8;
    } else if (key == kCompressionPropertyMaxAllowedFrameQP) {
        if (!IntegerOf(value, &i) || i < 0 || i > 51) return kErrorPropertyNotSupported;
        s.maxQp = i;
    } else if (key == kCompressionPropertyColorPrimaries) {
        const std::string* p = As<std::string>(value);
        if (!p || PrimariesOf(*p) == AVCOL_PRI_UNSPECIFIED) return kErrorPropertyNotSupported;
        s.primaries = *p;
    } else if (key == kCompressionPropertyTransferFunction) {
        const std::string* p = As<std::string>(value);
        if (!p || TransferOf(*p) == AVCOL_TRC_UNSPECIFIED) return kErrorPropertyNotSupported;
        s.transfer = *p;
    } else if (key == kCompressionPropertyYCbCrMatrix) {
        const std::string* p = As<std::string>(value);
        if (!p || MatrixOf(*p) == AVCOL_SPC_UNSPECIFIED) return kErrorPropertyNotSupported;
        s.matrix = *p;
    } else {
        return kErrorPropertyNotSupported;
    }
    openFailed_ = false;  // the next picture tries the changed settings
    return 0;
}

// Returns once the picture is queued; the encoding result comes later through the callback. Errors
// returned from here never reach the callback.
int32_t Session::EncodeFrame(const std::shared_ptr<platform::PixelBuffer>& image,
                             platform::MediaTime pts, bool forceKeyFrame,
                             std::shared_ptr<void> context, uint32_t* infoFlags) {
    if (infoFlags) *infoFlags = 0;
    if (!IsValid()) return kErrorInvalidSession;
    if (!image || !pts.IsValid() || image->Width() != size_t(config_.width) ||
        image->Height() != size_t(config_.height)) {
        return kErrorParameter;
    }
    const auto format = image->Format();
    if (format != platform::PixelFormat::kNV12VideoRange &&
        format != platform::PixelFormat::kNV12FullRange &&
        format != platform::PixelFormat::kI420VideoRange &&
        format != platform::PixelFormat::kI420FullRange &&
        format != platform::PixelFormat::kBGRA32) {
        return kErrorParameter;
    }
    // The codec is opened on the caller's thread, so a failing open is returned directly, before
    // work goes into the picture.
    if (const int32_t status = EnsureCodec(); status != 0) return status;
    std::string matrix;
    {
        platform::MutexLock lock(mutex_);
        // Copied so that the conversion in FillFrame runs without the lock, which the session
        // thread also needs.
        matrix = settings_.matrix;
    }
    Job job;
    job.picture = FillFrame(image, matrix);
    if (!job.picture) {
        UMB_LOGE(kCompressionSessionTag, "could not read the picture");
        return kErrorParameter;
    }
    // Microseconds are the codec's time base, and this number is also the key under which the
    // context is found again. Half a second becomes 500000.
    job.ptsUs = pts.ConvertScale(1000000).value;
    job.forceKey = forceKeyFrame;
    job.context = std::move(context);
    {
        platform::MutexLock lock(mutex_);
        // Holds the caller back while kMaxHeld frames are queued or being encoded. A frame the
        // codec keeps for reordering no longer counts, since its job has ended.
        changed_.wait(lock.native(), [this]() REQUIRES(mutex_) {
            return held_ < kMaxHeld || invalidated_ || Invalidated();
        });
        // The wait also ends when the session is invalidated, so the state has to be checked again
        // before queueing.
        if (invalidated_ || Invalidated()) return kErrorInvalidSession;
        ++held_;
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
    if (infoFlags) *infoFlags = kInfoAsynchronous;
    return 0;
}

int32_t Session::EnsureCodec() {
    Settings settings;
    {
        platform::MutexLock lock(mutex_);
        if (codecOpen_) return 0;
        // A failed open is remembered, so later frames fail at once instead of retrying the same
        // settings; a successful SetProperty clears the flag.
        if (openFailed_) return kErrorMalfunction;
        settings = settings_;
    }
    // No codec means no job: the session thread leaves the codec members alone until the job
    // queued after this open.
    const int32_t status = OpenCodec(settings);
    platform::MutexLock lock(mutex_);
    codecOpen_ = status == 0;
    openFailed_ = status != 0;
    return status == 0 ? 0 : kErrorMalfunction;
}

// The drain goes behind the frames already queued, so their callbacks have run by the time this
// returns. Frames that other threads queue meanwhile lengthen the wait, which needs an empty queue
// and an idle thread.
int32_t Session::CompleteFrames() {
    if (!IsValid()) return kErrorInvalidSession;
    platform::MutexLock lock(mutex_);
    Job drain;
    drain.kind = Job::Kind::kDrain;
    jobs_.push_back(std::move(drain));
    drainStatus_ = 0;
    changed_.notify_all();
    changed_.wait(lock.native(),
                  [this]() REQUIRES(mutex_) { return (jobs_.empty() && !busy_) || invalidated_; });
    if (invalidated_) return kErrorInvalidSession;
    return drainStatus_;
}

// Must not be called from the callback: that runs on the session thread while busy_ is set, and
// the wait below would never end. Calling it again is harmless.
void Session::Invalidate() {
    std::deque<Job> dropped;
    {
        platform::MutexLock lock(mutex_);
        invalidated_ = true;
        dropped.swap(jobs_);
        changed_.notify_all();
        // The running job finishes first. Deliver checks invalidated_, so once this wait is over
        // no callback is running and none will follow.
        changed_.wait(lock.native(), [this]() REQUIRES(mutex_) { return !busy_; });
        held_ = 0;
    }
    // Wakes callers blocked in EncodeFrame, which then return kErrorInvalidSession.
    changed_.notify_all();
    // The contexts of dropped frames go here, outside the lock.
}

void Session::Loop() {
    for (;;) {
        Job job;
        Settings settings;
        {
            platform::MutexLock lock(mutex_);
            // An invalidated session is not woken by its queue; from then on only stop_ ends the
            // wait.
            changed_.wait(lock.native(), [this]() REQUIRES(mutex_) {
                return stop_ || (!jobs_.empty() && !invalidated_);
            });
            if (stop_) break;
            // Turns a change of generation into the session's own flag. Waiters in EncodeFrame and
            // CompleteFrames are released, and the thread goes back to sleep until the destructor
            // sets stop_.
            if (Invalidated()) {
                invalidated_ = true;
                jobs_.clear();
                held_ = 0;
                changed_.notify_all();
                continue;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // Taken when the job starts and not when it was queued, so a changed rate also applies
            // to frames already waiting.
            settings = settings_;
            // Set under the same lock as the pop; otherwise CompleteFrames could see an empty
            // queue and an idle thread while this job is still to run.
            busy_ = true;
        }
        if (job.kind == Job::Kind::kDrain) {
            const int32_t status = Drain();
            platform::MutexLock lock(mutex_);
            drainStatus_ = status;
        } else {
            const int32_t status = EncodeJob(job, settings);
            // For a repeated time or a refused picture, EncodeJob leaves the context in the job,
            // so the failure reaches the callback with it.
            if (status != 0) Deliver(status, 0, nullptr, std::move(job.context));
        }
        {
            // The frame's place is freed only after its callback has returned, so a slow callback
            // also slows down EncodeFrame.
            platform::MutexLock lock(mutex_);
            busy_ = false;
            if (job.kind != Job::Kind::kDrain && held_ > 0) --held_;
        }
        changed_.notify_all();
    }
    // Frames still inside the codec at this point get no callback; their contexts are merely
    // released.
    contexts_.clear();
    codec_.reset();
}

int Session::PooledFormat() const {
    // libx264 takes two-plane pictures, libx265 only three-plane ones.
    return config_.codec == Codec::kH264 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
}

// Builds everything in locals and moves it into the members at the end, so a failure leaves no
// half-opened codec behind.
int32_t Session::OpenCodec(const Settings& s) {
    const bool h264 = config_.codec == Codec::kH264;
    const AVCodec* codec = avcodec_find_encoder_by_name(h264 ? "libx264" : "libx265");
    if (!codec) return kErrorCodecNotFound;
    std::unique_ptr<AVCodecContext, CodecContextFree> ctx(avcodec_alloc_context3(codec));
    if (!ctx) return kErrorAllocationFailed;
    ctx->width = config_.width;
    ctx->height = config_.height;
    ctx->pix_fmt = static_cast<AVPixelFormat>(PooledFormat());
    // Microseconds: a frame interval such as 1/30 s keeps its place, whole milliseconds would not.
    ctx->time_base = AVRational{1, 1000000};
    const double fps = s.frameRate > 0 ? s.frameRate : 30.0;
    // Thousandths keep fractional rates: 29.97 becomes 29970/1000. This informs rate control; the
    // actual frame times come from the timestamps.
    ctx->framerate = AVRational{static_cast<int>(std::lround(fps * 1000)), 1000};
    if (s.bitRate > 0) ctx->bit_rate = s.bitRate;
    if (s.maxRate > 0) {
        ctx->rc_max_rate = s.maxRate;
        // The FFmpeg field is an int, so larger buffers are clamped instead of wrapping around.
        ctx->rc_buffer_size = static_cast<int>(std::min<int64_t>(s.bufferBits, INT32_MAX));
    }
    if (s.maxQp > 0) ctx->qmax = static_cast<int>(s.maxQp);
    // Key frames are placed here by interval; the codec makes none of its own.
    ctx->gop_size =
        s.keyInterval > 0 ? static_cast<int>(std::min<int64_t>(s.keyInterval, 1 << 20)) : (1 << 20);
    // Without reordering there are no B-frames. With it, a delay of 0 gives 2, a delay of 1 gives
    // 1, and 3 or more gives 3.
    const int bFrames =
        s.reordering ? static_cast<int>(s.frameDelay > 0 ? std::min<int64_t>(s.frameDelay, 3) : 2)
                     : 0;
    ctx->max_b_frames = bFrames;
    ctx->thread_count = CodecThreads();
    // Makes the encoder put its parameter sets into extradata while opening. The format
    // description is built from there, so the open would fail without this flag.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ctx->color_range = AVCOL_RANGE_MPEG;
    if (!s.primaries.empty()) ctx->color_primaries = PrimariesOf(s.primaries);
    if (!s.transfer.empty()) ctx->color_trc = TransferOf(s.transfer);
    if (!s.matrix.empty()) ctx->colorspace = MatrixOf(s.matrix);
    av_opt_set(ctx->priv_data, "preset", h264 ? "veryfast" : "ultrafast", 0);
    // libx264 keeps the B-frames asked for under zero-latency tuning (they are set after it);
    // libx265 refuses B-frames without its look-ahead, so there allowed reordering wins.
    if (s.realTime && (h264 || bFrames == 0)) av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(ctx->priv_data, "forced-idr", 1, 0);
    if (h264) {
        if (s.profile == kProfileLevelH264Baseline)
            av_opt_set(ctx->priv_data, "profile", "baseline", 0);
        if (s.profile == kProfileLevelH264High) av_opt_set(ctx->priv_data, "profile", "high", 0);
        if (s.profile.empty() || s.profile == kProfileLevelH264Main) {
            av_opt_set(ctx->priv_data, "profile", "main", 0);
        }
        av_opt_set(ctx->priv_data, "x264-params", "scenecut=0", 0);
    } else {
        av_opt_set(ctx->priv_data, "profile", "main", 0);
        av_opt_set(ctx->priv_data, "x265-params", "scenecut=0:open-gop=0:log-level=error", 0);
    }
    RouteFFmpegLog();
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        UMB_LOGE(kCompressionSessionTag, "could not open the %s encoder %dx%d", codec->name,
                 config_.width, config_.height);
        return kErrorMalfunction;
    }
    std::vector<std::vector<uint8_t>> sets;
    // Extradata may hold other units, such as SEI, which the description constructors refuse, so
    // only parameter sets are collected.
    for (const auto& [data, size] : SplitAnnexB(ctx->extradata, size_t(ctx->extradata_size))) {
        if (size > 0 && IsParameterSet(config_.codec, data[0]))
            sets.emplace_back(data, data + size);
    }
    std::shared_ptr<const VideoFormatDescription> format;
    const int32_t status =
        h264 ? VideoFormatDescription::CreateFromH264ParameterSets(sets, 4, &format)
             : VideoFormatDescription::CreateFromHevcParameterSets(sets, 4, &format);
    if (status != 0 || !format) {
        UMB_LOGE(kCompressionSessionTag, "the encoder's parameter sets give no format description");
        return kErrorMalfunction;
    }
    if (!packet_) packet_.reset(av_packet_alloc());
    if (!packet_) return kErrorAllocationFailed;
    codec_ = std::move(ctx);
    format_ = std::move(format);
    // Forces the first picture of a new codec to be a key frame, whatever the intervals say.
    haveKey_ = false;
    framesSinceKey_ = 0;
    // Records what the codec was opened with, so EncodeJob touches the rates only after a real
    // change.
    appliedBitRate_ = s.bitRate;
    appliedMaxRate_ = s.maxRate;
    return 0;
}

// Makes an encoder frame in one of two ways. NV12 for H.264 is wrapped without a copy, and the
// pixel buffer stays locked as long as the frame is referenced; other combinations are converted
// into a frame taken from freeFrames_. Null means failure, with the pixel buffer unlocked again.
Session::FramePtr Session::FillFrame(const std::shared_ptr<platform::PixelBuffer>& buffer,
                                     const std::string& matrix) {
    const platform::PixelBuffer& image = *buffer;
    const bool nv12 = image.Format() == platform::PixelFormat::kNV12VideoRange ||
                      image.Format() == platform::PixelFormat::kNV12FullRange;
    if (nv12 && config_.codec == Codec::kH264) {
        FramePtr frame(av_frame_alloc());
        if (!frame || buffer->Lock(platform::kLockReadOnly) != platform::kMediaOk) return nullptr;
        // The release callback gets just a void pointer, so the reference that keeps the pixel
        // buffer alive lives on the heap. The callback unlocks the buffer and deletes the
        // reference when the last user of the frame lets go.
        auto* holder = new std::shared_ptr<platform::PixelBuffer>(buffer);
        // The buffer has no memory of its own: data and linesize below point into the pixel
        // buffer. EncodeJob recognises wrapped frames by this null data pointer.
        frame->buf[0] = av_buffer_create(
            nullptr, 0,
            [](void* opaque, uint8_t*) {
                auto* held = static_cast<std::shared_ptr<platform::PixelBuffer>*>(opaque);
                (*held)->Unlock(platform::kLockReadOnly);
                delete held;
            },
            holder, AV_BUFFER_FLAG_READONLY);
        // On failure the release callback is not run, so the lock and the holder are undone by
        // hand.
        if (!frame->buf[0]) {
            buffer->Unlock(platform::kLockReadOnly);
            delete holder;
            return nullptr;
        }
        frame->format = AV_PIX_FMT_NV12;
        frame->width = config_.width;
        frame->height = config_.height;
        for (int p = 0; p < 2; ++p) {
            frame->data[p] = buffer->BaseAddressOfPlane(size_t(p));
            frame->linesize[p] = static_cast<int>(buffer->BytesPerRowOfPlane(size_t(p)));
        }
        return frame;
    }
    FramePtr frame;
    {
        // Frames are taken on the caller's thread but put back by the session thread, hence the
        // lock.
        platform::MutexLock lock(mutex_);
        if (!freeFrames_.empty()) {
            frame = std::move(freeFrames_.back());
            freeFrames_.pop_back();
        }
    }
    if (!frame) {
        frame.reset(av_frame_alloc());
        if (!frame) return nullptr;
        frame->format = PooledFormat();
        frame->width = config_.width;
        frame->height = config_.height;
        if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    }
    // The encoder may still hold a reference to a reused frame. In that case the frame gets a new
    // buffer, and the picture being encoded is not overwritten.
    if (av_frame_make_writable(frame.get()) < 0) return nullptr;
    auto& mutableImage = const_cast<platform::PixelBuffer&>(image);
    if (mutableImage.Lock(platform::kLockReadOnly) != platform::kMediaOk) return nullptr;
    const int w = config_.width;
    const int h = config_.height;
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    uint8_t* const* dst = frame->data;
    const int* ds = frame->linesize;
    const bool toNv12 = frame->format == AV_PIX_FMT_NV12;
    const uint8_t* s0 = image.BaseAddressOfPlane(0);
    const uint8_t* s1 = image.BaseAddressOfPlane(1);
    const uint8_t* s2 = image.BaseAddressOfPlane(2);
    const int r0 = int(image.BytesPerRowOfPlane(0));
    const int r1 = int(image.BytesPerRowOfPlane(1));
    const int r2 = int(image.BytesPerRowOfPlane(2));
    int rc = 0;
    switch (image.Format()) {
        case platform::PixelFormat::kNV12VideoRange:
        case platform::PixelFormat::kNV12FullRange:
            // NV12 input gets this far only for HEVC, whose pooled frames have three planes, so
            // dst[2] exists.
            rc = libyuv::NV12ToI420(s0, r0, s1, r1, dst[0], ds[0], dst[1], ds[1], dst[2], ds[2], w,
                                    h);
            break;
        case platform::PixelFormat::kI420VideoRange:
        case platform::PixelFormat::kI420FullRange:
            rc = toNv12 ? libyuv::I420ToNV12(s0, r0, s1, r1, s2, r2, dst[0], ds[0], dst[1], ds[1],
                                             w, h)
                        : libyuv::I420Copy(s0, r0, s1, r1, s2, r2, dst[0], ds[0], dst[1], ds[1],
                                           dst[2], ds[2], w, h);
            break;
        case platform::PixelFormat::kBGRA32:
            if (toNv12) {
                // Scratch space for separate U and V planes, one after the other, which are
                // interleaved below. At 1920x1080 each has 960 * 540 = 518400 bytes. The size is
                // fixed per session, so later pictures reuse the memory.
                chroma_.resize(size_t(cw) * ch * 2);
                uint8_t* u = chroma_.data();
                uint8_t* v = u + size_t(cw) * ch;
                BgraToI420(s0, image.BytesPerRowOfPlane(0), w, h,
                           matrix == platform::kYCbCrMatrixBT601, dst[0], ds[0], u, cw, v, cw);
                libyuv::MergeUVPlane(u, cw, v, cw, dst[1], ds[1], cw, ch);
            } else {
                BgraToI420(s0, image.BytesPerRowOfPlane(0), w, h,
                           matrix == platform::kYCbCrMatrixBT601, dst[0], ds[0], dst[1], ds[1],
                           dst[2], ds[2]);
            }
            break;
        default:
            rc = -1;
            break;
    }
    // Unlocked before the result is looked at, so a failed conversion releases the buffer too.
    mutableImage.Unlock(platform::kLockReadOnly);
    if (rc != 0) return nullptr;
    return frame;
}

// Runs on the session thread: applies changed rates, decides on a key frame, sends the picture and
// delivers whatever packets are ready. Those may belong to earlier pictures, or there may be none
// yet.
int32_t Session::EncodeJob(Job& job, const Settings& settings) {
    // A drain that ran between the caller's EnsureCodec and this job leaves no codec behind.
    if (!codec_) return kErrorMalfunction;
    if (settings.bitRate != appliedBitRate_ || settings.maxRate != appliedMaxRate_) {
        // Rate changes take effect on the open codec (libx264 reconfigures per frame).
        if (settings.bitRate > 0) codec_->bit_rate = settings.bitRate;
        codec_->rc_max_rate = settings.maxRate;
        if (settings.maxRate > 0) {
            codec_->rc_buffer_size =
                static_cast<int>(std::min<int64_t>(settings.bufferBits, INT32_MAX));
        }
        appliedBitRate_ = settings.bitRate;
        appliedMaxRate_ = settings.maxRate;
    }
    const int64_t intervalUs =
        settings.keyIntervalSeconds > 0 ? std::llround(settings.keyIntervalSeconds * 1e6) : 0;
    // A key frame is due when the caller forces it, when the codec has made none yet, or when the
    // interval in time or in frames has run out.
    bool key = job.forceKey || !haveKey_;
    if (intervalUs > 0 && job.ptsUs - lastKeyPtsUs_ >= intervalUs) key = true;
    // The count includes the key frame itself. With an interval of 30, picture 0 is a key frame,
    // the count is 30 when picture 30 arrives, and that one becomes the next.
    if (settings.keyInterval > 0 && framesSinceKey_ >= settings.keyInterval) key = true;
    if (key) {
        haveKey_ = true;
        lastKeyPtsUs_ = job.ptsUs;
        framesSinceKey_ = 0;
    }
    ++framesSinceKey_;
    AVFrame* frame = job.picture.get();
    frame->pts = job.ptsUs;
    // NONE leaves the choice between P and B to the encoder.
    frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (contexts_.count(job.ptsUs)) return kErrorParameter;  // a repeated time cannot be matched
    // Stored before sending, because ReceivePackets may need it within this same call.
    contexts_[job.ptsUs] = std::move(job.context);
    const int sent = avcodec_send_frame(codec_.get(), frame);
    {
        // The codecs copy the picture: its memory serves the next one.
        platform::MutexLock lock(mutex_);
        // Wrapped pictures have a null data pointer and stay out of the list; putting one there
        // would keep its pixel buffer locked. They are released with the job. The limit keeps the
        // list from growing.
        if (frame->buf[0] && frame->buf[0]->data && freeFrames_.size() < kMaxHeld + 1) {
            freeFrames_.push_back(std::move(job.picture));
        }
    }
    if (sent < 0) {
        UMB_LOGE(kCompressionSessionTag, "the encoder refused the picture at %lld us",
                 static_cast<long long>(job.ptsUs));
        // Takes the context back into the job, from where Loop passes it to the callback with the
        // error.
        auto it = contexts_.find(job.ptsUs);
        job.context = std::move(it->second);
        contexts_.erase(it);
        return kErrorMalfunction;
    }
    return ReceivePackets();
}

int32_t Session::ReceivePackets() {
    for (;;) {
        const int rc = avcodec_receive_packet(codec_.get(), packet_.get());
        // EAGAIN means that the encoder wants more input, EOF that a drain has finished; both are
        // normal ends of the loop.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
        if (rc < 0) return kErrorMalfunction;
        auto sample = std::make_shared<EncodedSample>();
        for (const auto& [data, size] : SplitAnnexB(packet_->data, size_t(packet_->size))) {
            // Parameter sets travel in the sample's format instead, and delimiters are not needed
            // once each unit has a length prefix.
            if (size == 0 || IsParameterSet(config_.codec, data[0]) ||
                IsDelimiter(config_.codec, data[0])) {
                continue;
            }
            const uint32_t n = static_cast<uint32_t>(size);
            // The length is written big-endian and does not count the prefix itself: 500 bytes
            // give 00 00 01 F4.
            const uint8_t prefix[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8),
                                       uint8_t(n)};
            sample->data.insert(sample->data.end(), prefix, prefix + 4);
            sample->data.insert(sample->data.end(), data, data + size);
        }
        sample->format = format_;
        sample->pts = platform::MediaTime::Make(packet_->pts, 1000000);
        sample->dts = packet_->dts == AV_NOPTS_VALUE
                          ? sample->pts
                          : platform::MediaTime::Make(packet_->dts, 1000000);
        sample->notSync = (packet_->flags & AV_PKT_FLAG_KEY) == 0;
        std::shared_ptr<void> context;
        // Looked up by time and not by order, since packets come in decoding order, which differs
        // from input order when there are B-frames.
        if (auto it = contexts_.find(packet_->pts); it != contexts_.end()) {
            context = std::move(it->second);
            contexts_.erase(it);
        }
        // The sample has its own copy of the bytes by now, so the packet can be emptied for the
        // next round before the callback runs.
        av_packet_unref(packet_.get());
        Deliver(0, 0, std::move(sample), std::move(context));
    }
}

int32_t Session::Drain() {
    int32_t status = 0;
    if (codec_) {
        // A null frame signals the end of the stream; the encoder then gives out the pictures it
        // was holding and accepts no more.
        if (avcodec_send_frame(codec_.get(), nullptr) < 0) status = kErrorMalfunction;
        if (status == 0) status = ReceivePackets();
    }
    // Frames the codec never gave back are reported dropped.
    for (auto& [pts, context] : contexts_) {
        Deliver(0, kInfoFrameDropped, nullptr, std::move(context));
    }
    contexts_.clear();
    codec_.reset();  // the next frame reopens the codec and starts with a key frame
    platform::MutexLock lock(mutex_);
    // Cleared only after codec_ is gone: once another thread sees false here, EnsureCodec may put
    // a new codec in its place.
    codecOpen_ = false;
    return status;
}

void Session::Deliver(int32_t status, uint32_t flags, std::shared_ptr<const EncodedSample> sample,
                      std::shared_ptr<void> context) {
    bool deliver = false;
    {
        platform::MutexLock lock(mutex_);
        deliver = !invalidated_ && !Invalidated();
    }
    // Called without the lock, so the callback may itself use methods that take it, such as
    // SetProperty. After invalidation the sample and context are simply released.
    if (deliver) callback_(status, flags, sample, context);
}

}  // namespace zerivo::nerbo

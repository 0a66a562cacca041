#pragma once
// VirtualCompressionSession: the Linux stand-in for the platform's hardware compression session,
// over libavcodec's libx264 (H.264) and libx265 (HEVC). It behaves as the platform session does:
// made for one size and codec, configured through properties (before the first frame, and the
// rates at any time), it takes pictures one at a time with a force-key flag and an opaque
// per-frame context, encodes them on a session thread of its own, and hands every compressed
// sample to its output callback on that thread, in decode order: status, information flags
// (frame dropped), the sample (4-byte length-prefixed NAL units without parameter sets, the
// stream's format description with its parameter sets, not-sync flag, PTS and DTS in
// microseconds) and the frame's context.
//
// Properties map onto codec options: real time (zero-latency tuning, unless frame reordering is
// allowed: B-frames need the look-ahead that the tuning removes), profile level, frame
// reordering and frame delay (B-frames), average bit rate, expected frame rate, the key-frame
// interval (frames and seconds; the session places key frames by presentation time), data-rate
// limits (VBV), the maximum frame QP, and the colour description (primaries, transfer function,
// YCbCr matrix, also the matrix of the BGRA conversion). Unknown keys and values of the wrong
// kind answer kErrorPropertyNotSupported.
//
// Input: two-plane 4:2:0 (either range), three-plane 4:2:0, or BGRA converted with the session's
// matrix (BT.709 unless set). GetPixelBufferPool gives two-plane buffers of the session's size
// (video range unless full range is asked at creation).
// Held pictures are bounded: EncodeFrame waits while kMaxHeld pictures wait for the session
// thread or are being encoded; it never drops one. Pictures inside the codec are not counted:
// the codecs copy them, so a codec delay (look-ahead, frame threads, B-frames) of any length
// needs no more pictures of ours.
// Process-wide settings stand for the platform: SetAvailable(false) makes creation fail,
// SetHevcAvailable(false) refuses HEVC, SetSystemVersion is the version the encoders read, and
// InvalidateAllSessions makes every existing session answer kErrorInvalidSession.
//
// Thread contract: Create, SetProperty, EncodeFrame, CompleteFrames and Invalidate are called by
// one owner thread. The callback runs on the session thread, one call at a time, never with a
// session lock held; CompleteFrames and Invalidate wait for a call in progress, so the callback
// must not wait for the owner. Ownership: the owner holds the session in a unique_ptr;
// destruction invalidates it (contexts of frames not yet delivered are dropped, not called back).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/media/codec/VideoFormatDescription.h"
#include "platform/Mutex.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace zerivo::nerbo {

// Property keys.
inline constexpr const char* kCompressionPropertyRealTime = "RealTime";
inline constexpr const char* kCompressionPropertyProfileLevel = "ProfileLevel";
inline constexpr const char* kCompressionPropertyAllowFrameReordering = "AllowFrameReordering";
inline constexpr const char* kCompressionPropertyAverageBitRate = "AverageBitRate";
inline constexpr const char* kCompressionPropertyExpectedFrameRate = "ExpectedFrameRate";
inline constexpr const char* kCompressionPropertyMaxFrameDelayCount = "MaxFrameDelayCount";
inline constexpr const char* kCompressionPropertyMaxKeyFrameInterval = "MaxKeyFrameInterval";
inline constexpr const char* kCompressionPropertyMaxKeyFrameIntervalDuration =
    "MaxKeyFrameIntervalDuration";
inline constexpr const char* kCompressionPropertyDataRateLimits = "DataRateLimits";
inline constexpr const char* kCompressionPropertyMaxAllowedFrameQP = "MaxAllowedFrameQP";
inline constexpr const char* kCompressionPropertyColorPrimaries = "ColorPrimaries";
inline constexpr const char* kCompressionPropertyTransferFunction = "TransferFunction";
inline constexpr const char* kCompressionPropertyYCbCrMatrix = "YCbCrMatrix";
// Profile levels.
inline constexpr const char* kProfileLevelH264Baseline = "H264_Baseline_AutoLevel";
inline constexpr const char* kProfileLevelH264Main = "H264_Main_AutoLevel";
inline constexpr const char* kProfileLevelH264High = "H264_High_AutoLevel";
inline constexpr const char* kProfileLevelHevcMain = "HEVC_Main_AutoLevel";
inline constexpr const char* kProfileLevelHevcMain10 = "HEVC_Main10_AutoLevel";
// Transfer functions (primaries and matrices use the kColorPrimaries* and kYCbCrMatrix* names).
inline constexpr const char* kTransferFunctionBT709 = "ITU_R_709_2";
inline constexpr const char* kTransferFunctionBT2020 = "ITU_R_2020";

class VirtualCompressionSession {
  public:
    static constexpr int32_t kErrorPropertyNotSupported = -12900;
    static constexpr int32_t kErrorParameter = -12902;
    static constexpr int32_t kErrorInvalidSession = -12903;
    static constexpr int32_t kErrorAllocationFailed = -12904;
    static constexpr int32_t kErrorCodecNotFound = -12906;
    static constexpr int32_t kErrorMalfunction = -12911;
    static constexpr int32_t kErrorNotAvailable = -12915;

    static constexpr uint32_t kInfoAsynchronous = 1u << 0;
    static constexpr uint32_t kInfoFrameDropped = 1u << 1;
    // One picture: the next one is converted while the one before is encoded.
    static constexpr size_t kMaxHeld = 1;

    enum class Codec { kH264, kHevc };

    using PropertyValue = std::variant<bool, int64_t, double, std::string, std::vector<int64_t>>;

    struct EncodedSample {
        std::vector<uint8_t> data;  // 4-byte big-endian length before every NAL unit
        std::shared_ptr<const VideoFormatDescription> format;
        platform::MediaTime pts;
        platform::MediaTime dts;
        bool notSync = false;
    };
    // status, information flags, the sample (null on error or when dropped), the frame's context.
    using OutputCallback = std::function<void(int32_t status, uint32_t infoFlags,
                                              const std::shared_ptr<const EncodedSample>& sample,
                                              const std::shared_ptr<void>& context)>;

    struct Config {
        int32_t width = 0;
        int32_t height = 0;
        Codec codec = Codec::kH264;
        bool fullRangePool = false;  // pool buffers in full range ("420f")
    };

    // Process-wide platform settings.
    static void SetAvailable(bool available);
    static bool IsAvailable();
    static void SetHevcAvailable(bool available);
    static bool IsHevcAvailable();
    // The system version as major * 100 + minor (default 1700).
    static void SetSystemVersion(int32_t version);
    static int32_t SystemVersion();
    static void InvalidateAllSessions();
    // Codec threads of sessions opened from now on (default 4; values below 1 count as 1).
    static void SetCodecThreads(int threads);
    static int CodecThreads();

    // 0 and *out, or kErrorNotAvailable (path or HEVC unavailable), kErrorParameter (size outside
    // 16..8192 or odd), kErrorCodecNotFound.
    static int32_t Create(const Config& config, OutputCallback callback,
                          std::unique_ptr<VirtualCompressionSession>* out);
    ~VirtualCompressionSession();
    VirtualCompressionSession(const VirtualCompressionSession&) = delete;
    VirtualCompressionSession& operator=(const VirtualCompressionSession&) = delete;

    // 0, kErrorPropertyNotSupported, kErrorInvalidSession.
    int32_t SetProperty(const std::string& key, const PropertyValue& value);
    // Null once the owner has invalidated the session (a session invalidated by the system keeps
    // its pool; its EncodeFrame answers kErrorInvalidSession).
    std::shared_ptr<platform::PixelBufferPool> GetPixelBufferPool() const;

    // Submits one picture (its size must be the session's). `pts` on any time scale (converted to
    // microseconds; two pictures at the same microsecond answer kErrorParameter at the callback).
    // The first picture (and the first after CompleteFrames) opens the codec with the properties
    // set so far, here on the caller's thread. 0; kErrorInvalidSession; kErrorParameter (null or
    // wrong size or format); kErrorMalfunction when the codec cannot be opened with these
    // properties (answered at once until a property changes). A picture refused here is never
    // called back; one the codec refuses later reaches the callback with that status.
    int32_t EncodeFrame(const std::shared_ptr<platform::PixelBuffer>& image,
                        platform::MediaTime pts, bool forceKeyFrame, std::shared_ptr<void> context,
                        uint32_t* infoFlags);
    // Encodes what is still inside the codec, delivers every outstanding frame and returns when the
    // callback has seen them all; the codec then starts over (the next frame is a key frame).
    // 0, kErrorInvalidSession, or the status of a failed drain.
    int32_t CompleteFrames();
    // Tears the session down: frames not yet delivered are dropped; later calls answer
    // kErrorInvalidSession.
    void Invalidate();
    bool IsValid() const;

    int32_t width() const { return config_.width; }
    int32_t height() const { return config_.height; }
    Codec codec() const { return config_.codec; }

  private:
    struct FrameFree {
        void operator()(AVFrame* f) const;
    };
    using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
    struct Job {
        enum class Kind { kFrame, kDrain } kind = Kind::kFrame;
        FramePtr picture;  // the input converted to I420 on the owner's thread
        int64_t ptsUs = 0;
        bool forceKey = false;
        std::shared_ptr<void> context;
    };
    struct Settings {
        bool realTime = false;
        std::string profile;
        bool reordering = false;
        int64_t frameDelay = 0;
        int64_t bitRate = 0;
        double frameRate = 0;
        int64_t keyInterval = 0;
        double keyIntervalSeconds = 0;
        int64_t maxRate = 0;  // bits per second, 0 none
        int64_t bufferBits = 0;
        int64_t maxQp = 0;
        std::string primaries;
        std::string transfer;
        std::string matrix;
    };
    struct CodecContextFree {
        void operator()(AVCodecContext* c) const;
    };
    struct PacketFree {
        void operator()(AVPacket* p) const;
    };

    VirtualCompressionSession(const Config& config, OutputCallback callback);
    bool Invalidated() const;
    // Session thread.
    void Loop();
    int32_t OpenCodec(const Settings& settings);
    // Owner thread: opens the codec unless it is open; 0 or kErrorMalfunction.
    int32_t EnsureCodec();
    int PooledFormat() const;  // AVPixelFormat of the codec's input
    int32_t EncodeJob(Job& job, const Settings& settings);
    int32_t Drain();
    int32_t ReceivePackets();
    // Converts the picture into a free I420 frame (owner thread); null on failure.
    // H.264 takes two-plane pictures as they are: the frame wraps the buffer (locked read-only
    // until the codec lets go of it) without a copy.
    FramePtr FillFrame(const std::shared_ptr<platform::PixelBuffer>& image,
                       const std::string& matrix);
    void Deliver(int32_t status, uint32_t flags, std::shared_ptr<const EncodedSample> sample,
                 std::shared_ptr<void> context);

    const Config config_;
    const OutputCallback callback_;
    const uint64_t generation_;
    std::shared_ptr<platform::PixelBufferPool> pool_;

    mutable platform::Mutex mutex_;  // guards the members below
    std::condition_variable changed_;
    Settings settings_ GUARDED_BY(mutex_);
    std::deque<Job> jobs_ GUARDED_BY(mutex_);
    size_t held_ GUARDED_BY(mutex_) = 0;    // submitted, not yet handed to the codec
    bool busy_ GUARDED_BY(mutex_) = false;  // the thread works on a job
    bool invalidated_ GUARDED_BY(mutex_) = false;
    bool stop_ GUARDED_BY(mutex_) = false;
    int32_t drainStatus_ GUARDED_BY(mutex_) = 0;
    // The owner opens the codec (while no job is queued) and a drain closes it.
    bool codecOpen_ GUARDED_BY(mutex_) = false;
    bool openFailed_ GUARDED_BY(mutex_) = false;           // with the current settings
    std::vector<FramePtr> freeFrames_ GUARDED_BY(mutex_);  // converted pictures' memory, reused
    std::vector<uint8_t> chroma_;  // owner thread: BGRA chroma before interleaving

    // Session thread only, but for the open on the owner's thread while no job is queued.
    std::unique_ptr<AVCodecContext, CodecContextFree> codec_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
    std::shared_ptr<const VideoFormatDescription> format_;
    std::map<int64_t, std::shared_ptr<void>> contexts_;  // by pts in microseconds
    int64_t lastKeyPtsUs_ = 0;
    bool haveKey_ = false;
    int64_t framesSinceKey_ = 0;
    int64_t appliedBitRate_ = 0;
    int64_t appliedMaxRate_ = 0;

    std::thread thread_;
};

}  // namespace zerivo::nerbo

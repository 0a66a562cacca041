#pragma once
// VirtualDecompressionSession: the Linux stand-in for the platform's hardware decompression
// session, over libavcodec's h264 and hevc decoders. It behaves as the platform session does:
// made for one format description and one output pixel format (two-plane 4:2:0 video range, or
// BGRA converted with BT.709), it takes length-prefixed samples one at a time (passed to the
// codec in that form, the parameter sets given as a configuration record), and hands every
// decoded picture to its output callback on a callback thread of its own, one call per
// submitted sample in submission (decode) order, not in display order. Samples whose picture
// never comes out (no picture data, skipped by the codec) are reported with the frame-dropped
// flag; samples marked do-not-output are decoded and reported dropped.
//
// The platform's limits are kept: only 8-bit 4:2:0 streams get a session, a session can be
// invalidated from outside (InvalidateAllSessions, as the system does when it reclaims its
// hardware), and a process-wide setting (SetAvailable(false)) makes session creation fail, so
// that callers exercise their software fallback.
//
// Thread contract: Create, DecodeFrame, WaitForAsynchronousFrames, CanAcceptFormatDescription,
// SetIdleCallback and Invalidate are called by one owner thread. The callback (and the idle
// callback) runs on the session's callback thread, one call at a time, never while the owner
// holds a session lock; WaitForAsynchronousFrames and Invalidate wait for a call in progress, so
// the callbacks must not wait for the owner.
// Ownership: the owner holds the session in a unique_ptr; destruction invalidates it. Pixel
// buffers handed out are shared and stay valid after the session has gone; their memory comes
// from a FrameBufferPool and goes back to it when the last reference drops.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/codec/VideoFormatDescription.h"
#include "platform/Mutex.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace zerivo::nerbo {

class FrameBufferPool;

class VirtualDecompressionSession {
  public:
    // Status codes.
    static constexpr int32_t kErrorParameter = -12902;
    static constexpr int32_t kErrorInvalidSession = -12903;
    static constexpr int32_t kErrorUnsupportedFormat = -12906;
    static constexpr int32_t kErrorBadData = -12909;
    static constexpr int32_t kErrorMalfunction = -12911;
    static constexpr int32_t kErrorNotAvailable = -12915;

    // Decode flags.
    static constexpr uint32_t kDecodeFlagAsynchronous = 1u << 0;
    static constexpr uint32_t kDecodeFlagDoNotOutput = 1u << 1;
    // Information flags.
    static constexpr uint32_t kInfoAsynchronous = 1u << 0;
    static constexpr uint32_t kInfoFrameDropped = 1u << 1;

    struct Sample {
        std::shared_ptr<const VideoFormatDescription> format;
        const uint8_t* data = nullptr;  // length-prefixed NAL units; borrowed for the call
        size_t size = 0;
        platform::MediaTime pts;
        platform::MediaTime dts;
        platform::MediaTime duration;
    };

    // status, information flags, the picture (null on error or when dropped), its timing.
    using OutputCallback = std::function<void(
        int32_t status, uint32_t infoFlags, const std::shared_ptr<platform::PixelBuffer>& image,
        platform::MediaTime pts, platform::MediaTime duration)>;

    // Whether sessions can be made (default true). Process-wide.
    static void SetAvailable(bool available);
    static bool IsAvailable();
    // Decoding threads of sessions made from now on (default 4; values below 1 count as 1).
    // Process-wide, and the most a session may ask for; fuzzing uses 1, so that an input costs
    // no thread start-ups in the codec.
    static void SetCodecThreads(int threads);
    // Every existing session answers kErrorInvalidSession from now on.
    static void InvalidateAllSessions();

    // 0 and *out, or kErrorNotAvailable, kErrorParameter, kErrorUnsupportedFormat.
    // `output`: kNV12VideoRange or kBGRA32. `codecThreads` > 0 asks for at most that many
    // decoding threads (fewer threads hold fewer pictures inside the codec); 0 takes the
    // process-wide count.
    static int32_t Create(std::shared_ptr<const VideoFormatDescription> format,
                          platform::PixelFormat output, OutputCallback callback,
                          std::unique_ptr<VirtualDecompressionSession>* out, int codecThreads = 0);
    ~VirtualDecompressionSession();
    VirtualDecompressionSession(const VirtualDecompressionSession&) = delete;
    VirtualDecompressionSession& operator=(const VirtualDecompressionSession&) = delete;

    // Called on the callback thread, no lock held, each time it has handed over every sample let
    // go of and goes idle: IsDelivering() answers false from before the call until the next
    // sample is let go of. Null: none (the default).
    void SetIdleCallback(std::function<void()> idle);
    // Whether samples of `format` can follow on this session: same codec, size, chroma format
    // and bit depth.
    bool CanAcceptFormatDescription(const VideoFormatDescription& format) const;
    // BGRA output only: the YCbCr matrix of the conversion (a platform matrix name).
    void SetConversionMatrix(const std::string& matrix);
    // Bytes of free picture memory the session keeps for reuse (<= 0: the pool's default).
    // Pictures still held are never counted against it.
    void SetOutputPoolBudget(int64_t bytes);
    // The pool the pictures' memory comes from (tests read its counters).
    const std::shared_ptr<FrameBufferPool>& outputPool() const { return pool_; }

    // Decodes one sample. 0; kErrorInvalidSession; kErrorBadData (the codec refused the data);
    // kErrorParameter (no data or format); kErrorMalfunction. *infoFlags receives
    // kInfoAsynchronous when the picture will come later.
    int32_t DecodeFrame(const Sample& sample, uint32_t flags, uint32_t* infoFlags);
    // Decodes what is still inside the codec, delivers every outstanding sample and returns when
    // the callback has seen them all. The codec starts over: the next sample should be a key
    // frame.
    int32_t WaitForAsynchronousFrames();
    // Whether samples the codec has let go of still wait for the callback thread or are being
    // delivered. False means every outstanding sample is held by the codec for want of input: the
    // callback sees nothing more until more samples come. Any thread.
    bool IsDelivering();
    // Tears the session down: outputs not yet delivered are dropped; later calls answer
    // kErrorInvalidSession.
    void Invalidate();

  private:
    struct Pending {
        int64_t sequence = 0;
        platform::MediaTime pts;
        platform::MediaTime duration;
        bool doNotOutput = false;
        bool done = false;
        int32_t status = 0;
        std::shared_ptr<platform::PixelBuffer> image;
    };
    struct Output {
        int32_t status = 0;
        uint32_t infoFlags = 0;
        std::shared_ptr<platform::PixelBuffer> image;
        platform::MediaTime pts;
        platform::MediaTime duration;
    };

    VirtualDecompressionSession(std::shared_ptr<const VideoFormatDescription> format,
                                platform::PixelFormat output, OutputCallback callback);
    int32_t Open(int codecThreads);
    bool Invalidated() const;
    // Receives every picture that is ready and matches it to its sample.
    int32_t ReceivePictures();
    std::shared_ptr<platform::PixelBuffer> ToPixelBuffer(const AVFrame& frame);
    // Moves finished samples from the head of the pending list to the callback thread.
    void ReleaseFinished(bool all);
    void Post(Output output);
    void CallbackLoop();

    std::shared_ptr<const VideoFormatDescription> format_;
    std::shared_ptr<const VideoFormatDescription> lastSampleFormat_;
    const platform::PixelFormat outputFormat_;
    std::string matrix_;
    const OutputCallback callback_;
    const uint64_t generation_;
    bool invalidated_ = false;

    struct CodecContextFree {
        void operator()(AVCodecContext* c) const;
    };
    struct PacketFree {
        void operator()(AVPacket* p) const;
    };
    struct FrameFree {
        void operator()(AVFrame* f) const;
    };
    std::unique_ptr<AVCodecContext, CodecContextFree> codec_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
    std::unique_ptr<AVFrame, FrameFree> frame_;
    std::shared_ptr<FrameBufferPool> pool_;
    // The codec takes length-prefixed units with this prefix length (its configuration record
    // says so); samples are copied into `input_`, which keeps its memory from sample to sample.
    int32_t prefixLength_ = 4;
    std::vector<uint8_t> input_;
    int64_t nextSequence_ = 0;
    std::deque<Pending> pending_;  // owner thread, submission order

    platform::Mutex mutex_;  // guards the members below
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Output> outputs_;
    bool delivering_ = false;
    bool stop_ = false;
    std::function<void()> idleCallback_;
    std::thread thread_;
};

}  // namespace zerivo::nerbo

#pragma once
// StreamCopyExport: copies a time range of a media file's first video and first audio stream into
// an MP4 without decoding. It keeps the packets that `ffmpeg -ss S -to S+D -i in -c copy out.mp4`
// keeps: the demuxer seeks every stream to the key frame at or before S (audio to that frame's
// time), each stream begins at its first key frame, and a stream ends at its first packet whose
// decoding time, counted from S, is D or later. Timestamps are shifted by S plus the file's start
// time, so that the range starts at 0. Codec parameters, time bases and the display matrix are
// kept; the index goes to the front of the file ("faststart", for playback over a network).
//
// Results: one completion, with kCompleted, kFailed (a negative code: FFmpeg's AVERROR or one of
// the kStreamCopyError codes below, and a message) or kCancelled. A failed or cancelled export
// removes the output it began to write. An output that is the input (the same device and inode,
// also through a link) is refused before anything is opened for writing.
//
// Thread contract: every public operation from any thread. The work runs on a thread of its own,
// which also calls the completion after the output is closed. Destroying the export cancels it and
// waits for its thread, except from inside the completion, where it lets the thread end alone.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/Mutex.h"

namespace zerivo::nerbo {

// Codes of a failed export besides FFmpeg's own AVERROR codes.
inline constexpr int32_t kStreamCopyErrorRange = -1001;     // start < 0 or duration <= 0
inline constexpr int32_t kStreamCopyErrorNoStream = -1002;  // no video or audio to copy
inline constexpr int32_t kStreamCopyErrorSameFile = -1003;  // the output is the input
inline constexpr int32_t kStreamCopyErrorEmpty = -1004;     // no packet in the range
inline constexpr int32_t kStreamCopyErrorStarted = -1005;   // Start called twice
inline constexpr int32_t kStreamCopyErrorThread = -1006;    // the work thread did not start

enum class StreamCopyStatus {
    kWaiting,
    kExporting,
    kCompleted,
    kFailed,
    kCancelled,
};

struct StreamCopyResult {
    StreamCopyStatus status = StreamCopyStatus::kWaiting;
    int32_t code = 0;     // negative when failed, else 0
    std::string message;  // why it failed; empty otherwise
};

struct StreamCopyOptions {
    std::string input;
    std::string output;
    int64_t startUs = 0;     // >= 0
    int64_t durationUs = 0;  // > 0
    bool copyVideo = true;
    bool copyAudio = true;
};

class StreamCopyExport {
  public:
    // Called once on the export's thread; the export may be destroyed from it.
    using Completion = std::function<void(const StreamCopyResult&)>;

    explicit StreamCopyExport(StreamCopyOptions options);
    ~StreamCopyExport();
    StreamCopyExport(const StreamCopyExport&) = delete;
    StreamCopyExport& operator=(const StreamCopyExport&) = delete;

    // Starts the work thread: 0, or kStreamCopyErrorStarted / kStreamCopyErrorThread (then no
    // completion comes). A cancel before Start makes the export end cancelled at once.
    int32_t Start(Completion completion);
    // Asks the export to stop; the completion reports kCancelled unless it had already ended.
    void Cancel();

    // 0..1, the share of the range written so far; never falls; 1 once completed.
    double progress() const { return progress_.load(std::memory_order_acquire); }
    StreamCopyStatus status() const;
    // The final result once the completion has been called; status kWaiting or kExporting before.
    StreamCopyResult result() const;
    const StreamCopyOptions& options() const { return options_; }

  private:
    StreamCopyResult Run();
    void RaiseProgress(double value);
    void Finish(StreamCopyResult result, const Completion& completion);

    const StreamCopyOptions options_;
    std::atomic<double> progress_{0.0};
    std::atomic<bool> cancelled_{false};
    mutable platform::Mutex mutex_;
    StreamCopyResult result_ GUARDED_BY(mutex_);
    bool started_ GUARDED_BY(mutex_) = false;
    bool outputCreated_ = false;  // the work thread's: the output was opened for writing
    std::thread thread_;
};

}  // namespace zerivo::nerbo

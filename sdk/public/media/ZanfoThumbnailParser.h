#pragma once
// ZanfoThumbnailParser: one engine thumbnail task (ob_thumbnails_*) over one video file: a crop
// rectangle in source pixels, an output size, a list of times, start and cancel. Events reach the
// weak delegate through a ZanfoFileThumbnailsCallback, on the engine's threads (see
// ZanfoThumbnailParserDelegate.h).
//
// Results that would otherwise never arrive are reported, each once:
// - start on a task whose preparation failed: thumbnailParserOnError with the preparation's code
//   (the demuxer's, e.g. -10002003 for a file that cannot be opened; -20007004 without video);
// - start with an output side not in 1..16384: thumbnailParserOnError(-20003009);
// - a list whose every time the engine refused (each answered with -20007005) while the engine
//   holds no earlier time: thumbnailParserOnCompleted.
// Entries that are not finite, or whose microseconds leave the 64-bit range, are skipped with a
// log line; so are sizes and rectangles that are not finite or leave the int range.
//
// Lifetime: made by initWithPath and held by std::shared_ptr (the callback refers to it weakly).
// Releasing it cancels the task and waits for the engine's worker, then frees the task and the
// callback. Released inside one of its own events (on the worker), the wait moves to the default
// looper, so the worker is never waited for on itself.
// Thread contract: configuration, start and release on one thread at a time; cancel from any
// thread. Called inside one of the parser's own events, cancel returns at once and the default
// looper cancels and waits.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "platform/Mutex.h"
#include "sdk/public/media/ZanfoFileThumbnailsCallback.h"
#include "sdk/public/media/ZanfoThumbnailParserDelegate.h"

namespace zanfo {

class ZanfoThumbnailParser : public std::enable_shared_from_this<ZanfoThumbnailParser> {
    struct PrivateKey {
        explicit PrivateKey() = default;
    };

  public:
    // Creates the engine task and prepares it on `path`, on the caller's thread.
    static std::shared_ptr<ZanfoThumbnailParser> initWithPath(
        const std::string& path, std::weak_ptr<ZanfoThumbnailParserDelegate> delegate);
    // For initWithPath only.
    ZanfoThumbnailParser(PrivateKey, const std::string& path,
                         std::weak_ptr<ZanfoThumbnailParserDelegate> delegate);
    ~ZanfoThumbnailParser();
    ZanfoThumbnailParser(const ZanfoThumbnailParser&) = delete;
    ZanfoThumbnailParser& operator=(const ZanfoThumbnailParser&) = delete;

    const std::string& path() const { return path_; }
    std::weak_ptr<ZanfoThumbnailParserDelegate> delegate() const { return delegate_; }
    int64_t handle() const { return handle_; }
    // Replaces the task that the other operations use; the previous one is left to the caller.
    void setHandle(int64_t handle) { handle_ = handle; }
    // The engine's answer to the preparation: 0, or its failure code.
    int64_t prepareResult() const { return prepareResult_; }
    platform::Size imageOutputSize() const { return imageOutputSize_; }
    // Stores the size as given, without rounding and without telling the engine.
    void setImageOutputSize(platform::Size size) { imageOutputSize_ = size; }

    // The rectangle in source pixels, each value truncated to an int (crop mode 0).
    void setCutFrame(const platform::Rect& frame);
    // Sides truncated to ints, an odd side raised by 1 (121.7 x 67.2 gives 122 x 68); stored in
    // imageOutputSize and handed to the engine.
    void setOutputSize(platform::Size size);
    // Each entry, in seconds, read as a float and times 1,000,000 in float precision, truncated
    // to microseconds; the whole list goes to the engine in one call. Answers how many times were
    // handed over; with none (an empty list) nothing happens.
    size_t addThumbnailTimeList(const std::vector<double>& seconds);
    // Starts the engine's worker once (see above for what is reported instead).
    void start();
    // Stops the task and waits for the engine's worker; the task then takes no more work.
    void cancel();

  private:
    friend class ZanfoFileThumbnailsCallback;

    void reportError(int32_t code);
    // From the callback: a time refused (counted when this thread is handing a list over), and
    // the engine's end of all pending work (completion or error).
    void noteRefusedWhileAdding();
    void noteEngineIdle();

    std::string path_;
    std::weak_ptr<ZanfoThumbnailParserDelegate> delegate_;
    int64_t handle_ = 0;
    int64_t prepareResult_ = 0;
    platform::Size imageOutputSize_;
    std::unique_ptr<ZanfoFileThumbnailsCallback> callback_;
    bool started_ = false;

    // Held across each hand-over, so that the engine's end of work is seen after it; recursive
    // because the engine answers refused times inside the hand-over, and that event may add.
    platform::RecursiveMutex addMutex_;
    bool engineBusy_ GUARDED_BY(addMutex_) = false;
};

}  // namespace zanfo

#include "sdk/public/media/ZanfoThumbnailParser.h"

#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include "engine/core/async/TaskLooper.h"
#include "engine/core/log/UmbLog.h"
#include "engine/tools/media_utils/MediaUtilsErrors.h"
#include "engine/tools/media_utils/ThumbnailsApi.h"
#include "platform/MutexLock.h"

namespace zanfo {
namespace {

constexpr const char* kThumbnailParserTag = "ZanfoThumbnailParser";

// One hand-over of a list to the engine on this thread: the times refused during it. Hand-overs
// nest when an event of a refusal adds further times.
struct ThumbnailAddingCall {
    const ZanfoThumbnailParser* parser = nullptr;
    int64_t refused = 0;
    ThumbnailAddingCall* outer = nullptr;
};
thread_local ThumbnailAddingCall* tThumbnailAddingCall = nullptr;

// A value of a size or rectangle as the engine's int: truncated; false when it is not finite or
// leaves the int range.
bool ThumbnailParserInt(double value, int32_t* out) {
    if (!std::isfinite(value) || value <= -2147483649.0 || value >= 2147483648.0) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

// Seconds to the engine's microseconds in float precision; false when the product is not a
// 64-bit integer.
bool ThumbnailParserMicroseconds(double seconds, int64_t* out) {
    const float product = static_cast<float>(seconds) * 1000000.0f;
    constexpr float kLimit = 9223372036854775808.0f;  // 2^63
    if (!std::isfinite(product) || product >= kLimit || product < -kLimit) return false;
    *out = static_cast<int64_t>(product);
    return true;
}

// The task's last steps: stop it, wait for its worker, free it and then the callback it calls.
void ThumbnailParserTeardown(int64_t handle) {
    ob_thumbnails_cancel(handle);
    ob_thumbnails_release(handle);
}

}  // namespace

ZanfoThumbnailParser::ZanfoThumbnailParser(PrivateKey, const std::string& path,
                                           std::weak_ptr<ZanfoThumbnailParserDelegate> delegate)
    : path_(path), delegate_(std::move(delegate)) {}

std::shared_ptr<ZanfoThumbnailParser> ZanfoThumbnailParser::initWithPath(
    const std::string& path, std::weak_ptr<ZanfoThumbnailParserDelegate> delegate) {
    auto parser = std::make_shared<ZanfoThumbnailParser>(PrivateKey(), path, delegate);
    parser->handle_ = ob_thumbnails_creat();
    parser->callback_ = std::make_unique<ZanfoFileThumbnailsCallback>(std::move(delegate), parser);
    parser->prepareResult_ =
        ob_thumbnails_prepare(parser->handle_, path.c_str(), parser->callback_.get());
    if (parser->prepareResult_ != 0) {
        UMB_LOGE(kThumbnailParserTag, "cannot prepare thumbnails of \"%s\": %lld", path.c_str(),
                 static_cast<long long>(parser->prepareResult_));
    }
    return parser;
}

ZanfoThumbnailParser::~ZanfoThumbnailParser() {
    if (ZanfoFileThumbnailsCallback::isDispatching(this)) {
        // Released by its own event, on the engine's worker: the wait for the worker happens on
        // the default looper, which also frees the callback the worker is still inside.
        std::shared_ptr<ZanfoFileThumbnailsCallback> callback = std::move(callback_);
        const int64_t handle = handle_;
        auto teardown = [handle, callback] { ThumbnailParserTeardown(handle); };
        if (!avbase::async_task::PostTask(
                teardown, avbase::async_task::TaskTag("teardown", kThumbnailParserTag))) {
            UMB_LOGW(kThumbnailParserTag, "no looper: task %lld ends on a thread of its own",
                     static_cast<long long>(handle));
            std::thread(teardown).detach();
        }
        return;
    }
    ThumbnailParserTeardown(handle_);
    callback_.reset();
}

void ZanfoThumbnailParser::setCutFrame(const platform::Rect& frame) {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    if (!ThumbnailParserInt(frame.origin.x, &x) || !ThumbnailParserInt(frame.origin.y, &y) ||
        !ThumbnailParserInt(frame.size.width, &width) ||
        !ThumbnailParserInt(frame.size.height, &height)) {
        UMB_LOGE(kThumbnailParserTag, "setCutFrame: (%g, %g, %g, %g) is not a frame; ignored",
                 frame.origin.x, frame.origin.y, frame.size.width, frame.size.height);
        return;
    }
    ob_thumbnails_set_cut_size(handle_, 0, x, y, width, height);
}

void ZanfoThumbnailParser::setOutputSize(platform::Size size) {
    int32_t width = 0;
    int32_t height = 0;
    if (!ThumbnailParserInt(size.width, &width) || !ThumbnailParserInt(size.height, &height)) {
        UMB_LOGE(kThumbnailParserTag, "setOutputSize: %g x %g is not a size; 0 x 0 kept",
                 size.width, size.height);
        width = 0;
        height = 0;
    }
    // An odd side is raised by 1 (a side at the int limit stays odd: the engine refuses it).
    if (width % 2 != 0 && width < std::numeric_limits<int32_t>::max()) ++width;
    if (height % 2 != 0 && height < std::numeric_limits<int32_t>::max()) ++height;
    imageOutputSize_ = {static_cast<double>(width), static_cast<double>(height)};
    ob_thumbnails_set_dst_size(handle_, width, height);
}

size_t ZanfoThumbnailParser::addThumbnailTimeList(const std::vector<double>& seconds) {
    std::vector<int64_t> times;
    times.reserve(seconds.size());
    for (const double entry : seconds) {
        int64_t time = 0;
        if (!ThumbnailParserMicroseconds(entry, &time)) {
            UMB_LOGW(kThumbnailParserTag, "addThumbnailTimeList: %g s is not a time; skipped",
                     entry);
            continue;
        }
        times.push_back(time);
    }
    if (times.empty()) return 0;
    if (times.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        UMB_LOGE(kThumbnailParserTag, "addThumbnailTimeList: %zu times are too many", times.size());
        return 0;
    }
    bool refusedAll = false;
    {
        platform::RecursiveMutexLock lock(addMutex_);
        // Refused times are answered on this thread before the engine call returns.
        ThumbnailAddingCall call{this, 0, tThumbnailAddingCall};
        tThumbnailAddingCall = &call;
        ob_thumbnails_add_TimeList(handle_, times.data(), static_cast<int32_t>(times.size()));
        tThumbnailAddingCall = call.outer;
        if (call.refused < static_cast<int64_t>(times.size())) {
            engineBusy_ = true;
        } else {
            refusedAll = !engineBusy_;
        }
    }
    if (refusedAll) {
        UMB_LOGW(kThumbnailParserTag, "every one of %zu times was refused", times.size());
        if (const auto delegate = delegate_.lock()) {
            delegate->thumbnailParserOnCompleted(shared_from_this());
        }
    }
    return times.size();
}

void ZanfoThumbnailParser::start() {
    if (started_) return;
    started_ = true;
    if (prepareResult_ != 0) {
        UMB_LOGE(kThumbnailParserTag, "start: \"%s\" was not prepared (%lld)", path_.c_str(),
                 static_cast<long long>(prepareResult_));
        reportError(static_cast<int32_t>(prepareResult_));
        return;
    }
    const double width = imageOutputSize_.width;
    const double height = imageOutputSize_.height;
    constexpr double kMaxSide = zerivo::nerbo::kThumbnailsMaxSide;
    if (!(width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide)) {
        UMB_LOGE(kThumbnailParserTag, "start: output size %g x %g is not in 1..%d", width, height,
                 zerivo::nerbo::kThumbnailsMaxSide);
        reportError(zerivo::nerbo::kMediaUtilsInvalidSize);
        return;
    }
    ob_thumbnails_start(handle_);
}

void ZanfoThumbnailParser::cancel() {
    if (ZanfoFileThumbnailsCallback::isDispatching(this)) {
        // Inside one of its own events the worker cannot be waited for; the looper waits, and
        // the task it holds keeps this parser (and so the callback) alive until then.
        auto later = [self = shared_from_this()] { self->cancel(); };
        if (avbase::async_task::PostTask(
                later, avbase::async_task::TaskTag("cancel", kThumbnailParserTag)))
            return;
        UMB_LOGW(kThumbnailParserTag, "no looper: cancel of task %lld does not wait",
                 static_cast<long long>(handle_));
    }
    ob_thumbnails_cancel(handle_);
}

void ZanfoThumbnailParser::reportError(int32_t code) {
    if (const auto delegate = delegate_.lock()) {
        delegate->thumbnailParserOnError(shared_from_this(), code);
    }
}

void ZanfoThumbnailParser::noteRefusedWhileAdding() {
    ThumbnailAddingCall* const call = tThumbnailAddingCall;
    if (call && call->parser == this) ++call->refused;
}

void ZanfoThumbnailParser::noteEngineIdle() {
    platform::RecursiveMutexLock lock(addMutex_);
    engineBusy_ = false;
}

}  // namespace zanfo

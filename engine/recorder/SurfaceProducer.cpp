/*
 * Passes a surface's drop and release calls to a consumer that may be cut off meanwhile. Each
 * method holds the mutex across both the null check and the forwarded call, so the pointer cannot
 * be cleared between the two.
 */
#include "engine/recorder/SurfaceProducer.h"

#include "engine/core/log/UmbLog.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

namespace surface_producer_detail {
constexpr const char* kTag = "RecorderService";

int32_t LogInvalid(int32_t key, int64_t pts) {
    UMB_LOGW(kTag, "SurfaceProducer invalid. failed. key %d, pts %lld", key,
             static_cast<long long>(pts));
    return 0;
}
}  // namespace surface_producer_detail

int32_t SurfaceProducer::DropWithoutRelease(int32_t key, int64_t pts) {
    platform::MutexLock lock(mutex_);
    if (!consumer_) return surface_producer_detail::LogInvalid(key, pts);
    // The pts serves only the log line above; the consumer gets the key alone.
    return consumer_->DropWithoutRelease(key);
}

int32_t SurfaceProducer::ReleaseSurface(int32_t key, int64_t pts, int64_t extra) {
    platform::MutexLock lock(mutex_);
    if (!consumer_) return surface_producer_detail::LogInvalid(key, pts);
    return consumer_->ReleaseSurface(key, pts, extra);
}

void SurfaceProducer::Invalidate() {
    platform::MutexLock lock(mutex_);
    consumer_ = nullptr;
}

}  // namespace zerivo::nerbo

#pragma once
// SurfaceProducer: the handle a capture surface keeps to give frames back to the video capture
// plugin. It forwards to the plugin's SurfaceConsumer face while the plugin lives; once the
// plugin is gone (Invalidate) each call logs "SurfaceProducer invalid. failed. key %d, pts %lld"
// and answers 0, so a producer may safely outlive its plugin.
// Thread contract: any thread. The consumer pointer is guarded by the producer's mutex and each
// forwarded call runs under it, so Invalidate waits for a call in progress.
// Ownership: held by std::shared_ptr; the consumer is not owned.

#include <cstdint>

#include "platform/Mutex.h"

namespace zerivo::nerbo {

class SurfaceConsumer {
  public:
    virtual ~SurfaceConsumer() = default;
    // The surface under `key` is dropped without being released to the consumer.
    virtual int32_t DropWithoutRelease(int32_t key) = 0;
    // The surface under `key` is released at `pts` (µs); `extra` is the producer's own value.
    virtual int32_t ReleaseSurface(int32_t key, int64_t pts, int64_t extra) = 0;
};

class SurfaceProducer {
  public:
    explicit SurfaceProducer(SurfaceConsumer* consumer) : consumer_(consumer) {}
    SurfaceProducer(const SurfaceProducer&) = delete;
    SurfaceProducer& operator=(const SurfaceProducer&) = delete;

    int32_t DropWithoutRelease(int32_t key, int64_t pts);
    int32_t ReleaseSurface(int32_t key, int64_t pts, int64_t extra);
    // Cuts the producer off its consumer (the consumer's destructor calls it).
    void Invalidate();

  private:
    platform::Mutex mutex_;
    SurfaceConsumer* consumer_ GUARDED_BY(mutex_);
};

}  // namespace zerivo::nerbo

/*
 * Sorts pictures by count in a map and releases them from its front, inside the Push call that
 * made them ready, so one Push may deliver none or several. Only Reset and Push move the expected
 * count; DeliverAll and Clear leave it.
 */
#include "engine/media/decode/video/PocReorderCache.h"

#include <algorithm>

#include "engine/media/decode/video/VideoDecoderLog.h"

namespace zerivo::nerbo {

void PocReorderCache::Reset(int64_t step) {
    cache_.clear();
    expected_ = 0;
    step_ = step;
}

void PocReorderCache::Push(const RefPtr<VideoFrame>& frame, int64_t poc, const Deliver& deliver) {
    // With step 2, counts 0, 4, 2 run so: 0 leaves at once and 2 is expected, 4 waits, then 2
    // leaves and 4 follows.
    if (poc == 0 || expected_ == 0) {
        DeliverAll(deliver);
        deliver(frame);
        expected_ = poc + step_;
        return;
    }
    if (poc == 1) {
        expected_ = 1;
        step_ = 1;
    }
    cache_.emplace(poc, frame);  // keeps the entry already held for this count
    while (!cache_.empty()) {
        // Null placeholders do not count towards the limit.
        const auto held = static_cast<size_t>(std::count_if(
            cache_.begin(), cache_.end(), [](const auto& entry) { return bool(entry.second); }));
        auto first = cache_.begin();
        if (first->first != expected_ && held < kMaxHeldFrames) break;
        if (held >= kMaxHeldFrames) {
            VDEC_LOGW(kVideoDecoderTag,
                      "mFrameCacheList too much frames. expect poc %lld first is %lld",
                      static_cast<long long>(expected_), static_cast<long long>(first->first));
        }
        RefPtr<VideoFrame> out = std::move(first->second);
        expected_ = first->first + step_;
        cache_.erase(first);
        deliver(out);
    }
}

void PocReorderCache::DeliverAll(const Deliver& deliver) {
    auto cache = std::move(cache_);
    cache_.clear();
    for (auto& entry : cache) deliver(entry.second);
}

void PocReorderCache::Clear() {
    cache_.clear();
}

}  // namespace zerivo::nerbo

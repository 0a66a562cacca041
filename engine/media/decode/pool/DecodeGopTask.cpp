/*
 * Logs a task's file-time span and part range for debugging; the direction is not printed, and the
 * times are cast because %lld needs long long whatever type int64_t is on the platform.
 */
#include "engine/media/decode/pool/DecodeGopTask.h"

#include "engine/media/decode/pool/PoolLog.h"

namespace zerivo::nerbo {

void DecodeGopTask::Dump() const {
    constexpr const char* kTag = "media_pool";
    POOL_LOGD(kTag, "--------------decodeTask------------");
    POOL_LOGD(kTag, "mAbsStraemStartPts  : %lld", static_cast<long long>(mAbsStraemStartPts));
    POOL_LOGD(kTag, "mAbsStraemEndPts    : %lld", static_cast<long long>(mAbsStraemEndPts));
    POOL_LOGD(kTag, "mStartPart          : %d", mStartPart);
    POOL_LOGD(kTag, "mEndPart            : %d", mEndPart);
    POOL_LOGD(kTag, "--------------decodeTask------------");
}

}  // namespace zerivo::nerbo

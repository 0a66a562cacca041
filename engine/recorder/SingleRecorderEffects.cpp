// The picture effects of SingleRecorderService: beauty, filter and animation filter.

#include "engine/recorder/RecorderService.h"
#include "engine/recorder/SingleRecorderLog.h"
#include "engine/recorder/SingleRecorderService.h"

namespace zerivo::nerbo {

namespace single_recorder_effects_detail {

int32_t NotSupported(const char* request) {
    SRS_LOG(kSrsWarning, "%s not supported", request);
    return kRecorderErrNotSupported;
}

}  // namespace single_recorder_effects_detail

namespace sred = single_recorder_effects_detail;

int32_t SingleRecorderService::SetBeautyLevel(const RecorderBeautyLevelReq&) {
    return sred::NotSupported("RecorderBeautyLevelReq");
}
int32_t SingleRecorderService::ApplyFilter(const RecorderFilterReq&) {
    return sred::NotSupported("RecorderFilterReq");
}
int32_t SingleRecorderService::RemoveFilter() {
    return sred::NotSupported("RecorderRemoveFilterReq");
}
int32_t SingleRecorderService::ApplyAnimationFilter(const RecorderAnimationFilterReq&) {
    return sred::NotSupported("RecorderAnimationFilterReq");
}
int32_t SingleRecorderService::UpdateAnimationFilter(const RecorderUpdateAnimationFilterReq&) {
    return sred::NotSupported("RecorderUpdateAnimationFilterReq");
}
int32_t SingleRecorderService::RemoveAnimationFilter() {
    return sred::NotSupported("RecorderRemoveAnimationFilterReq");
}

}  // namespace zerivo::nerbo

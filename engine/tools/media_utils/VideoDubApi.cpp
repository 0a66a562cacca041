/*
 * Forwards flat calls to VideoDub objects held in a shared HandleTable. A caller sets both
 * sources, then starts; the paths are judged only by the start.
 */
#include "engine/tools/media_utils/VideoDubApi.h"

#include <memory>

#include "engine/tools/media_utils/HandleTable.h"
#include "engine/tools/media_utils/MediaUtilsErrors.h"
#include "engine/tools/media_utils/MediaUtilsLog.h"
#include "engine/tools/media_utils/VideoDub.h"

using zerivo::nerbo::HandleTable;
using zerivo::nerbo::VideoDub;

namespace {

constexpr const char* kDubApiTag = "VideoDub";

std::shared_ptr<VideoDub> FindDub(int64_t handle) {
    return HandleTable<VideoDub>::Instance().Find(handle);
}

}  // namespace

int64_t ob_videodub_init() {
    return HandleTable<VideoDub>::Instance().Add(std::make_shared<VideoDub>());
}

int32_t ob_videodub_set_video_source(int64_t handle, const char* path) {
    const auto dub = FindDub(handle);
    if (!dub) return -1;
    // A std::string cannot be built from null, so null is stored as an empty path: the setter
    // answers 0 and the later start refuses with kMediaUtilsNullPath.
    dub->SetVideoSource(path ? path : "");
    return 0;
}

int32_t ob_videodub_set_dub_source(int64_t handle, const char* path, int64_t start,
                                   int64_t duration, bool loop) {
    const auto dub = FindDub(handle);
    if (!dub) return -1;
    dub->SetDubSource(path ? path : "", start, duration, loop);
    return 0;
}

int32_t ob_videodub_start(int64_t handle, const char* output) {
    const auto dub = FindDub(handle);
    if (!dub) {
        MEDIA_UTILS_LOGE(kDubApiTag, "start: invalid handle %lld", static_cast<long long>(handle));
        return zerivo::nerbo::kMediaUtilsNullHandle;
    }
    if (!output) {
        MEDIA_UTILS_LOGE(kDubApiTag, "start: null output");
        return zerivo::nerbo::kMediaUtilsNullPath;
    }
    // The local shared pointer holds the object for the whole blocking run, while the table entry
    // lets another thread find it to cancel.
    return dub->Start(output);
}

int32_t ob_videodub_cancel(int64_t handle) {
    const auto dub = FindDub(handle);
    if (!dub) return -1;
    dub->Cancel();
    return 0;
}

void ob_videodub_release(int64_t handle) {
    // Does not cancel: a dub that should stop early has to be cancelled before its handle is
    // released.
    HandleTable<VideoDub>::Instance().Take(handle);
}

/*
 * Forwards flat calls to FileThumbnails objects held in a shared HandleTable. Each call looks its
 * handle up and keeps the shared pointer until it returns, so a release on another thread cannot
 * destroy the object in the middle of the call.
 */
#include "engine/tools/media_utils/ThumbnailsApi.h"

#include <memory>

#include "engine/tools/media_utils/HandleTable.h"
#include "engine/tools/media_utils/MediaUtilsErrors.h"
#include "engine/tools/media_utils/MediaUtilsLog.h"

using zerivo::nerbo::FileThumbnails;
using zerivo::nerbo::HandleTable;

namespace {

constexpr const char* kThumbnailsApiTag = "FileThumbnails";

std::shared_ptr<FileThumbnails> FindThumbnails(int64_t handle) {
    return HandleTable<FileThumbnails>::Instance().Find(handle);
}

}  // namespace

int64_t ob_thumbnails_creat() {
    return HandleTable<FileThumbnails>::Instance().Add(std::make_shared<FileThumbnails>());
}

int64_t ob_thumbnails_prepare(int64_t handle, const char* path,
                              zerivo::nerbo::FileThumbnailsCallback* callback) {
    const auto thumbnails = FindThumbnails(handle);
    if (!thumbnails) return -1;
    // The handle is tested first, so an unknown handle with a null path answers -1, not the path
    // code.
    if (!path) {
        MEDIA_UTILS_LOGE(kThumbnailsApiTag, "prepare with a null path");
        return zerivo::nerbo::kMediaUtilsNullPath;
    }
    return thumbnails->Prepare(path, callback);
}

void ob_thumbnails_set_cut_size(int64_t handle, int32_t mode, int32_t x, int32_t y, int32_t width,
                                int32_t height) {
    if (const auto thumbnails = FindThumbnails(handle))
        thumbnails->SetCutSize(mode, x, y, width, height);
}

void ob_thumbnails_set_dst_size(int64_t handle, int32_t width, int32_t height) {
    if (const auto thumbnails = FindThumbnails(handle)) thumbnails->SetDstSize(width, height);
}

int32_t ob_thumbnails_add_TimeList(int64_t handle, const int64_t* times, int32_t count) {
    const auto thumbnails = FindThumbnails(handle);
    if (!thumbnails) return -1;
    return thumbnails->AddTimes(times, count);
}

void ob_thumbnails_start(int64_t handle) {
    if (const auto thumbnails = FindThumbnails(handle)) thumbnails->Start();
}

void ob_thumbnails_cancel(int64_t handle) {
    if (const auto thumbnails = FindThumbnails(handle)) thumbnails->Cancel();
}

void ob_thumbnails_release(int64_t handle) {
    // Take, unlike Find, removes the entry: later calls no longer reach the object, and a second
    // release gets null and returns.
    const auto thumbnails = HandleTable<FileThumbnails>::Instance().Take(handle);
    if (!thumbnails) return;
    MEDIA_UTILS_LOGI(kThumbnailsApiTag, "%s, %p", "release",
                     static_cast<const void*>(thumbnails.get()));
    // Cancelled explicitly because dropping this reference need not destroy the object: a call in
    // flight on another thread may still hold one.
    thumbnails->Cancel();
}

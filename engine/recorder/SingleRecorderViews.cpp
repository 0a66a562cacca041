// The views of SingleRecorderService: image and animated-sticker views, their placement and
// face-following stickers.

#include "engine/recorder/RecorderService.h"
#include "engine/recorder/SingleRecorderLog.h"
#include "engine/recorder/SingleRecorderService.h"

namespace zerivo::nerbo {

namespace single_recorder_views_detail {

int32_t NotSupported(const char* request) {
    SRS_LOG(kSrsWarning, "%s not supported", request);
    return kRecorderErrNotSupported;
}

}  // namespace single_recorder_views_detail

namespace srvd = single_recorder_views_detail;

int32_t SingleRecorderService::AddGif(const RecorderAddGifReq&) {
    return srvd::NotSupported("RecorderAddGifReq");
}
int32_t SingleRecorderService::AddImage(const RecorderAddImageReq&) {
    return srvd::NotSupported("RecorderAddImageReq");
}
int32_t SingleRecorderService::AddImageData(const RecorderAddImageDataReq&) {
    return srvd::NotSupported("RecorderAddImageDataReq");
}
int32_t SingleRecorderService::DeleteView(const RecorderDeleteViewReq&) {
    return srvd::NotSupported("RecorderDeleteViewReq");
}
int32_t SingleRecorderService::SetFace(const RecorderSetFaceReq&) {
    return srvd::NotSupported("RecorderSetFaceReq");
}
int32_t SingleRecorderService::UpdateViewPosition(const RecorderUpdateViewReq&) {
    return srvd::NotSupported("RecorderUpdateViewReq");
}

void SingleRecorderService::sendFaceViews() {
    mFaceViews.clear();
}

}  // namespace zerivo::nerbo

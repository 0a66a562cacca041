/*
 * Ties a video source to the action source that renders it. Construction passes the tempo flag to
 * the controller found through that action source, and setSourceId later passes the id the same
 * way.
 */
#include "engine/model/media_source/VideoSourceModel.h"

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo::media_source {

namespace {

// A null source hands the controller a null video info.
std::shared_ptr<ActionSource> OwnController(const std::shared_ptr<protocol::IVideoSource>& source) {
    return VideoSourceController::Create(source ? source->getVideoInfo() : nullptr);
}

}  // namespace

// The source is copied, not moved: OwnController reads it in the same argument list, whose
// evaluation order is unspecified.
VideoSourceModel::VideoSourceModel(std::shared_ptr<protocol::IVideoSource> source, bool fixedTempo)
    : VideoSourceModel(source, OwnController(source), fixedTempo) {}

VideoSourceModel::VideoSourceModel(std::shared_ptr<protocol::IVideoSource> source,
                                   std::shared_ptr<ActionSource> actionSource, bool fixedTempo)
    : SourceModelBase(std::move(source), fixedTempo), actionSource_(std::move(actionSource)) {
    if (auto controller = getVideoController()) {
        controller->setIsFixedTempo(fixedTempo);
    } else {
        UMB_LOGE("VideoSourceModel", "action source leads to no video controller");
    }
}

void* VideoSourceModel::RTTI_CastTo(uint64_t clsId) {
    return clsId == RTTI_GetClsId() ? this : SourceModelBase::RTTI_CastTo(clsId);
}

void VideoSourceModel::setSourceId(uint64_t id) {
    SourceModelBase::setSourceId(id);
    if (auto controller = getVideoController()) controller->setSourceId(id);
}

std::shared_ptr<VideoSourceController> VideoSourceModel::getVideoController() const {
    return VideoSourceController::GetVideoController(actionSource_);
}

}  // namespace zerivo::nerbo::media_source

/*
 * Ties a source to its audio controller, its action source and the video controller reached
 * through that action source. Construction hands the fixed-tempo flag to the controllers, and a
 * later source id change is passed on to them too.
 */
#include "engine/model/media_source/AVSourceModel.h"

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo::media_source {

// A null source is accepted here: both controllers are then made over a null info.
AVSourceModel::AVSourceModel(std::shared_ptr<protocol::IAVSource> source, bool fixedTempo)
    : AVSourceModel(source,
                    VideoSourceController::Create(source ? source->getVideoInfo() : nullptr),
                    fixedTempo) {}

// Members are initialised in the header's order, so the video controller is looked up before
// actionSource is moved from; declaring actionSource_ earlier would hand the lookup an empty
// pointer.
AVSourceModel::AVSourceModel(std::shared_ptr<protocol::IAVSource> source,
                             std::shared_ptr<ActionSource> actionSource, bool fixedTempo)
    : SourceModelBase(source, fixedTempo),
      avSource_(source),
      audioController_(
          std::make_shared<AudioSourceController>(source ? source->getAudioInfo() : nullptr)),
      videoController_(VideoSourceController::GetVideoController(actionSource)),
      actionSource_(std::move(actionSource)) {
    audioController_->setIsFixedTempo(fixedTempo);
    if (videoController_) {
        videoController_->setIsFixedTempo(fixedTempo);
    } else {
        UMB_LOGE("AVSourceModel", "action source leads to no video controller");
    }
}

void* AVSourceModel::RTTI_CastTo(uint64_t clsId) {
    return clsId == RTTI_GetClsId() ? this : SourceModelBase::RTTI_CastTo(clsId);
}

void AVSourceModel::setSourceId(uint64_t id) {
    SourceModelBase::setSourceId(id);
    if (videoController_) videoController_->setSourceId(id);
    audioController_->setSourceId(id);
}

}  // namespace zerivo::nerbo::media_source

#pragma once
// VideoSourceModel: a video source and the action source that puts it on the render canvas: its
// video controller, or an extension of one (the recorder's sticker manager). The controller is
// found through the action source on each call; an action source that leads to none gives an
// empty controller (and an error line at construction).
// Thread contract and casts as SourceModelBase.

#include "engine/model/ActionSource.h"
#include "engine/model/media_source/SourceModelBase.h"
#include "engine/model/media_source/VideoSourceController.h"
#include "engine/model/media_source/protocol/IVideoSource.h"

namespace zerivo::nerbo::media_source {

class VideoSourceModel : public SourceModelBase {
  public:
    AVBASE_RTTI_CLASS_ID(VideoSourceModel)

    // Makes its own video controller over the source's video info.
    VideoSourceModel(std::shared_ptr<protocol::IVideoSource> source, bool fixedTempo);
    VideoSourceModel(std::shared_ptr<protocol::IVideoSource> source,
                     std::shared_ptr<ActionSource> actionSource, bool fixedTempo);

    void* RTTI_CastTo(uint64_t clsId) override;
    void setSourceId(uint64_t id) override;
    std::shared_ptr<VideoSourceController> getVideoController() const;
    std::shared_ptr<ActionSource> getActionSource() const { return actionSource_; }

  private:
    const std::shared_ptr<ActionSource> actionSource_;
};

}  // namespace zerivo::nerbo::media_source

#pragma once
// AVSourceModel: an audio and video source with its audio controller (made over the audio info)
// and the action source that puts its video on the canvas. The video controller is found through
// the action source once, at construction; empty (with an error line) when there is none.
// Thread contract and casts as SourceModelBase.

#include "engine/model/ActionSource.h"
#include "engine/model/media_source/AudioSourceController.h"
#include "engine/model/media_source/SourceModelBase.h"
#include "engine/model/media_source/VideoSourceController.h"
#include "engine/model/media_source/protocol/IAVSource.h"

namespace zerivo::nerbo::media_source {

class AVSourceModel : public SourceModelBase {
  public:
    AVBASE_RTTI_CLASS_ID(AVSourceModel)

    // Makes its own video controller over the source's video info.
    AVSourceModel(std::shared_ptr<protocol::IAVSource> source, bool fixedTempo);
    AVSourceModel(std::shared_ptr<protocol::IAVSource> source,
                  std::shared_ptr<ActionSource> actionSource, bool fixedTempo);

    void* RTTI_CastTo(uint64_t clsId) override;
    void setSourceId(uint64_t id) override;
    std::shared_ptr<protocol::IAVSource> getSource() const { return avSource_; }
    std::shared_ptr<VideoSourceController> getVideoController() const { return videoController_; }
    std::shared_ptr<AudioSourceController> getAudioController() const { return audioController_; }
    std::shared_ptr<ActionSource> getActionSource() const { return actionSource_; }

  private:
    const std::shared_ptr<protocol::IAVSource> avSource_;
    const std::shared_ptr<AudioSourceController> audioController_;
    const std::shared_ptr<VideoSourceController> videoController_;
    const std::shared_ptr<ActionSource> actionSource_;
};

}  // namespace zerivo::nerbo::media_source

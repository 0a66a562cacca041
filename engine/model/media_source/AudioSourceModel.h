#pragma once
// AudioSourceModel: an audio source with its audio controller (made over the source's audio
// info, fixed-tempo flag copied from the model).
// Thread contract and casts as SourceModelBase.

#include "engine/model/media_source/AudioSourceController.h"
#include "engine/model/media_source/SourceModelBase.h"
#include "engine/model/media_source/protocol/IAudioSource.h"

namespace zerivo::nerbo::media_source {

class AudioSourceModel : public SourceModelBase {
  public:
    AVBASE_RTTI_CLASS_ID(AudioSourceModel)

    AudioSourceModel(std::shared_ptr<protocol::IAudioSource> source, bool fixedTempo);

    void* RTTI_CastTo(uint64_t clsId) override;
    void setSourceId(uint64_t id) override;
    std::shared_ptr<AudioSourceController> getAudioController() const { return audioController_; }

  private:
    const std::shared_ptr<AudioSourceController> audioController_;
};

}  // namespace zerivo::nerbo::media_source

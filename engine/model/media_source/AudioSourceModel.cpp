/*
 * Pairs an audio source with a controller made over its audio info, and keeps the controller's
 * fixed-tempo flag and source id in line with the model's.
 */
#include "engine/model/media_source/AudioSourceModel.h"

namespace zerivo::nerbo::media_source {

// A null source is tolerated here and yields a controller without an audio info.
AudioSourceModel::AudioSourceModel(std::shared_ptr<protocol::IAudioSource> source, bool fixedTempo)
    : SourceModelBase(source, fixedTempo),
      audioController_(
          std::make_shared<AudioSourceController>(source ? source->getAudioInfo() : nullptr)) {
    audioController_->setIsFixedTempo(fixedTempo);
}

void* AudioSourceModel::RTTI_CastTo(uint64_t clsId) {
    return clsId == RTTI_GetClsId() ? this : SourceModelBase::RTTI_CastTo(clsId);
}

void AudioSourceModel::setSourceId(uint64_t id) {
    SourceModelBase::setSourceId(id);
    audioController_->setSourceId(id);
}

}  // namespace zerivo::nerbo::media_source

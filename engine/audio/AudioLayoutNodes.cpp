/*
 * Answers class-id casts for the concrete nodes and compares or duplicates processor settings.
 * Source, processor and speaker nodes have two bases, so they share one cast helper.
 */
#include "engine/audio/AudioLayoutNodes.h"

#include <cmath>

namespace zerivo::nerbo {

namespace {
template <typename T>
void* CastSourceNode(T* self, uint64_t classId) {
    if (classId == T::RTTI_GetClsId()) return self;
    if (classId == AudioSourceNodeBase::RTTI_GetClsId())
        return static_cast<AudioSourceNodeBase*>(self);
    // The qualified name turns off virtual dispatch; a plain call would re-enter the override and
    // never end.
    return self->IAudioLayoutBaseNode::RTTI_DynamicCast(classId);
}
}  // namespace

void* AudioSourceNode::RTTI_DynamicCast(uint64_t classId) {
    return CastSourceNode(this, classId);
}
void* AudioProcessorNode::RTTI_DynamicCast(uint64_t classId) {
    return CastSourceNode(this, classId);
}
void* AudioSpeakerNode::RTTI_DynamicCast(uint64_t classId) {
    return CastSourceNode(this, classId);
}
void* AudioOutputNode::RTTI_DynamicCast(uint64_t classId) {
    if (classId == AudioOutputNode::RTTI_GetClsId()) return this;
    return IAudioLayoutBaseNode::RTTI_DynamicCast(classId);
}

bool AudioProcessorNode::Equals(const AudioProcessorNode& other) const {
    constexpr float kEpsilon = 0.0001f;
    auto near = [](float a, float b) { return std::fabs(a - b) < kEpsilon; };
    if (GetSourceId() != other.GetSourceId()) return false;
    if (!near(tempo, other.tempo) || !near(volume, other.volume)) return false;
    // Presence is compared first, so an absent weight differs from 0.0 and the dereference below
    // is valid.
    if (denoiseWeight.has_value() != other.denoiseWeight.has_value()) return false;
    if (denoiseWeight && !near(*denoiseWeight, *other.denoiseWeight)) return false;
    return effect == other.effect && fadeIn == other.fadeIn && fadeOut == other.fadeOut &&
           aecFarSource == other.aecFarSource;
}

// Settings are copied one by one: a new field has to be added here and in Equals.
std::shared_ptr<AudioProcessorNode> AudioProcessorNode::Copy() const {
    auto copy = std::make_shared<AudioProcessorNode>(GetSourceId(), GetAudioInfo());
    copy->tempo = tempo;
    copy->volume = volume;
    copy->denoiseWeight = denoiseWeight;
    copy->effect = effect;
    copy->fadeIn = fadeIn;
    copy->fadeOut = fadeOut;
    copy->aecFarSource = aecFarSource;
    return copy;
}

}  // namespace zerivo::nerbo

#include "engine/audio/AudioLayoutNodes.h"

namespace zerivo::nerbo {

namespace {
template <typename T>
void* CastSourceNode(T* self, uint64_t classId) {
    if (classId == T::RTTI_GetClsId()) return self;
    if (classId == AudioSourceNodeBase::RTTI_GetClsId())
        return static_cast<AudioSourceNodeBase*>(self);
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

}  // namespace zerivo::nerbo

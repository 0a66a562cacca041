#include "engine/audio/AudioLayoutPlaceholders.h"

#include <unordered_set>
#include <vector>

namespace zerivo::nerbo {

namespace audio_layout_placeholders_detail {

// The first speaker of `sourceId` reached depth first along outputs from `node`, staying on that
// source's own nodes (a link into another source's processor is not followed).
std::shared_ptr<IAudioLayoutNode> FindSpeaker(const std::shared_ptr<IAudioLayoutNode>& node,
                                              uint64_t sourceId,
                                              std::unordered_set<const IAudioLayoutNode*>& seen) {
    // The set is shared by the whole recursion, so a loop in the graph ends here and a node
    // reachable by two paths is walked once.
    if (!seen.insert(node.get()).second) return nullptr;
    for (const auto& next : node->GetOutputs()) {
        auto part = LayoutNodeCast<AudioSourceNodeBase>(next);
        // Tested before the speaker check, so another source's speaker is never returned.
        if (!part || part->GetSourceId() != sourceId) continue;
        if (next->GetType() == IAudioLayoutNode::kSpeaker) return next;
        if (auto found = FindSpeaker(next, sourceId, seen)) return found;
    }
    return nullptr;
}

}  // namespace audio_layout_placeholders_detail

void* IAudioLayoutPlaceholderNode::RTTI_DynamicCast(uint64_t classId) {
    if (classId == IAudioLayoutPlaceholderNode::RTTI_GetClsId()) return this;
    return IAudioLayoutNode::RTTI_DynamicCast(classId);
}

uint32_t IAudioLayoutPlaceholderNode::GetType() const {
    // Locked once into a local, so the target cannot be destroyed between the test and the call.
    auto target = target_.lock();
    return target ? target->GetType() : 0;
}

uint64_t IAudioLayoutPlaceholderNode::GetIndex() const {
    auto target = target_.lock();
    return target ? target->GetIndex() : IAudioLayoutNode::GetIndex();
}

void IAudioLayoutPlaceholderNode::Fill(const std::shared_ptr<IAudioLayoutNode>& node) {
    FillWith(node);
}

void IAudioLayoutPlaceholderNode::FillWith(const std::shared_ptr<IAudioLayoutNode>& target) {
    // A null target leaves the earlier target and its links as they were.
    if (!target) return;
    // Both lists are taken before any link changes, so the loops below run over a fixed set of
    // neighbours.
    const auto inputs = LiveInputs();
    const std::vector<std::shared_ptr<IAudioLayoutNode>> outputs = GetOutputs();
    // A placeholder stands for one node: links made for an earlier target are taken back.
    if (auto previous = target_.lock(); previous && previous != target) {
        for (const auto& in : inputs) previous->RemoveInput(in);
        for (const auto& out : outputs) previous->RemoveOutput(out);
    }
    target_ = target;
    for (const auto& in : inputs) target->AddInput(in);
    for (const auto& out : outputs) target->AddOutput(out);
}

void* AudioSourceBeforeRenderPlaceholderNode::RTTI_DynamicCast(uint64_t classId) {
    if (classId == AudioSourceBeforeRenderPlaceholderNode::RTTI_GetClsId()) return this;
    // The placeholder base does not derive from AudioSourceNodeBase, so this cast is answered
    // here; the static_cast yields the address of that subobject, which a void pointer cannot
    // adjust later.
    if (classId == AudioSourceNodeBase::RTTI_GetClsId())
        return static_cast<AudioSourceNodeBase*>(this);
    return IAudioLayoutPlaceholderNode::RTTI_DynamicCast(classId);
}

bool AudioSourceBeforeRenderPlaceholderNode::Match(
    const std::shared_ptr<IAudioLayoutNode>& node) const {
    // A filled placeholder answers its target's type and could pass for a source, hence the
    // explicit placeholder test.
    if (!node || node->IsPlaceholder() || node->GetType() != kSource) return false;
    auto part = LayoutNodeCast<AudioSourceNodeBase>(node);
    return part && part->GetSourceId() == GetSourceId();
}

void AudioSourceBeforeRenderPlaceholderNode::Fill(const std::shared_ptr<IAudioLayoutNode>& node) {
    if (!node) return;
    std::unordered_set<const IAudioLayoutNode*> seen;
    std::shared_ptr<IAudioLayoutNode> target = node;
    // With source -> processor -> speaker the target is the processor; with source -> speaker it
    // is the source itself. If the speaker has several live inputs, the first one is taken.
    if (auto speaker = audio_layout_placeholders_detail::FindSpeaker(node, GetSourceId(), seen)) {
        const auto feeders = speaker->LiveInputs();
        if (!feeders.empty()) target = feeders.front();
    }
    FillWith(target);
}

void* AudioOutputPlaceholderNode::RTTI_DynamicCast(uint64_t classId) {
    if (classId == AudioOutputPlaceholderNode::RTTI_GetClsId()) return this;
    return IAudioLayoutPlaceholderNode::RTTI_DynamicCast(classId);
}

bool AudioOutputPlaceholderNode::Match(const std::shared_ptr<IAudioLayoutNode>& node) const {
    return node && !node->IsPlaceholder() && node->GetType() == kOutput;
}

}  // namespace zerivo::nerbo

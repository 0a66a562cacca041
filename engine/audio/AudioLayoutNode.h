#pragma once
// IAudioLayoutNode: a node of the audio source layout graph (source, processor, speaker, output),
// with a traversal index, weak inputs, shared outputs and placeholders. IAudioLayoutBaseNode adds
// the node type (1 source, 2 processor, 3 speaker, 4 output). Linking is symmetric: AddOutput(b)
// also records this node among b's inputs; each link answers 1 when made, 0 when it existed, and
// each unlink 1 when removed, 0 when there was none. A placeholder b is kept in this node's
// placeholder list instead (b records this node among its inputs or outputs); DetachAll removes
// every link on both ends, placeholders included.
// Class-id casts go through RTTI_DynamicCast; LayoutNodeCast<T> wraps it for shared pointers.
// Thread contract: none; a graph is used on one thread (its owner's queue).
// Ownership: nodes live in std::shared_ptr (make them with std::make_shared); inputs are weak.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/plugin/RTTI.h"

namespace zerivo::nerbo {

class IAudioLayoutNode : public std::enable_shared_from_this<IAudioLayoutNode> {
  public:
    AVBASE_RTTI_CLASS_ID(IAudioLayoutNode)
    enum Type : uint32_t { kSource = 1, kProcessor = 2, kSpeaker = 3, kOutput = 4 };

    virtual ~IAudioLayoutNode();
    virtual void* RTTI_DynamicCast(uint64_t classId);
    virtual bool IsPlaceholder() const = 0;
    virtual uint32_t GetType() const = 0;
    virtual uint64_t GetIndex() const { return index_; }
    void SetIndex(uint64_t index) { index_ = index; }

    int AddInput(const std::shared_ptr<IAudioLayoutNode>& node);
    int AddOutput(const std::shared_ptr<IAudioLayoutNode>& node);
    int RemoveInput(const std::shared_ptr<IAudioLayoutNode>& node);
    int RemoveOutput(const std::shared_ptr<IAudioLayoutNode>& node);
    void DetachAll();
    const std::vector<std::weak_ptr<IAudioLayoutNode>>& GetInputs() const { return inputs_; }
    const std::vector<std::shared_ptr<IAudioLayoutNode>>& GetOutputs() const { return outputs_; }
    const std::vector<std::shared_ptr<IAudioLayoutNode>>& GetPlaceholders() const {
        return placeholders_;
    }
    // Inputs still alive, in order.
    std::vector<std::shared_ptr<IAudioLayoutNode>> LiveInputs() const;

  private:
    enum class Direction { kInput, kOutput };
    int Link(const std::shared_ptr<IAudioLayoutNode>& node, Direction direction);
    int Unlink(const std::shared_ptr<IAudioLayoutNode>& node, Direction direction);

    uint64_t index_ = 0;
    std::vector<std::weak_ptr<IAudioLayoutNode>> inputs_;
    std::vector<std::shared_ptr<IAudioLayoutNode>> outputs_;
    std::vector<std::shared_ptr<IAudioLayoutNode>> placeholders_;
};

class IAudioLayoutBaseNode : public IAudioLayoutNode {
  public:
    AVBASE_RTTI_CLASS_ID(IAudioLayoutBaseNode)
    explicit IAudioLayoutBaseNode(uint32_t type) : type_(type) {}
    void* RTTI_DynamicCast(uint64_t classId) override;
    bool IsPlaceholder() const override { return false; }
    uint32_t GetType() const override { return type_; }

  private:
    const uint32_t type_;
};

// Shares ownership with `node` when its cast accepts T's class id; empty otherwise.
template <typename T>
std::shared_ptr<T> LayoutNodeCast(const std::shared_ptr<IAudioLayoutNode>& node) {
    if (!node) return nullptr;
    void* address = node->RTTI_DynamicCast(T::RTTI_GetClsId());
    return address ? std::shared_ptr<T>(node, static_cast<T*>(address)) : nullptr;
}

}  // namespace zerivo::nerbo

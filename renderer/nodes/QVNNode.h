#pragma once
// QVNNode: the root class of the render node tree. A node has an id (the id of the render action it
// was made for), a transform, state flags, a name, a visibility byte, ordered children and a
// parent, and an optional render tree component that the base OnDraw draws. Nodes are owned by the
// node cache (NodeCache); children, parents and inputs are plain, non-owning pointers.
//
// Drawing: Draw(parent) runs Setup while the needs-set-up flag is set (a successful Setup leaves
// only the ready flag of the two), then OnDraw(parent x transform) while ready (the drawn flag
// records its answer), then every child's Draw. Update(pts) runs OnUpdate, then the children's.
//
// Links never form a cycle: AddChild refuses (with an error line on the render engine log) a node
// from which this node can be reached through children, inputs or group members, so neither Draw
// nor Update can recurse without end. Every node knows the nodes that link to it (as parent, as
// consumer of an input, as group), so an unlinked or destroyed node leaves no pointer to itself
// behind: it drops out of every children, input and member list and drops its own links.
//
// Casts: RTTI_Cast(classId) answers the node for its own class id and its bases' (ids from
// AVBASE_RTTI_CLASS_ID); tolm::RTTI_Cast<T>(node) is the typed form. Derived classes declare
// TOLM_NODE_RTTI(Class, Base).
//
// Thread contract: render thread only (the thread that owns the GL context and the engine); no
// locks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/plugin/RTTI.h"
#include "renderer/rhi/Mat4.h"
#include "renderer/rhi/Object.h"
#include "renderer/rhi/Transform.h"

namespace tolm {

class Engine;
class KeyframeAction;
class RenderTreeComponent;

// State flag bits of a node.
enum NodeFlag : uint32_t {
    kNodeFlagNeedsSetup = 1u,  // Draw calls Setup first
    kNodeFlagReady = 2u,       // OnDraw runs only while set
    kNodeFlagTimeRange = 4u,   // IsActiveAt answers true only while set
    kNodeFlagDrawn = 8u,       // the last OnDraw answered true
    kNodeFlagBit4 = 16u,       // for frame loaders and derived nodes
    kNodeFlagBit5 = 32u,       // for frame loaders and derived nodes
};

inline constexpr uint32_t kNodeInitialFlags = kNodeFlagNeedsSetup | kNodeFlagTimeRange;

class QVNNode : public Object {
  public:
    AVBASE_RTTI_CLASS_ID(QVNNode)

    explicit QVNNode(uint32_t id);
    ~QVNNode() override;

    // This node when `classId` is its class's id or a base's, else null.
    virtual QVNNode* RTTI_Cast(uint64_t classId);

    // Stores the thread's engine (null until set); the canvas calls it on every node it makes.
    virtual void SetEngine(Engine* engine) { engine_ = engine; }
    Engine* GetEngine() const { return engine_; }

    // pts in microseconds: OnUpdate, then each child's Update in order.
    virtual void Update(int64_t pts);
    // Set-up, own draw and children; see the file comment.
    virtual void Draw(const Mat4& parent);

    // Appends `node` and makes this node its parent. Refused (false, error line) for null and
    // for a node that would close a cycle. A node may be added twice (drawn twice).
    virtual bool AddChild(QVNNode* node);
    // Removes the first occurrence and clears its parent; an absent node is ignored.
    virtual void RemoveChild(QVNNode* node);

    // Keyframe-action interface: nothing in the base classes.
    virtual void AddAction(const std::shared_ptr<KeyframeAction>& action);
    virtual void RemoveAction(const std::shared_ptr<KeyframeAction>& action);
    virtual void ClearActions();

    // One-time set-up before the first OnDraw (and after bit 0 is set again). Base: true.
    virtual bool Setup();
    // The node's own per-frame work; nothing in the base.
    virtual void OnUpdate(int64_t pts);
    // The node's own drawing with its world matrix. Base: draws the render tree component when
    // one is attached; true.
    virtual bool OnDraw(const Mat4& world);
    // True when Update(pts) and Draw certainly draw nothing of this node or below it, whatever
    // the node's state before (a view outside its time span); false when it may draw. Reads only
    // the node's settings. Base: false.
    virtual bool HiddenAt(int64_t pts) const;

    uint32_t GetId() const { return id_; }
    void SetVisible(uint8_t visible) { visible_ = visible; }
    uint8_t GetVisible() const { return visible_; }
    // Replaces all bits.
    void SetFlags(uint32_t bits) { flags_ = bits; }
    // True when any of `bits` is set.
    bool HasFlags(uint32_t bits) const { return (flags_ & bits) != 0; }
    void AddFlags(uint32_t bits) { flags_ |= bits; }
    void RemoveFlags(uint32_t bits) { flags_ &= ~bits; }
    uint32_t GetFlags() const { return flags_; }

    void SetPosition(float x, float y, float z);
    void SetScale(float x, float y, float z);
    // Rotation by `angle` radians about `axis`.
    void SetRotation(const Vec3& axis, float angle);
    Transform& GetTransform() { return transform_; }

    void SetName(const std::string& name);
    const std::string& GetName() const { return name_; }
    size_t GetNameHash() const { return nameHash_; }

    QVNNode* FirstChild() const { return children_.empty() ? nullptr : children_.front(); }
    const std::vector<QVNNode*>& GetChildren() const { return children_; }
    QVNNode* GetParent() const { return parent_; }

    void SetRenderTree(const Ref<RenderTreeComponent>& component);
    const Ref<RenderTreeComponent>& GetRenderTree() const { return renderTree_; }

    // Drops every link from and to this node: it leaves every list that holds it (children,
    // inputs, members; parent cleared), and its own children (their parent cleared when it was
    // this node), inputs and members are dropped. Destruction does the same.
    virtual void Unlink();
    // How many links of other nodes point at this node.
    size_t GetUserCount() const { return users_.size(); }

    // True when `target` can be reached from this node (itself included) through children and
    // the links derived classes add (inputs, group members). Visits each node once.
    bool Reaches(const QVNNode* target) const;

  protected:
    // Appends the nodes this node draws or updates besides its children (inputs, members).
    // Derived classes that add links call their base first.
    virtual void AppendLinkedNodes(std::vector<const QVNNode*>* out) const;
    // Logs the refusal of a link that would close a cycle; `what` names the operation.
    void LogCycleRefused(const char* what, const QVNNode* node) const;
    // Empties the children; each child whose parent is this node gets a null parent.
    void DropChildren();
    // Removes every link from this node to `node` (children, and what derived classes add).
    // Derived classes call their base. The caller takes care of `node`'s user list.
    virtual void DropLinksTo(QVNNode* node);
    // Bookkeeping of the links that point at `node`: one entry per link.
    static void NoteUser(QVNNode* node, QVNNode* user);
    static void ForgetUser(QVNNode* node, const QVNNode* user);

    Engine* engine_ = nullptr;

  private:
    uint32_t id_;
    Ref<RenderTreeComponent> renderTree_;
    uint32_t flags_ = kNodeInitialFlags;
    Transform transform_;
    std::vector<QVNNode*> children_;
    QVNNode* parent_ = nullptr;
    std::vector<QVNNode*> users_;
    std::string name_;
    size_t nameHash_;
    uint8_t visible_ = 1;
};

// The node as a T when it is of class T (or derived from it), else null; null for null.
template <class T>
T* RTTI_Cast(QVNNode* node) {
    if (!node) return nullptr;
    return static_cast<T*>(node->RTTI_Cast(T::RTTI_GetClsId()));
}

}  // namespace tolm

// Inside the body of a node class derived from `Base`: its class id and its RTTI_Cast override.
// Leaves the access at public.
#define TOLM_NODE_RTTI(Class, Base)                                                 \
  public:                                                                           \
    AVBASE_RTTI_CLASS_ID(Class)                                                     \
    ::tolm::QVNNode* RTTI_Cast(uint64_t classId) override {                         \
        return classId == Class::RTTI_GetClsId() ? this : Base::RTTI_Cast(classId); \
    }

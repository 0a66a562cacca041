/*
 * Implements the node tree: drawing and updating run from a node down through its children, and
 * links are kept consistent in both directions. Each child link has a matching entry in the
 * child's users_ list, which lets Unlink find every node that points here. AddChild uses Reaches
 * to keep the graph free of cycles, which the recursion in Draw and Update relies on. Derived
 * classes take part by extending AppendLinkedNodes and DropLinksTo for their own kinds of link.
 */
#include "renderer/nodes/QVNNode.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "renderer/engine/RenderTreeComponent.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

// The hash reads name_, which must therefore stay declared before nameHash_.
QVNNode::QVNNode(uint32_t id) : id_(id), nameHash_(std::hash<std::string>{}(name_)) {}

// Derived parts are already destroyed here, so this covers only the links the base class holds.
QVNNode::~QVNNode() {
    QVNNode::Unlink();
}

void QVNNode::NoteUser(QVNNode* node, QVNNode* user) {
    node->users_.push_back(user);
}

// Erases a single entry, because there is one per link: a child added twice and removed once still
// counts one user.
void QVNNode::ForgetUser(QVNNode* node, const QVNNode* user) {
    auto it = std::find(node->users_.begin(), node->users_.end(), user);
    if (it != node->users_.end()) node->users_.erase(it);
}

QVNNode* QVNNode::RTTI_Cast(uint64_t classId) {
    return classId == QVNNode::RTTI_GetClsId() ? this : nullptr;
}

void QVNNode::Update(int64_t pts) {
    OnUpdate(pts);
    // Index loop: a child's update may not add children here, but stays safe if one does.
    for (size_t i = 0; i < children_.size(); ++i) children_[i]->Update(pts);
}

void QVNNode::Draw(const Mat4& parent) {
    // A failed Setup leaves the needs-set-up flag in place, so the next Draw tries again.
    if (HasFlags(kNodeFlagNeedsSetup) && Setup()) {
        RemoveFlags(kNodeFlagNeedsSetup | kNodeFlagReady);
        AddFlags(kNodeFlagReady);
    }
    const Mat4 world = parent * transform_.GetMatrix();
    if (HasFlags(kNodeFlagReady) && OnDraw(world)) {
        AddFlags(kNodeFlagDrawn);
    } else {
        RemoveFlags(kNodeFlagDrawn);
    }
    // Children are drawn even when this node is not ready or its OnDraw answered false.
    for (size_t i = 0; i < children_.size(); ++i) children_[i]->Draw(world);
}

bool QVNNode::AddChild(QVNNode* node) {
    if (!node) {
        TOLM_LOG(kLogError)("AddChild: null child for node id %u", id_);
        return false;
    }
    // If A holds B and B holds C, adding A to C is refused because A already reaches C. Adding a
    // node to itself is refused too, since Reaches counts its starting node.
    if (node->Reaches(this)) {
        LogCycleRefused("AddChild", node);
        return false;
    }
    // A node can be a child of several others; parent_ names the one that added it last.
    node->parent_ = this;
    children_.push_back(node);
    NoteUser(node, this);
    return true;
}

void QVNNode::RemoveChild(QVNNode* node) {
    auto it = std::find(children_.begin(), children_.end(), node);
    if (it == children_.end()) return;
    children_.erase(it);
    ForgetUser(node, this);
    if (node->parent_ == this) node->parent_ = nullptr;
}

void QVNNode::AddAction(const std::shared_ptr<KeyframeAction>& /*action*/) {}
void QVNNode::RemoveAction(const std::shared_ptr<KeyframeAction>& /*action*/) {}
void QVNNode::ClearActions() {}

bool QVNNode::HiddenAt(int64_t /*pts*/) const {
    return false;
}

bool QVNNode::Setup() {
    return true;
}

void QVNNode::OnUpdate(int64_t /*pts*/) {}

bool QVNNode::OnDraw(const Mat4& world) {
    if (renderTree_) renderTree_->Draw(world.m);
    return true;
}

void QVNNode::SetPosition(float x, float y, float z) {
    transform_.SetPosition(Vec3(x, y, z));
}

void QVNNode::SetScale(float x, float y, float z) {
    transform_.SetScale(Vec3(x, y, z));
}

void QVNNode::SetRotation(const Vec3& axis, float angle) {
    transform_.SetRotation(axis, angle);
}

void QVNNode::SetName(const std::string& name) {
    name_ = name;
    nameHash_ = std::hash<std::string>{}(name_);
}

void QVNNode::SetRenderTree(const Ref<RenderTreeComponent>& component) {
    renderTree_ = component;
}

void QVNNode::Unlink() {
    // Each user drops every link to this node, then the list goes at once.
    std::vector<QVNNode*> users;
    // Taking the list first means users_ is already empty while the users drop their links. A user
    // with two links is listed twice, but DropLinksTo removes all its links at once, so duplicates
    // are cut: A, B, A leads to two calls.
    users.swap(users_);
    std::sort(users.begin(), users.end());
    users.erase(std::unique(users.begin(), users.end()), users.end());
    for (QVNNode* user : users) user->DropLinksTo(this);
    parent_ = nullptr;
    DropChildren();
}

void QVNNode::DropLinksTo(QVNNode* node) {
    children_.erase(std::remove(children_.begin(), children_.end(), node), children_.end());
    if (node->parent_ == this) node->parent_ = nullptr;
}

// Walks with an explicit stack instead of recursion. The seen set keeps a node shared by several
// branches from being expanded more than once.
bool QVNNode::Reaches(const QVNNode* target) const {
    if (!target) return false;
    std::unordered_set<const QVNNode*> seen;
    std::vector<const QVNNode*> pending{this};
    while (!pending.empty()) {
        const QVNNode* node = pending.back();
        pending.pop_back();
        if (node == target) return true;
        if (!seen.insert(node).second) continue;
        node->AppendLinkedNodes(&pending);
    }
    return false;
}

void QVNNode::AppendLinkedNodes(std::vector<const QVNNode*>* out) const {
    out->insert(out->end(), children_.begin(), children_.end());
}

void QVNNode::LogCycleRefused(const char* what, const QVNNode* node) const {
    TOLM_LOG(kLogError)
    ("%s refused: node id %u would close a cycle under node id %u", what, node->GetId(), id_);
}

// A child listed twice has two user entries, and the loop forgets one for each listing, so none
// remains once the list is cleared.
void QVNNode::DropChildren() {
    for (QVNNode* child : children_) {
        ForgetUser(child, this);
        if (child->parent_ == this) child->parent_ = nullptr;
    }
    children_.clear();
}

}  // namespace tolm

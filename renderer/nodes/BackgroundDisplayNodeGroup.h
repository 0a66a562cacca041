#pragma once
// BackgroundDisplayNodeGroup (group kind 4): wraps a stream's display node (its first member).
// Inside the blur ranges of its group option (tag 22, [start, end) in microseconds) it shows the
// display node's fitted picture over a blurred, enlarged copy of itself: the display node feeds a
// BackgroundSourceNode (stretched back over the window), a vertical and a horizontal
// GaussianBlurNode pass, and a BlurFillNode that also takes the display node's own picture.
// Outside the ranges it draws the display node alone.
//
// The radius of the range found at an update reaches the blur passes at the next set-up, which
// a change of radius requests. The four inner nodes (id 0) are owned by the group.
//
// Thread contract: render thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "renderer/nodes/BackgroundSourceNode.h"
#include "renderer/nodes/BlurFillNode.h"
#include "renderer/nodes/GaussianBlurNode.h"
#include "renderer/nodes/NodeGroup.h"
#include "renderer/options/BackgroundGroupOption.h"

namespace tolm {

class BackgroundDisplayNodeGroup : public NodeGroup {
    TOLM_NODE_RTTI(BackgroundDisplayNodeGroup, NodeGroup)

  public:
    inline static constexpr float kDefaultRadius = 15.0f;
    inline static constexpr float kBlurStep = 2.0f;

    explicit BackgroundDisplayNodeGroup(uint32_t id);
    ~BackgroundDisplayNodeGroup() override;

    void SetEngine(Engine* engine) override;
    void setBlurRanges(const std::vector<zerivo::nerbo::BlurRange>& ranges);
    // True (radius = that range's) when a range holds pts; else radius 15, false.
    bool findBlurRange(int64_t pts);

    // Wires the inner nodes to the display node; false (logged) without one.
    bool Setup() override;
    void OnUpdate(int64_t pts) override;
    // Draws the node chosen at the last update; false (logged) when there is none.
    bool OnDraw(const Mat4& world) override;
    // The running node's answer, once set up: children draw after it.
    bool FillsInputTarget() override;
    // The group's reset, and the inner nodes drop their inputs; the next draw wires them again.
    void Reset() override;

    float GetBlurRadius() const { return radius_; }
    const std::vector<zerivo::nerbo::BlurRange>& GetBlurRanges() const { return ranges_; }
    QVNNode* GetRunningNode() const { return running_; }
    BlurFillNode& GetBlurFillNode() { return *fill_; }
    GaussianBlurNode& GetFirstBlur() { return *blur1_; }
    GaussianBlurNode& GetSecondBlur() { return *blur2_; }
    BackgroundSourceNode& GetSourceNode() { return *source_; }

  protected:
    // Also forgets `node` as the running node.
    void DropLinksTo(QVNNode* node) override;

  private:
    QVNNode* DisplayNode() const;

    std::unique_ptr<BlurFillNode> fill_;
    std::unique_ptr<GaussianBlurNode> blur1_;
    std::unique_ptr<GaussianBlurNode> blur2_;
    std::unique_ptr<BackgroundSourceNode> source_;
    float radius_ = kDefaultRadius;
    float step_ = kBlurStep;
    float setupRadius_ = kDefaultRadius;
    QVNNode* running_ = nullptr;
    std::vector<zerivo::nerbo::BlurRange> ranges_;
};

}  // namespace tolm

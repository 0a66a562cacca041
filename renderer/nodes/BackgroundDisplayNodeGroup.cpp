/*
 * Switches, at each update, between drawing a wrapped display node alone and drawing it over a
 * blurred copy of itself. Setup chains source_, blur1_, blur2_ and fill_, with the display node
 * feeding both ends. OnUpdate picks running_ and radius_ from the timestamp and OnDraw draws what
 * was picked, so an update has to come before a draw.
 */
#include "renderer/nodes/BackgroundDisplayNodeGroup.h"

#include "renderer/engine/Engine.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

BackgroundDisplayNodeGroup::BackgroundDisplayNodeGroup(uint32_t id)
    : NodeGroup(id),
      fill_(std::make_unique<BlurFillNode>(0)),
      blur1_(std::make_unique<GaussianBlurNode>(0)),
      blur2_(std::make_unique<GaussianBlurNode>(0)),
      source_(std::make_unique<BackgroundSourceNode>(0)) {
    SetName("BackgroundDisplayNodeGroup");
}

BackgroundDisplayNodeGroup::~BackgroundDisplayNodeGroup() {
    // The inner nodes go before the members they take as inputs are unlinked by the base.
    fill_.reset();
    // Without these explicit resets the members would be destroyed in reverse declaration order,
    // source_ first, while its consumers still name it as an input.
    blur2_.reset();
    blur1_.reset();
    source_.reset();
}

void BackgroundDisplayNodeGroup::SetEngine(Engine* engine) {
    NodeGroup::SetEngine(engine);
    fill_->SetEngine(engine);
    blur1_->SetEngine(engine);
    blur2_->SetEngine(engine);
    source_->SetEngine(engine);
}

void BackgroundDisplayNodeGroup::setBlurRanges(
    const std::vector<zerivo::nerbo::BlurRange>& ranges) {
    ranges_ = ranges;
}

bool BackgroundDisplayNodeGroup::findBlurRange(int64_t pts) {
    if (ranges_.empty()) {
        radius_ = kDefaultRadius;
        TOLM_LOG(kLogDebug)
        ("BackgroundDisplay not have blur effect current pts %lli", (long long)pts);
        return false;
    }
    // The first range in list order that holds pts wins, so order settles overlaps. With [0,
    // 1000000) and [1000000, 2000000), pts 1000000 takes the second.
    for (const zerivo::nerbo::BlurRange& range : ranges_) {
        if (range.start <= pts && pts < range.end) {
            radius_ = range.radius;
            TOLM_LOG(kLogInfo)
            ("BackgroundDisplay have blur effect currentTime %lli startTime %lli endTime %lli",
             (long long)pts, (long long)range.start, (long long)range.end);
            return true;
        }
    }
    radius_ = kDefaultRadius;
    TOLM_LOG(kLogDebug)("BackgroundDisplay not have blur effect");
    return false;
}

QVNNode* BackgroundDisplayNodeGroup::DisplayNode() const {
    return GetNodes().empty() ? nullptr : GetNodes().front();
}

bool BackgroundDisplayNodeGroup::Setup() {
    QVNNode* display = DisplayNode();
    if (!display) {
        TOLM_LOG(kLogError)("BackgroundDisplayNodeGroup %u: no display node to wrap", GetId());
        return false;
    }
    Engine* engine = GetEngine();
    source_->SetEngine(engine);
    blur1_->SetEngine(engine);
    blur2_->SetEngine(engine);
    fill_->SetEngine(engine);
    // Slot 0 of fill_ is the blurred background and slot 1 the sharp picture; BlurFillNode relies
    // on slot 1 to find the picture's aspect ratio.
    if (!source_->SetInput(display, 0) || !blur1_->SetInput(source_.get(), 0) ||
        !blur2_->SetInput(blur1_.get(), 0) || !fill_->SetInput(blur2_.get(), 0) ||
        !fill_->SetInput(display, 1)) {
        TOLM_LOG(kLogError)("BackgroundDisplayNodeGroup %u: inner nodes not wired", GetId());
        return false;
    }
    Engine* bound = BoundEngine();
    const float W = bound ? float(bound->GetWindowWidth()) : 0.0f;
    const float H = bound ? float(bound->GetWindowHeight()) : 0.0f;
    if (W <= 0 || H <= 0) {
        TOLM_LOG(kLogError)("BackgroundDisplayNodeGroup %u: no window size", GetId());
        return false;
    }
    // The offsets are fractions of the window: with step_ 2 and 1280x720, the vertical pass gets 2
    // / 720 and the horizontal pass 2 / 1280.
    blur1_->setBlurRadius(radius_);
    blur1_->setTexelOffsets(0.0f, step_ / H);
    blur2_->setBlurRadius(radius_);
    blur2_->setTexelOffsets(step_ / W, 0.0f);
    fill_->setBlurOffset(int32_t(radius_));
    // Reached on success alone; a failed set-up leaves the old value, so OnUpdate still sees a
    // changed radius as pending.
    setupRadius_ = radius_;
    return true;
}

void BackgroundDisplayNodeGroup::OnUpdate(int64_t pts) {
    // findBlurRange also sets radius_, so it has to run before the comparison below. Leaving a
    // range of radius 30 returns radius_ to 15, which requests a set-up as well.
    running_ = findBlurRange(pts) ? static_cast<QVNNode*>(fill_.get()) : DisplayNode();
    // A new radius reaches the passes through a new set-up.
    if (radius_ != setupRadius_) AddFlags(kNodeFlagNeedsSetup);
    if (running_) running_->Update(pts);
}

void BackgroundDisplayNodeGroup::DropLinksTo(QVNNode* node) {
    // running_ does not own its node, so a link left here could dangle and be followed by the next
    // draw.
    if (running_ == node) running_ = nullptr;
    NodeGroup::DropLinksTo(node);
}

void BackgroundDisplayNodeGroup::Reset() {
    NodeGroup::Reset();
    fill_->ClearInputs();
    blur2_->ClearInputs();
    blur1_->ClearInputs();
    source_->ClearInputs();
    running_ = nullptr;
    AddFlags(kNodeFlagNeedsSetup);
}

bool BackgroundDisplayNodeGroup::FillsInputTarget() {
    RenderNode* running = ::tolm::RTTI_Cast<RenderNode>(running_);
    return running && GetVisible() != 0 && HasFlags(kNodeFlagReady) &&
           !HasFlags(kNodeFlagNeedsSetup) && !GetRenderTree() &&
           GetTransform().GetMatrix().IsIdentity() && running->FillsInputTarget();
}

bool BackgroundDisplayNodeGroup::OnDraw(const Mat4& world) {
    if (!running_) {
        TOLM_LOG(kLogError)("Node not found a runnable inner node");
        return false;
    }
    running_->Draw(world);
    return true;
}

}  // namespace tolm

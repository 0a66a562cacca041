#pragma once
// VideoEqNode (tag 59): the colour equaliser of one stream. Each setting whose value differs from
// its neutral value (brightness 0.5, contrast 0.25, saturation 0.5, sharpness 0, vignette 0,
// compared exactly and before clamping) has a stage: a colour node with a render target of the
// window size of its own (following window resizes). Stages run in the fixed order brightness,
// contrast, saturation, sharpness, vignette, whatever the order of the setters.
//
// Drawing: the node's inputs are drawn into their targets first (render node draw). Without
// stages the first input's picture is copied to the bound target; when that input is a loadable
// node and the bound viewport is the whole of a target of the input target's size (no scissor),
// the loadable draws straight into the bound target instead (scissored to the viewport, over a
// transparent clear unless its own clear covers it): the same pixels without the copy pass or
// the input target's storage. Otherwise the first input
// feeds the first stage; every stage but the last draws into its own target with the identity
// matrix and feeds the next one; the last draws into the bound target under the parent matrix.
// Stage targets keep their storage from frame to frame (a feed binding is removed after use
// without handing the texture back), and get storage again should they have lost it.
//
// The colour nodes take the stream id and the texture loader manager, so they draw over the quad
// the stream's loadable node registered. Frame size and matrix: the manager's entry for the stream
// id, else (0, 0) and identity.
//
// Ownership: the stages (targets and colour nodes) belong to the node; the manager is not owned.
// Thread contract: render thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/ColorAdjustNode.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace tolm {

class LoadableNode;
class TextureLoaderManager;

class VideoEqNode : public RenderNode {
    TOLM_NODE_RTTI(VideoEqNode, RenderNode)

  public:
    // Stage ids, which are also the ids of the stage nodes and their order.
    enum StageId : uint32_t {
        kBrightnessStage = 0,
        kContrastStage = 1,
        kSaturationStage = 2,
        kSharpnessStage = 3,
        kVignetteStage = 4,
        kStageKinds = 5,
    };
    static constexpr float kNeutralBrightness = 0.5f;
    static constexpr float kNeutralContrast = 0.25f;
    static constexpr float kNeutralSaturation = 0.5f;
    static constexpr float kNeutralSharpness = 0.0f;
    static constexpr float kNeutralVignette = 0.0f;

    struct Stage {
        Ref<RenderTarget> target;
        std::unique_ptr<ColorAdjustNode> node;
    };

    explicit VideoEqNode(uint32_t id);
    ~VideoEqNode() override;

    virtual void setBrightness(float v);
    virtual void setContrast(float v);
    virtual void setSaturation(float v);
    virtual void setSharpness(float v);
    void setVignette(float v);
    // Also handed to the existing stages.
    void setStreamId(uint32_t streamId);
    uint32_t getStreamId() const { return streamId_; }
    void setMatrixRegistry(TextureLoaderManager* manager);
    TextureLoaderManager* getMatrixRegistry() const { return registry_; }

    void SetEngine(Engine* engine) override;
    // The base update, then every stage node's.
    void Update(int64_t pts) override;
    // The render node draw, or without stages and with a loadable first input, the node's own
    // draw with the loadable drawn where the copy would go (see the file comment).
    void Draw(const Mat4& parent) override;
    // Without stages every pixel of the target is written, blending off, before anything else
    // (the copy, or the loadable's clear or a transparent one).
    bool FillsInputTarget() override;
    bool OnDraw(const Mat4& world) override;
    Vec2 GetFrameSize() override;
    Mat4 GetFrameMatrix() override;

    const std::vector<Stage>& GetStages() const { return stages_; }
    // The colour node of a stage id, or null when that setting is neutral.
    ColorAdjustNode* GetStageNode(StageId stage) const;

    // Ascending stage node id.
    static bool stageOrder(const Stage& a, const Stage& b);
    static const char* CopyVertexSource();
    static const char* CopyFragmentSource();

  private:
    void SetStage(StageId stage, float v, float neutral);
    std::unique_ptr<ColorAdjustNode> MakeStageNode(StageId stage) const;
    // False (logged) when no target could be made.
    bool addStage(std::unique_ptr<ColorAdjustNode> node);
    void removeStage(ColorAdjustNode* node);
    // The first input when it is a loadable node that can draw straight into the bound target.
    LoadableNode* StreamToDrawHere() const;
    // Draws `stream` into the bound target when the viewport allows (true), else false.
    bool DrawStreamHere(LoadableNode& stream);
    // Gives the target storage when it has none and follows its texture's size; false without.
    bool PrepareTarget(RenderTarget& target);

    std::vector<Stage> stages_;
    uint32_t streamId_ = 0;
    TextureLoaderManager* registry_ = nullptr;
    ShaderPass pass_;
    ProgramDescriptor program_;
    ColorAdjustNode* slots_[kStageKinds] = {};
    // Set during a Draw whose input was not drawn into its target.
    LoadableNode* streamHere_ = nullptr;
};

}  // namespace tolm

#pragma once
// LoadableNode: the render node that shows the decoded frames of one stream (option tags 2 and
// 3). Its frame loader (owned, made on first request) hands it the frame to draw through
// setFrameSource and marks it through the node flags; the node does not own the frame, which
// lives in the loader until the loader drops it (and takes it away from the node first).
//
// Set-up (while flag 1 is set) prepares the frame's geometry: texture coordinates by rotation and
// flips, the input size (turned for quarter turns), the output size, the fill (0 stretch, 1 crop
// to fill, 2 fit, 3 display rectangle), the fragment program by pixel format and scale (the area
// filter from a 2x reduction on) and publishes the frame size and matrix under the stream id in
// the texture loader manager's registry. A missing frame, a format not drawn or a frame without
// size or textures fails set-up (logged), draws nothing and is retried at the next draw. Each
// plane is sampled over its own picture part (plane textures are each their own stride wide).
//
// Draw clears the target (when enabled, and unless the draw is 1:1 and opaque, which writes every
// pixel of the viewport with blending off) and draws the frame's plane textures with the YUV matrix
// and range of the frame, at the opacity its keyframe actions give (drawAlpha): below 1 the
// picture is mixed over what the target holds (the clear colour, when clearing), every channel
// alike, so that over an opaque target the result stays opaque. A frame drawn 1:1 (uncropped,
// unscaled, filling a target of its size; turns and flips allowed) samples its first plane nearest:
// every pixel falls on a texel centre, where nearest and linear agree, and nearest costs less (the
// texture's own filter is put back after the draw). Node name "LoadableNode". Thread contract:
// render thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "renderer/engine/ShaderPass.h"
#include "renderer/loaders/FrameAsyncLoader.h"
#include "renderer/loaders/FrameLoaderConfig.h"
#include "renderer/loaders/FrameLoaderTarget.h"
#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/nodes/LoadableNodeGeometry.h"
#include "renderer/nodes/LoadableNodeShaders.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/options/VideoStreamOption.h"
#include "renderer/rhi/Color4B.h"
#include "renderer/rhi/LoadedTextureFrame.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace zerivo::nerbo {
class Option;
}

namespace tolm {

class TextureLoaderManager;

class LoadableNode : public RenderNode, public FrameLoaderTarget {
    TOLM_NODE_RTTI(LoadableNode, RenderNode)

  public:
    static constexpr uint32_t kInnerNodeId = 1024;
    static constexpr uint32_t kFlagGeometryChanged = kNodeFlagBit4;

    explicit LoadableNode(uint32_t id);
    // Removes the loader from the manager and deletes it first.
    ~LoadableNode() override;

    // The loader's view of the node's state bits (the node's own flags).
    void AddFlags(uint32_t bits) override { RenderNode::AddFlags(bits); }
    void RemoveFlags(uint32_t bits) override { RenderNode::RemoveFlags(bits); }
    // The frame to draw, or null; not owned.
    void setFrameSource(const zerivo::nerbo::LoadedTextureFrame* frame) override;
    const zerivo::nerbo::LoadedTextureFrame* getFrameSource() const override {
        return frameSource_;
    }

    void SetEngine(Engine* engine) override;
    bool Setup() override;
    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;
    // The time range and a loaded frame (flag 8).
    bool IsActiveAt(int64_t pts) override;
    Vec2 GetFrameSize() override;
    Mat4 GetFrameMatrix() override;
    void AddAction(const std::shared_ptr<KeyframeAction>& action) override;
    void RemoveAction(const std::shared_ptr<KeyframeAction>& action) override;
    void ClearActions() override;

    // Output size, fill mode, keep-output-size flag, then the stream fields. Null is ignored.
    void applyOption(const std::shared_ptr<zerivo::nerbo::Option>& option);
    void applyStreamFields(const zerivo::nerbo::Option& option);
    void setOutputSize(int32_t width, int32_t height, int32_t fillMode);
    void setCropRect(const std::array<float, 4>& rect) { cropRect_ = rect; }
    void setClearEnabled(uint8_t enabled) { clearEnabled_ = enabled; }
    void setTextureLoaderManager(TextureLoaderManager* manager) { manager_ = manager; }
    // Made on first call, bound to the node's engine, with this node as target.
    FrameAsyncLoader* getFrameLoader();
    // The loader configuration an option of tag 2 or 3 asks for (type 0 for other options).
    static FrameLoaderConfig LoaderConfigOf(const zerivo::nerbo::Option& option);

    // State for callers and tests.
    uint32_t getStreamId() const { return streamId_; }
    int32_t getFillMode() const { return fillMode_; }
    std::array<int32_t, 2> getInputSize() const { return {inputWidth_, inputHeight_}; }
    std::array<int32_t, 2> getOutputSize() const { return {outputWidth_, outputHeight_}; }
    int32_t getRotation() const { return rotation_; }
    int32_t getRange() const { return range_; }
    const loadable::Texcoords& getTexcoords() const { return texcoords_; }
    const Mat4& getTextureMatrix() const { return textureMatrix_; }
    const Vec3& getScale() const { return scale_; }
    const Vec3& getPosition() const { return position_; }
    const Mat4& getModelMatrix() const { return modelMatrix_; }
    // Scales of the texture coordinate: on u for planes 0, 1 and 2 (the part of each texture row
    // that holds picture), then on v for the chroma planes (the part of their rows).
    const std::array<float, 4>& getPlaneScale() const { return planeScale_; }
    const tolm::Color4B& getClearColor() const { return clearColor_; }
    uint8_t getClearEnabled() const { return clearEnabled_; }
    const std::optional<zerivo::nerbo::StreamRotation>& getRotationWindow() const {
        return rotationWindow_;
    }
    FrameAnimationNode& getInnerNode() { return inner_; }
    // The opacity a draw now applies: the alpha the keyframe actions gave at the last update,
    // within [0, 1] (1 for a value that is not a number).
    float drawAlpha() const;
    // True when the last draw showed a 4:2:0 frame of width x height 1:1 (no crop, turn, flip,
    // scale, move, animation or opacity below 1): its chroma was interpolated bilinearly between
    // sample centres, which an output's 2x2 chroma average can undo.
    bool drewUpsampledChroma(uint32_t width, uint32_t height) const {
        return upsampledWidth_ != 0 && upsampledWidth_ == width && upsampledHeight_ == height;
    }
    // The same, also for a frame turned by quarters or mirrored, drawn into a target of width x
    // height, as long as the target's 2x2 chroma blocks fall on the frame's chroma samples (a
    // mirrored axis of the frame has an even size): the blur an output's average leaves is then
    // the unturned one, turned, and the same along both axes.
    bool drewUpsampledChromaInAnyTurn(uint32_t width, uint32_t height) const {
        return alignedWidth_ != 0 && alignedWidth_ == width && alignedHeight_ == height;
    }
    // The same known before any draw: whether set-up and a draw of `frame` into a target of
    // width x height would show it so (unturned, unflipped, no table, rotation window, animation,
    // display rectangle or scale by the fill). False whenever the settings leave it open.
    bool wouldDrawUpsampledChroma(const zerivo::nerbo::LoadedTextureFrame& frame, uint32_t width,
                                  uint32_t height) const;

    // A colour table (see loadable::TableFragmentSource) for the draws that follow, until it is
    // set again (null: none). A draw applies it only when drawsYuvOneToOne held; other draws
    // leave the table out. tableApplied tells whether the last draw applied it.
    void setColourTable(const Ref<Texture>& table, float intensity, bool texelReads);
    bool tableApplied() const { return tableApplied_; }
    // Whether a draw now (set up, a frame loaded) would show a YUV frame 1:1 and opaque over the
    // whole bound viewport, so that every pixel of the target is the converted frame's.
    bool drawsYuvOneToOne() const;

  private:
    // Fill mode 2 or 1 with the current sizes; flag 16.
    void refit();
    void fillByScale();
    void cropToFill();
    void computePlaneScale(const zerivo::nerbo::LoadedTextureFrame& frame);
    void registerFrameSize();
    void registerFrameMatrix();
    void updateVertexData();
    void updateModelMatrix();
    Mat4 drawMatrix() const;
    // Whether a draw with `textureMatrix` and `mvp` maps the picture 1:1 onto the bound target.
    bool drawsOneToOne(const Mat4& textureMatrix, const Mat4& mvp) const;
    // drawsOneToOne, and the sampled part of plane 0 is the frame's size (padding not shown).
    bool framesOneToOne(const zerivo::nerbo::LoadedTextureFrame& frame, const Mat4& textureMatrix,
                        const Mat4& mvp) const;

    const zerivo::nerbo::LoadedTextureFrame* frameSource_ = nullptr;
    TextureLoaderManager* manager_ = nullptr;
    std::unique_ptr<FrameAsyncLoader> loader_;
    std::array<float, 4> displayRect_{0.5f, 0.5f, 1.0f, 1.0f};
    std::array<float, 4> cropRect_{0.0f, 0.0f, 1.0f, 1.0f};
    uint8_t clearEnabled_ = 1;
    int32_t inputWidth_ = 0;
    int32_t inputHeight_ = 0;
    int32_t outputWidth_ = 0;
    int32_t outputHeight_ = 0;
    int32_t fillMode_ = loadable::kFillFit;
    Mat4 textureMatrix_;
    float cropAlignment_ = 0.5f;
    Vec3 position_;
    Vec3 scale_{1, 1, 1};
    Rect region_{0, 0, 1, 1};
    loadable::Texcoords texcoords_{};
    int32_t rotation_ = 0;
    Mat4 modelMatrix_;
    tolm::Color4B clearColor_{0, 0, 0, 255};
    int32_t keepOutputSize_ = 1;
    ProgramDescriptor program_;
    ShaderPass pass_;
    Ref<GLVertexBuffer> vertexBuffer_;
    FrameAnimationNode inner_{kInnerNodeId};
    int64_t pts_ = 0;
    uint32_t streamId_ = 0;
    std::optional<zerivo::nerbo::StreamRotation> rotationWindow_;
    int32_t range_ = 0;
    int32_t format_ = -1;
    std::array<float, 4> planeScale_{1.0f, 1.0f, 1.0f, 1.0f};
    Vec2 texSize0_;
    // The frame size of the last draw when it showed 4:2:0 chroma interpolated 1:1, else 0.
    uint32_t upsampledWidth_ = 0;
    uint32_t upsampledHeight_ = 0;
    // The target size of the last draw when drewUpsampledChromaInAnyTurn holds, else 0.
    uint32_t alignedWidth_ = 0;
    uint32_t alignedHeight_ = 0;
    Ref<Texture> table_;
    float tableIntensity_ = 0.0f;
    bool tableTexelReads_ = false;
    bool tableApplied_ = false;
    // The table variant of the program, made on first use and again when its source changes.
    ShaderPass tablePass_;
    std::string tableFragment_;
};

}  // namespace tolm

#pragma once
// TranscodeNode: the loadable node of the transcoder's renderer. It draws the loaded frame (any
// format the loadable node draws) over the whole target at the output size: rotated and mirrored
// by the frame's flags, cut to the texture rectangle (normalised frame coordinates, unrotated),
// and fitted by the fit mode (0 stretch, 1 crop to fill, 2 fit inside: the picture's size rounded
// to even pixels, at even offsets). Colour mode 6 writes RGB, colour mode 8 writes the frame's
// Y, U, V samples (TranscodeNodeShaders.h).
//
// Set-up, on the loaded frame: source size = the frame's size (of the texture rectangle), turned
// for 90 and 270 degrees; an output size with a side of 0 or less takes the source size. Input
// pixels per output pixel (factor) give the tier: 0 up to 1, 1 below 2, 2 from 2 on, where the
// area filter averages each output pixel's footprint. A missing frame, a format the node does not
// draw or a frame of no size fails set-up (logged): nothing is drawn and set-up is retried on the
// next draw. Application textures (formats 21, 22) at tier 2 are reduced in two passes: across
// into an intermediate target of the drawn width and the source height, then down into the
// target. Changing the colour mode, the output size or the rectangle asks for a new set-up.
//
// The node does not clear its target (the renderer does). Node name "TranscodeNode".
// Thread contract: the renderer's thread only (it owns the engine and the GL context).

#include <array>
#include <cstdint>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace tolm {

class TranscodeNode : public LoadableNode {
    TOLM_NODE_RTTI(TranscodeNode, LoadableNode)

  public:
    static constexpr int32_t kColorModeRgb = 6;
    static constexpr int32_t kColorModeYuv = 8;

    explicit TranscodeNode(uint32_t id);

    void setColorMode(int32_t mode);
    int32_t getColorMode() const { return colorMode_; }
    // Requested output size and fit mode (loadable fill modes 0, 1, 2).
    void setTranscodeSize(int32_t width, int32_t height, int32_t fitMode);
    // (x0, y0, x1, y1) in 0..1 of the stored (unrotated) frame; clamped by set-up, an empty one
    // is refused there (logged) and the whole frame drawn.
    void setTextureRect(const std::array<float, 4>& rect);
    const std::array<float, 4>& getTextureRect() const { return textureRect_; }

    void SetEngine(Engine* engine) override {
        LoadableNode::SetEngine(engine);
        pass_.SetEngine(engine);
        firstPass_.SetEngine(engine);
    }
    bool Setup() override;
    bool OnDraw(const Mat4& world) override;

    // Results of the last set-up.
    int32_t getTier() const { return tier_; }
    float getFactor() const { return factor_; }
    int32_t getTranscodeRotation() const { return rotation_; }
    std::array<int32_t, 2> getSourceSize() const { return {sourceWidth_, sourceHeight_}; }
    std::array<int32_t, 2> getTranscodeOutputSize() const { return {outputWidth_, outputHeight_}; }

    bool isTwoPass() const { return twoPass_; }
    std::array<int32_t, 2> getIntermediateSize() const { return {interWidth_, interHeight_}; }

  private:
    void uploadQuad(int32_t format);
    // Clip-space placement of the drawn picture: scaled, then moved to its centre.
    Mat4 QuadMatrix() const;
    // Application textures at tier 2: the intermediate target, both programs and quads.
    bool setupTwoPass(const zerivo::nerbo::LoadedTextureFrame& frame, bool quarter, float sw,
                      float sh);
    bool drawTwoPass(const zerivo::nerbo::LoadedTextureFrame& frame);
    Ref<GLVertexBuffer> makeQuad(const float* positions, const float* texcoords,
                                 Ref<GLVertexBuffer> buffer);

    int32_t colorMode_ = kColorModeRgb;
    int32_t fitMode_ = 2;
    int32_t requestedWidth_ = 0;
    int32_t requestedHeight_ = 0;
    std::array<float, 4> textureRect_{0.0f, 0.0f, 1.0f, 1.0f};
    int32_t rotation_ = 0;
    int32_t sourceWidth_ = 0;
    int32_t sourceHeight_ = 0;
    int32_t outputWidth_ = 0;
    int32_t outputHeight_ = 0;
    float factor_ = 1.0f;
    int32_t tier_ = 0;
    int32_t format_ = -1;
    bool ready_ = false;
    loadable::Texcoords texcoords_{};
    Vec3 quadScale_{1, 1, 1};
    Vec3 quadOffset_{0, 0, 0};  // centre of the drawn picture, clip space
    float areaStep_[2] = {1.0f, 1.0f};
    float texSize0_[2] = {1.0f, 1.0f};
    ProgramDescriptor program_;
    ShaderPass pass_;
    Ref<GLVertexBuffer> vertexBuffer_;
    bool twoPass_ = false;
    int32_t interWidth_ = 0;
    int32_t interHeight_ = 0;
    float firstStep_[2] = {1.0f, 1.0f};
    float firstTexSize_[2] = {1.0f, 1.0f};
    ProgramDescriptor firstProgram_;
    ShaderPass firstPass_;
    Ref<GLVertexBuffer> firstBuffer_;
    Ref<GLRenderTarget> intermediate_;
};

}  // namespace tolm

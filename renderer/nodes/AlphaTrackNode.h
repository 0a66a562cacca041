#pragma once
// AlphaTrackNode: draws one texture with an alpha, position, scale and rotation interpolated from
// a track of keys that repeats with a fixed period. The texture is the one given by SetTexture,
// else the colour texture of the first input's render target (read at every draw, so it follows
// the input and is dropped with it). The output is the sample with its alpha multiplied by the
// interpolated alpha; the node's own model matrix places the quad (the world matrix is not used)
// and blending stays off.
//
// Given a parent: while the node is visible and set up, active, at alpha 1, with a texture of its
// own (SetTexture) that is a valid RGBA8888 2D texture of the target's size, no inputs, no
// children, and a model matrix that maps the quad onto the target exactly (x and y unchanged),
// its draw would copy that texture 1:1, so it offers the texture itself (DirectTexture). Whenever
// its quad covers the target with no rotation (any alpha), it reports that the target needs no
// clear (FillsInputTarget).
//
// Update(pts): t = pts modulo the period (signed remainder). The node is active only while the
// track is alive and t lies after the first key and not after the last; then, with the keys
// around t and f = (t - prev) / (next - prev), values equal in both keys are taken as they are and
// others interpolated linearly. An inactive node draws nothing. A period of 0 or below (logged when
// set) or a key whose reference size is not positive (logged once until a good update) leaves
// the node inactive.
//
// Thread contract: render thread only. The track belongs to the option's owner and is read
// through a weak reference, held only for the length of one update.

#include <cstdint>
#include <memory>
#include <optional>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/options/AlphaTrackKey.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace tolm {

class AlphaTrackNode : public RenderNode {
    TOLM_NODE_RTTI(AlphaTrackNode, RenderNode)

  public:
    using Track = zerivo::nerbo::AlphaTrack;

    explicit AlphaTrackNode(uint32_t id);
    ~AlphaTrackNode() override;

    // `period` in microseconds.
    void SetTrack(std::weak_ptr<const Track> track, int64_t period);
    // Replaces the texture drawn; null goes back to the first input's texture.
    void SetTexture(const Ref<Texture>& texture);

    void SetEngine(Engine* engine) override;
    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;
    Ref<Texture> DirectTexture(uint32_t width, uint32_t height) override;
    bool FillsInputTarget() override;

    static const char* FragmentSource();

    bool IsActive() const { return active_ != 0; }
    float GetAlpha() const { return alpha_; }
    float GetRotationAngle() const { return rotationAngle_; }
    const Vec3& GetPosition() const { return position_; }
    const Vec3& GetScaleValue() const { return scale_; }
    const Vec3& GetRotationCentre() const { return rotationCentre_; }
    const Mat4& GetModelMatrix() const { return modelMatrix_; }
    ShaderPass& GetShaderPass() { return pass_; }

  private:
    void SetActive(bool active);
    void UpdateModelMatrix();
    // The texture to draw: the one given, else the first input's.
    Ref<Texture> CurrentTexture() const;
    // Visible, set up, active, with a program: the next draw draws its quad.
    bool DrawsQuad() const;

    ShaderPass pass_;
    ProgramDescriptor program_;
    std::weak_ptr<const Track> track_;
    int64_t period_ = 0;
    Ref<Texture> texture_;
    float alpha_ = 1.0f;
    float rotationAngle_ = 0.0f;
    Vec3 rotationCentre_{0, 0, 1};
    std::optional<Vec3> rotationAxis_;
    Vec3 positionOffset_{0, 0, 0};
    Vec3 position_{0, 0, 0};
    Vec3 scale_{1, 1, 1};
    Vec3 baseScale_{1, 1, 1};
    Mat4 modelMatrix_;
    uint8_t active_ = 1;
    bool badKeyLogged_ = false;
};

}  // namespace tolm

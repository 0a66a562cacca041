#pragma once
// TransitionNodeDeprecated: mixes its first two inputs (slot order), the outgoing and the incoming
// picture, with one of five fixed transitions whose progress follows the node's time range:
// 0 shutter (blinds of a line width across x or y), 1 translate (slide left, right, top, bottom),
// 2 circle, 3 five-point star, 4 fade (the default). Named "TransitionNode" like the package
// transitions, so transition groups prefer it as well.
//
// The quad covers the whole current target whatever the matrix. Progress = (pts - start) /
// duration, not clamped (fade clamps it in its program); 0 when the duration is 0 or less. Active
// over start <= pts < start + duration whatever the time-range flag. With fewer than two inputs a
// draw logs an error and draws nothing. A kind above 4 makes no program (set-up fails, nothing is
// drawn); a shutter line width that is not above 0 is taken as 1 (one blind over the picture).
//
// Thread contract: render thread only; no locks.

#include <cstdint>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace tolm {

class TransitionNodeDeprecated : public RenderNode {
    TOLM_NODE_RTTI(TransitionNodeDeprecated, RenderNode)

  public:
    enum Kind : uint8_t {
        kShutter = 0,
        kTranslate = 1,
        kCircle = 2,
        kFivePointStar = 3,
        kFade = 4,
    };
    enum Direction : int32_t { kLeft = 0, kRight = 1, kTop = 2, kBottom = 3 };

    explicit TransitionNodeDeprecated(uint32_t id);
    ~TransitionNodeDeprecated() override;

    void SetEngine(Engine* engine) override;

    // Stores the kind and asks for a new set-up.
    void SetKind(uint8_t kind);
    // Orientation 0: blinds across the horizontal coordinate, 1: across the vertical one.
    void SetShutter(int32_t orientation, float lineWidth);
    void SetDirection(int32_t direction);

    uint8_t GetKind() const { return kind_; }
    int32_t GetDirection() const { return direction_; }
    int32_t GetOrientation() const { return orientation_; }
    float GetLineWidth() const { return lineWidth_; }
    float GetProgress() const { return progress_; }

    bool Setup() override;
    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;
    bool IsActiveAt(int64_t pts) override;

    // The fragment program of `kind`, or null above 4.
    static const char* FragmentSource(uint8_t kind);
    static const char* VertexSource();

  private:
    uint8_t kind_ = kFade;
    int32_t direction_ = kLeft;
    float lineWidth_ = 0.0f;
    int32_t orientation_ = 0;
    float progress_ = 0.0f;
    ShaderPass pass_;
    ProgramDescriptor program_;
};

}  // namespace tolm

#pragma once
// TextNode (tag 24): a GIF part (GifNode, id 998) and a text part (TextImageNode, id 999)
// composed in an off-screen target of the engine window's size and drawn as one quad. The node
// takes the GIF part's placement every update (SetLayout goes to the GIF part), so that only its
// own keyframe actions move the composed picture: it draws with model x inverse(GIF model).
// Thread contract: render thread only.

#include <cstdint>

#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/nodes/GifNode.h"
#include "renderer/nodes/TextImageNode.h"
#include "renderer/rhi/GLRenderTarget.h"

namespace tolm {

class TextNode : public FrameAnimationNode {
    TOLM_NODE_RTTI(TextNode, FrameAnimationNode)

  public:
    static constexpr uint32_t kGifPartId = 998;
    static constexpr uint32_t kTextPartId = 999;

    explicit TextNode(uint32_t id);
    ~TextNode() override;

    void SetGif(const GifDescription& description);
    // The node's and the GIF part's time range.
    void SetGifTimeRange(int64_t start, int64_t duration);
    void SetText(const TextRecord& record);
    void SetTextPixels(const uint8_t* pixels, uint32_t width, uint32_t height, const Vec2& position,
                       const Vec2& size, float rotation, uint8_t premultiplied);
    void SetTextTimeRange(int64_t start, int64_t duration);

    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;
    void SetActionsEnabled(bool enabled) override;
    void SetLayout(const Vec2& center, const Vec2& size, float rotation, float scale) override;
    void SetEngine(Engine* engine) override;

    GifNode& GetGifPart() { return gif_; }
    TextImageNode& GetTextPart() { return text_; }
    const Ref<GLRenderTarget>& GetTarget() const { return target_; }

  private:
    GifNode gif_;
    TextImageNode text_;
    Ref<GLRenderTarget> target_;
};

}  // namespace tolm

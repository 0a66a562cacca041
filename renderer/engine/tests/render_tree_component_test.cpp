// The render-tree component draws each of its components exactly once: the last ones into the
// targets taken from the end of the target list, the rest into the current target.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/engine/RenderTreeComponent.h"
#include "renderer/engine/SpriteComponent.h"
#include "renderer/engine/tests/support/EngineTestSupport.h"
#include "renderer/rhi/GLRenderTarget.h"

namespace tolm {
namespace {

using testing::EngineTest;
using testing::IdentityMvp;

constexpr uint32_t kSize = 8;

struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

const Rgba kColors[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
const Rgba kCleared{0, 0, 0, 0};

Ref<GLTexture2D> SolidTexture(GLDevice& device, Rgba color) {
    std::vector<uint8_t> pixels;
    for (uint32_t i = 0; i < kSize * kSize; ++i)
        pixels.insert(pixels.end(), {color.r, color.g, color.b, color.a});
    return device.AcquireTexture(
        MakeRef<TextureDescriptor>(nullptr, kTextureFormatRGBA8888, kSize, kSize, 1, 0, 0),
        pixels.data());
}

// The centre pixel of the target's texture.
Rgba CentreOf(const Ref<GLRenderTarget>& target) {
    std::vector<uint8_t> pixels(kSize * kSize * 4);
    const ReadPixelsResult read =
        RefCast<GLTexture2D>(target->GetTexture())
            ->ReadPixels(pixels.data(), pixels.size(), true, kTextureFormatRGBA8888,
                         TextureRect{0, 0, 0, kSize, kSize});
    EXPECT_EQ(read, ReadPixelsResult::kReady);
    const size_t at = ((kSize / 2) * kSize + kSize / 2) * 4;
    return Rgba{pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

Ref<GLRenderTarget> ClearedTarget(GLDevice& device) {
    Ref<GLRenderTarget> target =
        device.CreateRenderTargetWithSize(kSize, kSize, kTextureFormatRGBA8888);
    target->SetClearColor(Color4B{0, 0, 0, 0});
    target->Begin();
    target->End();
    return target;
}

class RenderTreeDrawTest : public EngineTest {};

TEST_F(RenderTreeDrawTest, EachComponentIsDrawnOnceIntoItsTargetOrTheCurrentOne) {
    struct Case {
        size_t components;
        size_t targets;
        // For each target in list order, the component drawn into it (-1: none); then the
        // component whose colour the current target ends with.
        std::vector<int> targetHolds;
        int currentHolds;
    };
    const Case cases[] = {
        {3, 0, {}, 0},
        {3, 1, {2}, 0},
        {3, 2, {1, 2}, 0},
        {4, 2, {2, 3}, 0},
        // More targets than components: the first targets stay unused and nothing reaches the
        // current target.
        {2, 3, {-1, 0, 1}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.components << " components, " << c.targets << " targets");
        Ref<RenderTreeComponent> tree = MakeRef<RenderTreeComponent>(&engine());
        for (size_t i = 0; i < c.components; ++i) {
            Ref<SpriteComponent> sprite = MakeRef<SpriteComponent>(&engine());
            sprite->SetEngine(&engine());
            sprite->Setup();
            sprite->SetTexture(SolidTexture(device(), kColors[i]), 0);
            tree->AddRenderComponent(sprite);
        }
        std::vector<Ref<GLRenderTarget>> targets;
        for (size_t i = 0; i < c.targets; ++i) {
            targets.push_back(ClearedTarget(device()));
            tree->AddRenderTarget(targets.back());
        }
        Ref<GLRenderTarget> current = ClearedTarget(device());

        testing::GLCallRecorder calls;
        current->Begin();
        tree->Draw(IdentityMvp());
        current->End();
        EXPECT_EQ(calls.Count("glDrawArrays") + calls.Count("glDrawElements"), c.components);

        for (size_t i = 0; i < c.targets; ++i) {
            const int holds = c.targetHolds[i];
            EXPECT_EQ(CentreOf(targets[i]), holds < 0 ? kCleared : kColors[holds])
                << "target " << i;
        }
        EXPECT_EQ(CentreOf(current), c.currentHolds < 0 ? kCleared : kColors[c.currentHolds]);
    }
}

}  // namespace
}  // namespace tolm

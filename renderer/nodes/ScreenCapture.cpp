/*
 * Runs a draw callback against a temporary render target and copies the result out of GL memory as
 * tightly packed RGBA.
 */
#include "renderer/nodes/ScreenCapture.h"

#include <cstring>

#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/GLTexture2D.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

int ScreenCapture::Capture(GLDevice& device, uint32_t width, uint32_t height,
                           const std::function<void()>& draw, std::shared_ptr<uint8_t[]>* pixels) {
    // A zero side leaves the target null and so ends in the same logged failure as a target the
    // device cannot make.
    Ref<GLRenderTarget> target =
        width > 0 && height > 0
            ? device.CreateRenderTargetWithSize(width, height, kTextureFormatRGBA8888)
            : nullptr;
    Ref<Texture> texture = target ? target->GetTexture() : nullptr;
    if (!texture) {
        TOLM_LOG(kLogWarning)
        ("ScreenCapture failed: target(width=%d, height=%d) is null", int(width), int(height));
        return -1;
    }
    target->SetClearColor(Color4B{0, 0, 0, 0});
    target->Begin();
    if (draw) draw();
    target->End();

    const size_t rowBytes = size_t(width) * 4;
    const size_t bytes = rowBytes * height;
    std::vector<uint8_t> bottomUp(bytes);
    const ReadPixelsResult read = RefCast<GLTexture2D>(texture)->ReadPixels(
        bottomUp.data(), bytes, true, kTextureFormatRGBA8888, TextureRect{0, 0, 0, width, height});
    // Given back before the result is checked, so a failed read returns the texture too.
    device.ReleaseTexture(texture);
    target->SetTexture(nullptr);
    if (read != ReadPixelsResult::kReady) {
        TOLM_LOG(kLogWarning)("ScreenCapture failed: read of %ux%u failed", width, height);
        return -1;
    }
    std::shared_ptr<uint8_t[]> out = std::make_shared<uint8_t[]>(bytes);
    // Turns the picture over, as GL reads the bottom row first: with height 3, output row 0 takes
    // row 2.
    for (size_t y = 0; y < height; ++y) {
        std::memcpy(out.get() + y * rowBytes, bottomUp.data() + (height - 1 - y) * rowBytes,
                    rowBytes);
    }
    *pixels = std::move(out);
    return 0;
}

}  // namespace tolm

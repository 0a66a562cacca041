/*
 * Draws a list of NV12 frames side by side into an off-screen GL target and writes the result as a
 * PNG. The frames are checked to share one size before GL work starts; then each one's planes
 * become textures, a shader converts them to RGB with a matrix chosen for that frame, and a
 * transform turns and places the picture in its cell. The engine is a shared instance that lives
 * for one call, so the GL objects made along the way have to be gone before it is destroyed.
 */
#include "examples/thumbnail_strip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "platform/gl/GLESContext.h"
#include "platform/image/PngFile.h"
#include "renderer/engine/Engine.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/engine/SpriteComponent.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLPixelBufferTexture.h"
#include "renderer/rhi/TextureDescriptor.h"
#include "renderer/rhi/UniformValue.h"

namespace example {
namespace {

using zerivo::nerbo::VideoFrame;

// Luma from unit 0 (one channel), interleaved chroma from unit 1 (two channels).
constexpr const char* kNv12Fragment = R"(
#ifdef GL_ES
    precision mediump float;
#endif
uniform sampler2D TOLM_Tex0;
uniform sampler2D TOLM_Tex1;
uniform mat3 u_yuvToRgb;
uniform vec3 u_yuvOffset;
varying vec2 v_texCoord;

void main()
{
    vec3 yuv = vec3(texture2D(TOLM_Tex0, v_texCoord).r, texture2D(TOLM_Tex1, v_texCoord).rg);
    gl_FragColor = vec4(clamp(u_yuvToRgb * (yuv - u_yuvOffset), 0.0, 1.0), 1.0);
}
)";

struct ColorMatrix {
    std::array<float, 9> yuvToRgb;  // column-major: the Y, U and V columns
    std::array<float, 3> offset;
};

// BT.601 unless the frame says BT.709; video range unless it says full.
ColorMatrix ColorMatrixOf(const VideoFrame& frame) {
    const bool bt709 = frame.colorSpace == zerivo::nerbo::kColorSpaceBT709;
    const bool full = frame.colorRange == zerivo::nerbo::kColorRangeFull;
    // Luma scale and the chroma coefficients Cr->R, Cb->G, Cr->G, Cb->B for full range.
    const float kr = bt709 ? 1.5748f : 1.402f;
    const float kgb = bt709 ? -0.1873f : -0.3441f;
    const float kgr = bt709 ? -0.4681f : -0.7141f;
    const float kb = bt709 ? 1.8556f : 1.772f;
    // Video range luma runs from 16 to 235, 219 steps, and chroma covers 224, so both are
    // stretched to the full scale. Luma 235 becomes (235 - 16) / 255 * 255 / 219 = 1.
    const float y = full ? 1.0f : 255.0f / 219.0f;
    const float c = full ? 1.0f : 255.0f / 224.0f;
    // The offset is subtracted before the matrix applies, so grey chroma (128) turns to zero and a
    // pixel with Y 235 and both chromas 128 comes out white in video range.
    return ColorMatrix{{y, y, y, 0, kgb * c, kb * c, kr * c, kgr * c, 0},
                       {full ? 0.0f : 16.0f / 255.0f, 128.0f / 255.0f, 128.0f / 255.0f}};
}

// The two plane textures of a frame. Pixel-buffer planes become textures over the buffer;
// planes in the frame's block are uploaded into pool textures, handed back by the destructor.
class PlaneTextures {
  public:
    PlaneTextures(tolm::GLDevice& device, const VideoFrame& frame) : device_(device) {
        // These textures are not handed back to the pool: pooled_ stays false and the destructor
        // returns early.
        if (auto buffer = frame.ImagePixelBuffer()) {
            luma_ = device.GetPixelBufferTexture(buffer, 0);
            chroma_ = device.GetPixelBufferTexture(buffer, 1);
            return;
        }
        // Leaves both references empty, which valid() reports to the caller.
        if (frame.CheckPlanes() != zerivo::nerbo::FramePlaneStatus::kOk) return;
        const bool gles3 = device.IsGles3();
        pooled_ = true;
        luma_ = Upload(gles3 ? tolm::kTextureFormatR8 : tolm::kTextureFormatRed, frame.width,
                       frame.height, frame.strides[0], frame.PlaneData(0));
        // Half size rounded up, so an odd edge keeps its chroma: a width of 5 needs 3 columns.
        chroma_ =
            Upload(gles3 ? tolm::kTextureFormatRG8 : tolm::kTextureFormatRG, (frame.width + 1) / 2,
                   (frame.height + 1) / 2, frame.strides[1], frame.PlaneData(1));
    }
    ~PlaneTextures() {
        if (!pooled_) return;
        if (luma_) device_.ReleaseTexture(luma_);
        if (chroma_) device_.ReleaseTexture(chroma_);
    }
    // A copy would hand the same pool textures back twice.
    PlaneTextures(const PlaneTextures&) = delete;
    PlaneTextures& operator=(const PlaneTextures&) = delete;

    bool valid() const { return luma_ && chroma_; }
    const tolm::Ref<tolm::GLTexture2D>& luma() const { return luma_; }
    const tolm::Ref<tolm::GLTexture2D>& chroma() const { return chroma_; }

  private:
    tolm::Ref<tolm::GLTexture2D> Upload(uint8_t format, uint32_t width, uint32_t height,
                                        uint32_t stride, const uint8_t* pixels) {
        if (!pixels) return {};
        return device_.AcquireTexture(
            tolm::Ref<tolm::TextureDescriptor>(
                new tolm::TextureDescriptor(format, width, height, 1, stride, 0)),
            pixels);
    }

    tolm::GLDevice& device_;
    bool pooled_ = false;
    tolm::Ref<tolm::GLTexture2D> luma_;
    tolm::Ref<tolm::GLTexture2D> chroma_;
};

// Places the full-target quad into cell `index` of `count` side by side, turned clockwise (as
// seen in the read-back, whose first row is the picture's top) by `rotation` degrees (0, 90,
// 180 or 270).
std::array<float, 16> CellMatrix(uint32_t index, uint32_t count, uint32_t rotation) {
    // Exact values for the four quarter turns; 270 degrees picks index 3, cosine 0 and sine -1.
    static constexpr float kCos[4] = {1, 0, -1, 0};
    static constexpr float kSin[4] = {0, 1, 0, -1};
    const float c = kCos[(rotation / 90) % 4];
    const float s = kSin[(rotation / 90) % 4];
    // Clip space is 2 wide, so each cell takes 2 / count and tx is its centre. With 4 cells, cell
    // 0 is centred at -0.75 and spans -1 to -0.5; cell 3 is centred at 0.75. The scale acts after
    // the rotation, so a turned picture still fills its cell.
    const float sx = 1.0f / float(count);
    const float tx = -1.0f + float(2 * index + 1) / float(count);
    // Column-major: scale(sx, 1) * rotate, then translate by tx.
    return {sx * c, s, 0, 0, -sx * s, c, 0, 0, 0, 0, 1, 0, tx, 0, 0, 1};
}

// Every render object made here must go before the engine does.
class EngineScope {
  public:
    EngineScope() : engine_(tolm::Engine::GetInstance()) { engine_.Init(true); }
    // Ends the shared instance, so objects that need the engine have to be declared after this
    // scope, which destroys them before it.
    ~EngineScope() { tolm::Engine::DestroyInstance(); }
    EngineScope(const EngineScope&) = delete;
    EngineScope& operator=(const EngineScope&) = delete;
    tolm::Engine& engine() { return engine_; }

  private:
    tolm::Engine& engine_;
};

// error may be null; the text is then dropped.
bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

}  // namespace

bool RenderThumbnailStrip(const std::vector<std::shared_ptr<VideoFrame>>& frames,
                          uint32_t cellHeight, const std::string& pngPath, ThumbnailStrip* strip,
                          std::string* error) {
    if (frames.empty()) return Fail(error, "no frames to draw");
    const VideoFrame& first = *frames.front();
    for (const auto& frame : frames) {
        if (frame->format != zerivo::nerbo::IMAGE_FORMAT_NV12 || frame->width != first.width ||
            frame->height != first.height) {
            return Fail(error, "frames are not all two-plane 4:2:0 of one size");
        }
    }
    // A quarter turn swaps the shown width and height.
    const bool turned = first.rotation == 90 || first.rotation == 270;
    const uint32_t shownWidth = turned ? first.height : first.width;
    const uint32_t shownHeight = turned ? first.width : first.height;
    // Pictures are never enlarged. 1920 x 1080 at a cell height of 180 gives 320 x 180; turned by
    // 90 degrees it shows as 1080 x 1920 and gives 101 x 180.
    const uint32_t height = std::min(cellHeight, shownHeight);
    const uint32_t cellWidth =
        std::max<uint32_t>(2, uint32_t(std::lround(double(shownWidth) * height / shownHeight)));
    const auto count = uint32_t(frames.size());
    const uint32_t width = cellWidth * count;

    // Declared before the target, sprite and textures, because locals are destroyed in reverse
    // order and the engine has to go last.
    EngineScope scope;
    tolm::Engine& engine = scope.engine();
    tolm::Ref<tolm::GLDevice> device = engine.GetDevice();
    if (!device || !device->GetContext()) return Fail(error, "no GL context (EGL unavailable?)");

    std::shared_ptr<tolm::FrameBuffer> target =
        tolm::FrameBuffer::create(int32_t(width), int32_t(height), tolm::TextureOptions{});
    if (!target) return Fail(error, "the frame buffer could not be made");
    target->setEngine(&engine);

    tolm::Ref<tolm::SpriteComponent> sprite(new tolm::SpriteComponent());
    sprite->SetEngine(&engine);
    sprite->SetShader(tolm::ProgramDescriptor{
        tolm::kProgramFromSource, tolm::SpriteComponent::DefaultVertexSource(), kNv12Fragment});
    if (!sprite->GetProgram()) return Fail(error, "the YUV program did not build");

    uint32_t drawn = 0;
    target->bind();
    for (uint32_t i = 0; i < count; ++i) {
        const VideoFrame& frame = *frames[i];
        // Lives to the end of the pass, so pool textures go back only after the draw that samples
        // them.
        PlaneTextures planes(*device, frame);
        // A skipped cell does not stop the loop; the count after it turns the skip into a failure,
        // once the target is unbound.
        if (!planes.valid()) continue;
        const ColorMatrix color = ColorMatrixOf(frame);
        sprite->SetUniform("u_yuvToRgb", tolm::kUniformMat3, color.yuvToRgb.data(),
                           sizeof(color.yuvToRgb), 1);
        sprite->SetUniform("u_yuvOffset", tolm::kUniformVec3, color.offset.data(),
                           sizeof(color.offset), 1);
        sprite->SetTexture(planes.luma(), 0);
        sprite->SetTexture(planes.chroma(), 1);
        sprite->SetFlip(frame.flipHorizontal != 0, frame.flipVertical != 0);
        sprite->Draw(CellMatrix(i, count, frame.rotation).data());
        ++drawn;
    }
    target->unbind();
    if (drawn != count) return Fail(error, "a frame's planes could not become textures");

    // The read-back starts at GL's first row, where the sprite put the pictures' top rows.
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    if (!target->readPixels(rgba.data())) return Fail(error, "the frame buffer read-back failed");
    if (!platform::WritePngRgba(pngPath, width, height, rgba.data(), size_t(width) * 4)) {
        return Fail(error, "cannot write " + pngPath);
    }
    // Filled in on success only; a caller that does not want the figures passes null.
    if (strip) {
        strip->width = width;
        strip->height = height;
        strip->cells = count;
        strip->gl = std::string("OpenGL ES ") + (device->IsGles3() ? "3" : "2") + ", " +
                    platform::GLESContext::DisplayDescription();
    }
    return true;
}

}  // namespace example

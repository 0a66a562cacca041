/*
 * Builds the pixel and memory inputs that loader tests compare. DrawPlane runs a texture through a
 * small probe shader into a temporary render target and hands back the RGBA bytes, while
 * PaddedFrame works without GL, spreading tightly packed planes over rows with wider strides.
 * BlockBytes flattens such a frame again, so its result can be compared byte for byte.
 */
#include "renderer/loaders/tests/support/LoaderTestSupport.h"

#include <cstring>

#include "engine/core/media/ImageFormat.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/rhi/GLTexture2D.h"
#include "renderer/rhi/Mat4.h"

namespace tolm::testing {

namespace {

constexpr const char* kProbeVertex =
    "attribute vec4 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "uniform mat4 u_mvp;\n"
    "varying mediump vec2 v_uv;\n"
    "void main() {\n"
    "    v_uv = a_texcoord;\n"
    "    gl_Position = u_mvp * a_position;\n"
    "}\n";

constexpr const char* kProbeFragment =
    "#ifdef GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "uniform sampler2D TOLM_Tex0;\n"
    "varying vec2 v_uv;\n"
    "void main() {\n"
    "    gl_FragColor = texture2D(TOLM_Tex0, v_uv);\n"
    "}\n";

constexpr const char* kExternalFragment =
    "#extension GL_OES_EGL_image_external : require\n"
    "precision mediump float;\n"
    "uniform samplerExternalOES TOLM_Tex0;\n"
    "varying vec2 v_uv;\n"
    "void main() {\n"
    "    gl_FragColor = texture2D(TOLM_Tex0, v_uv);\n"
    "}\n";

}  // namespace

// Needs a current GL context. The target has the texture's own size, so one output pixel falls on
// one texel.
std::vector<uint8_t> DrawPlane(Engine& engine, const Ref<Texture>& texture, bool external) {
    if (!texture) return {};
    const TextureSize size = texture->GetSize();
    auto target = FrameBuffer::create(int32_t(size.width), int32_t(size.height), TextureOptions{});
    if (!target) return {};
    target->setEngine(&engine);
    // Sampler parameters are set only on the ordinary path, because the cast to GLTexture2D is
    // made without a check.
    if (!external) RefCast<GLTexture2D>(texture)->ApplySampler(SamplerParams{0, 0, 1, 1}, true);
    ShaderPass pass;
    pass.SetEngine(&engine);
    pass.SetShader(ProgramDescriptor{kProgramFromSource, kProbeVertex,
                                     external ? kExternalFragment : kProbeFragment});
    pass.SetTexture(texture, 0);
    pass.SetBlendFunc(1, 0);  // GL_ONE, GL_ZERO: the sample as it is
    static const Mat4 identity;
    target->bind();
    pass.Draw(identity.m);
    target->unbind();
    // Four bytes per pixel: a 16 x 8 texture gives 512 bytes.
    std::vector<uint8_t> rgba(size_t(size.width) * size.height * 4);
    if (!target->readPixels(rgba.data())) return {};
    return rgba;
}

zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> PaddedFrame(
    const std::vector<uint8_t>& packed, uint32_t format, uint32_t width, uint32_t height,
    const zerivo::nerbo::VideoFrame::Strides& strides, uint8_t padding, int64_t pts,
    int64_t duration) {
    using namespace zerivo::nerbo;
    auto frame = MakeRefPtr<VideoFrame>(width, height, strides, format, pts, duration);
    // Runs on across planes: for 16 x 16 YUV420P, plane 0 takes bytes 0 to 255 and plane 1 starts
    // at 256.
    size_t offset = 0;
    for (uint32_t p = 0; p < 4; ++p) {
        const int64_t rowBytes = ImagePlaneRowBytes(format, p, width);
        const int64_t rows = ImagePlaneRows(format, p, height);
        // A plane the format lacks is skipped and leaves offset alone.
        if (rowBytes <= 0 || rows <= 0) continue;
        uint8_t* plane = frame->PlaneData(p);
        for (int64_t r = 0; r < rows; ++r) {
            uint8_t* row = plane + size_t(r) * strides[p];
            // Filling the whole stride first leaves padding behind the copied bytes. The stride
            // must be at least rowBytes, or the copy runs past its row.
            std::memset(row, padding, strides[p]);
            // When packed runs short, the row stays all padding.
            if (offset + size_t(rowBytes) <= packed.size()) {
                std::memcpy(row, packed.data() + offset, size_t(rowBytes));
            }
            offset += size_t(rowBytes);
        }
    }
    return frame;
}

// Row padding is part of the result.
std::vector<uint8_t> BlockBytes(const zerivo::nerbo::VideoFrame& frame) {
    return std::vector<uint8_t>(frame.payload(), frame.payload() + frame.payloadSize());
}

}  // namespace tolm::testing

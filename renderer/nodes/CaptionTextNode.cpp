/*
 * Draws a caption quad with a shader assembled from the current style. Setters store the style and
 * flag the node when the program text must change; Setup then turns the style into defines and
 * builds the program, and OnDraw uploads the matching uniforms and textures. The defines and the
 * uniforms are chosen by the same conditions, so a change to one side needs the same change on the
 * other. Plain bitmaps take a separate, fixed program and skip the style uniforms.
 */
#include "renderer/nodes/CaptionTextNode.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "renderer/engine/Engine.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/CaptionShaders.h"
#include "renderer/nodes/InclusiveTimeRange.h"
#include "renderer/nodes/PlainTextureShaders.h"
#include "renderer/rhi/GLBuffer.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/TextureDescriptor.h"

namespace tolm {
namespace {

// The fourth width is ignored, and the floor of 0 means that widths which are all negative switch
// the outline off.
float MaxWidth(const std::array<float, 4>& w) {
    return std::max({0.0f, w[0], w[1], w[2]});
}

// FNV-1a over the bytes, eight at a time.
uint64_t PixelDigest(const uint8_t* bytes, size_t count) {
    // The bytes are copied into the word because the pixel pointer need not be aligned for 64-bit
    // reads. The result depends on the machine's byte order, so it is meant for comparison within
    // the running process, not for storage.
    uint64_t hash = 14695981039346656037ull;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        hash = (hash ^ word) * 1099511628211ull;
    }
    for (; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

bool FiniteMatrix(const Mat4& m) {
    return std::all_of(std::begin(m.m), std::end(m.m), [](float v) { return std::isfinite(v); });
}

}  // namespace

CaptionTextNode::CaptionTextNode(uint32_t id) : FrameAnimationNode(id) {
    SetName("CaptionTextNode");
}

CaptionTextNode::~CaptionTextNode() = default;

void CaptionTextNode::DropTexture(Ref<Texture>& texture) {
    // The reference is to a member, which is left null even when there is no device to hand the
    // texture back to.
    if (!texture) return;
    if (GLDevice* device = BoundDevice()) device->ReleaseTexture(texture);
    texture = nullptr;
}

void CaptionTextNode::SetTextTexture(const uint8_t* pixels, uint32_t width, uint32_t height,
                                     uint8_t plain) {
    // The plain byte selects between two different programs, so a change calls for a new set-up.
    // This comes before the pixel check and holds even when no pixels arrive.
    if (plain != plain_) AddFlags(kNodeFlagNeedsSetup);
    plain_ = plain;
    if (!pixels || width == 0 || height == 0) {
        DropTexture(textTexture_);
        TOLM_LOG(kLogError)("CaptionTextNode %u: no text pixels (%ux%u)", GetId(), width, height);
        return;
    }
    // Options are applied again on every option request: the same picture keeps its texture.
    const uint64_t digest = PixelDigest(pixels, size_t(width) * height * 4);
    if (textTexture_ && width == textWidth_ && height == textHeight_ && digest == textDigest_) {
        return;
    }
    // The old texture goes before the new one is attempted, so after a failure below OnDraw finds
    // none and draws nothing instead of showing the previous text. The stored size and digest may
    // then be stale, but the comparison above also requires a texture.
    DropTexture(textTexture_);
    GLDevice* device = BoundDevice();
    if (!device) {
        TOLM_LOG(kLogError)("CaptionTextNode %u: no device for the text texture", GetId());
        return;
    }
    const int32_t limit = device->GetMaxTextureSize();
    if (limit > 0 && (width > uint32_t(limit) || height > uint32_t(limit))) {
        TOLM_LOG(kLogError)
        ("CaptionTextNode %u: text texture %ux%u above %d", GetId(), width, height, limit);
        return;
    }
    textTexture_ = device->AcquireTexture(
        MakeRef<TextureDescriptor>(device->GetOwner(), kTextureFormatRGBA8888, width, height, 0u,
                                   0u, 0u),
        pixels);
    textWidth_ = width;
    textHeight_ = height;
    textDigest_ = digest;
}

void CaptionTextNode::SetFillColor(const Color& color) {
    fill_ = color;
}

void CaptionTextNode::SetOutline1(const std::array<Color, 4>& colors,
                                  const std::array<float, 4>& widths) {
    outline1_.colors = colors;
    // Entries 0 to 2 are the inner edge, the end of colour 1 and the end of colour 2; entry 3
    // keeps its value. Widths 0.1, 0.2, 0.3 give 0, 0.1, 0.2 with a scale of 0.3.
    outline1_.percent = {0.0f, widths[0], widths[1], outline1_.percent[3]};
    outline1_.scale = MaxWidth(widths);
    AddFlags(kNodeFlagNeedsSetup);
}

void CaptionTextNode::SetOutline2(const std::array<Color, 4>& colors,
                                  const std::array<float, 4>& widths) {
    outline2_.colors = colors;
    // The inner edge is copied from outline 1 at this moment, so SetOutline1 has to be called
    // first, and this setter again whenever the width of outline 1 changes.
    outline2_.percent = {outline1_.scale, widths[0], widths[1], outline2_.percent[3]};
    outline2_.scale = MaxWidth(widths);
    AddFlags(kNodeFlagNeedsSetup);
}

void CaptionTextNode::SetShadow(const Color& color, const std::array<float, 2>& offset) {
    shadowColor_ = color;
    shadowOffset_ = offset;
    shadowSmooth_ = 0.03f;
    AddFlags(kNodeFlagNeedsSetup);
}

void CaptionTextNode::SetDiffImage(const Ref<Image>& image) {
    // Setting the same image again keeps its texture; a different one, or null, drops it so that
    // Setup does not reuse the old picture.
    if (image != fillImage_) {
        fillImage_ = image;
        DropTexture(fillTexture_);
    }
    AddFlags(kNodeFlagNeedsSetup);
}

// The engine's quad in a buffer of its own, uploaded once, so that a draw does not rewrite a
// buffer the previous glyph's draw may still be reading.
void CaptionTextNode::UseStaticQuad(ShaderPass& pass) {
    if (quad_) return;
    Engine* engine = BoundEngine();
    GLDevice* device = BoundDevice();
    if (!engine || !device) return;
    quad_ = device->CreateVertexBuffer(BufferDesc{0, uint32_t(sizeof(QuadVertex) * 4)},
                                       engine->GetQuadVertices());
    if (quad_) pass.SetVertexBuffer(quad_);
}

bool CaptionTextNode::Setup() {
    ProgramDescriptor program;
    if (plain_ != 0) {
        program = plain_texture::Program(true);
    } else {
        Engine* engine = BoundEngine();
        const bool gles3 = engine && engine->IsGles3();
        std::string defines;
        if (fillImage_ && !fillTexture_) {
            if (GLDevice* device = BoundDevice())
                fillTexture_ = device->AcquireImageTexture(fillImage_);
            if (!fillTexture_) {
                TOLM_LOG(kLogError)("CaptionTextNode %u: fill image has no texture", GetId());
            }
        }
        // The define follows the texture and not the image, so an image that yields no texture
        // falls back to the fill colour.
        if (fillTexture_) defines += "#define DIFF_TEXTURE\n";
        if (outline1_.scale > 0) {
            defines += "#define OUTLINE1\n";
            if (outline1_.percent[1] > 0) defines += "#define OUTLINE1_COLOR2\n";
            if (outline1_.percent[2] > 0) defines += "#define OUTLINE1_COLOR3\n";
            // Outline 2 starts where outline 1 ends, so it is considered only when outline 1 has a
            // width.
            if (outline2_.scale > 0) {
                defines += "#define OUTLINE2\n";
                if (outline2_.percent[1] > 0) defines += "#define OUTLINE2_COLOR2\n";
                if (outline2_.percent[2] > 0) defines += "#define OUTLINE2_COLOR3\n";
            }
        }
        if (HasShadow()) defines += "#define SHADOW\n";
        program.vertex =
            caption_shader::VertexPrefix(gles3) + caption_shader::DistanceFieldVertexSource();
        program.fragment = caption_shader::FragmentPrefix(gles3) + defines +
                           caption_shader::DistanceFieldFragmentSource();
    }
    SetProgram(program);
    ShaderPass& pass = GetShaderPass();
    UseStaticQuad(pass);
    pass.SetShader(program);
    // A failed build is remembered here and still returns true; OnDraw checks the flag and skips
    // the draw.
    programBuilt_ = pass.GetProgram() != nullptr;
    if (!programBuilt_) {
        TOLM_LOG(kLogError)("CaptionTextNode %u: program did not build", GetId());
    }
    return true;
}

bool CaptionTextNode::HiddenAt(int64_t pts) const {
    return !InInclusiveTimeRange(GetStart(), GetDuration(), pts);
}

void CaptionTextNode::OnUpdate(int64_t pts) {
    SetVisible(InInclusiveTimeRange(GetStart(), GetDuration(), pts) ? 1 : 0);
    FrameAnimationNode::OnUpdate(pts);
}

void CaptionTextNode::SetUniforms(ShaderPass& pass) {
    auto vec4 = [&pass](const char* name, const float* value) {
        pass.SetUniform(name, kUniformVec4, value, sizeof(float) * 4, 1);
    };
    auto scalar = [&pass](const char* name, float value) {
        pass.SetUniform(name, kUniformFloat, &value, sizeof(value), 1);
    };
    vec4("_Color1", fill_.data());
    struct Names {
        const char* color[3];
        const char* percent;
        const char* scale;
    };
    static const Names kOutline1 = {{"_Outline1Color1", "_Outline1Color2", "_Outline1Color3"},
                                    "_Outline1ColorPercent",
                                    "_Outline1Scale"};
    static const Names kOutline2 = {{"_Outline2Color1", "_Outline2Color2", "_Outline2Color3"},
                                    "_Outline2ColorPercent",
                                    "_Outline2Scale"};
    auto outline = [&](const Outline& o, const Names& names) {
        vec4(names.color[0], o.colors[0].data());
        vec4(names.percent, o.percent.data());
        scalar(names.scale, o.scale);
        // Colours 2 and 3 are sent under the same tests that Setup uses for the COLOR2 and COLOR3
        // defines.
        if (o.percent[1] > 0) vec4(names.color[1], o.colors[1].data());
        if (o.percent[2] > 0) vec4(names.color[2], o.colors[2].data());
    };
    if (outline1_.scale > 0) {
        outline(outline1_, kOutline1);
        if (outline2_.scale > 0) outline(outline2_, kOutline2);
    }
    if (HasShadow()) {
        vec4("_ShadowColor", shadowColor_.data());
        pass.SetUniform("_ShadowOffset", kUniformVec2, shadowOffset_.data(), sizeof(float) * 2, 1);
        scalar("_ShadowSmooth", shadowSmooth_);
    }
}

bool CaptionTextNode::OnDraw(const Mat4& world) {
    if (!textTexture_ || !programBuilt_) return false;
    const Mat4 mvp = world * GetModelMatrix();
    // A NaN or infinity in the matrix would give unusable vertex positions, so the glyph is left
    // out for this frame.
    if (!FiniteMatrix(mvp)) return false;
    ShaderPass& pass = GetShaderPass();
    pass.ClearTextures();
    pass.SetTexture(textTexture_, 0, std::nullopt, "inputImageTexture");
    if (plain_ == 0) {
        SetUniforms(pass);
        // The fill texture takes unit 1 because unit 0 holds the text texture.
        if (fillTexture_) pass.SetTexture(fillTexture_, 1, std::nullopt, "_diff_tex1");
    }
    SetPremultiplied(false);  // blending (SRC_ALPHA, ONE_MINUS_SRC_ALPHA)
    return FrameAnimationNode::OnDraw(mvp);
}

}  // namespace tolm

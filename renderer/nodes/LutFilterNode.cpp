#include "renderer/nodes/LutFilterNode.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "renderer/engine/Engine.h"
#include "renderer/nodes/EffectShaderSupport.h"
#include "renderer/nodes/NewEngineImage.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/UniformValue.h"

namespace tolm {
namespace {

constexpr uint32_t kTableSide = 512;
constexpr uint32_t kLevels = 64;

// A GL_TEXTURE_3D name wrapped as a texture, deleted with it.
class VolumeTexture : public GLTexture2D {
  public:
    explicit VolumeTexture(GLDevice* device) : GLTexture2D(device) {}
    ~VolumeTexture() override {
        const GLuint name = GetName();
        if (IsValid()) TOLM_GL(glDeleteTextures, 1, &name);
    }
};

// The 8 x 8 tiles of the picture's rows (`rgba`, first row first) as 64 slices of 64 x 64 by blue.
std::vector<uint8_t> TilesToVolume(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> volume(size_t(kLevels) * kLevels * kLevels * 4);
    constexpr size_t kRow = size_t(kLevels) * 4;
    for (uint32_t b = 0; b < kLevels; ++b) {
        const uint32_t x = (b % 8) * kLevels, y0 = (b / 8) * kLevels;
        for (uint32_t g = 0; g < kLevels; ++g) {
            const uint8_t* from = &rgba[(size_t(y0 + g) * kTableSide + x) * 4];
            std::copy(from, from + kRow, &volume[(size_t(b) * kLevels + g) * kRow]);
        }
    }
    return volume;
}

}  // namespace

const char* LutFilterNode::VolumeVertexSource() {
    return "#version 300 es\n"
           "in vec4 a_position;\n"
           "in vec2 a_texcoord;\n"
           "out vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    gl_Position = vec4(a_position.xyz, 1.0);\n"
           "    v_texcoord = a_texcoord;\n"
           "}\n";
}

const char* LutFilterNode::VolumeFragmentSource() {
    return "#version 300 es\n"
           "precision highp float;\n"
           "precision highp sampler3D;\n"
           "uniform sampler2D TOLM_Tex0;\n"
           "uniform sampler3D TOLM_Tex1;\n"
           "uniform float intensity;\n"
           "in vec2 v_texcoord;\n"
           "out vec4 fragColour;\n"
           "void main()\n"
           "{\n"
           "    vec4 colour = clamp(texture(TOLM_Tex0, v_texcoord), 0.0, 1.0);\n"
           "    // Level centres: 0 and 1 land on the first and last texel centres.\n"
           "    vec3 at = colour.rgb * (63.0 / 64.0) + 0.5 / 64.0;\n"
           "    vec4 table = texture(TOLM_Tex1, at);\n"
           "    fragColour = mix(colour, vec4(table.rgb, colour.a), intensity);\n"
           "}\n";
}

const char* LutFilterNode::LookupFragmentSource() {
    return "uniform sampler2D TOLM_Tex0;\n"
           "uniform sampler2D TOLM_Tex1;\n"
           "uniform float intensity;\n"
           "varying vec2 v_texcoord;\n"
           "vec2 tileAt(float tile, vec2 rg)\n"
           "{\n"
           "    float row = floor(tile / 8.0);\n"
           "    vec2 corner = vec2(tile - row * 8.0, row) * 0.125;\n"
           "    return corner + 0.5 / 512.0 + (0.125 - 1.0 / 512.0) * rg;\n"
           "}\n"
           "void main()\n"
           "{\n"
           "    vec4 colour = clamp(texture2D(TOLM_Tex0, v_texcoord), 0.0, 1.0);\n"
           "    float b = colour.b * 63.0;\n"
           "    vec4 one = texture2D(TOLM_Tex1, tileAt(floor(b), colour.rg));\n"
           "    vec4 two = texture2D(TOLM_Tex1, tileAt(ceil(b), colour.rg));\n"
           "    vec4 table = mix(one, two, fract(b));\n"
           "    gl_FragColor = mix(colour, vec4(table.rgb, colour.a), intensity);\n"
           "}\n";
}

LutFilterNode::LutFilterNode(uint32_t id) : RenderNode(id) {
    SetName("LutFilterNode");
}

LutFilterNode::~LutFilterNode() = default;

void LutFilterNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
}

void LutFilterNode::setLutPath(const std::string& path) {
    if (!GetEngine()) SetEngine(&Engine::GetInstance());
    lut_ = LoadEngineTexture(GetEngine(), path);
    PrepareVolume();
}

void LutFilterNode::SetLutTexture(const Ref<Texture>& texture) {
    lut_ = texture;
    PrepareVolume();
}

void LutFilterNode::PrepareVolume() {
    if (lut_ == volumeFor_) return;
    volumeFor_ = lut_;
    volume_ = nullptr;
    Engine* engine = GetEngine();
    auto* table = dynamic_cast<GLTexture2D*>(lut_.get());
    if (!table || !engine || !engine->IsGles3() || !engine->GetDevice()) return;
    const TextureSize size = table->GetSize();
    if (table->GetTarget() != GL_TEXTURE_2D || size.width != kTableSide ||
        size.height != kTableSide) {
        return;
    }
    std::vector<uint8_t> rgba(size_t(kTableSide) * kTableSide * 4);
    if (table->ReadPixels(rgba.data(), rgba.size(), true, kTextureFormatRGBA8888,
                          TextureRect{0, 0, 0, kTableSide, kTableSide}) !=
        ReadPixelsResult::kReady) {
        TOLM_LOG(kLogWarning)("LutFilterNode id %u: table not readable, sliced lookup", GetId());
        return;
    }
    const std::vector<uint8_t> volume = TilesToVolume(rgba);

    GLDevice* device = engine->GetDevice().get();
    GLStateManager& state = device->GetStateManager();
    // Earlier errors are not this upload's.
    while (TOLM_GL(glGetError) != GL_NO_ERROR) {
    }
    GLuint name = 0;
    TOLM_GL(glGenTextures, 1, &name);
    if (name == 0) return;
    Ref<VolumeTexture> texture = MakeRef<VolumeTexture>(nullptr, device);
    texture->Wrap(name, GL_TEXTURE_3D, kLevels, kLevels, kLevels);
    texture->Bind(0);
    state.SetPixelStore(GL_UNPACK_ALIGNMENT, 4);
    state.SetPixelStore(GL_UNPACK_ROW_LENGTH, 0);
    state.SetPixelStore(GL_UNPACK_IMAGE_HEIGHT, 0);
    TOLM_GL(glTexImage3D, GL_TEXTURE_3D, 0, GL_RGBA8, GLsizei(kLevels), GLsizei(kLevels),
            GLsizei(kLevels), 0, GL_RGBA, GL_UNSIGNED_BYTE, volume.data());
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R}) {
        TOLM_GL(glTexParameteri, GL_TEXTURE_3D, wrap, GL_CLAMP_TO_EDGE);
    }
    TOLM_GL(glTexParameteri, GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    TOLM_GL(glTexParameteri, GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    TOLM_GL(glBindTexture, GL_TEXTURE_3D, 0);
    if (TOLM_GL(glGetError) != GL_NO_ERROR) {
        TOLM_LOG(kLogWarning)("LutFilterNode id %u: volume refused, sliced lookup", GetId());
        return;
    }
    volume_ = texture;
}

void LutFilterNode::setIntensity(float intensity) {
    if (std::isnan(intensity)) {
        TOLM_LOG(kLogError)("LutFilterNode id %u: intensity is not a number, kept", GetId());
        return;
    }
    intensity_ = intensity;
}

void LutFilterNode::OnUpdate(int64_t pts) {
    pts_ = pts;
}

bool LutFilterNode::OnDraw(const Mat4& world) {
    (void)world;
    // Without a table the lookup has nothing to read: the input passes unchanged.
    applied_ = IsActiveAt(pts_) && lut_;
    if (applied_) PrepareVolume();
    usedVolume_ = applied_ && useVolume_ && volume_;
    ProgramDescriptor program =
        usedVolume_
            ? ProgramDescriptor{kProgramFromSource, VolumeVertexSource(), VolumeFragmentSource()}
            : effect::PlainProgram(applied_ ? LookupFragmentSource()
                                            : effect::CopyFragmentSource());
    if (program.fragment != program_.fragment || !pass_.GetProgram()) {
        program_ = std::move(program);
        pass_.SetShader(program_);
    }
    pass_.ClearTextures();
    if (Ref<Texture> input = effect::FirstInputTexture(*this)) pass_.SetTexture(input, 0);
    if (applied_) {
        pass_.SetTexture(usedVolume_ ? volume_ : lut_, 1);
        pass_.SetUniform("intensity", kUniformFloat, &intensity_, sizeof(float), 1);
    }
    pass_.Draw(Mat4().m);
    return true;
}

}  // namespace tolm

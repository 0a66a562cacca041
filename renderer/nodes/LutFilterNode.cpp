/*
 * Recolours a node's input through a colour table, in two passes or, where possible, in one.
 * setLutPath or SetLutTexture supplies the table, and a decoded picture waits in picture_ until
 * MakeTexture turns it into lut_. Draw then asks StreamToFold whether the input is a plain video
 * stream that can apply the table in its own colour conversion. OnDraw carries out that fold, or
 * runs pass_ over the input's texture with a lookup or copy program. The GLSL is assembled from
 * strings, with one lookup function shared between programs.
 */
#include "renderer/nodes/LutFilterNode.h"

#include <array>
#include <cmath>

#include "renderer/engine/Engine.h"
#include "renderer/nodes/BackgroundDisplayNodeGroup.h"
#include "renderer/nodes/EffectShaderSupport.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/nodes/NewEngineImage.h"
#include "renderer/nodes/TransitionNodeGroup.h"
#include "renderer/nodes/VideoEqNode.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/UniformValue.h"

namespace tolm {
namespace {

// Pairs with TexelLookupFragmentSource: both stages of a program must declare the same GLSL ES
// version, and v_texcoord must match by name. No matrix is applied, so positions are taken as clip
// coordinates.
const char* kTexelVertexSource =
    "#version 300 es\n"
    "in vec4 a_position;\n"
    "in vec2 a_texcoord;\n"
    "out vec2 v_texcoord;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = vec4(a_position.xyz, 1.0);\n"
    "    v_texcoord = a_texcoord;\n"
    "}\n";

}  // namespace

std::string LutFilterNode::TableLookupSource(bool texelReads, const std::string& table,
                                             const std::string& intensity) {
    // The cap at 62 keeps i0 + 1 inside the 64 levels when a channel is 1.0, whose fraction then
    // becomes 1. For (1.0, 0.5, 0.0): s = (63, 31.5, 0), base = (62, 31, 0), f = (1, 0.5, 0), so
    // hi = 1, mid = 0.5, lo = 0. The weights are 0, 0.5, 0.5, 0, which averages entries (63, 31,
    // 0) and (63, 32, 0). The four weights sum to 1 for every colour.
    if (texelReads) {
        // Tetrahedral interpolation between four table entries read unfiltered: the cube's
        // corners 000 and 111 and the two between them on the path that follows the fractions'
        // order. Ties pick corners whose weights are zero.
        return "uniform highp sampler2D " + table + ";\n" + "uniform float " + intensity + ";\n" +
               "vec3 tableEntry(ivec3 level)\n"
               "{\n"
               "    ivec2 at = ivec2((level.b & 7) * 64 + level.r, (level.b >> 3) * 64 + "
               "level.g);\n"
               "    return texelFetch(" +
               table + ", at, 0).rgb;\n" +
               "}\n"
               "vec4 lookUpTable(vec4 colour)\n"
               "{\n"
               "    vec3 s = colour.rgb * 63.0;\n"
               "    vec3 base = min(floor(s), 62.0);\n"
               "    vec3 f = s - base;\n"
               "    float hi = max(f.r, max(f.g, f.b));\n"
               "    float lo = min(f.r, min(f.g, f.b));\n"
               "    float mid = f.r + f.g + f.b - hi - lo;\n"
               "    ivec3 i0 = ivec3(base);\n"
               "    ivec3 a = ivec3(step(vec3(hi), f));\n"
               "    ivec3 b = ivec3(1.0 - step(f, vec3(lo)));\n"
               "    vec3 table = (1.0 - hi) * tableEntry(i0) + (hi - mid) * tableEntry(i0 + a) +\n"
               "                 (mid - lo) * tableEntry(i0 + b) + lo * tableEntry(i0 + 1);\n"
               "    return mix(colour, vec4(table, colour.a), " +
               intensity + ");\n" + "}\n";
    }
    // Red and green map to texel centres 0 to 63 of a tile (the half-texel inset), so linear
    // filtering does not bleed into the neighbouring tile. Blue 0.5 gives b = 31.5: tile 31
    // (column 7, row 3) and tile 32 (column 0, row 4), mixed half and half. At a whole b both
    // reads hit the same tile.
    return "uniform sampler2D " + table + ";\n" + "uniform float " + intensity + ";\n" +
           "vec2 tileAt(float tile, vec2 rg)\n"
           "{\n"
           "    float row = floor(tile / 8.0);\n"
           "    vec2 corner = vec2(tile - row * 8.0, row) * 0.125;\n"
           "    return corner + 0.5 / 512.0 + (0.125 - 1.0 / 512.0) * rg;\n"
           "}\n"
           "vec4 lookUpTable(vec4 colour)\n"
           "{\n"
           "    float b = colour.b * 63.0;\n"
           "    vec4 one = texture2D(" +
           table + ", tileAt(floor(b), colour.rg));\n" + "    vec4 two = texture2D(" + table +
           ", tileAt(ceil(b), colour.rg));\n" +
           "    vec4 table = mix(one, two, fract(b));\n"
           "    return mix(colour, vec4(table.rgb, colour.a), " +
           intensity + ");\n" + "}\n";
}

std::string LutFilterNode::TexelLookupFragmentSource() {
    // The version directive has to come first, and the default precisions must precede the spliced
    // lookup, which declares a float uniform.
    return "#version 300 es\n"
           "precision highp float;\n"
           "precision highp int;\n"
           "uniform sampler2D TOLM_Tex0;\n"
           "in vec2 v_texcoord;\n"
           "out vec4 fragColour;\n" +
           TableLookupSource(true, "TOLM_Tex1", "intensity") +
           "void main()\n"
           "{\n"
           "    fragColour = lookUpTable(clamp(texture(TOLM_Tex0, v_texcoord), 0.0, 1.0));\n"
           "}\n";
}

std::string LutFilterNode::LookupFragmentSource() {
    // The clamp matters here: a channel above 1 would move the read out of its tile.
    return "uniform sampler2D TOLM_Tex0;\n"
           "varying vec2 v_texcoord;\n" +
           TableLookupSource(false, "TOLM_Tex1", "intensity") +
           "void main()\n"
           "{\n"
           "    gl_FragColor = lookUpTable(clamp(texture2D(TOLM_Tex0, v_texcoord), 0.0, 1.0));\n"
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
    // The image below is created from the node's engine, so one must be set first.
    if (!GetEngine()) SetEngine(&Engine::GetInstance());
    // The old table is dropped before decoding, so a failed load does not leave the previous one
    // in use.
    lut_ = nullptr;
    picture_ = nullptr;
    cpuTable_.reset();
    Ref<Image> picture = NewEngineImage(GetEngine());
    if (!picture->DecodeFile(path)) {
        TOLM_LOG(kLogError)("picture %s does not decode", path.c_str());
        return;
    }
    // Decoded pictures are RGBA (premultiplied: an opaque table reads as it is stored).
    if (picture->GetWidth() == LutCpuTable::kSide && picture->GetHeight() == LutCpuTable::kSide &&
        picture->GetPixelFormat() == kTextureFormatRGBA8888 && picture->GetData()) {
        cpuTable_ = LutCpuTable::FromRgba(picture->GetData(), picture->GetWidth(),
                                          picture->GetHeight(), picture->GetWidth() * 4);
    }
    picture_ = std::move(picture);
}

void LutFilterNode::SetLutTexture(const Ref<Texture>& texture) {
    lut_ = texture;
    // A picture still waiting from setLutPath would otherwise replace this texture at the next
    // MakeTexture.
    picture_ = nullptr;
    cpuTable_.reset();
}

void LutFilterNode::MakeTexture() {
    if (!picture_) return;
    // Taking the picture out first means a single attempt: after a failure below, later draws do
    // not retry until setLutPath is called again.
    Ref<Image> picture = std::move(picture_);
    picture_ = nullptr;
    Engine* engine = GetEngine();
    if (!engine || !engine->GetDevice()) {
        TOLM_LOG(kLogError)("LutFilterNode id %u: no engine device for its table", GetId());
        return;
    }
    lut_ = engine->GetDevice()->AcquireImageTexture(picture);
    if (!lut_) TOLM_LOG(kLogError)("LutFilterNode id %u: no texture made of its table", GetId());
}

const Ref<Texture>& LutFilterNode::GetLutTexture() {
    MakeTexture();
    return lut_;
}

bool LutFilterNode::AppliesTableAt(int64_t pts) {
    // A picture still waiting counts as a table, so the answer needs no texture to be made.
    return GetVisible() != 0 && IsActiveAt(pts) && (lut_ || picture_);
}

void LutFilterNode::setIntensity(float intensity) {
    // NaN is refused here; any other value is stored as given, without clamping.
    if (std::isnan(intensity)) {
        TOLM_LOG(kLogError)("LutFilterNode id %u: intensity is not a number, kept", GetId());
        return;
    }
    intensity_ = intensity;
}

bool LutFilterNode::ReadsTexels() const {
    // Unfiltered reads need GLES 3 and the table's exact layout; other sizes take the sampled path.
    const Engine* engine = GetEngine();
    if (!lut_ || !engine || !engine->IsGles3()) return false;
    const TextureSize size = lut_->GetSize();
    return size.width == 512 && size.height == 512;
}

void LutFilterNode::OnUpdate(int64_t pts) {
    pts_ = pts;
}

bool LutFilterNode::FillsInputTarget() {
    return GetVisible() != 0 && HasFlags(kNodeFlagReady) && !HasFlags(kNodeFlagNeedsSetup) &&
           pass_.GetProgram();
}

LoadableNode* LutFilterNode::StreamToFold() {
    // Uses the pts of the last OnUpdate and needs lut_ already made, which is why Draw calls
    // MakeTexture first.
    const std::vector<Input>& inputs = GetInputs();
    if (!IsActiveAt(pts_) || !lut_ || !HasFlags(kNodeFlagReady) || HasFlags(kNodeFlagNeedsSetup) ||
        inputs.size() != 1 || !inputs.front().target || !inputs.front().node) {
        return nullptr;
    }
    // The sizes the input would be drawn at.
    auto size = [](const RenderTarget& target) {
        // The texture's own size takes precedence over the size recorded in the target.
        const Ref<Texture> own = target.GetTexture();
        return own ? std::array<uint32_t, 2>{own->GetSize().width, own->GetSize().height}
                   : std::array<uint32_t, 2>{target.GetWidth(), target.GetHeight()};
    };
    const std::array<uint32_t, 2> input = size(*inputs.front().target);
    QVNNode* node = inputs.front().node;
    // Wrappers that only pass the stream's picture on: a transition group or a background group
    // showing one member as it is, an equaliser without stages.
    wrappers_.clear();
    // Peels at most four wrappers. Each must fill its target and add nothing of its own, since its
    // draw will be skipped.
    for (int depth = 0; depth < 4; ++depth) {
        auto* transition = ::tolm::RTTI_Cast<TransitionNodeGroup>(node);
        auto* background = ::tolm::RTTI_Cast<BackgroundDisplayNodeGroup>(node);
        if (NodeGroup* group = transition ? static_cast<NodeGroup*>(transition) : background) {
            if (!group->FillsInputTarget() || !group->GetChildren().empty() ||
                !group->GetInputs().empty()) {
                return nullptr;
            }
            wrappers_.push_back(group);
            node = transition ? transition->GetCurrentNode() : background->GetRunningNode();
        } else if (auto* eq = ::tolm::RTTI_Cast<VideoEqNode>(node)) {
            // An input of another size would mean the equaliser rescales the picture, which a
            // direct draw would not reproduce.
            if (!eq->FillsInputTarget() || !eq->GetChildren().empty() || eq->GetRenderTree() ||
                size(*eq->GetInputs().front().target) != input) {
                return nullptr;
            }
            wrappers_.push_back(eq);
            node = eq->GetInputs().front().node;
        } else {
            break;
        }
    }
    auto* stream = ::tolm::RTTI_Cast<LoadableNode>(node);
    if (!stream || stream->GetVisible() == 0 || !stream->GetChildren().empty() ||
        stream->GetRenderTree() || !stream->GetInputs().empty()) {
        return nullptr;
    }
    GLint viewport[4] = {0, 0, 0, 0};
    TOLM_GL(glGetIntegerv, GL_VIEWPORT, viewport);
    // The stream will draw into the currently bound target, so a 1280x720 input needs a viewport
    // of exactly 0, 0, 1280, 720. An offset, a different size or a scissor would change the
    // picture.
    if (input[0] == 0 || input[1] == 0 || viewport[0] != 0 || viewport[1] != 0 ||
        uint32_t(viewport[2]) != input[0] || uint32_t(viewport[3]) != input[1] ||
        TOLM_GL(glIsEnabled, GL_SCISSOR_TEST) || !stream->drawsYuvOneToOne()) {
        return nullptr;
    }
    return stream;
}

void LutFilterNode::Draw(const Mat4& parent) {
    MakeTexture();
    LoadableNode* stream = GetVisible() != 0 ? StreamToFold() : nullptr;
    if (!stream) {
        RenderNode::Draw(parent);
        return;
    }
    // The input is drawn by OnDraw.
    fold_ = stream;
    // Skips RenderNode's own Draw so that the input is not rendered to its target first; OnDraw
    // finds the stream in fold_.
    QVNNode::Draw(parent);
    fold_ = nullptr;
}

bool LutFilterNode::OnDraw(const Mat4& world) {
    (void)world;
    if (LoadableNode* stream = fold_) {
        fold_ = nullptr;
        // The table is lent for this one draw and withdrawn right after, so that the stream's
        // other draws stay uncoloured. tableApplied then tells whether the draw really used it.
        stream->setColourTable(lut_, intensity_, ReadsTexels());
        stream->Draw(Mat4());
        stream->setColourTable(nullptr, 0.0f, false);
        if (stream->tableApplied()) {
            // The wrappers' own draws were bypassed, so they are marked as drawn here.
            for (QVNNode* wrapper : wrappers_) wrapper->AddFlags(kNodeFlagDrawn);
            applied_ = true;
            return true;
        }
        // Not drawn as asked: the two passes.
        DrawInput(GetInputs().front(), false);
    }
    // Without a table the lookup has nothing to read: the input passes unchanged.
    applied_ = IsActiveAt(pts_) && lut_;
    ProgramDescriptor program;
    if (!applied_) {
        program = effect::PlainProgram(effect::CopyFragmentSource());
    } else if (ReadsTexels()) {
        program =
            ProgramDescriptor{kProgramFromSource, kTexelVertexSource, TexelLookupFragmentSource()};
    } else {
        program = effect::PlainProgram(LookupFragmentSource());
    }
    // Comparing the fragment text is enough, because each of the three choices has its own
    // fragment source and a fixed vertex program. The shader is set again only when the choice
    // changes or no program exists yet.
    if (program.fragment != program_.fragment || !pass_.GetProgram()) {
        program_ = std::move(program);
        pass_.SetShader(program_);
    }
    // Drops the table from unit 1 when the plain copy follows a lookup.
    pass_.ClearTextures();
    if (Ref<Texture> input = effect::FirstInputTexture(*this)) pass_.SetTexture(input, 0);
    if (applied_) {
        pass_.SetTexture(lut_, 1);
        pass_.SetUniform("intensity", kUniformFloat, &intensity_, sizeof(float), 1);
    }
    pass_.Draw(Mat4().m);
    return true;
}

}  // namespace tolm

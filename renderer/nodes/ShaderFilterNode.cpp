/*
 * Draws a caller-supplied GLSL program over the node's first input, and swaps in a built-in copy
 * program when that one does not build. setShaders only stores text; the program is created in
 * OnDraw, where a device is at hand. OnDraw then records one pass, in order: program, quad
 * vertices, clear, textures, draw, commit. The fallback program and the vertex data are made on
 * first need and kept in the node for later draws.
 */
#include "renderer/nodes/ShaderFilterNode.h"

#include <cstring>

#include "renderer/engine/Engine.h"
#include "renderer/nodes/EffectShaderSupport.h"
#include "renderer/nodes/NewEngineImage.h"
#include "renderer/rhi/DrawCommand.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {
namespace {
constexpr uint32_t kQuadBytes = 4 * sizeof(QuadVertex);
}  // namespace

const char* ShaderFilterNode::DefaultVertexSource() {
    return "attribute vec4 position;\n"
           "attribute vec4 inputTextureCoordinate;\n"
           "varying vec2 textureCoordinate;\n"
           "void main()\n"
           "{\n"
           "    gl_Position = position;\n"
           "    textureCoordinate = inputTextureCoordinate.xy;\n"
           "}\n";
}

// Writes the same coordinate to both varyings, so a two-input fragment reads its input and its
// lookup image at the same place.
const char* ShaderFilterNode::TwoCoordinateVertexSource() {
    return "attribute vec4 position;\n"
           "attribute vec4 inputTextureCoordinate;\n"
           "varying vec2 textureCoordinate;\n"
           "varying vec2 textureCoordinate2;\n"
           "void main()\n"
           "{\n"
           "    gl_Position = position;\n"
           "    textureCoordinate = inputTextureCoordinate.xy;\n"
           "    textureCoordinate2 = inputTextureCoordinate.xy;\n"
           "}\n";
}

const char* ShaderFilterNode::DefaultFragmentSource() {
    return "#ifdef GL_ES\n"
           "precision mediump float;\n"
           "#endif\n"
           "varying vec2 textureCoordinate;\n"
           "uniform sampler2D inputImageTexture;\n"
           "void main()\n"
           "{\n"
           "    gl_FragColor = texture2D(inputImageTexture, textureCoordinate);\n"
           "}\n";
}

ShaderFilterNode::ShaderFilterNode(uint32_t id)
    : RenderNode(id), program_{kProgramFromSource, DefaultVertexSource(), DefaultFragmentSource()} {
    SetName("ShaderFilterNode");
}

ShaderFilterNode::~ShaderFilterNode() = default;

// Nothing is compiled here, so a bad text shows up only at the next draw. With a fragment but no
// vertex text, the vertex source set earlier stays unless the fragment mentions
// "textureCoordinate2".
void ShaderFilterNode::setShaders(const char* vertex, const char* fragment) {
    const bool ownVertex = vertex != nullptr && vertex[0] != '\0';
    if (ownVertex) program_.vertex = vertex;
    if (fragment == nullptr || fragment[0] == '\0') return;
    program_.fragment = fragment;
    // A plain text search: the name anywhere in the fragment, even in a GLSL comment, selects the
    // two-coordinate source. That source also writes "textureCoordinate", so a later fragment that
    // reads only the first varying still links with it.
    if (!ownVertex && std::strstr(fragment, "textureCoordinate2") != nullptr) {
        program_.vertex = TwoCoordinateVertexSource();
    }
}

void ShaderFilterNode::setLookupImages(const std::vector<std::string>& paths) {
    lookups_.clear();
    // Loading needs an engine, so a node without one is attached to the shared instance here and
    // stays attached.
    if (!GetEngine()) SetEngine(&Engine::GetInstance());
    for (const std::string& path : paths) {
        Ref<GLTexture2D> texture = LoadEngineTexture(GetEngine(), path);
        if (!texture) {
            TOLM_LOG(kLogError)
            ("ShaderFilterNode id %u: lookup image %s not loaded", GetId(), path.c_str());
        }
        // A failed load is stored as a null entry on purpose. With three paths and the second one
        // missing, the third keeps index 2 and so stays "inputImageTexture4" on unit 4.
        lookups_.push_back(texture);
    }
}

bool ShaderFilterNode::OnDraw(const Mat4& world) {
    (void)world;
    Engine* engine = GetEngine() ? GetEngine() : &Engine::GetInstance();
    Ref<GLDevice> device = engine->GetDevice();
    const Ref<CommandQueue>& queue = engine->GetCommandQueue();
    if (!device || !queue) {
        TOLM_LOG(kLogError)("ShaderFilterNode id %u: draw without a render device", GetId());
        return false;
    }
    // A text that failed once is not compiled again every frame.
    const bool knownBad = failedVertex_ == program_.vertex && failedFragment_ == program_.fragment;
    Ref<GLProgram> program = knownBad ? nullptr : CreateProgram(program_, device.get());
    // Recorded before the fallback is chosen, since `program` is replaced below and no longer
    // tells which of the two ran.
    ranOwnProgram_ = bool(program);
    if (!program) {
        if (!knownBad) {
            TOLM_LOG(kLogError)
            ("ShaderFilterNode id %u: filter program does not build, input "
             "shown unchanged",
             GetId());
            // Both texts are remembered as a pair, so changing either one through setShaders makes
            // the next draw try to build again.
            failedVertex_ = program_.vertex;
            failedFragment_ = program_.fragment;
        }
        // Built once and reused while the filter text stays bad. If the copy fails too, fallback_
        // stays null, this draw returns false and the next one tries again.
        if (!fallback_) {
            fallback_ = CreateProgram(ProgramDescriptor{kProgramFromSource, DefaultVertexSource(),
                                                        DefaultFragmentSource()},
                                      device.get());
        }
        program = fallback_;
        if (!program) return false;
    }

    Ref<CommandBuffer> commands = queue->CreateCommandBuffer();
    Ref<GLRenderCommandEncoder> encoder = commands->CreateRenderCommandEncoder();
    encoder->SetProgram(program);
    // The first draw creates the buffer and its layout; later draws only refresh the contents, so
    // the quad follows the engine's current vertices.
    if (!vertexData_) {
        vertexData_ = device->CreateVertexData();
        Ref<GLVertexBuffer> buffer =
            device->CreateVertexBuffer(BufferDesc{0, kQuadBytes}, engine->GetQuadVertices());
        vertexData_->SetVertexBuffer(0, buffer, sizeof(QuadVertex), 0);
        // Position is three floats from byte 0 and the texture coordinate two floats from byte 12,
        // right behind them. These offsets must match QuadVertex.
        std::vector<VertexAttribute> attributes{
            VertexAttribute{"position", 3, false, 0, 0, 3, kComponentFloat, 0, 0},
            VertexAttribute{"inputTextureCoordinate", 3, false, 0, 12, 2, kComponentFloat, 1, 0}};
        vertexData_->SetVertexLayout(MakeRef<VertexLayout>(engine, std::move(attributes)));
    } else if (const Ref<GLVertexBuffer>& buffer = vertexData_->GetVertexBuffer(0).buffer) {
        buffer->Upload(engine->GetQuadVertices(), kQuadBytes, 0);
    }
    encoder->Clear(Color4B{255, 0, 0, 255});
    encoder->SetVertexData(vertexData_);
    encoder->SetTexture("inputImageTexture", effect::FirstInputTexture(*this), 0);
    // The fallback copy reads no lookup images.
    for (size_t i = 0; ranOwnProgram_ && i < lookups_.size(); ++i) {
        // A null entry leaves its unit unset, while the following images still take their unit
        // from their index.
        if (!lookups_[i]) continue;
        const std::string name = "inputImageTexture" + std::to_string(i + 2);
        encoder->SetTexture(name.c_str(), lookups_[i], int32_t(i + 2));
    }
    encoder->DrawArrays(kPrimitiveTriangleStrip, 0, 4);
    encoder->EndEncoding();
    commands->Commit();
    return true;
}

}  // namespace tolm

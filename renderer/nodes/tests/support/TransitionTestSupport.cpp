/*
 * Supplies the picture sources, filters and fade tree for transition tests, and ffmpeg's picture
 * to hold them against. TextureLeaf and ExpressionFilter share a vertex shader without a matrix,
 * so the world passed to Draw does not move their quad. MakeFadeTree wires two inputs to one
 * sprite, while XfadeQuarter needs no engine and works through files in the caller's folder.
 */
#include "renderer/nodes/tests/support/TransitionTestSupport.h"

#include "renderer/engine/SpriteComponent.h"
#include "renderer/rhi/ProgramDescriptor.h"
#include "testing/TestKit.h"

namespace tolm::testing {
namespace {

const char kTransitionVertex[] =
    "attribute vec4 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "varying vec2 v_texcoord;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = a_position;\n"
    "    v_texcoord = a_texcoord;\n"
    "}\n";

// Goes in front of both nodes' main(), so the names declared here are the ones their bodies use.
const char kFragmentHead[] =
    "precision highp float;\n"
    "uniform sampler2D TOLM_Tex0;\n"
    "varying vec2 v_texcoord;\n";

}  // namespace

TextureLeaf::TextureLeaf(uint32_t id, Ref<Texture> texture)
    : RenderNode(id), texture_(std::move(texture)) {}

void TextureLeaf::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
}

bool TextureLeaf::OnDraw(const Mat4& world) {
    ++drawCalls;
    pass_.SetShader(ProgramDescriptor{
        kProgramFromSource, kTransitionVertex,
        std::string(kFragmentHead) +
            "void main() { gl_FragColor = texture2D(TOLM_Tex0, v_texcoord); }\n"});
    pass_.ClearTextures();
    pass_.SetTexture(texture_, 0);
    pass_.Draw(world.m);
    return true;
}

ExpressionFilter::ExpressionFilter(uint32_t id, const std::string& rgb, const std::string& coord)
    : RenderNode(id),
      fragment_(std::string(kFragmentHead) + "void main()\n{\n    vec2 t = v_texcoord;\n" +
                "    vec2 uv = " + coord + ";\n    vec4 c = texture2D(TOLM_Tex0, uv);\n" +
                "    gl_FragColor = vec4(" + rgb + ", 1.0);\n}\n") {}

void ExpressionFilter::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
}

bool ExpressionFilter::OnDraw(const Mat4& world) {
    ++drawCalls;
    pass_.SetShader(ProgramDescriptor{kProgramFromSource, kTransitionVertex, fragment_});
    // Drops the previous draw's input, which would otherwise stay set when slot 0 has since become
    // empty.
    pass_.ClearTextures();
    if (Ref<Texture> input = GetInputTexture(0)) pass_.SetTexture(input, 0);
    pass_.Draw(world.m);
    return true;
}

Ref<RenderTreeComponent> MakeFadeTree(Engine& engine) {
    Ref<RenderTreeComponent> tree = MakeRef<RenderTreeComponent>(&engine);
    tree->SetEngine(&engine);
    Ref<SpriteComponent> sprite = MakeRef<SpriteComponent>(&engine);
    sprite->SetEngine(&engine);
    // With progress 0.25, a channel of 1.0 in input 0 and 0.2 in input 1 gives 0.75 * 1.0 + 0.25 *
    // 0.2 = 0.8.
    sprite->SetShader(ProgramDescriptor{
        kProgramFromSource, SpriteComponent::DefaultVertexSource(),
        "precision highp float;\n"
        "varying mediump vec2 v_texCoord;\n"
        "uniform sampler2D inputImageTexture;\n"
        "uniform sampler2D inputImageTexture2;\n"
        "uniform float BUILTIN_PROGRESS;\n"
        "uniform float BUILTIN_WIDTH;\n"
        "uniform float BUILTIN_HEIGHT;\n"
        "uniform float BUILTIN_PTS;\n"
        "void main()\n"
        "{\n"
        "    gl_FragColor = mix(texture2D(inputImageTexture, v_texCoord),\n"
        "                       texture2D(inputImageTexture2, v_texCoord), BUILTIN_PROGRESS);\n"
        "}\n"});
    tree->AddRenderComponent(sprite);
    // The names must match the sampler uniforms in the shader above.
    tree->AddInputBinding(sprite, "inputImageTexture", 0, 0);
    tree->AddInputBinding(sprite, "inputImageTexture2", 1, 1);
    return tree;
}

::testing::AssertionResult XfadeQuarter(const std::string& folder, const std::string& transition,
                                        const std::string& from, const std::string& to,
                                        uint32_t width, uint32_t height,
                                        std::vector<uint8_t>* rgba) {
    using testkit::ShellQuote;
    // The transition is part of the name, so different transitions can share a folder; repeating
    // one overwrites its file.
    const std::string out = folder + "/xfade_" + transition + ".rgba";
    // Both inputs get the same pixel aspect and planar RGB, so the mix is done on R, G and B. At
    // four frames per second frame 1 lies at 0.25 s of the one-second transition; trim drops frame
    // 0 and setpts restarts the clock at zero.
    const std::string graph =
        "[0:v]setsar=1,format=gbrp[a];[1:v]setsar=1,format=gbrp[b];[a][b]xfade=transition=" +
        transition + ":duration=1:offset=0,trim=start_frame=1,setpts=PTS-STARTPTS[out]";
    // Looping makes each still an endless stream, so it is the one-frame limit that ends the run.
    const std::string args = "-loop 1 -framerate 4 -i " + ShellQuote(from) +
                             " -loop 1 -framerate 4 -i " + ShellQuote(to) + " -filter_complex " +
                             ShellQuote(graph) +
                             " -map [out] -frames:v 1 -f rawvideo -pix_fmt rgba " + ShellQuote(out);
    if (!testkit::Ffmpeg(args)) {
        return ::testing::AssertionFailure() << "ffmpeg failed on " << graph;
    }
    std::vector<uint8_t> bytes = testkit::ReadFileBytes(out);
    // Nothing in the graph scales, so width and height must be those of the source pictures.
    if (bytes.size() != size_t(width) * height * 4) {
        return ::testing::AssertionFailure() << "ffmpeg wrote " << bytes.size() << " bytes";
    }
    *rgba = std::move(bytes);
    return ::testing::AssertionSuccess();
}

}  // namespace tolm::testing

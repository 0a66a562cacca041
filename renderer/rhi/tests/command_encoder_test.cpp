// Drawing through command buffers into render targets, read back and compared byte for byte with
// images computed here.

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/rhi/CommandQueue.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/Mat4.h"
#include "renderer/rhi/ProgramDescriptor.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace tolm {
namespace {

using testing::DeviceTest;
using testing::GLCallRecorder;
using testing::ImagesMatch;
using testing::LogCapture;

// Written in GLSL ES 1.00 (attribute, varying, gl_FragColor), which API 2 and API 3 contexts both
// accept, so the two fixtures can share the sources. The tests pass an identity u_mvp, which makes
// the quad positions clip space positions.
constexpr const char* kVertexShader = R"(
attribute vec2 a_position;
attribute vec2 a_texcoord;
uniform mat4 u_mvp;
varying vec2 v_texcoord;
void main() {
    v_texcoord = a_texcoord;
    gl_Position = u_mvp * vec4(a_position, 0.0, 1.0);
}
)";

// The sampler carries the device's sampler prefix and the number 0. The tests that use this shader
// bind their texture to unit 0 without giving a uniform name.
constexpr const char* kTextureShader = R"(
precision mediump float;
uniform sampler2D RENDERER_Tex0;
uniform vec4 u_tint;
varying vec2 v_texcoord;
void main() { gl_FragColor = texture2D(RENDERER_Tex0, v_texcoord) * u_tint; }
)";

// Shows which texture reached which sampler: the left half of the quad reads u_left and the right
// half u_right.
constexpr const char* kNamedSamplersShader = R"(
precision mediump float;
uniform sampler2D u_left;
uniform sampler2D u_right;
varying vec2 v_texcoord;
void main() {
    gl_FragColor = v_texcoord.x < 0.5 ? texture2D(u_left, v_texcoord)
                                      : texture2D(u_right, v_texcoord);
}
)";

constexpr const char* kColorShader = R"(
precision mediump float;
uniform vec4 u_color;
void main() { gl_FragColor = u_color; }
)";

// Four bytes in the order of an RGBA8888 pixel, so a value can be uploaded as a texel or copied
// straight into an expected image.
struct Rgba {
    uint8_t r, g, b, a;
};

class EncoderTest : public DeviceTest {
  protected:
    // The number is the GL ES API version handed to DeviceTest; Api2EncoderTest passes 2.
    explicit EncoderTest(int api = 3) : DeviceTest(api) {}

    // A quad over [x0, x1] x [y0, y1] in clip space with texture coordinates 0..1, as two
    // triangles through an index buffer.
    Ref<GLVertexData> Quad(float x0, float y0, float x1, float y1) {
        // Each vertex is x, y, u, v: four floats, hence the stride of 16 bytes and the texture
        // coordinate offset of 8. The corners run bottom left, bottom right, top left, top right,
        // so the same four vertices also form a triangle strip and the quad can be drawn with
        // DrawArrays as well as through the indices.
        const float vertices[] = {x0, y0, 0, 0, x1, y0, 1, 0, x0, y1, 0, 1, x1, y1, 1, 1};
        const uint16_t indices[] = {0, 1, 2, 2, 1, 3};
        Ref<GLVertexData> data = device().CreateVertexData();
        data->SetVertexBuffer(0, device().CreateVertexBuffer({0, sizeof(vertices)}, vertices), 16,
                              0);
        data->SetIndexBuffer(device().CreateIndexBuffer({0, sizeof(indices)}, indices));
        VertexAttribute position{.name = "a_position", .components = 2};
        VertexAttribute texcoord{.name = "a_texcoord", .offset = 8, .components = 2};
        data->SetVertexLayout(Ref<VertexLayout>(new VertexLayout({position, texcoord})));
        return data;
    }

    Ref<GLTexture2D> Texture(uint32_t width, uint32_t height, const std::vector<Rgba>& texels) {
        Ref<TextureDescriptor> descriptor(
            new TextureDescriptor(kTextureFormatRGBA8888, width, height, 1, 0, 0));
        Ref<GLTexture2D> texture = device().AcquireTexture(descriptor, texels.data());
        texture->ApplySampler(SamplerParams{0, 0, 1, 1}, true);  // nearest: exact texels
        return texture;
    }

    // Reads the whole texture as tightly packed RGBA. The result has to be ready at once, since
    // the pixels are compared right after the call.
    std::vector<uint8_t> Read(GLTexture2D& texture, uint32_t width, uint32_t height) {
        std::vector<uint8_t> pixels(size_t(width) * height * 4);
        EXPECT_EQ(texture.ReadPixels(pixels.data(), pixels.size(), true, kTextureFormatRGBA8888,
                                     TextureRect{0, 0, 0, width, height}),
                  ReadPixelsResult::kReady);
        return pixels;
    }

    // Pairs the given fragment shader with the common vertex shader. The result can be null, which
    // is why tests that depend on the program assert it first.
    Ref<GLProgram> Program(const char* fragment) {
        return CreateProgram(ProgramDescriptor{kProgramFromSource, kVertexShader, fragment},
                             &device());
    }
};

// Covers the full path from recorded encoders to pixels: an indexed textured draw, then a solid
// strip drawn over part of it, both run by one Commit.
TEST_F(EncoderTest, TexturedQuadThroughACommandBufferIsByteExact) {
    // A 4 x 4 texture of distinct texels over the quad (-1, -0.5)..(0.5, 1): 48 x 48 pixels of a
    // 64 x 64 target, 12 pixels per texel; then a second encoder paints a solid rectangle on top.
    std::vector<Rgba> texels;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // The values stay within a byte: the last texel, x = 3 and y = 3, is 195, 185, 80. All
            // sixteen differ, so a swapped or flipped texel shows up in the comparison.
            texels.push_back(
                {uint8_t(x * 60 + 15), uint8_t(y * 60 + 5), uint8_t(200 - x * 10 - y * 30), 255});
        }
    }
    Ref<GLTexture2D> texture = Texture(4, 4, texels);
    Ref<GLRenderTarget> target =
        device().CreateRenderTargetWithSize(64, 64, kTextureFormatRGBA8888);
    // Opaque blue is the background that the expected image starts from.
    target->SetClearColor(Color4B(0, 0, 255, 255));

    Ref<GLProgram> textured = Program(kTextureShader);
    Ref<GLProgram> solid = Program(kColorShader);
    ASSERT_TRUE(textured && solid);
    Ref<UniformSet> uniforms = device().CreateUniformSet();
    const Mat4 identity;
    uniforms->SetUniform(UniformValue::FromMat4("u_mvp", identity.m));
    // A white tint multiplies by one and leaves the texel bytes unchanged.
    const float white[] = {1, 1, 1, 1};
    uniforms->SetUniform(UniformValue::FromData("u_tint", kUniformVec4, white, sizeof(white), 1));
    Ref<UniformSet> colorUniforms = device().CreateUniformSet();
    colorUniforms->SetUniform(UniformValue::FromMat4("u_mvp", identity.m));
    const float color[] = {0.2f, 0.4f, 0.6f, 1.0f};  // 51, 102, 153 exactly
    colorUniforms->SetUniform(
        UniformValue::FromData("u_color", kUniformVec4, color, sizeof(color), 1));

    // The lambda drops its queue reference on return, so the command buffer has to work without
    // the test holding the queue.
    Ref<CommandBuffer> commands = [&] {
        Ref<CommandQueue> queue = device().CreateCommandQueue();
        return queue->CreateCommandBuffer();
    }();
    // The target has to stay begun until after Commit, which is when the encoders' draws run.
    target->Begin();
    Ref<GLRenderCommandEncoder> first = commands->CreateRenderCommandEncoder();
    first->SetProgram(textured);
    first->SetVertexData(Quad(-1, -0.5f, 0.5f, 1));
    first->SetUniformSet(uniforms);
    first->SetTexture(texture, 0);
    first->DrawElements(kPrimitiveTriangles, 6, 1, 0);
    first->EndEncoding();
    // Encoders run in the order they were created. The two shapes overlap in x 40..47, y 16..23,
    // and the solid colour must win there.
    Ref<GLRenderCommandEncoder> second = commands->CreateRenderCommandEncoder();
    second->SetProgram(solid);
    second->SetVertexData(Quad(0.25f, -1, 0.75f, -0.25f));  // pixels x 40..55, y 0..23
    second->SetUniformSet(colorUniforms);
    // Uses the quad's four vertices directly as a strip; the index buffer plays no part in this
    // draw.
    second->DrawArrays(kPrimitiveTriangleStrip, 0, 4);
    second->EndEncoding();
    // The command buffer keeps its encoders until Commit, which runs them and lets them go.
    EXPECT_EQ(commands->GetEncoderCount(), 2u);
    commands->Commit();
    EXPECT_EQ(commands->GetEncoderCount(), 0u);
    target->End();

    std::vector<uint8_t> expected(64 * 64 * 4);
    for (int y = 0; y < 64; ++y) {  // y counts GL rows, bottom first, as read back
        for (int x = 0; x < 64; ++x) {
            Rgba p{0, 0, 255, 255};
            // Undoes the quad's placement: pixel (13, 30) gives row (30 - 16) / 12 = 1 and column
            // 13 / 12 = 1, so texels[5], which is 75, 65, 160.
            if (x < 48 && y >= 16) p = texels[size_t(((y - 16) / 12) * 4 + x / 12)];
            // Comes after the texture case, as the second encoder does, so the overlap takes the
            // solid colour.
            if (x >= 40 && x < 56 && y < 24) p = {51, 102, 153, 255};
            std::memcpy(&expected[size_t(y * 64 + x) * 4], &p, 4);
        }
    }
    auto* colorTexture = static_cast<GLTexture2D*>(target->GetTexture().get());
    EXPECT_TRUE(ImagesMatch("textured_quad", Read(*colorTexture, 64, 64), expected, 64, 64));

    // After the commit the buffer bindings are reset and vertex array 0 is bound.
    GLint binding = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &binding);
    EXPECT_EQ(binding, 0);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &binding);
    EXPECT_EQ(binding, 0);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &binding);
    EXPECT_EQ(binding, 0);
}

// A texture set with a uniform name ends up on the unit equal to its position in the binding list,
// whatever unit was passed. One set without a name stays on the unit it was given.
TEST_F(EncoderTest, NamedSamplersGoToTheirListPositionAndUnnamedToTheirUnit) {
    Ref<GLTexture2D> red = Texture(1, 1, {{255, 0, 0, 255}});
    Ref<GLTexture2D> green = Texture(1, 1, {{0, 255, 0, 255}});
    // Its grey is in neither half of the expected image, so sampling it by mistake fails the
    // comparison.
    Ref<GLTexture2D> unused = Texture(1, 1, {{9, 9, 9, 255}});
    Ref<GLProgram> program = Program(kNamedSamplersShader);
    ASSERT_TRUE(program);
    Ref<GLRenderTarget> target = device().CreateRenderTargetWithSize(8, 2, kTextureFormatRGBA8888);

    Ref<CommandBuffer> commands = device().CreateCommandQueue()->CreateCommandBuffer();
    Ref<GLRenderCommandEncoder> encoder = commands->CreateRenderCommandEncoder();
    encoder->SetProgram(program);
    encoder->SetVertexData(Quad(-1, -1, 1, 1));
    encoder->SetUniform("u_mvp", kUniformMat4, Mat4().m, 16);
    encoder->SetTexture(unused, 5);            // position 0: unit 5, no uniform
    encoder->SetTexture("u_left", unused, 7);  // position 1, replaced below
    // Shares unit 7 with u_left but has another name, so it becomes a binding of its own. If both
    // stayed on unit 7, the two samplers would read the same texture.
    encoder->SetTexture("u_right", green, 7);  // position 2
    encoder->SetTexture("u_left", red, 7);     // same unit and name: replaces position 1
    // Four calls leave three bindings, because the last call replaced one in place.
    ASSERT_EQ(encoder->GetTextureBindings().size(), 3u);
    encoder->DrawElements(kPrimitiveTriangles, 6, 1, 0);
    // Nothing has been drawn yet, so beginning the target just before Commit is early enough.
    target->Begin();
    commands->Commit();
    target->End();

    GLint value = -1;
    // Uniform values are stored in the program object, so the units chosen during Commit can still
    // be read back here.
    glGetUniformiv(program->GetName(), program->GetUniformInfo("u_left")->location, &value);
    EXPECT_EQ(value, 1);
    glGetUniformiv(program->GetName(), program->GetUniformInfo("u_right")->location, &value);
    EXPECT_EQ(value, 2);
    // GL_TEXTURE_BINDING_2D answers for the active unit, so unit 5 has to be selected before the
    // query.
    glActiveTexture(GL_TEXTURE5);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(GLuint(value), unused->GetName());

    std::vector<uint8_t> expected;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The shader's split at 0.5 falls between pixels: the centre of pixel 3 is at 3.5 / 8
            // = 0.4375 and that of pixel 4 at 4.5 / 8 = 0.5625.
            const Rgba p = x < 4 ? Rgba{255, 0, 0, 255} : Rgba{0, 255, 0, 255};
            expected.insert(expected.end(), {p.r, p.g, p.b, p.a});
        }
    }
    auto* colorTexture = static_cast<GLTexture2D*>(target->GetTexture().get());
    EXPECT_TRUE(ImagesMatch("named_samplers", Read(*colorTexture, 8, 2), expected, 8, 2));
}

// Each of the three encoders lacks one thing: a draw command, a program or an index buffer. Commit
// has to pass over them without issuing a GL draw.
TEST_F(EncoderTest, IncompleteEncodersAreSkippedWithALogLine) {
    Ref<CommandBuffer> commands = device().CreateCommandQueue()->CreateCommandBuffer();
    Ref<GLRenderCommandEncoder> noDraw = commands->CreateRenderCommandEncoder();
    noDraw->SetProgram(Program(kColorShader));
    Ref<GLRenderCommandEncoder> noProgram = commands->CreateRenderCommandEncoder();
    noProgram->DrawArrays(kPrimitiveTriangleStrip, 0, 4);
    // Elements without an index buffer would read indices from a client address.
    Ref<GLRenderCommandEncoder> noIndices = commands->CreateRenderCommandEncoder();
    noIndices->SetProgram(Program(kColorShader));
    noIndices->DrawElements(kPrimitiveTriangles, 6, 1, 0);
    // The log capture and the call recorder start after the encoding is done, so what they count
    // comes from Commit.
    LogCapture capture;
    GLCallRecorder calls;
    commands->Commit();
    EXPECT_EQ(capture.CountContaining("Error Render command:no drawcommand or GLProgram!"), 2u);
    EXPECT_EQ(capture.CountContaining("DrawElements without an index buffer"), 1u);
    EXPECT_EQ(calls.Count("glDrawArrays") + calls.Count("glDrawElements"), 0u);
}

// Cull mode, front face and viewport reach GL when they are set, not when the encoder runs.
// Repeating a value already set makes no further GL call.
TEST_F(EncoderTest, ImmediateStateCallsAndTheirCaches) {
    // The queue and the command buffer are temporaries here, so from the next statement on the
    // test holds the encoder alone.
    Ref<GLRenderCommandEncoder> encoder =
        device().CreateCommandQueue()->CreateCommandBuffer()->CreateRenderCommandEncoder();
    {
        GLCallRecorder calls;
        encoder->SetCullMode(2);
        encoder->SetCullMode(2);
        EXPECT_EQ(calls.Count("glEnable"), 1u);
        EXPECT_EQ(calls.Count("glCullFace"), 1u);
        // Culling is already enabled, so only the face changes. The counts are running totals:
        // still one glEnable, now two glCullFace.
        encoder->SetCullMode(1);
        EXPECT_EQ(calls.Count("glEnable"), 1u);
        EXPECT_EQ(calls.Count("glCullFace"), 2u);
        // Mode 0 switches culling off instead of choosing a face.
        encoder->SetCullMode(0);
        EXPECT_EQ(calls.Count("glDisable"), 1u);
    }
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    encoder->SetFrontFace(0);
    GLint face = 0;
    glGetIntegerv(GL_FRONT_FACE, &face);
    // GL's own default is GL_CCW, so reading GL_CW shows that the call had an effect.
    EXPECT_EQ(face, GL_CW);

    // A viewport set on the encoder is popped after its draw, giving the target's back.
    Ref<GLRenderTarget> target = device().CreateRenderTargetWithSize(16, 8, kTextureFormatRGBA8888);
    // Begin makes the target's 16 x 8 viewport current, which is the one expected back at the end.
    target->Begin();
    encoder->SetProgram(Program(kColorShader));
    encoder->SetViewport(ViewportRect{2, 2, 4, 4});
    GLint viewport[4] = {};
    // Read before anything is drawn: the encoder's 4 x 4 viewport is already in force.
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 4);
    encoder->SetVertexData(Quad(-1, -1, 1, 1));
    encoder->DrawArrays(kPrimitiveTriangleStrip, 0, 4);
    // Runs this one encoder directly, without a Commit of its command buffer.
    encoder->Execute();
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 16);
    EXPECT_EQ(viewport[3], 8);
    target->End();
}

// Runs the same helpers on a device made for API 2.
class Api2EncoderTest : public EncoderTest {
  protected:
    Api2EncoderTest() : EncoderTest(2) {}
};

// Two texels across a 4 x 2 target give two columns of pixels per texel, so the image is a left
// and a right half.
TEST_F(Api2EncoderTest, TheSameQuadDrawsOnAnApi2Device) {
    ASSERT_EQ(device().GetRendererType(), kRendererGles2);
    Ref<GLTexture2D> texture = Texture(2, 1, {{10, 20, 30, 255}, {40, 50, 60, 255}});
    Ref<GLProgram> program = Program(kTextureShader);
    ASSERT_TRUE(program);
    Ref<UniformSet> uniforms = device().CreateUniformSet();
    uniforms->SetUniform(UniformValue::FromMat4("u_mvp", Mat4().m));
    const float white[] = {1, 1, 1, 1};
    uniforms->SetUniform(UniformValue::FromData("u_tint", kUniformVec4, white, sizeof(white), 1));
    Ref<GLRenderTarget> target = device().CreateRenderTargetWithSize(4, 2, kTextureFormatRGBA8888);
    Ref<CommandBuffer> commands = device().CreateCommandQueue()->CreateCommandBuffer();
    Ref<GLRenderCommandEncoder> encoder = commands->CreateRenderCommandEncoder();
    encoder->SetProgram(program);
    encoder->SetVertexData(Quad(-1, -1, 1, 1));
    encoder->SetUniformSet(uniforms);
    encoder->SetTexture(texture, 0);
    encoder->DrawElements(kPrimitiveTriangles, 6, 1, 0);
    target->Begin();
    commands->Commit();
    target->End();
    std::vector<uint8_t> expected;
    for (int i = 0; i < 8; ++i) {
        // i counts pixels row by row and i % 4 is the column: pixel 5 is column 1 of the second
        // row, so it belongs to the left texel.
        const bool left = i % 4 < 2;
        expected.insert(expected.end(), {uint8_t(left ? 10 : 40), uint8_t(left ? 20 : 50),
                                         uint8_t(left ? 30 : 60), 255});
    }
    auto* colorTexture = static_cast<GLTexture2D*>(target->GetTexture().get());
    EXPECT_TRUE(ImagesMatch("api2_quad", Read(*colorTexture, 4, 2), expected, 4, 2));
}

}  // namespace
}  // namespace tolm

// The pieces the render nodes share: the depth-stencil renderer, the loaded-frame record and the
// plain 2-D texture.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/rhi/CommandQueue.h"
#include "renderer/rhi/DepthStencilRender.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLFramebuffer.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/LoadedTextureFrame.h"
#include "renderer/rhi/ProgramDescriptor.h"
#include "renderer/rhi/Texture2D.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace tolm {
namespace {

using testing::DeviceTest;
using testing::GLCallRecorder;
using testing::ImagesMatch;
using testing::LogCapture;

// Shared by the two depth tests: one helper draws through the device's own command path, and the
// other takes the depth state straight from GL, so what is checked does not rest on cached values.
class DepthStencilTest : public DeviceTest {
  protected:
    // Draws a full-target quad at depth z in a solid colour.
    void DrawQuad(float z, const float color[4]) {
        static const char* vertex =
            "attribute vec2 a_position;\nuniform float u_z;\n"
            "void main() { gl_Position = vec4(a_position, u_z, 1.0); }\n";
        static const char* fragment =
            "precision mediump float;\nuniform vec4 u_color;\n"
            "void main() { gl_FragColor = u_color; }\n";
        Ref<GLProgram> program =
            CreateProgram(ProgramDescriptor{kProgramFromSource, vertex, fragment}, &device());
        // A failed ASSERT returns from this helper alone. The test goes on and then fails on its
        // pixels.
        ASSERT_TRUE(program);
        // The corner order suits a triangle strip, where the last three corners form the second
        // triangle and four vertices cover the whole target.
        const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        Ref<GLVertexData> data = device().CreateVertexData();
        // Each vertex is two floats, hence a stride of 8 bytes from offset 0.
        data->SetVertexBuffer(0, device().CreateVertexBuffer({0, sizeof(quad)}, quad), 8, 0);
        data->SetVertexLayout(Ref<VertexLayout>(
            new VertexLayout({VertexAttribute{.name = "a_position", .components = 2}})));
        Ref<CommandBuffer> commands = device().CreateCommandQueue()->CreateCommandBuffer();
        Ref<GLRenderCommandEncoder> encoder = commands->CreateRenderCommandEncoder();
        encoder->SetProgram(program);
        encoder->SetVertexData(data);
        // GL writes uniforms to the program in use, so the program is made current before the
        // values are set.
        program->Use();
        encoder->SetUniform("u_z", kUniformFloat, &z, 1);
        encoder->SetUniform("u_color", kUniformVec4, color, 4);
        encoder->DrawArrays(kPrimitiveTriangleStrip, 0, 4);
        commands->Commit();
    }

    // The defaulted comparison covers all three members, so one check shows whether the whole
    // depth state came back.
    struct DepthState {
        bool test;
        GLboolean mask;
        GLint function;
        bool operator==(const DepthState&) const = default;
    };
    static DepthState CurrentDepthState() {
        DepthState state{bool(glIsEnabled(GL_DEPTH_TEST)), GL_FALSE, 0};
        glGetBooleanv(GL_DEPTH_WRITEMASK, &state.mask);
        glGetIntegerv(GL_DEPTH_FUNC, &state.function);
        return state;
    }
};

TEST_F(DepthStencilTest, DepthTestingInsideATargetAndEverythingRestoredAfter) {
    // The function and mask are set to values other than the GL defaults, so restoring the
    // caller's state cannot be confused with resetting to the defaults.
    glDepthFunc(GL_GEQUAL);
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    const DepthState before = CurrentDepthState();

    Ref<GLRenderTarget> target = device().CreateRenderTargetWithSize(8, 8, kTextureFormatRGBA8888);
    Ref<DepthStencilRender> depth(new DepthStencilRender(&device()));
    {
        GLCallRecorder calls;  // outside Begin/End the depth calls do nothing
        depth->PushDepthState(GL_LESS, 1, 1);
        depth->ClearDepth(1.0f);
        depth->PopDepthState(true);
        // The recorder sees no GL call at all, so using the object while it is inactive leaves the
        // caller's depth state alone.
        EXPECT_EQ(calls.Count(), 0u);
    }
    target->Begin();
    // The size is taken from the target that is current, so this has to follow the target's Begin
    // and come before the depth renderer's own Begin.
    depth->ResizeToCurrentTarget();
    EXPECT_EQ(depth->GetWidth(), 8);
    EXPECT_EQ(depth->GetHeight(), 8);
    depth->Begin();
    EXPECT_TRUE(depth->IsActive());
    GLint attached = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
    // Asking GL for the attached object's name shows that Begin attached this renderer's own
    // buffer to the target.
    EXPECT_EQ(GLuint(attached), depth->GetBuffer()->GetName());
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    depth->PushDepthState(GL_LESS, 1, 1);
    depth->ClearDepth(1.0f);
    const float red[] = {1, 0, 0, 1}, green[] = {0, 1, 0, 1};
    // With the default depth range, z = -0.5 is stored as 0.25, which passes against the cleared
    // 1.0.
    DrawQuad(-0.5f, red);   // near
    // z = 0.5 becomes 0.75, which is not less than the 0.25 already there, so every pixel stays
    // red. Drawing the near quad first matters: in the other order red would win even without a
    // depth test.
    DrawQuad(0.5f, green);  // far: hidden by the depth test
    // This state and the first one are still pushed when End runs, so End has to restore the
    // caller's state without matching pops.
    depth->PushDepthState(GL_EQUAL, 0, 0);
    depth->End();
    EXPECT_FALSE(depth->IsActive());
    EXPECT_EQ(CurrentDepthState(), before);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &attached);
    // An attachment type of GL_NONE shows that the buffer was detached again and does not stay on
    // the target.
    EXPECT_EQ(attached, GL_NONE);
    target->End();

    std::vector<uint8_t> expected;
    for (int i = 0; i < 64; ++i) expected.insert(expected.end(), {255, 0, 0, 255});
    std::vector<uint8_t> pixels(64 * 4);
    // The target returns its texture as a base type. The cast relies on a target made by size
    // being backed by a GLTexture2D.
    auto* texture = static_cast<GLTexture2D*>(target->GetTexture().get());
    ASSERT_EQ(texture->ReadPixels(pixels.data(), pixels.size(), true, kTextureFormatRGBA8888,
                                  TextureRect{0, 0, 0, 8, 8}),
              ReadPixelsResult::kReady);
    EXPECT_TRUE(ImagesMatch("depth_test", pixels, expected, 8, 8));
}

// An 8 x 8 RGBA texture in a framebuffer of its own, bound from construction (outside the state
// manager), optionally with a depth renderbuffer of its own; deleted with the object.
struct OwnFramebuffer {
    explicit OwnFramebuffer(bool ownDepth) {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // A null pointer allocates storage with undefined contents, which is why the colour is
        // cleared below.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &name);
        glBindFramebuffer(GL_FRAMEBUFFER, name);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        if (ownDepth) {
            glGenRenderbuffers(1, &depth);
            glBindRenderbuffer(GL_RENDERBUFFER, depth);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 8, 8);
            // The buffer goes to the combined depth and stencil attachment, so a query for the
            // depth attachment returns its name.
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                      depth);
        }
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    ~OwnFramebuffer() {
        // The framebuffer is unbound before it is deleted, so the next round of the test starts
        // from the default framebuffer.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &name);
        glDeleteTextures(1, &texture);
        // A depth name of 0 means that none was created.
        if (depth != 0) glDeleteRenderbuffers(1, &depth);
    }
    // A copy would delete the same GL names a second time.
    OwnFramebuffer(const OwnFramebuffer&) = delete;
    OwnFramebuffer& operator=(const OwnFramebuffer&) = delete;
    // The zero default of depth is also an expected value: GL reports the name 0 where nothing is
    // attached, so one comparison with target.depth covers the targets with and without a depth
    // buffer.
    GLuint name = 0, texture = 0, depth = 0;
};

// Depth goes to the framebuffer the drawing goes to, whoever bound it: one pushed on the state
// manager (as frame buffers bind theirs), one bound outside it, and one with a depth buffer of its
// own, which it keeps. The near quad wins in each, and End leaves the framebuffer bound with its
// own depth attachment (or none).
TEST_F(DepthStencilTest, DepthGoesToTheFramebufferDrawnInto) {
    enum class Bound { kStateManager, kDirectly, kDirectlyWithOwnDepth };
    for (const Bound bound :
         {Bound::kStateManager, Bound::kDirectly, Bound::kDirectlyWithOwnDepth}) {
        SCOPED_TRACE(int(bound));
        // Construction leaves the framebuffer bound, so the two direct cases need no further bind.
        OwnFramebuffer target(bound == Bound::kDirectlyWithOwnDepth);
        GLStateManager& state = device().GetStateManager();
        Ref<GLFramebuffer> wrapper = MakeRef<GLFramebuffer>(nullptr);
        wrapper->Wrap(target.name, false);
        wrapper->SetTargetSize(8, 8);
        if (bound == Bound::kStateManager) {
            state.PushFramebuffer(wrapper.get());
            // In this case the viewport goes through the state manager as well, so its record and
            // GL agree. The direct cases set it in GL alone.
            state.PushViewport(GLViewportRect{0, 0, 8, 8}, true);
        } else {
            glViewport(0, 0, 8, 8);
        }
        Ref<DepthStencilRender> depth(new DepthStencilRender(&device()));
        depth->ResizeToCurrentTarget();
        // The size must be found in the direct cases too, where neither a framebuffer nor a
        // viewport was pushed on the state manager.
        EXPECT_EQ(depth->GetWidth(), 8);
        EXPECT_EQ(depth->GetHeight(), 8);
        depth->Begin();
        GLint attached = 0;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
        // A target that brings its own depth buffer keeps it while drawing; otherwise the
        // renderer's buffer is attached.
        EXPECT_EQ(GLuint(attached), bound == Bound::kDirectlyWithOwnDepth
                                        ? target.depth
                                        : depth->GetBuffer()->GetName());
        depth->PushDepthState(GL_LESS, 1, 1);
        depth->ClearDepth(1.0f);
        const float red[] = {1, 0, 0, 1}, green[] = {0, 1, 0, 1};
        DrawQuad(-0.5f, red);
        DrawQuad(0.5f, green);
        depth->End();
        GLint binding = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
        // End must not rebind something else, and the glReadPixels below also relies on the target
        // still being bound.
        EXPECT_EQ(GLuint(binding), target.name);
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
        // The target is back to what it had: its own buffer, or 0 where it had none.
        EXPECT_EQ(GLuint(attached), target.depth);
        std::vector<uint8_t> pixels(64 * 4);
        glReadPixels(0, 0, 8, 8, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        std::vector<uint8_t> expected;
        for (int i = 0; i < 64; ++i) expected.insert(expected.end(), {255, 0, 0, 255});
        EXPECT_TRUE(
            ImagesMatch("depth_into_" + std::to_string(int(bound)), pixels, expected, 8, 8));
        if (bound == Bound::kStateManager) {
            // The pushes are undone in reverse order, before the wrapper and the framebuffer it
            // refers to go out of scope at the end of the round.
            state.PopViewport(1);
            state.PopFramebuffer(wrapper.get());
        }
    }
}

TEST(LoadedTextureFrame, ValidRegionOfPaddedRows) {
    zerivo::nerbo::LoadedTextureFrame frame;
    EXPECT_EQ(frame.pixelFormat, -1);
    EXPECT_TRUE(frame.matrix.IsIdentity());
    struct Case {
        int32_t width, format, stride, rotation;
        uint8_t regionOff;
        Rect expected;
    };
    // The valid part of a row is its pixel bytes divided by the stride. Format 3 gives 100 * 3 /
    // 320 = 0.9375, format 6 gives 100 * 4 / 512 = 0.78125 and format 25 gives 7 * 8 / 64 = 0.875.
    // Rotations of 90 and 270 move the fraction from the width to the height. Where the fraction
    // cannot be worked out, or would exceed 1 as 400 / 200 does, the whole texture counts as
    // valid.
    const Case cases[] = {
        {100, 3, 320, 0, 0, Rect(0, 0, 0.9375f, 1)},
        {100, 3, 320, 90, 0, Rect(0, 0, 1, 0.9375f)},
        {100, 3, 320, 270, 0, Rect(0, 0, 1, 0.9375f)},
        {100, 6, 512, 180, 0, Rect(0, 0, 0.78125f, 1)},
        {100, 21, 512, 0, 0, Rect(0, 0, 1, 1)},  // application textures
        {100, 3, 320, 0, 1, Rect(0, 0, 1, 1)},   // region switched off
        {100, 99, 320, 0, 0, Rect(0, 0, 1, 1)},  // unknown format
        {100, 9, 0, 0, 0, Rect(0, 0, 1, 1)},     // no stride known
        {100, 6, 200, 0, 0, Rect(0, 0, 1, 1)},   // a stride below the row
        {7, 25, 64, 0, 0, Rect(0, 0, 0.875f, 1)},
    };
    for (const Case& c : cases) {
        frame.width = c.width;
        frame.pixelFormat = c.format;
        frame.rowStride = c.stride;
        frame.rotation = c.rotation;
        frame.regionOff = c.regionOff;
        const Rect region = frame.validRegion();
        EXPECT_TRUE(region.Equals(c.expected)) << c.format << "/" << c.stride << "/" << c.rotation
                                               << ": " << region.size.x << " x " << region.size.y;
    }
    int destroyed = 0;
    // A texture with no GL object behind it: the pure overrides return fixed values, and the
    // destructor counts, so the release can be seen without a context.
    struct Counted : Texture {
        explicit Counted(int* d) : destroyed(d) {}
        ~Counted() override { ++*destroyed; }
        bool IsValid() const override { return false; }
        uint32_t GetName() const override { return 0; }
        uint32_t GetTarget() const override { return 0; }
        void Bind(uint32_t) override {}
        int* destroyed;
    };
    // The reference is created in place, so the frame is the sole owner and clearing its list must
    // destroy the texture.
    frame.textures.push_back({"u_y", 0, Ref<Texture>(new Counted(&destroyed))});
    frame.releaseTextures();
    EXPECT_TRUE(frame.textures.empty());
    EXPECT_EQ(destroyed, 1);
}

class Texture2DTest : public DeviceTest {};

TEST_F(Texture2DTest, AllocatesUploadsAndLeavesTheUnpackAlignment) {
    // The result is the largest of 8, 4, 2 and 1 that divides the row size: 5120 is a multiple of
    // 8, 12 only of 4, 6 only of 2, and 7 of none but 1.
    EXPECT_EQ(Texture2D::AlignmentFor(5120), 8);
    EXPECT_EQ(Texture2D::AlignmentFor(12), 4);
    EXPECT_EQ(Texture2D::AlignmentFor(6), 2);
    EXPECT_EQ(Texture2D::AlignmentFor(7), 1);

    Texture2D texture;
    const uint8_t pixels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    {
        GLCallRecorder calls;
        // Before initWithData there is no texture to update, so the call fails early and makes no
        // GL call.
        EXPECT_FALSE(texture.updateSubImage(pixels, 0, 0, 1, 1));
        EXPECT_EQ(calls.Count(), 0u);
    }
    EXPECT_EQ(texture.getSamplerName(), "inputImageTexture");
    // The alignment is set explicitly, so the check after the upload compares with a known value.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    TextureOptions options;
    options.internalFormat = options.format = GL_RGB;  // rows of 3 bytes: alignment 1
    // Each row of this 2 x 2 RGB image takes 6 bytes. With the alignment left at 4, GL would step
    // 8 bytes and start the second row at the value 9 and not at 7.
    ASSERT_TRUE(texture.initWithData(pixels, 6, 2, 2, options));
    EXPECT_NE(texture.getName(), 0u);
    EXPECT_EQ(texture.description(), "<Texture2D | Name = " + std::to_string(texture.getName()) +
                                         " | Dimensions = 2 x 2>");
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4);

    // Read the texture back through a framebuffer of our own.
    const uint8_t row[] = {100, 110, 120};
    // Overwrites the texel at (1, 1) alone, so the read-back must show 100, 110, 120 in place of
    // 10, 11, 12 and the other three texels untouched.
    EXPECT_TRUE(texture.updateSubImage(row, 1, 1, 1, 1));
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.getName(),
                           0);
    // Four RGBA texels. The texture has no alpha, so GL returns 255 for it.
    uint8_t back[16] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, back);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 16),
              std::vector<uint8_t>({1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 100, 110, 120, 255}));

    // A region GL refuses (outside the texture) is reported, not taken as done.
    LogCapture capture;
    EXPECT_FALSE(texture.updateSubImage(row, 2, 2, 1, 1));
    // 0x501 is GL_INVALID_VALUE: an update at (2, 2) of size 1 x 1 reaches past the 2 x 2 texture.
    EXPECT_EQ(capture.CountContaining("glTexSubImage2D error 0x501"), 1u);

    uint32_t name = 0;
    // The name is saved first, because releaseTexture resets the one in the object to 0 and
    // glIsTexture needs the old one.
    EXPECT_TRUE(texture.getName(&name));
    texture.releaseTexture();
    EXPECT_FALSE(glIsTexture(name));
    EXPECT_EQ(texture.getName(), 0u);
}

TEST_F(Texture2DTest, FormatsGLRefusesAreFailuresWithALogLine) {
    struct Case {
        const char* name;
        uint32_t internalFormat, format, type;
    };
    // A compressed format through a plain upload, a format that does not match its storage, and
    // a type the format does not take.
    const Case cases[] = {{"compressed", 0x8C00, 0x1908, 0x1401},
                          {"mismatched", 0x1908, 0x1907, 0x1401},
                          {"bad type", 0x1909, 0x1909, 0x8034}};
    // Four rows of 16 bytes, enough for a 4 x 4 image of four bytes a pixel.
    std::vector<uint8_t> pixels(64, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Texture2D texture;
        TextureOptions options;
        options.internalFormat = c.internalFormat;
        options.format = c.format;
        options.type = c.type;
        LogCapture capture;
        EXPECT_FALSE(texture.initWithData(pixels.data(), 16, 4, 4, options));
        // A failed upload leaves no name behind, so a caller cannot bind a texture that has no
        // storage.
        EXPECT_EQ(texture.getName(), 0u);
        // The text stops after 0x because the check leaves the error code open; it requires just
        // one line for each failure.
        EXPECT_EQ(capture.CountContaining("glTexImage2D error 0x"), 1u);
        EXPECT_EQ(capture.Lines().back().tag, "TOLM");
    }
}

}  // namespace
}  // namespace tolm

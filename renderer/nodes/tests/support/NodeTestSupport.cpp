/*
 * Runs node trees on a real engine and reads the pixels back. NodeTest::SetUp readies the engine,
 * its window size and the screen target; DrawToScreen updates a tree, draws it between Begin and
 * End, then reads the target. ProbeNode stands in for a real node: it builds its two passes in
 * Setup, picks one in OnDraw, and logs its calls in order.
 */
#include "renderer/nodes/tests/support/NodeTestSupport.h"

#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLTexture2D.h"

namespace tolm::testing {
namespace {

const char* kVertex =
    "attribute vec4 a_position;\nattribute vec2 a_texcoord;\nuniform mat4 u_mvp;\n"
    "varying vec2 v_texcoord;\n"
    "void main() { gl_Position = u_mvp * a_position; v_texcoord = a_texcoord; }\n";
const char* kColorFragment =
    "precision mediump float;\nuniform vec4 u_color;\n"
    "void main() { gl_FragColor = u_color; }\n";
const char* kTextureFragment =
    "precision mediump float;\nvarying vec2 v_texcoord;\nuniform sampler2D TOLM_Tex0;\n"
    "void main() { gl_FragColor = texture2D(TOLM_Tex0, v_texcoord); }\n";

}  // namespace

std::vector<uint8_t> ReadTarget(const RenderTarget& target) {
    Ref<Texture> texture = target.GetTexture();
    if (!texture) return {};
    const TextureSize size = texture->GetSize();
    std::vector<uint8_t> pixels(size_t(size.width) * size.height * 4);
    // Any answer but kReady becomes an empty vector, so callers can tell a failed read by the
    // size.
    const ReadPixelsResult result = RefCast<GLTexture2D>(texture)->ReadPixels(
        pixels.data(), pixels.size(), true, kTextureFormatRGBA8888,
        TextureRect{0, 0, 0, size.width, size.height});
    if (result != ReadPixelsResult::kReady) return {};
    return pixels;
}

std::vector<uint8_t> ReadCurrent(int32_t x, int32_t y, uint32_t width, uint32_t height) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    // Rows must be packed tightly to fit the buffer: a width of 3 makes 12-byte rows, which an
    // alignment of 8 left set elsewhere would pad to 16.
    TOLM_GL(glPixelStorei, GL_PACK_ALIGNMENT, 1);
    TOLM_GL(glReadPixels, x, y, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE,
            pixels.data());
    if (TOLM_GL(glGetError) != GL_NO_ERROR) return {};
    return pixels;
}

std::vector<uint8_t> PixelAt(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x,
                             uint32_t y) {
    // For width 4, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36. x must be below width, as a
    // larger one lands in a later row.
    const size_t at = (size_t(y) * width + x) * 4;
    if (at + 4 > rgba.size()) return {};
    return std::vector<uint8_t>(rgba.begin() + at, rgba.begin() + at + 4);
}

void NodeTest::SetUp() {
    engine_ = &Engine::GetInstance();
    engine_->Init(true);
    // A fatal failure here skips the test body, but TearDown still runs, so it has to cope with a
    // null screen_.
    ASSERT_TRUE(engine_->GetDevice());
    engine_->SetWindowSize(width_, height_);
    screen_ = device().CreateRenderTargetWithSize(width_, height_, kTextureFormatRGBA8888);
    ASSERT_TRUE(screen_);
    screen_->SetClearColor(Color4B{0, 0, 0, 0});
}

void NodeTest::TearDown() {
    // Released before the engine goes, while the context that holds its GL objects still exists.
    screen_ = nullptr;
    Engine::DestroyInstance();
    engine_ = nullptr;
}

std::vector<uint8_t> NodeTest::DrawToScreen(QVNNode& root, int64_t pts) {
    root.Update(pts);
    screen_->Begin();
    root.Draw(Mat4());
    screen_->End();
    return ReadTarget(*screen_);
}

// The event list is borrowed and may be null; otherwise it must outlive the node.
ProbeNode::ProbeNode(uint32_t id, std::vector<std::string>* events)
    : RenderNode(id), events_(events) {}

void ProbeNode::SetColor(float r, float g, float b, float a) {
    color_[0] = r;
    color_[1] = g;
    color_[2] = b;
    color_[3] = a;
}

void ProbeNode::Note(const char* what) {
    if (events_) events_->push_back(std::to_string(GetId()) + ":" + what);
}

bool ProbeNode::Setup() {
    ++setupCalls;
    Note("setup");
    // The call is already counted and logged, so tests can see a refused setup too.
    if (!setupResult_) return false;
    colorPass_.SetEngine(GetEngine());
    texturePass_.SetEngine(GetEngine());
    colorPass_.SetShader(ProgramDescriptor{kProgramFromSource, kVertex, kColorFragment});
    texturePass_.SetShader(ProgramDescriptor{kProgramFromSource, kVertex, kTextureFragment});
    return colorPass_.GetProgram() && texturePass_.GetProgram();
}

void ProbeNode::OnUpdate(int64_t pts) {
    ++updateCalls;
    lastPts = pts;
    Note("update");
}

bool ProbeNode::OnDraw(const Mat4& world) {
    ++drawCalls;
    Note("draw");
    if (sampleSlot_ >= 0) {
        Ref<Texture> texture = GetInputTexture(uint32_t(sampleSlot_));
        if (!texture) return false;
        texturePass_.SetTexture(texture, 0);
        texturePass_.Draw(world.m);
        return true;
    }
    // One vec4 of four floats; color_ is an array member, so sizeof gives the full 16 bytes.
    colorPass_.SetUniform("u_color", kUniformVec4, color_, sizeof(color_), 1);
    colorPass_.Draw(world.m);
    return true;
}

}  // namespace tolm::testing

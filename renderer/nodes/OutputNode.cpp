/*
 * Provides what nodes that send out finished frames share: picking the source texture and frame
 * size, dropping frames that come too soon, and drawing a textured quad into the bound target. An
 * explicit texture wins over the first input's target. A size change travels as a flag that
 * BufferOutdated consumes. DrawTexture uses a program built here for the flip and swap variant
 * where it can, and the caller's shader pass otherwise. GL objects are made on first use and
 * deleted by the destructor, which then needs the GL context current.
 */
#include "renderer/nodes/OutputNode.h"

#include <cmath>
#include <string>

#include "renderer/engine/Engine.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/VideoFrameOutput.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLStateManager.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/RenderTarget.h"

namespace tolm {

namespace {

// Largest interval taken from a rate: beyond it the truncation to 64 bits is not defined.
constexpr double kMaxInterval = 4.0e18;

}  // namespace

OutputNode::OutputNode(uint32_t id) : RenderNode(id) {}

OutputNode::~OutputNode() {
    for (auto& row : programs_) {
        for (QuadProgram& program : row) {
            if (program.name != 0) TOLM_GL(glDeleteProgram, program.name);
        }
    }
    if (vertexArray_ != 0) TOLM_GL(glDeleteVertexArrays, 1, &vertexArray_);
    for (uint32_t& sampler : samplers_) {
        if (sampler != 0) TOLM_GL(glDeleteSamplers, 1, &sampler);
    }
}

void OutputNode::SetSize(uint32_t width, uint32_t height) {
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    AddFlags(kFlagNewTarget);
}

void OutputNode::SetFps(double fps) {
    // Microseconds per frame, with the fraction cut off below: 30 fps gives 33333, 24 fps gives
    // 41666.
    const double interval = 1e6 / fps;
    // NaN, infinities, zero and negative rates fail this test as well.
    if (!(interval >= 1.0 && interval < kMaxInterval)) {
        // A rate of exactly 0 switches pacing off without the warning.
        if (fps != 0.0) TOLM_LOG(kLogWarning)("output fps %g gives no interval; pacing off", fps);
        nominalInterval_ = adaptiveInterval_ = 0;
        return;
    }
    nominalInterval_ = adaptiveInterval_ = int64_t(interval);
}

bool OutputNode::ShouldDropFrame(int64_t t) {
    // Pacing needs an earlier kept frame with a positive time. A time at or before the last kept
    // one skips the test: the frame is kept and measuring restarts from it, so a jump backwards
    // does not stall the output.
    if (nominalInterval_ > 0 && lastKeptTime_ > 0 && t > lastKeptTime_) {
        // t > lastKeptTime_ > 0: the difference cannot overflow.
        const int64_t elapsed = t - lastKeptTime_;
        // With an adaptive interval of 33333, a frame 10000 after the last kept one is under
        // 16666.5 and is dropped. The last kept time stays, so the next frame is measured from the
        // same point.
        if (double(adaptiveInterval_) * 0.5 > double(elapsed)) return true;
        int64_t adapted = 0;
        if (__builtin_sub_overflow(adaptiveInterval_, elapsed, &adapted) ||
            __builtin_add_overflow(adapted, nominalInterval_, &adapted) || adapted < 1) {
            adapted = nominalInterval_;
        }
        // New interval = old - elapsed + nominal. With both at 33333, a frame kept after 20000
        // gives 46666, so the next one must wait longer; one kept after 40000 gives 26666. A gap
        // of 70000 would give -3334 and falls back to the nominal 33333.
        adaptiveInterval_ = adapted;
    }
    lastKeptTime_ = t;
    return false;
}

void OutputNode::SetHeldPts(int64_t pts) {
    pts_ = pts;
    // The hold outlasts Reset; it ends only with SetHoldPts(0).
    ptsHeld_ = 1;
}

void OutputNode::OnUpdate(int64_t pts) {
    if (!ptsHeld_) pts_ = pts;
}

void OutputNode::Reset() {
    RenderNode::Reset();
    // Size, pacing, sink and held time are left as they were.
    texture_ = nullptr;
}

void OutputNode::SetTexture(const Ref<Texture>& texture) {
    if (texture.get() == texture_.get()) return;
    texture_ = texture;
}

Ref<Texture> OutputNode::SourceTexture() const {
    if (texture_) return texture_;
    const std::vector<Input>& inputs = GetInputs();
    if (inputs.empty() || !inputs.front().target) return nullptr;
    return inputs.front().target->GetTexture();
}

bool OutputNode::BufferOutdated(const FrameBuffer* current, uint32_t width, uint32_t height) {
    if (HasFlags(kFlagNewTarget)) {
        // Cleared as soon as it is seen, so the request is reported once and the caller must
        // remake the buffer on that answer.
        RemoveFlags(kFlagNewTarget);
        return true;
    }
    // Without the flag, a null buffer answers false; the caller has to check for a missing buffer
    // itself.
    return current &&
           (uint32_t(current->getWidth()) != width || uint32_t(current->getHeight()) != height);
}

bool OutputNode::FrameSize(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t* width,
                           uint32_t* height) const {
    *width = width_;
    *height = height_;
    // For example, a set size of 1280x0 with a 640x360 source gives 640x360, not 1280x360.
    if (*width == 0 || *height == 0) {
        // Half a size means none: the picture keeps its own.
        *width = sourceWidth;
        *height = sourceHeight;
    }
    if (*width == 0 || *height == 0) return false;
    GLint limit = 0;
    TOLM_GL(glGetIntegerv, GL_MAX_TEXTURE_SIZE, &limit);
    // A limit still at 0 after the query is not applied.
    if (limit > 0 && (*width > uint32_t(limit) || *height > uint32_t(limit))) {
        TOLM_LOG(kLogError)
        ("output node id %u: no target of %ux%u can be made (limit %d)", GetId(), *width, *height,
         int(limit));
        return false;
    }
    return true;
}

bool OutputNode::SinkWantsFrame() const {
    return sink_ && sink_->HasOutput();
}

bool OutputNode::HandOver(const std::shared_ptr<zerivo::nerbo::VideoFrame>& frame,
                          const char* who) {
    // Needs a sink to be set, which a true answer from SinkWantsFrame confirms.
    if (sink_->Output(frame)) return true;
    TOLM_LOG(kLogWarning)
    ("%s id %u: sink refused the frame of pts %lld", who, GetId(),
     static_cast<long long>(frame->pts));
    return false;
}

bool OutputNode::CoversTarget(const Mat4& world) {
    const float* m = world.m;
    // Entries off the diagonal must be zero: they would rotate, shear, move or project the quad.
    // Entry 10 is not looked at, since it scales z and the quad lies at z = 0.
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14}) {
        if (m[i] != 0.0f) return false;
    }
    return std::fabs(m[0]) == 1.0f && std::fabs(m[5]) == 1.0f && m[15] == 1.0f;
}

uint32_t OutputNode::Sampler(bool nearest) {
    uint32_t& sampler = samplers_[nearest ? 1 : 0];
    if (sampler == 0) {
        const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
        TOLM_GL(glGenSamplers, 1, &sampler);
        // A new sampler object starts with mipmapped minification and repeat wrapping. Without
        // these settings a texture that has no mipmaps would be incomplete, and linear sampling
        // would mix in the opposite edge.
        TOLM_GL(glSamplerParameteri, sampler, GL_TEXTURE_MIN_FILTER, filter);
        TOLM_GL(glSamplerParameteri, sampler, GL_TEXTURE_MAG_FILTER, filter);
        TOLM_GL(glSamplerParameteri, sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        TOLM_GL(glSamplerParameteri, sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    return sampler;
}

const OutputNode::QuadProgram* OutputNode::Program(bool flipV, bool swap) {
    QuadProgram& program = programs_[flipV ? 1 : 0][swap ? 1 : 0];
    if (program.name != 0) return &program;
    // A variant that failed is not compiled again, so the cost and the warning come once and later
    // draws go straight to the pass.
    if (program.failed) return nullptr;
    // The quad comes from the vertex index: no vertex buffer to fill per draw.
    const std::string vertex =
        std::string("#version 300 es\n") +
        "uniform mat4 u_mvp;\n"
        "out vec2 v_texcoord;\n"
        "void main()\n"
        "{\n"
        "    vec2 p = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));\n"
        "    gl_Position = u_mvp * vec4(p * 2.0 - 1.0, 0.0, 1.0);\n" +
        (flipV ? "    v_texcoord = vec2(p.x, 1.0 - p.y);\n" : "    v_texcoord = p;\n") + "}\n";
    const std::string fragment = std::string("#version 300 es\n") +
                                 "precision highp float;\n"
                                 "uniform sampler2D TOLM_Tex0;\n"
                                 "in vec2 v_texcoord;\n"
                                 "out vec4 fragColor;\n"
                                 "void main()\n"
                                 "{\n" +
                                 (swap ? "    fragColor = texture(TOLM_Tex0, v_texcoord).bgra;\n"
                                       : "    fragColor = texture(TOLM_Tex0, v_texcoord);\n") +
                                 "}\n";
    GLuint shaders[2] = {0, 0};
    const GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    const char* texts[2] = {vertex.c_str(), fragment.c_str()};
    GLint ok = 1;
    // Stops at the first shader that does not compile; the other name then stays 0 and is skipped
    // in the clean-up.
    for (int i = 0; i < 2 && ok; ++i) {
        shaders[i] = TOLM_GL(glCreateShader, kinds[i]);
        TOLM_GL(glShaderSource, shaders[i], 1, &texts[i], nullptr);
        TOLM_GL(glCompileShader, shaders[i]);
        TOLM_GL(glGetShaderiv, shaders[i], GL_COMPILE_STATUS, &ok);
    }
    GLuint name = 0;
    if (ok) {
        name = TOLM_GL(glCreateProgram);
        TOLM_GL(glAttachShader, name, shaders[0]);
        TOLM_GL(glAttachShader, name, shaders[1]);
        TOLM_GL(glLinkProgram, name);
        TOLM_GL(glGetProgramiv, name, GL_LINK_STATUS, &ok);
    }
    // Done on success as well: a shader attached to a program is only marked for deletion and
    // lives as long as the program holds it.
    for (GLuint shader : shaders) {
        if (shader != 0) TOLM_GL(glDeleteShader, shader);
    }
    if (!ok) {
        if (name != 0) TOLM_GL(glDeleteProgram, name);
        TOLM_LOG(kLogWarning)
        ("output node id %u: quad program not made; drawing with the pass", GetId());
        program.failed = true;
        return nullptr;
    }
    program.name = name;
    program.mvp = TOLM_GL(glGetUniformLocation, name, "u_mvp");
    return &program;
}

void OutputNode::DrawTexture(ShaderPass& pass, const Ref<Texture>& texture, const Mat4& world,
                             uint32_t width, uint32_t height, bool flipV, bool swap) {
    const TextureSize size = texture->GetSize();
    // A 1:1 copy samples texel centres exactly: nearest gives the same picture for less work.
    // Sampler objects leave the texture's own parameters alone (it may be shared).
    const bool oneToOne = size.width == width && size.height == height && CoversTarget(world);
    Engine* engine = BoundEngine();
    GLDevice* device = BoundDevice();
    const QuadProgram* program = nullptr;
    // The built-in shaders are GLSL ES 3.00 and read a sampler2D, so an older context or another
    // texture target takes the pass.
    if (!drawWithPass_ && engine && device && engine->IsGles3() &&
        texture->GetTarget() == GL_TEXTURE_2D) {
        program = Program(flipV, swap);
    }
    if (!program) {
        pass.ClearTextures();
        pass.SetTexture(texture, 0);
        if (oneToOne) TOLM_GL(glBindSampler, 0, Sampler(true));
        pass.Draw(world.m);
        // A sampler object left on unit 0 would override the parameters of whatever texture is
        // drawn there next.
        if (oneToOne) TOLM_GL(glBindSampler, 0, 0);
        return;
    }
    GLStateManager& state = device->GetStateManager();
    if (vertexArray_ == 0) TOLM_GL(glGenVertexArrays, 1, &vertexArray_);
    // Through the state manager, so the engine's cached blend and vertex-array state stay true.
    state.SetBlendFunc(GL_ONE, GL_ZERO);
    state.BindVertexArray(vertexArray_);
    TOLM_GL(glUseProgram, program->name);
    // The program was bound directly with glUseProgram, so the state manager is told that the one
    // it had recorded is no longer current.
    state.SetCurrentProgram(nullptr);
    TOLM_GL(glUniformMatrix4fv, program->mvp, 1, GL_FALSE, world.m);
    state.ActiveTexture(0);
    TOLM_GL(glBindTexture, GL_TEXTURE_2D, texture->GetName());
    TOLM_GL(glBindSampler, 0, Sampler(oneToOne));
    // The shader turns vertex ids 0 to 3 into the corners (0,0), (1,0), (0,1) and (1,1), the order
    // a strip needs; id 2 becomes (-1, 1) before the matrix.
    TOLM_GL(glDrawArrays, GL_TRIANGLE_STRIP, 0, 4);
    TOLM_GL(glBindSampler, 0, 0);
}

}  // namespace tolm

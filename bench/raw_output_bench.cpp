// One 1080p frame through RawDataOutputNode (its picture drawn into its frame buffer, read back
// and converted into the I420 frame handed to the sink) against the floor of the same work in a
// bare loop on the same context: one textured-quad draw, glReadPixels and libyuv's conversion.
// The two run alternately in blocks; per-frame wall and CPU time (the process's, which takes in
// the GL driver's threads) are reported as medians with their ratio (target: at most 1.2).
// For reference, in the same rounds: the node's usual path for a 1:1 picture (read straight from
// the texture, no draw), and the node fed by an input node that draws the picture first.
//
// After the first frames nothing may be made per frame: the run counts C++ allocations, minor
// page faults and GL textures or framebuffers made; the exit status is 1 when any was.
//
// Headless GL on Mesa (llvmpipe): draws and read-backs are CPU work.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include <libyuv.h>

#include "bench/BenchSupport.h"
#include "renderer/engine/Engine.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RawDataOutputNode.h"
#include "renderer/nodes/VideoFrameOutput.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLTexture2D.h"
#include "renderer/rhi/ProgramDescriptor.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<size_t> gAllocations{0};

}  // namespace

// Counting replacements of the global allocation functions (malloc-backed on both sides).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using benchsupport::CpuSeconds;
using benchsupport::Median;
using benchsupport::SourceNode;
using benchsupport::WallSeconds;
using zerivo::nerbo::VideoFrame;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int kWarmup = 5;
constexpr int kRounds = 12;
constexpr int kBlock = 10;

// Takes each frame and lets it go at once, as an encoder that copies would.
class DroppingSink : public zerivo::nerbo::VideoFrameOutput {
  public:
    bool HasOutput() override { return true; }
    bool Output(std::shared_ptr<VideoFrame> frame) override {
        lastPts = frame->pts;
        return true;
    }
    uint64_t GetOutputSink() override { return 1; }
    int64_t lastPts = -1;
};

// The floor: its own framebuffer over an immutable texture, a quad made in the vertex shader,
// nearest sampling of the source, glReadPixels and libyuv into planes made once.
class Floor {
  public:
    explicit Floor(uint32_t source) : source_(source) {
        TOLM_GL(glGenTextures, 1, &target_);
        TOLM_GL(glBindTexture, GL_TEXTURE_2D, target_);
        TOLM_GL(glTexStorage2D, GL_TEXTURE_2D, 1, GL_RGBA8, kWidth, kHeight);
        TOLM_GL(glBindTexture, GL_TEXTURE_2D, 0);
        TOLM_GL(glGenFramebuffers, 1, &framebuffer_);
        GLint previous = 0;
        TOLM_GL(glGetIntegerv, GL_FRAMEBUFFER_BINDING, &previous);
        TOLM_GL(glBindFramebuffer, GL_FRAMEBUFFER, framebuffer_);
        TOLM_GL(glFramebufferTexture2D, GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                target_, 0);
        TOLM_GL(glBindFramebuffer, GL_FRAMEBUFFER, GLuint(previous));
        TOLM_GL(glGenSamplers, 1, &sampler_);
        TOLM_GL(glSamplerParameteri, sampler_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        TOLM_GL(glSamplerParameteri, sampler_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        program_ = Program();
        rgba_.resize(size_t(kWidth) * kHeight * 4);
        planes_.resize(size_t(kWidth) * kHeight * 3 / 2);
    }
    ~Floor() {
        TOLM_GL(glDeleteProgram, program_);
        TOLM_GL(glDeleteSamplers, 1, &sampler_);
        TOLM_GL(glDeleteFramebuffers, 1, &framebuffer_);
        TOLM_GL(glDeleteTextures, 1, &target_);
    }
    bool ok() const { return program_ != 0; }

    // With `parts`: the wall seconds of the draw (finished), the read-back and the conversion.
    void Frame(double* parts = nullptr) {
        GLint previousFramebuffer = 0;
        GLint previousProgram = 0;
        GLint viewport[4];
        TOLM_GL(glGetIntegerv, GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
        TOLM_GL(glGetIntegerv, GL_CURRENT_PROGRAM, &previousProgram);
        TOLM_GL(glGetIntegerv, GL_VIEWPORT, viewport);
        TOLM_GL(glBindFramebuffer, GL_FRAMEBUFFER, framebuffer_);
        TOLM_GL(glViewport, 0, 0, kWidth, kHeight);
        TOLM_GL(glUseProgram, program_);
        TOLM_GL(glActiveTexture, GL_TEXTURE0);
        TOLM_GL(glBindTexture, GL_TEXTURE_2D, source_);
        TOLM_GL(glBindSampler, 0, sampler_);
        const double t0 = parts ? WallSeconds() : 0;
        TOLM_GL(glDrawArrays, GL_TRIANGLE_STRIP, 0, 4);
        TOLM_GL(glBindSampler, 0, 0);
        if (parts) TOLM_GL(glFinish);
        const double t1 = parts ? WallSeconds() : 0;
        TOLM_GL(glReadPixels, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba_.data());
        const double t2 = parts ? WallSeconds() : 0;
        uint8_t* y = planes_.data();
        uint8_t* u = y + size_t(kWidth) * kHeight;
        uint8_t* v = u + size_t(kWidth) * kHeight / 4;
        libyuv::ABGRToI420(rgba_.data(), kWidth * 4, y, kWidth, u, kWidth / 2, v, kWidth / 2,
                           kWidth, -int(kHeight));
        if (parts) {
            parts[0] = t1 - t0;
            parts[1] = t2 - t1;
            parts[2] = WallSeconds() - t2;
        }
        TOLM_GL(glBindFramebuffer, GL_FRAMEBUFFER, GLuint(previousFramebuffer));
        TOLM_GL(glUseProgram, GLuint(previousProgram));
        TOLM_GL(glViewport, viewport[0], viewport[1], viewport[2], viewport[3]);
    }

  private:
    static GLuint Shader(GLenum kind, const char* text) {
        GLuint shader = TOLM_GL(glCreateShader, kind);
        TOLM_GL(glShaderSource, shader, 1, &text, nullptr);
        TOLM_GL(glCompileShader, shader);
        GLint ok = 0;
        TOLM_GL(glGetShaderiv, shader, GL_COMPILE_STATUS, &ok);
        if (!ok) std::fprintf(stderr, "floor shader does not compile\n");
        return shader;
    }
    static GLuint Program() {
        const GLuint vs =
            Shader(GL_VERTEX_SHADER,
                   "#version 300 es\nout vec2 v;\nvoid main() {\n"
                   "  vec2 p = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));\n"
                   "  v = p; gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n}\n");
        const GLuint fs = Shader(GL_FRAGMENT_SHADER,
                                 "#version 300 es\nprecision mediump float;\nuniform sampler2D t;\n"
                                 "in vec2 v;\nout vec4 c;\nvoid main() { c = texture(t, v); }\n");
        const GLuint program = TOLM_GL(glCreateProgram);
        TOLM_GL(glAttachShader, program, vs);
        TOLM_GL(glAttachShader, program, fs);
        TOLM_GL(glLinkProgram, program);
        TOLM_GL(glDeleteShader, vs);
        TOLM_GL(glDeleteShader, fs);
        GLint linked = 0;
        TOLM_GL(glGetProgramiv, program, GL_LINK_STATUS, &linked);
        return linked ? program : 0;
    }

    uint32_t source_;
    GLuint target_ = 0;
    GLuint framebuffer_ = 0;
    GLuint sampler_ = 0;
    GLuint program_ = 0;
    std::vector<uint8_t> rgba_;
    std::vector<uint8_t> planes_;
};

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

struct Samples {
    Samples() {
        wall.reserve(kRounds * kBlock);
        cpu.reserve(kRounds * kBlock);
    }
    std::vector<double> wall;
    std::vector<double> cpu;
    template <class F>
    void Block(F&& frame) {
        for (int i = 0; i < kBlock; ++i) {
            const double w0 = WallSeconds();
            const double c0 = CpuSeconds();
            frame();
            cpu.push_back(CpuSeconds() - c0);
            wall.push_back(WallSeconds() - w0);
        }
    }
};

}  // namespace

int main() {
    tolm::SetLogLevel(tolm::kLogWarning);
    tolm::Engine* engine = &tolm::Engine::GetInstance();
    engine->Init(true);
    engine->SetWindowSize(kWidth, kHeight);
    tolm::GLDevice& device = *engine->GetDevice();

    std::vector<uint8_t> pattern(size_t(kWidth) * kHeight * 4);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7 + i / 7681);
    tolm::Ref<tolm::GLTexture2D> source = device.AcquireTexture(
        tolm::MakeRef<tolm::TextureDescriptor>(nullptr, tolm::kTextureFormatRGBA8888, kWidth,
                                               kHeight, 1u, 0u, 0u),
        pattern.data());

    DroppingSink sink;
    tolm::RawDataOutputNode node(1);
    node.SetEngine(engine);
    node.SetFrameSink(&sink);
    node.SetSize(kWidth, kHeight);
    node.SetFps(0);
    node.SetTexture(source);
    node.SetReadDirect(false);

    tolm::RawDataOutputNode direct(4);
    direct.SetEngine(engine);
    direct.SetFrameSink(&sink);
    direct.SetSize(kWidth, kHeight);
    direct.SetFps(0);
    direct.SetTexture(source);

    tolm::RawDataOutputNode fed(2);
    fed.SetEngine(engine);
    fed.SetFrameSink(&sink);
    fed.SetSize(kWidth, kHeight);
    fed.SetFps(0);
    SourceNode input(3, source);
    input.SetEngine(engine);
    fed.SetInput(&input, 0);

    Floor floor(source->GetName());
    if (!floor.ok() || !source) {
        std::printf("no GL context for the bench\n");
        return 1;
    }
    int64_t pts = 0;
    auto nodeFrame = [&] {
        node.SetHeldPts(++pts);
        node.Update(pts);
        node.Draw(tolm::Mat4());
    };
    auto directFrame = [&] {
        direct.SetHeldPts(++pts);
        direct.Update(pts);
        direct.Draw(tolm::Mat4());
    };
    auto fedFrame = [&] {
        fed.SetHeldPts(++pts);
        fed.Update(pts);
        fed.Draw(tolm::Mat4());
    };
    for (int i = 0; i < kWarmup; ++i) {
        nodeFrame();
        fedFrame();
        directFrame();
        floor.Frame();
    }
    if (sink.lastPts != pts) {
        std::printf("the node handed no frame\n");
        return 1;
    }

    Samples nodeSamples;
    Samples fedSamples;
    Samples directSamples;
    Samples floorSamples;
    size_t allocations = 0;
    long faults = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Alternated, so drift in the machine's load falls on both sides.
        const long f0 = MinorFaults();
        gAllocations = 0;
        gCounting = true;
        nodeSamples.Block(nodeFrame);
        directSamples.Block(directFrame);
        gCounting = false;
        allocations += gAllocations.load();
        faults += MinorFaults() - f0;
        floorSamples.Block([&] { floor.Frame(); });
        fedSamples.Block(fedFrame);
    }
    // GL objects made, in a run of its own (the call recorder allocates for every call).
    size_t made = 0;
    {
        tolm::testing::GLCallRecorder calls;
        for (int i = 0; i < kBlock; ++i) {
            nodeFrame();
            directFrame();
        }
        for (const char* call :
             {"glGenTextures", "glTexImage2D", "glTexStorage2D", "glGenFramebuffers",
              "glGenRenderbuffers", "glCreateProgram", "glGenBuffers", "glBufferData"}) {
            if (const size_t n = calls.Count(call)) std::printf("  %s x %zu\n", call, n);
            made += calls.Count(call);
        }
    }
    // Where the floor's time goes: each full-frame shader pass costs what the draw does, so a
    // conversion on the GPU side could only win if it replaced more than the CPU conversion.
    std::vector<double> drawParts;
    std::vector<double> readParts;
    std::vector<double> convertParts;
    for (int i = 0; i < 3 * kBlock; ++i) {
        double parts[3];
        floor.Frame(parts);
        drawParts.push_back(parts[0]);
        readParts.push_back(parts[1]);
        convertParts.push_back(parts[2]);
    }
    const int frames = kRounds * kBlock;
    const double nodeWall = Median(nodeSamples.wall) * 1e3;
    const double nodeCpu = Median(nodeSamples.cpu) * 1e3;
    const double floorWall = Median(floorSamples.wall) * 1e3;
    const double floorCpu = Median(floorSamples.cpu) * 1e3;
    const double fedWall = Median(fedSamples.wall) * 1e3;
    const double fedCpu = Median(fedSamples.cpu) * 1e3;
    std::printf("1080p I420 read-back, %d frames each, medians per frame:\n", frames);
    std::printf("  RawDataOutputNode     wall %7.3f ms  cpu %7.3f ms\n", nodeWall, nodeCpu);
    std::printf("  floor (bare loop)     wall %7.3f ms  cpu %7.3f ms\n", floorWall, floorCpu);
    const double wallRatio = nodeWall / floorWall;
    const double cpuRatio = nodeCpu / floorCpu;
    std::printf("  ratio                 wall %7.2f     cpu %7.2f     (target at most 1.2) %s\n",
                wallRatio, cpuRatio, wallRatio <= 1.2 && cpuRatio <= 1.2 ? "ok" : "OVER");
    std::printf("  floor parts           draw %.3f ms, glReadPixels %.3f ms, libyuv %.3f ms\n",
                Median(drawParts) * 1e3, Median(readParts) * 1e3, Median(convertParts) * 1e3);
    std::printf("  1:1 read, no draw     wall %7.3f ms  cpu %7.3f ms  (the node's usual path)\n",
                Median(directSamples.wall) * 1e3, Median(directSamples.cpu) * 1e3);
    std::printf("  through an input node wall %7.3f ms  cpu %7.3f ms  (its draw, then the read)\n",
                fedWall, fedCpu);
    std::printf(
        "per node frame after the first (both node paths): %.2f allocations, %.2f minor page "
        "faults, "
        "%zu GL textures/framebuffers made (target 0) %s\n",
        double(allocations) / (2 * frames), double(faults) / (2 * frames), made,
        allocations == 0 && faults == 0 && made == 0 ? "ok" : "FAILED");
    const int status = allocations == 0 && faults == 0 && made == 0 ? 0 : 1;
    fed.SetFrameSink(nullptr);
    direct.SetFrameSink(nullptr);
    node.SetFrameSink(nullptr);
    return status;
}

// One 1080p output frame per iteration, the way the render plugin hands frames to the encoder:
// draw a full-screen sprite into the pixel-buffer frame pool, bring the pixels back and convert
// them to I420 (PixelFrameBuffer: Begin, draw, End, OutputFrameInto format 9); the same through
// the plain frame buffer (glReadPixels, then libyuv). Their floor, on the same context and size:
// a bare loop of one textured full-screen draw into a framebuffer, glReadPixels and libyuv's
// conversion to I420, once reading BGRA (the pool's read-back, where GL offers it) and once RGBA
// (the frame buffer's).
//
// All run alternated, rounds of frames each in a rotating order; the medians of the rounds and
// the ratios of each path to the faster floor are printed last (1.0: no cost beyond the floor). The
// Google Benchmark entries give the parts alone: libyuv's conversion and a memcpy of the frame's
// bytes.
//
// Headless GL on Mesa (llvmpipe): the GPU work runs on the CPU, so the render figures are upper
// bounds of what a device with a GPU spends. "bytes_per_second" counts the BGRA bytes of a frame.
// On a loaded machine LP_NUM_THREADS=0 (llvmpipe rasterising on the calling thread) gives
// steadier ratios.
//
// Usage: zanfo_bench_render_frame [--rounds=N] [Google Benchmark flags]   (default 9 rounds)

#include <benchmark/benchmark.h>

#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/media/VideoFrame.h"
#include "renderer/engine/Engine.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/engine/PixelFrameBuffer.h"
#include "renderer/engine/SpriteComponent.h"
#include "renderer/rhi/GLCall.h"  // the GL headers, in their order
#include "renderer/rhi/Image.h"
#include "renderer/rhi/Mat4.h"

namespace {

using tolm::Engine;
using tolm::I420Layout;

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 4;

// The floor: raw GL on the engine's context, nothing but what a frame cannot do without. GL
// state that the engine caches is saved before a round of frames and restored after it.
class Floor {
  public:
    explicit Floor(const uint8_t* rgba) {
        const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        bgraRead_ = extensions && std::strstr(extensions, "GL_EXT_read_format_bgra") != nullptr;
        program_ = Link(
            "#version 300 es\n"
            "in vec2 position;\n"
            "out vec2 uv;\n"
            "void main() { uv = position * 0.5 + 0.5; gl_Position = vec4(position, 0.0, 1.0); }\n",
            "#version 300 es\n"
            "precision mediump float;\n"
            "uniform sampler2D picture;\n"
            "in vec2 uv;\n"
            "out vec4 color;\n"
            "void main() { color = texture(picture, uv); }\n");
        Saved saved = Save();
        glGenTextures(2, textures_);
        for (int i = 0; i < 2; ++i) {
            glBindTexture(GL_TEXTURE_2D, textures_[i]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         i == 0 ? rgba : nullptr);
        }
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures_[1],
                               0);
        complete_ = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        glGenVertexArrays(1, &vertexArray_);
        glBindVertexArray(vertexArray_);
        glGenBuffers(1, &vertexBuffer_);
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
        glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
        const GLint position = program_ ? glGetAttribLocation(program_, "position") : -1;
        if (position >= 0) {
            glEnableVertexAttribArray(GLuint(position));
            glVertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        }
        Restore(saved);
        bgra_.resize(kFrameBytes);
    }
    ~Floor() {
        glDeleteBuffers(1, &vertexBuffer_);
        glDeleteVertexArrays(1, &vertexArray_);
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteTextures(2, textures_);
        if (program_) glDeleteProgram(program_);
    }
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    bool Ready() const { return program_ != 0 && complete_; }

    // Whether GL reads this framebuffer as BGRA (the pool path's direct read-back).
    bool ReadsBgra() const { return bgraRead_; }

    // `frames` frames into `storage` (I420Layout of the size), read back as BGRA (when GL can)
    // or as RGBA.
    void Run(int frames, uint8_t* storage, bool bgra) {
        const I420Layout layout = I420Layout::For(kWidth, kHeight);
        const Saved saved = Save();
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glViewport(0, 0, kWidth, kHeight);
        glUseProgram(program_);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, textures_[0]);
        glBindVertexArray(vertexArray_);
        for (int i = 0; i < frames; ++i) {
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            // Rows in GL order: the negative height flips them, as the paths above do.
            if (bgra && bgraRead_) {
                glReadPixels(0, 0, kWidth, kHeight, GL_BGRA_EXT, GL_UNSIGNED_BYTE, bgra_.data());
                libyuv::ARGBToI420(bgra_.data(), kWidth * 4, storage, kWidth,
                                   storage + layout.uOffset, int(layout.chromaStride),
                                   storage + layout.vOffset, int(layout.chromaStride), kWidth,
                                   -kHeight);
            } else {
                glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, bgra_.data());
                libyuv::ABGRToI420(bgra_.data(), kWidth * 4, storage, kWidth,
                                   storage + layout.uOffset, int(layout.chromaStride),
                                   storage + layout.vOffset, int(layout.chromaStride), kWidth,
                                   -kHeight);
            }
        }
        Restore(saved);
    }

  private:
    struct Saved {
        GLint framebuffer = 0, program = 0, texture = 0, activeTexture = 0, vertexArray = 0,
              arrayBuffer = 0;
        GLint viewport[4] = {};
    };
    static Saved Save() {
        Saved s;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &s.framebuffer);
        glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeTexture);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertexArray);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.arrayBuffer);
        glGetIntegerv(GL_VIEWPORT, s.viewport);
        return s;
    }
    static void Restore(const Saved& s) {
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(s.framebuffer));
        glUseProgram(GLuint(s.program));
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, GLuint(s.texture));
        glActiveTexture(GLenum(s.activeTexture));
        glBindVertexArray(GLuint(s.vertexArray));
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(s.arrayBuffer));
        glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    }
    static GLuint Compile(GLenum type, const char* source) {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok != GL_TRUE) {
            glDeleteShader(shader);
            return 0;
        }
        return shader;
    }
    static GLuint Link(const char* vertexSource, const char* fragmentSource) {
        const GLuint vertex = Compile(GL_VERTEX_SHADER, vertexSource);
        const GLuint fragment = Compile(GL_FRAGMENT_SHADER, fragmentSource);
        GLuint program = 0;
        if (vertex && fragment) {
            program = glCreateProgram();
            glAttachShader(program, vertex);
            glAttachShader(program, fragment);
            glLinkProgram(program);
            GLint ok = GL_FALSE;
            glGetProgramiv(program, GL_LINK_STATUS, &ok);
            if (ok != GL_TRUE) {
                glDeleteProgram(program);
                program = 0;
            }
        }
        if (vertex) glDeleteShader(vertex);
        if (fragment) glDeleteShader(fragment);
        return program;
    }

    bool bgraRead_ = false;
    bool complete_ = false;
    GLuint program_ = 0;
    GLuint textures_[2] = {};  // the picture, the target
    GLuint framebuffer_ = 0;
    GLuint vertexArray_ = 0;
    GLuint vertexBuffer_ = 0;
    std::vector<uint8_t> bgra_;
};

// The thread's engine with a 1080p sprite of a moving-gradient picture, and one rendered BGRA
// frame (top row first) for the conversion-only benchmarks.
struct Scene {
    Scene() {
        Engine& engine = Engine::GetInstance();
        engine.Init(true);
        std::vector<uint8_t> rgba(kFrameBytes);
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                uint8_t* p = &rgba[(size_t(y) * kWidth + x) * 4];
                p[0] = uint8_t(x * 255 / kWidth);
                p[1] = uint8_t(y * 255 / kHeight);
                p[2] = uint8_t((x + y) / 8);
                p[3] = 255;
            }
        }
        tolm::Ref<tolm::Image> image = tolm::Image::Create(&engine);
        image->InitWithRawData(rgba.data(), rgba.size(), kWidth, kHeight, true);
        sprite = tolm::MakeRef<tolm::SpriteComponent>(&engine);
        sprite->SetEngine(&engine);
        sprite->Setup();
        sprite->SetTexture(engine.GetDevice()->AcquireImageTexture(image), 0);
        sprite->SetFlip(false, true);
        floor = std::make_unique<Floor>(rgba.data());

        pool = tolm::PixelFrameBuffer::Create(4, kWidth, kHeight, 0);
        frameBuffer = tolm::FrameBuffer::create(kWidth, kHeight, tolm::TextureOptions{});
        if (frameBuffer) frameBuffer->setEngine(&engine);
        bgra.resize(kFrameBytes);
        if (pool && pool->Begin()) {
            sprite->Draw(identity.m);
            pool->End();
            pool->readPixels(bgra.data());  // GL rows; the conversions flip as the pool does
        }
    }
    ~Scene() {
        floor.reset();
        sprite = nullptr;
        pool.reset();
        frameBuffer.reset();
        Engine::DestroyInstance();
    }
    bool Ready() const { return sprite && pool && frameBuffer && floor && floor->Ready(); }

    tolm::Mat4 identity;
    tolm::Ref<tolm::SpriteComponent> sprite;
    std::shared_ptr<tolm::PixelFrameBuffer> pool;
    std::shared_ptr<tolm::FrameBuffer> frameBuffer;
    std::unique_ptr<Floor> floor;
    std::vector<uint8_t> bgra;
};

// Made on first use; ended in main, before the thread's engine goes with the main thread.
std::unique_ptr<Scene> gScene;

Scene& GetScene() {
    if (!gScene) gScene = std::make_unique<Scene>();
    return *gScene;
}

// One frame of each path into `storage`; false when the path could not make it.
bool PoolFrame(Scene& scene, uint8_t* storage, size_t size) {
    if (!scene.pool->Begin()) return false;
    scene.sprite->Draw(scene.identity.m);
    scene.pool->End();
    return scene.pool->OutputFrameInto(9, storage, size) != nullptr;
}

bool FrameBufferFrame(Scene& scene, uint8_t* storage, size_t size) {
    scene.frameBuffer->bind();
    scene.sprite->Draw(scene.identity.m);
    scene.frameBuffer->unbind();
    return scene.frameBuffer->readVideoFrameInto(9, storage, size) != nullptr;
}

void BM_LibyuvBgraToI420(benchmark::State& state) {
    Scene& scene = GetScene();
    const I420Layout layout = I420Layout::For(kWidth, kHeight);
    std::vector<uint8_t> storage(layout.size);
    for (auto _ : state) {
        libyuv::ARGBToI420(scene.bgra.data(), kWidth * 4, storage.data(), kWidth,
                           storage.data() + layout.uOffset, int(layout.chromaStride),
                           storage.data() + layout.vOffset, int(layout.chromaStride), kWidth,
                           -kHeight);
        benchmark::DoNotOptimize(storage.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_LibyuvBgraToI420)->Unit(benchmark::kMillisecond);

void BM_MemcpyFrame(benchmark::State& state) {
    Scene& scene = GetScene();
    std::vector<uint8_t> copy(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), scene.bgra.data(), kFrameBytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Rounds of frames of the two paths and the two floors, in a rotating order; prints medians and
// the ratios path/floor. False when the scene or a path fails.
bool CompareWithFloor(int rounds) {
    constexpr int kFramesPerRound = 15;
    constexpr int kPaths = 4;
    Scene& scene = GetScene();
    if (!scene.Ready()) {
        std::fprintf(stderr, "no GL scene\n");
        return false;
    }
    const I420Layout layout = I420Layout::For(kWidth, kHeight);
    std::vector<uint8_t> storage(layout.size);
    using Clock = std::chrono::steady_clock;
    const std::function<bool()> paths[kPaths] = {
        [&] {
            for (int i = 0; i < kFramesPerRound; ++i) {
                if (!PoolFrame(scene, storage.data(), storage.size())) return false;
            }
            return true;
        },
        [&] {
            for (int i = 0; i < kFramesPerRound; ++i) {
                if (!FrameBufferFrame(scene, storage.data(), storage.size())) return false;
            }
            return true;
        },
        [&] {
            scene.floor->Run(kFramesPerRound, storage.data(), true);
            return true;
        },
        [&] {
            scene.floor->Run(kFramesPerRound, storage.data(), false);
            return true;
        },
    };
    const bool bgra = scene.floor->ReadsBgra();
    const char* names[kPaths] = {"pool", "frame buffer", bgra ? "floor BGRA" : "floor (RGBA)",
                                 "floor RGBA"};
    // One untimed round of each first: caches, pool buffers and driver state warmed alike.
    for (const auto& path : paths) {
        if (!path()) return false;
    }
    std::vector<double> ms[kPaths];
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < kPaths; ++k) {
            const int which = (r + k) % kPaths;
            const auto start = Clock::now();
            if (!paths[which]()) {
                std::fprintf(stderr, "%s path failed\n", names[which]);
                return false;
            }
            ms[which].push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
                kFramesPerRound);
        }
    }
    // The floor is the faster of the two reads: the least a frame has to cost.
    const int floor = Median(ms[2]) < Median(ms[3]) ? 2 : 3;
    for (int k = 0; k < kPaths; ++k) {
        std::printf("%-13s %7.2f ms/frame (median of %d alternated rounds of %d frames)", names[k],
                    Median(ms[k]), rounds, kFramesPerRound);
        if (k < 2) {
            std::printf("  ratio %s/%s %.2f", names[k], names[floor],
                        Median(ms[k]) / Median(ms[floor]));
        }
        std::printf("\n");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--rounds=", 0) == 0) {
            rounds = std::max(1, std::atoi(arg.c_str() + 9));
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const bool ok = CompareWithFloor(rounds);
    gScene.reset();
    return ok ? 0 : 1;
}

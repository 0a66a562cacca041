// One 1080p output frame per iteration, the way the render plugin hands frames to the encoder:
// draw a full-screen sprite into the pixel-buffer frame pool, bring the pixels back and convert
// them to I420 (PixelFrameBuffer: Begin, draw, End, OutputFrameInto format 9); the same through
// the plain frame buffer (glReadPixels, then libyuv). Beside them, in the same run, on the same
// rendered frame: ffmpeg's own BGRA-to-yuv420p conversion (libswscale in-process, the flags of the
// ffmpeg tool), libyuv's conversion alone, and a plain memcpy of the frame's bytes.
//
// Headless GL on Mesa (llvmpipe): the GPU work runs on the CPU, so the render figures are upper
// bounds of what a device with a GPU spends. "bytes_per_second" counts the BGRA bytes of a frame.

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}
#include <libyuv.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/media/VideoFrame.h"
#include "renderer/engine/Engine.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/engine/PixelFrameBuffer.h"
#include "renderer/engine/SpriteComponent.h"
#include "renderer/rhi/Image.h"
#include "renderer/rhi/Mat4.h"

namespace {

using tolm::Engine;
using tolm::I420Layout;

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 4;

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
        sprite = nullptr;
        pool.reset();
        frameBuffer.reset();
        Engine::DestroyInstance();
    }
    bool Ready() const { return sprite && pool && frameBuffer; }

    tolm::Mat4 identity;
    tolm::Ref<tolm::SpriteComponent> sprite;
    std::shared_ptr<tolm::PixelFrameBuffer> pool;
    std::shared_ptr<tolm::FrameBuffer> frameBuffer;
    std::vector<uint8_t> bgra;
};

// Made on first use; ended in main, before the thread's engine goes with the main thread.
std::unique_ptr<Scene> gScene;

Scene& GetScene() {
    if (!gScene) gScene = std::make_unique<Scene>();
    return *gScene;
}

void BM_PoolRenderReadbackI420(benchmark::State& state) {
    Scene& scene = GetScene();
    if (!scene.Ready()) return state.SkipWithError("no GL scene");
    const I420Layout layout = I420Layout::For(kWidth, kHeight);
    std::vector<uint8_t> storage(layout.size);
    for (auto _ : state) {
        if (!scene.pool->Begin()) return state.SkipWithError("pool out of buffers");
        scene.sprite->Draw(scene.identity.m);
        scene.pool->End();
        auto frame = scene.pool->OutputFrameInto(9, storage.data(), storage.size());
        benchmark::DoNotOptimize(frame.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_PoolRenderReadbackI420)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FrameBufferRenderReadbackI420(benchmark::State& state) {
    Scene& scene = GetScene();
    if (!scene.Ready()) return state.SkipWithError("no GL scene");
    const I420Layout layout = I420Layout::For(kWidth, kHeight);
    std::vector<uint8_t> storage(layout.size);
    for (auto _ : state) {
        scene.frameBuffer->bind();
        scene.sprite->Draw(scene.identity.m);
        scene.frameBuffer->unbind();
        auto frame = scene.frameBuffer->readVideoFrameInto(9, storage.data(), storage.size());
        benchmark::DoNotOptimize(frame.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_FrameBufferRenderReadbackI420)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FfmpegSwscaleBgraToI420(benchmark::State& state) {
    Scene& scene = GetScene();
    // The ffmpeg tool's default scaler flags for a format conversion at the same size.
    const std::unique_ptr<SwsContext, decltype(&sws_freeContext)> context(
        sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                       SWS_BICUBIC, nullptr, nullptr, nullptr),
        &sws_freeContext);
    if (!context) return state.SkipWithError("no swscale context");
    const I420Layout layout = I420Layout::For(kWidth, kHeight);
    std::vector<uint8_t> storage(layout.size);
    // The pool's rows are GL's (bottom first): read them from the last row up, as the pool does.
    const uint8_t* source[4] = {scene.bgra.data() + size_t(kHeight - 1) * kWidth * 4, nullptr,
                                nullptr, nullptr};
    const int sourceStride[4] = {-kWidth * 4, 0, 0, 0};
    uint8_t* planes[4] = {storage.data(), storage.data() + layout.uOffset,
                          storage.data() + layout.vOffset, nullptr};
    const int strides[4] = {kWidth, int(layout.chromaStride), int(layout.chromaStride), 0};
    for (auto _ : state) {
        sws_scale(context.get(), source, sourceStride, 0, kHeight, planes, strides);
        benchmark::DoNotOptimize(storage.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_FfmpegSwscaleBgraToI420)->Unit(benchmark::kMillisecond);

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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gScene.reset();
    return 0;
}

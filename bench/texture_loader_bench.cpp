// The frame loader's upload of a 1080p I420 frame into the plane textures it already has, against
// a plain memcpy of the same bytes, in one run. After the Google Benchmark figures, a fixed run of
// 300 frames prints the ratio of the two (target: at most 3) and the GL textures made after the
// first frame (target: none); the exit status is 1 when textures were made.
//
// Headless GL on Mesa (llvmpipe): texture uploads are CPU copies into the driver's storage.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/VideoFrame.h"
#include "renderer/engine/Engine.h"
#include "renderer/loaders/FrameAsyncLoader.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace {

using zerivo::nerbo::MakeRefPtr;
using zerivo::nerbo::RefPtr;
using zerivo::nerbo::VideoFrame;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int kFrames = 300;

struct Scene {
    Scene() : node(1) {
        engine = &tolm::Engine::GetInstance();
        engine->Init(true);
        loader.SetEngine(engine);
        loader.SetTargetNode(&node);
        for (int i = 0; i < 2; ++i) {
            RefPtr<VideoFrame> frame = MakeRefPtr<VideoFrame>(
                kWidth, kHeight, VideoFrame::Strides{kWidth, kWidth / 2, kWidth / 2, 0},
                uint32_t(zerivo::nerbo::IMAGE_FORMAT_YUV420P), 0, 40000);
            uint8_t* bytes = frame->payload();
            for (uint32_t b = 0; b < frame->payloadSize(); ++b) bytes[b] = uint8_t(b * 7 + i * 31);
            frames.push_back(frame);
        }
        copy.resize(frames[0]->payloadSize());
        loader.OnLoaded(frames[0]);
        // 1916 wide in rows of 1920: the right edge goes into a private copy of every frame.
        padded = MakeRefPtr<VideoFrame>(kWidth - 4, kHeight,
                                        VideoFrame::Strides{kWidth, kWidth / 2, kWidth / 2, 0},
                                        uint32_t(zerivo::nerbo::IMAGE_FORMAT_YUV420P), 0, 40000);
        paddedLoader.SetEngine(engine);
        paddedLoader.SetTargetNode(&paddedNode);
        paddedLoader.OnLoaded(padded);
    }
    ~Scene() {
        frames.clear();
        loader.SetTargetNode(nullptr);
        paddedLoader.SetTargetNode(nullptr);
    }
    bool Ready() const {
        return loader.GetPendingFrame() && loader.GetPendingFrame()->textures.size() == 3;
    }
    void Upload(int i) { loader.OnLoaded(frames[size_t(i) & 1]); }
    void Copy(int i) {
        const VideoFrame& frame = *frames[size_t(i) & 1];
        std::memcpy(copy.data(), frame.payload(), frame.payloadSize());
        benchmark::ClobberMemory();
    }

    tolm::Engine* engine = nullptr;
    tolm::LoadableNode node;
    tolm::FrameAsyncLoader loader;
    std::vector<RefPtr<VideoFrame>> frames;
    std::vector<uint8_t> copy;
    tolm::LoadableNode paddedNode{2};
    tolm::FrameAsyncLoader paddedLoader;
    RefPtr<VideoFrame> padded;
};

std::unique_ptr<Scene> gScene;

Scene& GetScene() {
    if (!gScene) gScene = std::make_unique<Scene>();
    return *gScene;
}

void BM_LoaderUploadI420(benchmark::State& state) {
    Scene& scene = GetScene();
    if (!scene.Ready()) return state.SkipWithError("no GL loader");
    int i = 0;
    for (auto _ : state) scene.Upload(++i);
    state.SetBytesProcessed(int64_t(state.iterations()) * scene.frames[0]->payloadSize());
}
BENCHMARK(BM_LoaderUploadI420)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same upload when rows are padded: the loader replicates the right edge into a copy, since
// the decoded frame is shared.
void BM_LoaderUploadPaddedI420(benchmark::State& state) {
    Scene& scene = GetScene();
    if (!scene.Ready()) return state.SkipWithError("no GL loader");
    for (auto _ : state) scene.paddedLoader.OnLoaded(scene.padded);
    state.SetBytesProcessed(int64_t(state.iterations()) * scene.padded->payloadSize());
}
BENCHMARK(BM_LoaderUploadPaddedI420)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MemcpyI420(benchmark::State& state) {
    Scene& scene = GetScene();
    int i = 0;
    for (auto _ : state) scene.Copy(++i);
    state.SetBytesProcessed(int64_t(state.iterations()) * scene.frames[0]->payloadSize());
}
BENCHMARK(BM_MemcpyI420)->UseRealTime()->Unit(benchmark::kMillisecond);

template <class F>
double Seconds(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) work(i);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();

    Scene& scene = GetScene();
    int status = 0;
    if (!scene.Ready()) {
        std::printf("no GL loader\n");
        status = 1;
    } else {
        size_t made = 0;
        size_t uploads = 0;
        double upload = 0;
        {
            tolm::testing::GLCallRecorder calls;
            upload = Seconds([&](int i) { scene.Upload(i + 1); });
            made = calls.Count("glGenTextures") + calls.Count("glTexImage2D");
            uploads = calls.Count("glTexSubImage2D");
        }
        const double copy = Seconds([&](int i) { scene.Copy(i + 1); });
        const double ratio = upload / copy;
        std::printf(
            "%d frames of 1080p I420: upload %.3f ms, memcpy %.3f ms per frame; ratio %.2f "
            "(target at most 3) %s\n",
            kFrames, upload * 1000 / kFrames, copy * 1000 / kFrames, ratio,
            ratio <= 3.0 ? "ok" : "OVER");
        std::printf("textures made after the first frame: %zu (target 0) %s\n", made,
                    made == 0 ? "ok" : "FAILED");
        std::printf("plane uploads per frame: %.1f (3 planes)\n", double(uploads) / kFrames);
        if (made != 0) status = 1;
    }
    gScene.reset();
    tolm::Engine::DestroyInstance();
    benchmark::Shutdown();
    return status;
}

// Animated-sticker playback: a GIF node over 250 ffmpeg-made 320 x 180 PNG frames of 40 ms, loaded
// through the engine's image cache with two frames requested ahead, updated and drawn headless.
// First a fixed run plays the frames once, paced at 25 fps (every frame new to the cache), and
// prints the median and the worst wait for the image cache after the first frame (target: under
// 1 ms), the whole update (frame choice, wait, upload) and the frames the render thread decoded
// itself (target: none). Google Benchmark then times one frame (update and draw). Last, 10,000
// frames unpaced print the resident memory after 1,000 and after 10,000 frames (target: flat,
// within 4 MiB) and the textures made (target: none). The exit status is 1 when the decode or
// memory or texture target is missed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "renderer/engine/Engine.h"
#include "renderer/nodes/GifNode.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"
#include "testing/TestKit.h"

namespace {

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 180;
constexpr int kFrameCount = 250;
constexpr int64_t kFrameStep = 40'000;

double ResidentMiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * 4096.0 / (1024.0 * 1024.0);
}

struct Scene {
    Scene() : folder("gif_bench") {
        ok = testkit::Ffmpeg("-f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 250 " +
                             testkit::ShellQuote(folder.File("f%d.png")));
        engine = &tolm::Engine::GetInstance();
        engine->Init(true);
        engine->SetWindowSize(kWidth, kHeight);
        target = engine->GetDevice()->CreateRenderTargetWithSize(kWidth, kHeight, 3);
        tolm::GifDescription d;
        d.duration = int64_t(kFrameCount) * kFrameStep;
        d.prefetchCount = 3;
        for (int i = 0; i < kFrameCount; ++i) {
            d.framePaths.push_back(folder.File("f" + std::to_string(i + 1) + ".png"));
            d.frameOrder.push_back(i);
            d.frameTimes.push_back(i * kFrameStep);
        }
        d.segments = {{0, d.duration, 0, d.duration, 0}};
        node = std::make_unique<tolm::GifNode>(1);
        node->SetEngine(engine);
        node->SetParams(d);
        node->SetTimeRange(0, tolm::RenderNode::kDefaultDuration * 1000);
    }
    ~Scene() { node.reset(); }

    // Update and draw at `pts`; answers the update's seconds.
    double Frame(int64_t pts) {
        const auto start = std::chrono::steady_clock::now();
        node->Update(pts);
        const double update =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        target->Begin();
        node->Draw(tolm::Mat4());
        target->End();
        return update;
    }

    testkit::TempDir folder;
    bool ok = false;
    tolm::Engine* engine = nullptr;
    tolm::Ref<tolm::GLRenderTarget> target;
    std::unique_ptr<tolm::GifNode> node;
};

std::unique_ptr<Scene> gScene;

Scene& GetScene() {
    if (!gScene) gScene = std::make_unique<Scene>();
    return *gScene;
}

void BM_GifFrame(benchmark::State& state) {
    Scene& scene = GetScene();
    if (!scene.ok || !scene.target) return state.SkipWithError("no frames or no GL");
    int64_t pts = 0;
    for (auto _ : state) {
        scene.Frame(pts);
        pts += kFrameStep;
    }
}
BENCHMARK(BM_GifFrame)->UseRealTime()->Unit(benchmark::kMicrosecond);

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    Scene& scene = GetScene();
    int status = 0;
    if (!scene.ok || !scene.target) {
        std::printf("no frames or no GL\n");
        status = 1;
    } else {
        // Paced at 25 fps: the worker has a frame's time to decode ahead.
        const uint64_t decodedBefore = scene.node->GetDirectDecodes();
        std::vector<double> updates, waits;
        auto next = std::chrono::steady_clock::now();
        int64_t pts = 0;
        for (int i = 0; i < kFrameCount; ++i, pts += kFrameStep) {
            std::this_thread::sleep_until(next);
            next += std::chrono::microseconds(kFrameStep);
            const double update = scene.Frame(pts);
            if (i > 0) {
                updates.push_back(update);
                waits.push_back(double(scene.node->GetLastCacheWait()) / 1000.0);
            }
        }
        const double median = Median(updates) * 1000;
        const double worst = *std::max_element(updates.begin(), updates.end()) * 1000;
        const double waitMedian = Median(waits);
        const double waitWorst = *std::max_element(waits.begin(), waits.end());
        const uint64_t decoded = scene.node->GetDirectDecodes() - decodedBefore;
        std::printf(
            "25 fps, %d new frames after the first: cache wait median %.3f ms, worst %.3f "
            "ms (target under 1 ms) %s\n",
            kFrameCount, waitMedian, waitWorst, waitWorst < 1.0 ? "ok" : "OVER");
        std::printf("  whole update (frame choice, wait, upload) median %.3f ms, worst %.3f ms\n",
                    median, worst);
        std::printf("frames decoded on the render thread: %llu (target 0) %s\n",
                    (unsigned long long)decoded, decoded == 0 ? "ok" : "FAILED");
        if (decoded != 0) status = 1;

        benchmark::RunSpecifiedBenchmarks();

        // 10,000 frames as fast as they go: memory and textures stay put.
        double early = 0;
        size_t made = 0;
        {
            tolm::testing::GLCallRecorder calls;
            for (int i = 0; i < 10'000; ++i, pts += kFrameStep) {
                scene.Frame(pts);
                if (i == 999) early = ResidentMiB();
            }
            made = calls.Count("glGenTextures");
        }
        const double late = ResidentMiB();
        std::printf(
            "resident memory after 1,000 frames %.1f MiB, after 10,000 %.1f MiB (target "
            "within 4 MiB) %s\n",
            early, late, late - early <= 4.0 ? "ok" : "GREW");
        std::printf("textures made over 10,000 frames: %zu (target 0) %s\n", made,
                    made == 0 ? "ok" : "FAILED");
        if (late - early > 4.0 || made != 0) status = 1;
    }
    gScene.reset();
    tolm::Engine::DestroyInstance();
    benchmark::Shutdown();
    return status;
}

// The video equaliser at 1080p: per-frame wall and CPU time of the equaliser with 0 to 5 active
// settings, each drawn over an input node that draws a picture first, against the unit of one
// full-window textured-quad pass measured in the same run. The equaliser should cost its input's
// pass plus one copy when every value is neutral, and one pass per active setting otherwise
// (ratio to the unit about 1 + max(1, stages)). Medians of blocks, alternated with the unit.
//
// Headless GL on Mesa (llvmpipe): draws are CPU work; every frame ends with glFinish.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include "bench/BenchSupport.h"
#include "renderer/engine/Engine.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/VideoEqNode.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/GLTexture2D.h"
#include "renderer/rhi/ProgramDescriptor.h"
#include "renderer/rhi/RenderLog.h"

namespace {

using benchsupport::CpuSeconds;
using benchsupport::Median;
using benchsupport::SourceNode;
using benchsupport::Times;
using benchsupport::WallSeconds;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int kWarmup = 3;
constexpr int kRounds = 7;
constexpr int kBlock = 5;

// Per-frame times of one block of `frame`.
Times Block(const std::function<void()>& frame) {
    const double wall = WallSeconds();
    const double cpu = CpuSeconds();
    for (int i = 0; i < kBlock; ++i) {
        frame();
        TOLM_GL(glFinish);
    }
    return Times{(WallSeconds() - wall) / kBlock, (CpuSeconds() - cpu) / kBlock};
}

}  // namespace

int main() {
    tolm::SetLogLevel(tolm::kLogWarning);
    tolm::Engine* engine = &tolm::Engine::GetInstance();
    engine->Init(true);
    engine->SetWindowSize(kWidth, kHeight);
    if (!engine->GetDevice()) {
        std::printf("no GL context for the bench\n");
        return 1;
    }
    tolm::GLDevice& device = *engine->GetDevice();

    std::vector<uint8_t> pattern(size_t(kWidth) * kHeight * 4);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7 + i / 7681);
    tolm::Ref<tolm::GLTexture2D> source = device.AcquireTexture(
        tolm::MakeRef<tolm::TextureDescriptor>(nullptr, tolm::kTextureFormatRGBA8888, kWidth,
                                               kHeight, 1u, 0u, 0u),
        pattern.data());
    tolm::Ref<tolm::GLRenderTarget> screen =
        device.CreateRenderTargetWithSize(kWidth, kHeight, tolm::kTextureFormatRGBA8888);
    if (!source || !screen) {
        std::printf("no textures for the bench\n");
        return 1;
    }
    screen->SetClearColor(tolm::Color4B{0, 0, 0, 0});

    SourceNode unitNode(3, source);
    unitNode.SetEngine(engine);
    auto unitFrame = [&] {
        screen->Begin();
        unitNode.Draw(tolm::Mat4());
        screen->End();
    };

    // Settings switched on one by one, in the order of the chain.
    const std::vector<std::function<void(tolm::VideoEqNode&)>> settings = {
        [](tolm::VideoEqNode& eq) { eq.setBrightness(0.6f); },
        [](tolm::VideoEqNode& eq) { eq.setContrast(0.3f); },
        [](tolm::VideoEqNode& eq) { eq.setSaturation(0.7f); },
        [](tolm::VideoEqNode& eq) { eq.setSharpness(0.1f); },
        [](tolm::VideoEqNode& eq) { eq.setVignette(0.5f); },
    };
    std::printf("%-8s %12s %12s %10s %10s\n", "stages", "wall ms", "cpu ms", "wall/unit",
                "cpu/unit");
    for (size_t active = 0; active <= settings.size(); ++active) {
        SourceNode input(2, source);
        input.SetEngine(engine);
        tolm::VideoEqNode eq(1);
        eq.SetEngine(engine);
        eq.SetInput(&input, 0);
        for (size_t i = 0; i < active; ++i) settings[i](eq);
        int64_t pts = 0;
        auto eqFrame = [&] {
            eq.Update(++pts);
            screen->Begin();
            eq.Draw(tolm::Mat4());
            screen->End();
        };
        for (int i = 0; i < kWarmup; ++i) {
            eqFrame();
            unitFrame();
        }
        std::vector<double> wall, cpu, unitWall, unitCpu;
        for (int round = 0; round < kRounds; ++round) {
            const Times e = Block(eqFrame);
            const Times u = Block(unitFrame);
            wall.push_back(e.wall);
            cpu.push_back(e.cpu);
            unitWall.push_back(u.wall);
            unitCpu.push_back(u.cpu);
        }
        const double w = Median(wall), c = Median(cpu);
        const double uw = Median(unitWall), uc = Median(unitCpu);
        std::printf("%-8zu %12.2f %12.2f %10.2f %10.2f\n", eq.GetStages().size(), w * 1e3, c * 1e3,
                    w / uw, c / uc);
    }
    tolm::Engine::DestroyInstance();
    return 0;
}

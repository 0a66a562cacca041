// The two-pass Gaussian blur of radius 19 at 1080p (a vertical then a horizontal pass over a
// node that draws the picture) against libavfilter's convolution with the same 39 taps in row
// then column mode, in the same process on the same picture in planar RGB. Prints per-frame wall
// and CPU times and the ratio blur / convolution (aim: at most 1.0) for the paired-tap loop and
// the plain one-read-per-tap loop, with gblur of the same sigma beside.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/EffectBenchSupport.h"
#include "renderer/engine/Engine.h"
#include "renderer/nodes/GaussianBlurNode.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/GLTexture2D.h"
#include "renderer/rhi/RenderLog.h"

namespace {

using namespace effectbench;

// convolution over the three planes in `mode` with the taps c[0..n] mirrored about c[n].
std::string Convolution(const std::vector<float>& coefs, const char* mode) {
    const size_t n = coefs.size() - 1;
    std::string matrix;
    long sum = 0;
    for (size_t i = 0; i <= 2 * n; ++i) {
        const long tap = std::lround(double(coefs[i <= n ? i : 2 * n - i]) * 65536.0);
        sum += tap;
        matrix += (matrix.empty() ? "" : " ") + std::to_string(tap);
    }
    char rdiv[64];
    std::snprintf(rdiv, sizeof(rdiv), "%.12g", 1.0 / double(sum));
    std::string out = "convolution=";
    for (int plane = 0; plane < 3; ++plane) {
        const std::string p = std::to_string(plane);
        out += (plane ? ":" : "") + p + "m='" + matrix + "':" + p + "rdiv=" + rdiv + ":" + p +
               "mode=" + mode;
    }
    return out;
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
    const std::vector<uint8_t> pattern = Pattern();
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

    const float radius = 19.0f;
    const std::vector<float> taps = tolm::GaussianBlurNode::Coefficients(radius);
    FilterGraph convolution(
        "[in]" + Convolution(taps, "row") + "," + Convolution(taps, "column") + "[out]",
        PlanarFrame(pattern, kWidth, kHeight));
    FilterGraph gblur("[in]gblur=sigma=19[out]", PlanarFrame(pattern, kWidth, kHeight));
    if (!convolution.Ready() || !gblur.Ready()) {
        std::printf("no libavfilter graph\n");
        return 1;
    }
    // gblur is printed beside, untargeted; each node variant alternates with convolution.
    const auto [conv, gb] = MeasurePair([&] { convolution.Run(); }, [&] { gblur.Run(); });
    std::printf("%-26s %10s %10s %12s %12s\n", "radius 19, 1080p", "wall ms", "cpu ms", "wall/conv",
                "cpu/conv");
    const auto print = [](const char* name, const Times& t, const Times& reference) {
        std::printf("%-26s %10.2f %10.2f %12.2f %12.2f\n", name, t.wall * 1e3, t.cpu * 1e3,
                    t.wall / reference.wall, t.cpu / reference.cpu);
    };
    print("convolution row+column", conv, conv);
    print("gblur sigma 19", gb, conv);
    for (bool paired : {true, false}) {
        SourceNode input(3, source);
        input.SetEngine(engine);
        tolm::GaussianBlurNode vertical(2), horizontal(1);
        for (tolm::GaussianBlurNode* pass : {&vertical, &horizontal}) {
            pass->SetEngine(engine);
            pass->setPairedTaps(paired);
            pass->setBlurRadius(radius);
        }
        vertical.setTexelOffsets(0.0f, 1.0f / kHeight);
        horizontal.setTexelOffsets(1.0f / kWidth, 0.0f);
        vertical.SetInput(&input, 0);
        horizontal.SetInput(&vertical, 0);
        int64_t pts = 0;
        const auto [reference, blur] = MeasurePair([&] { convolution.Run(); },
                                                   [&] {
                                                       horizontal.Update(++pts);
                                                       screen->Begin();
                                                       horizontal.Draw(tolm::Mat4());
                                                       screen->End();
                                                       TOLM_GL(glFinish);
                                                   });
        print(paired ? "node, paired taps" : "node, plain loop", blur, reference);
    }
    tolm::Engine::DestroyInstance();
    return 0;
}

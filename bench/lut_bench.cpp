// The lookup-table node at 1080p (drawn over a node that draws the picture) against
// libavfilter's haldclut with the same table as a level-8 Hald picture, in the same process on
// the same RGBA picture, the two measured in alternating blocks. Prints per-frame wall and
// CPU times and the ratio node / haldclut (aim: at most 1.0), and the same node's plain copy
// (outside its time range) beside.

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/EffectBenchSupport.h"
#include "renderer/engine/Engine.h"
#include "renderer/nodes/LutFilterNode.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/GLTexture2D.h"
#include "renderer/rhi/RenderLog.h"

namespace {

using namespace effectbench;

// The table's colour for the levels (r, g, b), each 0 to 63: channels rotated, with a curve.
void TableColour(int r, int g, int b, uint8_t* out) {
    const int levels[3] = {g, b, r};
    for (int c = 0; c < 3; ++c) {
        const double v = levels[c] / 63.0;
        out[c] = uint8_t(std::lround(255.0 * std::pow(v, 0.8)));
    }
    out[3] = 255;
}

// 8 x 8 tiles of 64 x 64: tile b at column b mod 8, row b / 8; red along x, green along y.
std::vector<uint8_t> TileTable() {
    std::vector<uint8_t> rgba(512 * 512 * 4);
    for (int b = 0; b < 64; ++b) {
        for (int g = 0; g < 64; ++g) {
            for (int r = 0; r < 64; ++r) {
                const int x = (b % 8) * 64 + r, y = (b / 8) * 64 + g;
                TableColour(r, g, b, &rgba[(size_t(y) * 512 + x) * 4]);
            }
        }
    }
    return rgba;
}

// The same table as a level-8 Hald picture: entry r + 64 g + 4096 b in row-major order.
std::vector<uint8_t> HaldTable() {
    std::vector<uint8_t> rgba(512 * 512 * 4);
    for (int b = 0; b < 64; ++b) {
        for (int g = 0; g < 64; ++g) {
            for (int r = 0; r < 64; ++r) {
                TableColour(r, g, b, &rgba[size_t(r + 64 * g + 4096 * b) * 4]);
            }
        }
    }
    return rgba;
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
    const std::vector<uint8_t> tiles = TileTable();
    auto texture = [&](const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
        return device.AcquireTexture(tolm::MakeRef<tolm::TextureDescriptor>(
                                         nullptr, tolm::kTextureFormatRGBA8888, w, h, 1u, 0u, 0u),
                                     rgba.data());
    };
    tolm::Ref<tolm::GLTexture2D> source = texture(pattern, kWidth, kHeight);
    tolm::Ref<tolm::GLTexture2D> table = texture(tiles, 512, 512);
    tolm::Ref<tolm::GLRenderTarget> screen =
        device.CreateRenderTargetWithSize(kWidth, kHeight, tolm::kTextureFormatRGBA8888);
    if (!source || !table || !screen) {
        std::printf("no textures for the bench\n");
        return 1;
    }

    // Packed RGBA on both sides (ffmpeg 5.1's haldclut mixes the channels up on planar input).
    FilterGraph hald("[in][clut]haldclut[out]", PackedFrame(pattern, kWidth, kHeight),
                     PackedFrame(HaldTable(), 512, 512));
    if (!hald.Ready()) {
        std::printf("no libavfilter graph\n");
        return 1;
    }
    SourceNode input(2, source);
    input.SetEngine(engine);
    tolm::LutFilterNode node(1);
    node.SetEngine(engine);
    node.SetLutTexture(table);
    node.setIntensity(1.0f);
    node.SetInput(&input, 0);
    const auto [reference, lut] = MeasurePair([&] { hald.Run(); },
                                              [&] {
                                                  node.Update(0);
                                                  screen->Begin();
                                                  node.Draw(tolm::Mat4());
                                                  screen->End();
                                                  TOLM_GL(glFinish);
                                              });

    // The same node outside its time range draws a plain copy: the floor of any one-pass effect.
    node.SetTimeRange(1'000'000, 1'000'000);
    const Times copy = Measure([&] {
        node.Update(0);
        screen->Begin();
        node.Draw(tolm::Mat4());
        screen->End();
        TOLM_GL(glFinish);
    });

    std::printf("%-20s %10s %10s %12s %12s\n", "lookup, 1080p", "wall ms", "cpu ms", "wall/hald",
                "cpu/hald");
    std::printf("%-20s %10.2f %10.2f %12.2f %12.2f\n", "haldclut", reference.wall * 1e3,
                reference.cpu * 1e3, 1.0, 1.0);
    std::printf("%-20s %10.2f %10.2f %12.2f %12.2f\n", "lookup node", lut.wall * 1e3, lut.cpu * 1e3,
                lut.wall / reference.wall, lut.cpu / reference.cpu);
    std::printf("%-20s %10.2f %10.2f %12.2f %12.2f\n", "plain copy", copy.wall * 1e3,
                copy.cpu * 1e3, copy.wall / reference.wall, copy.cpu / reference.cpu);
    tolm::Engine::DestroyInstance();
    return 0;
}

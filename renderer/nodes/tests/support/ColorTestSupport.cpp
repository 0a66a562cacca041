/*
 * Provides a leaf node that draws a single texture, and builds ffmpeg filter strings that
 * reproduce colour adjustments on 8-bit RGB. Each filter function turns one float into the
 * arguments of a stock ffmpeg filter, formatted through Number or as integers. FilteredPicture
 * wraps such a chain in a graph and hands it to FfmpegGraphToRgba, which yields the expected
 * pixels.
 */
#include "renderer/nodes/tests/support/ColorTestSupport.h"

#include <cmath>
#include <cstdio>

#include "renderer/nodes/TextureNode.h"
#include "renderer/nodes/tests/support/FfmpegReference.h"
#include "renderer/rhi/UniformValue.h"

namespace tolm::testing {
namespace {

// Fixed notation with six decimals, so a small value never appears with an exponent.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.6f", value);
    return text;
}

// One colorlevels filter mapping [imin, imax] onto [omin, omax] in every channel.
std::string Levels(double imin, double imax, double omin, double omax) {
    std::string out = "colorlevels=";
    const char* channels[] = {"r", "g", "b"};
    for (int i = 0; i < 3; ++i) {
        if (i) out += ":";
        const std::string c = channels[i];
        out += c + "imin=" + Number(imin) + ":" + c + "imax=" + Number(imax) + ":" + c +
               "omin=" + Number(omin) + ":" + c + "omax=" + Number(omax);
    }
    return out;
}

}  // namespace

PictureNode::PictureNode(uint32_t id)
    : RenderNode(id),
      program_{kProgramFromSource, TextureNode::VertexSource(), TextureNode::FragmentSource()} {}

// The pass needs the engine as well as the base class, so both are set here, before the first
// draw.
void PictureNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
}

bool PictureNode::OnDraw(const Mat4& world) {
    // The shader is set on the first draw and kept while the pass has a program.
    if (!pass_.GetProgram()) pass_.SetShader(program_);
    // Cleared on each draw, so a texture bound earlier does not linger once texture_ is null.
    pass_.ClearTextures();
    if (texture_) pass_.SetTexture(texture_, 0);
    const Mat4 identity;
    pass_.ApplyUniform(UniformValue::FromMat4("textureMatrix", identity.m));
    pass_.Draw(world.m);
    return true;
}

// Input and output ranges have equal width, so the slope stays 1: b = 0.2 maps 0..0.8 onto 0.2..1,
// and b = -0.2 maps 0.2..1 onto 0..0.8.
std::string BrightnessFilter(float b) {
    // Both forms keep the ranges colorlevels accepts (inputs -1..1, outputs 0..1).
    if (b >= 0) return Levels(0.0, 1.0 - b, b, 1.0);
    return Levels(-b, 1.0, 0.0, 1.0 + b);
}

std::string ContrastFilter(float k) {
    // A gain of 2 stretches 0.25..0.75 onto 0..1; below 1 the output range shrinks instead, so 0.5
    // gives 0.25..0.75.
    if (k >= 1) return Levels(0.5 - 0.5 / k, 0.5 + 0.5 / k, 0.0, 1.0);
    return Levels(0.0, 1.0, 0.5 - 0.5 * k, 0.5 + 0.5 * k);
}

std::string SaturationFilter(float s) {
    const double weights[3] = {0.2125, 0.7154, 0.0721};
    const char* channels[] = {"r", "g", "b"};
    std::string out = "colorchannelmixer=";
    for (int o = 0; o < 3; ++o) {
        for (int i = 0; i < 3; ++i) {
            if (o || i) out += ":";
            // Each output row sums to 1, which keeps greys unchanged. At s = 0.5, rr is 0.10625 +
            // 0.5 = 0.60625 and rg is 0.3577.
            const double value = weights[i] * (1.0 - s) + (o == i ? s : 0.0);
            out += std::string(channels[o]) + channels[i] + "=" + Number(value);
        }
    }
    return out;
}

std::string SharpnessFilter(float s) {
    // Integer weights times 8, divided again by rdiv.
    const long edge = std::lround(-8.0 * s);
    const long centre = std::lround(8.0 * (1.0 + 4.0 * s));
    const std::string matrix = "'0 " + std::to_string(edge) + " 0 " + std::to_string(edge) + " " +
                               std::to_string(centre) + " " + std::to_string(edge) + " 0 " +
                               std::to_string(edge) + " 0'";
    std::string out = "convolution=";
    for (int plane = 0; plane < 3; ++plane) {
        if (plane) out += ":";
        const std::string p = std::to_string(plane);
        out += p + "m=" + matrix + ":" + p + "rdiv=0.125";
    }
    return out;
}

std::string FilteredGraph(const std::string& chain) {
    return "[0:v]setsar=1,format=gbrp," + chain + "[out]";
}

::testing::AssertionResult FilteredPicture(const std::string& folder, const std::string& name,
                                           const std::string& png, const std::string& chain,
                                           uint32_t width, uint32_t height,
                                           std::vector<uint8_t>* rgba) {
    return FfmpegGraphToRgba(folder, name, {png}, FilteredGraph(chain), width, height, rgba);
}

}  // namespace tolm::testing

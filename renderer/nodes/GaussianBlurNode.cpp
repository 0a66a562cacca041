/*
 * Blurs the input along one direction per draw, stepping by the texel offsets set on the node.
 * Three kinds of program do this: a loop that reads its weights from uniforms, an unrolled text
 * with the weights written in, and a generated text used for sigma 1. The setters choose the
 * program and mark it dirty; OnDraw computes the weights, builds the unrolled text when the tap
 * count changes and hands a changed program to the pass. Weights are normalised to a sum of 1,
 * which keeps the brightness, and the output alpha is 1.
 */
#include "renderer/nodes/GaussianBlurNode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "renderer/nodes/EffectShaderSupport.h"
#include "renderer/rhi/UniformValue.h"

namespace tolm {

namespace {

// Limits the varying array to 2 * 7 + 1 = 15 coordinates; GeneratedProgram computes the
// coordinates of further pairs in the fragment shader.
constexpr int kMaxVaryingPairs = 7;

// Fixed notation keeps the fraction of whole numbers, so 1 is written 1.000000; GLSL ES does not
// turn an integer literal into a float.
std::string Num(double v) {
    char text[48];
    std::snprintf(text, sizeof(text), "%.6f", v);
    return text;
}

}  // namespace

// coefs runs from the outermost tap to the centre, which sits at index radius. Loops with constant
// bounds and a break, and a second loop that searches for the centre, avoid a uniform as loop
// bound or array index, which GLSL ES 1.00 need not support in fragment shaders. The array holds
// 30 weights, so radius may be at most 29.
const char* GaussianBlurNode::PlainLoopFragmentSource() {
    return "uniform sampler2D TOLM_Tex0;\n"
           "uniform float texelWidthOffset;\n"
           "uniform float texelHeightOffset;\n"
           "uniform int radius;\n"
           "uniform float coefs[30];\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    vec2 s = vec2(texelWidthOffset, texelHeightOffset);\n"
           "    vec4 c = vec4(0.0);\n"
           "    for (int i = 0; i < 30; ++i) {\n"
           "        if (i >= radius) break;\n"
           "        vec2 d = s * float(radius - i);\n"
           "        c += coefs[i] * (texture2D(TOLM_Tex0, v_texcoord + d) +\n"
           "                         texture2D(TOLM_Tex0, v_texcoord - d));\n"
           "    }\n"
           "    for (int i = 0; i < 30; ++i) {\n"
           "        if (i == radius) c += coefs[i] * texture2D(TOLM_Tex0, v_texcoord);\n"
           "    }\n"
           "    gl_FragColor = vec4(c.rgb, 1.0);\n"
           "}\n";
}

std::string GaussianBlurNode::UnrolledFragmentSource(const std::vector<float>& coefs) {
    const int n = int(coefs.size()) - 1;
    std::string text =
        "uniform sampler2D TOLM_Tex0;\n"
        "uniform float texelWidthOffset;\n"
        "uniform float texelHeightOffset;\n"
        "varying vec2 v_texcoord;\n"
        "void main()\n"
        "{\n"
        "    vec2 s = vec2(texelWidthOffset, texelHeightOffset);\n"
        "    vec4 c = texture2D(TOLM_Tex0, v_texcoord) * " +
        Num(n >= 0 ? coefs[size_t(n)] : 1.0) + ";\n";
    // Tap d (1..n) has weight coefs[n - d]; taps 2k+1 and 2k+2 share one bilinear fetch.
    for (int d = 1; d <= n; d += 2) {
        // The shared fetch lies between the two taps, nearer the heavier one, so linear filtering
        // returns both in the right proportion; the input must be filtered linearly. For radius 2
        // the weights 0.2218 and 0.1525 give offset 1.407 and weight 0.3743. With an odd n the
        // last tap has no partner: b is 0 and the offset is d itself.
        const double a = coefs[size_t(n - d)];
        const double b = d + 1 <= n ? coefs[size_t(n - d - 1)] : 0.0;
        const std::string offset = Num((a * d + b * (d + 1)) / (a + b));
        text += "    c += (texture2D(TOLM_Tex0, v_texcoord + s * " + offset +
                ") + texture2D(TOLM_Tex0, v_texcoord - s * " + offset + ")) * " + Num(a + b) +
                ";\n";
    }
    text += "    gl_FragColor = vec4(c.rgb, 1.0);\n}\n";
    return text;
}

// Builds vertex and fragment text for a Gaussian of the given sigma, which must be above 0 because
// the weights divide by it. pairOffsets, when given, receives the offsets of all pairs, including
// those beyond the varyings.
ProgramDescriptor GaussianBlurNode::GeneratedProgram(float sigma,
                                                     std::vector<double>* pairOffsets) {
    const double s = sigma;
    int R = 0;
    if (s >= 1.0) {
        // Solves for the distance at which the Gaussian's value falls to 1/256. Sigma 1 gives
        // 3.04, so R is 3.
        R = int(std::floor(
            std::sqrt(-2.0 * s * s * std::log((1.0 / 256.0) * std::sqrt(2.0 * M_PI * s * s)))));
    }
    // An even R lets the taps beside the centre pair up completely: 3 becomes 4, which makes two
    // pairs, at offsets of about 1.182 and 3.029 for sigma 1.
    R += R % 2;
    std::vector<double> w(size_t(R) + 2, 0.0);
    double sum = 0.0;
    for (int i = 0; i <= R; ++i) {
        w[size_t(i)] = std::exp(-double(i) * i / (2.0 * s * s)) / std::sqrt(2.0 * M_PI * s * s);
        // Taps other than the centre are sampled on both sides, so they count twice in the sum.
        sum += i == 0 ? w[0] : 2.0 * w[size_t(i)];
    }
    for (double& v : w) v /= sum;
    const int P = R / 2 + R % 2;
    std::vector<double> offsets(static_cast<size_t>(P));
    for (int k = 0; k < P; ++k) {
        const double a = w[size_t(2 * k + 1)], b = w[size_t(2 * k + 2)];
        offsets[size_t(k)] = (a * (2 * k + 1) + b * (2 * k + 2)) / (a + b);
    }
    if (pairOffsets) *pairOffsets = offsets;
    const int V = std::min(P, kMaxVaryingPairs);
    const std::string count = std::to_string(2 * V + 1);

    std::string vertex =
        "attribute vec4 a_position;\n"
        "attribute vec2 a_texcoord;\n"
        "uniform float texelWidthOffset;\n"
        "uniform float texelHeightOffset;\n"
        "varying vec2 blurCoordinates[" +
        count +
        "];\n"
        "void main()\n"
        "{\n"
        "    gl_Position = vec4(a_position.xyz, 1.0);\n"
        "    vec2 step = vec2(texelWidthOffset, texelHeightOffset);\n"
        "    blurCoordinates[0] = a_texcoord;\n";
    for (int k = 0; k < V; ++k) {
        vertex += "    blurCoordinates[" + std::to_string(2 * k + 1) + "] = a_texcoord + step * " +
                  Num(offsets[size_t(k)]) + ";\n";
        vertex += "    blurCoordinates[" + std::to_string(2 * k + 2) + "] = a_texcoord - step * " +
                  Num(offsets[size_t(k)]) + ";\n";
    }
    vertex += "}\n";

    std::string fragment = std::string(effect::FragmentPrologue()) +
                           "uniform sampler2D TOLM_Tex0;\n"
                           "uniform float texelWidthOffset;\n"
                           "uniform float texelHeightOffset;\n"
                           "varying vec2 blurCoordinates[" +
                           count +
                           "];\n"
                           "void main()\n"
                           "{\n"
                           "    vec4 sum = texture2D(TOLM_Tex0, blurCoordinates[0]) * " +
                           Num(w[0]) + ";\n";
    for (int k = 0; k < V; ++k) {
        fragment += "    sum += (texture2D(TOLM_Tex0, blurCoordinates[" +
                    std::to_string(2 * k + 1) + "]) + texture2D(TOLM_Tex0, blurCoordinates[" +
                    std::to_string(2 * k + 2) + "])) * " +
                    Num(w[size_t(2 * k + 1)] + w[size_t(2 * k + 2)]) + ";\n";
    }
    // Pairs that found no varying compute their coordinates here; with R = 20 there are 10 pairs,
    // 7 from varyings and 3 from this loop.
    if (P > V) {
        fragment += "    vec2 step = vec2(texelWidthOffset, texelHeightOffset);\n";
        for (int k = V; k < P; ++k) {
            fragment += "    sum += (texture2D(TOLM_Tex0, blurCoordinates[0] + step * " +
                        Num(offsets[size_t(k)]) +
                        ") + texture2D(TOLM_Tex0, blurCoordinates[0] - step * " +
                        Num(offsets[size_t(k)]) + ")) * " +
                        Num(w[size_t(2 * k + 1)] + w[size_t(2 * k + 2)]) + ";\n";
        }
    }
    fragment += "    gl_FragColor = vec4(sum.rgb, 1.0);\n}\n";
    return ProgramDescriptor{kProgramFromSource, std::move(vertex), std::move(fragment)};
}

// Returns n + 1 weights, outermost first and centre last, with r serving as sigma and its whole
// part n as the reach. For r = 2 they are about 0.1525, 0.2218 and 0.2514, and twice the first two
// plus the last makes 1. Below r = 1 the loop does not run, so r = 0 never divides and the result
// is the single weight 1.
std::vector<float> GaussianBlurNode::Coefficients(float r) {
    r = std::clamp(r, 0.0f, float(kMaxRadius));
    const int n = int(r);
    std::vector<double> c(size_t(n) + 1, 1.0);
    double total = 1.0;
    for (int i = 0; i < n; ++i) {
        c[size_t(i)] = std::exp(-0.5 * double(i - n) * double(i - n) / (double(r) * r));
        total += 2.0 * c[size_t(i)];
    }
    std::vector<float> out(c.size());
    for (size_t i = 0; i < c.size(); ++i) out[i] = float(c[i] / total);
    return out;
}

GaussianBlurNode::GaussianBlurNode(uint32_t id)
    : RenderNode(id), program_(effect::PlainProgram(PlainLoopFragmentSource())) {
    SetName("GaussianBlurNode");
}

GaussianBlurNode::~GaussianBlurNode() = default;

void GaussianBlurNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
}

void GaussianBlurNode::SetProgram(ProgramDescriptor program) {
    program_ = std::move(program);
    programDirty_ = true;
}

void GaussianBlurNode::setBlurRadius(float x) {
    // A NaN would pass through the clamp in Coefficients and reach the conversion to int, which is
    // undefined for it.
    if (std::isnan(x)) return;
    radius_ = std::round(x);
    if (generatedOff_) return;
    // True when x rounds to less than 1: 0.4 compares 1 with 0 and selects the generated program
    // with radius 1, while 0.5 rounds to 1 and keeps the loop.
    if (std::round(std::max(1.0f, x)) != std::round(x)) {
        radius_ = 1.0f;
        if (!generated_) {
            SetProgram(GeneratedProgram(radius_));
            generated_ = true;
        }
    } else if (generated_) {
        // Back to the loop: the generated program only serves sigma 1.
        SetProgram(effect::PlainProgram(PlainLoopFragmentSource()));
        generated_ = false;
        // No tap count is -1, so with paired taps on, the next draw builds the unrolled text again
        // in place of the loop.
        unrolledTaps_ = -1;
    }
}

void GaussianBlurNode::setTexelOffsets(float width, float height) {
    texelWidth_ = width;
    texelHeight_ = height;
}

void GaussianBlurNode::setPairedTaps(bool paired) {
    paired_ = paired;
    // While the generated program is in use only the flag is stored; it takes effect once
    // setBlurRadius goes back to the loop.
    if (!generated_) {
        SetProgram(effect::PlainProgram(PlainLoopFragmentSource()));
        unrolledTaps_ = -1;
    }
}

bool GaussianBlurNode::OnDraw(const Mat4& world) {
    (void)world;
    radius_ = std::min(radius_, float(kMaxRadius));
    const std::vector<float> coefs = Coefficients(radius_);
    const int n = int(coefs.size()) - 1;
    // The weights are part of the unrolled text, so it must be rebuilt for a new radius.
    // setBlurRadius rounds the radius, which lets the tap count n stand for one set of weights.
    if (paired_ && !generated_ && n != unrolledTaps_) {
        SetProgram(effect::PlainProgram(UnrolledFragmentSource(coefs)));
        unrolledTaps_ = n;
    }
    if (programDirty_ || !pass_.GetProgram()) {
        pass_.SetShader(program_);
        programDirty_ = false;
    }
    pass_.SetUniform("texelWidthOffset", kUniformFloat, &texelWidth_, sizeof(float), 1);
    pass_.SetUniform("texelHeightOffset", kUniformFloat, &texelHeight_, sizeof(float), 1);
    // The generated text carries its own weights and declares neither uniform.
    if (!generated_) {
        pass_.SetUniform("radius", kUniformInt, &n, sizeof(n), 1);
        pass_.SetUniform("coefs", kUniformFloatArray, coefs.data(),
                         uint32_t(coefs.size() * sizeof(float)), uint32_t(coefs.size()));
    }
    pass_.ClearTextures();
    if (Ref<Texture> input = effect::FirstInputTexture(*this)) pass_.SetTexture(input, 0);
    // The vertex texts take the position as it is, so the node's world matrix plays no part and
    // identity is passed.
    pass_.Draw(Mat4().m);
    return true;
}

}  // namespace tolm

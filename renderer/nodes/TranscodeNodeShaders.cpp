/*
 * Builds GLSL fragment sources out of string macros that the preprocessor joins into literals,
 * then picks one by pixel format and scale range. A source is a shared block of uniforms and
 * coordinate helpers, a sampling function and a main that calls it, so the plain and area variants
 * differ just in which sampler they name. The two lookup functions at the end return pointers to
 * these constants, which live as long as the program and must not be freed. Nothing here touches
 * GL or keeps state. The macros are undefined at the end so that their names stay local.
 */
#include "renderer/nodes/TranscodeNodeShaders.h"

#include "renderer/nodes/AreaSampleShader.h"
#include "renderer/nodes/LoadableNodeShaders.h"

namespace tolm::transcode {

namespace {

// planeScale holds one horizontal factor per plane in x, y and z, and the vertical chroma factor
// in w. Luma is never scaled vertically, so planeCoord leaves tc.y alone: with s 0.5, (1.0, 1.0)
// samples at (0.5, 1.0). chromaCoord with s 0.5 and w 0.25 turns the same point into (0.5, 0.25).
#define TRANSCODE_COMMON                       \
    "varying vec2 v_texcoord;\n"               \
    "uniform vec4 planeScale;\n"               \
    "uniform vec2 texSize0;\n"                 \
    "uniform vec2 areaStep;\n"                 \
    "vec2 planeCoord(vec2 tc, float s) {\n"    \
    "    return vec2(tc.x * s, tc.y);\n"       \
    "}\n"                                      \
    "vec2 chromaCoord(vec2 tc, float s) {\n"   \
    "    return tc * vec2(s, planeScale.w);\n" \
    "}\n"

// BT.601 video range from RGB in 0..1.
#define TRANSCODE_TO_YUV                                                            \
    "vec4 toYuv(vec4 c) {\n"                                                        \
    "    float y = (16.0 + 65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255.0;\n" \
    "    float u = (128.0 - 37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255.0;\n"  \
    "    float v = (128.0 + 112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255.0;\n"  \
    "    return vec4(y, u, v, 1.0);\n"                                              \
    "}\n"

// LUMA is the name of a GLSL function as a string literal, pasted in front of its argument list.
// It must take a sampler and a vec2 and return a float, and be defined earlier in the source,
// since GLSL needs a function declared before its use.
#define TRANSCODE_PLANAR_MAIN(LUMA)                                                  \
    "uniform sampler2D TOLM_Tex0;\n"                                                 \
    "uniform sampler2D TOLM_Tex1;\n"                                                 \
    "uniform sampler2D TOLM_Tex2;\n"                                                 \
    "void main() {\n"                                                                \
    "    float y = " LUMA                                                            \
    "(TOLM_Tex0, planeCoord(v_texcoord, planeScale.x))"                              \
    ";\n"                                                                            \
    "    float u = texture2D(TOLM_Tex1, chromaCoord(v_texcoord, planeScale.y)).r;\n" \
    "    float v = texture2D(TOLM_Tex2, chromaCoord(v_texcoord, planeScale.z)).r;\n" \
    "    gl_FragColor = vec4(y, u, v, 1.0);\n"                                       \
    "}\n"

// U and V are the channel letters, as string literals, that hold each chroma value in the second
// texture. One lookup reads both, so planeScale.z is not used here.
#define TRANSCODE_PAIR_MAIN(LUMA, U, V)                                           \
    "uniform sampler2D TOLM_Tex0;\n"                                              \
    "uniform sampler2D TOLM_Tex1;\n"                                              \
    "void main() {\n"                                                             \
    "    float y = " LUMA                                                         \
    "(TOLM_Tex0, planeCoord(v_texcoord, planeScale.x))"                           \
    ";\n"                                                                         \
    "    vec4 c = texture2D(TOLM_Tex1, chromaCoord(v_texcoord, planeScale.y));\n" \
    "    gl_FragColor = vec4(y, c." U ", c." V                                    \
    ", 1.0);\n"                                                                   \
    "}\n"

// Has the same signature as the float form of areaSample, which lets the main macros take either
// name.
#define TRANSCODE_PLAIN_LUMA \
    "float plainSample(sampler2D tex, vec2 tc) { return texture2D(tex, tc).r; }\n"

// TRANSCODE_COMMON has to precede the main, which uses its varying, planeScale and coordinate
// helpers.
constexpr const char* kPlanar =
    TOLM_GLSL_PRECISION TRANSCODE_COMMON TRANSCODE_PLAIN_LUMA TRANSCODE_PLANAR_MAIN("plainSample");
// The area filter applies to luma; U and V still take one texture lookup each.
constexpr const char* kPlanarArea = TOLM_GLSL_PRECISION TRANSCODE_COMMON TOLM_GLSL_AREA_SAMPLE(
    "float", ".r") TRANSCODE_PLANAR_MAIN("areaSample");
// A chroma sample with r 0.4 and a 0.6 is written as U 0.4 and V 0.6.
constexpr const char* kUFirst =
    TOLM_GLSL_PRECISION TRANSCODE_COMMON TRANSCODE_PLAIN_LUMA TRANSCODE_PAIR_MAIN("plainSample",
                                                                                  "r", "a");
constexpr const char* kUFirstArea = TOLM_GLSL_PRECISION TRANSCODE_COMMON TOLM_GLSL_AREA_SAMPLE(
    "float", ".r") TRANSCODE_PAIR_MAIN("areaSample", "r", "a");
// The swapped letters undo the other byte order: a chroma sample with r 0.4 and a 0.6 is written
// as U 0.6 and V 0.4.
constexpr const char* kVFirst =
    TOLM_GLSL_PRECISION TRANSCODE_COMMON TRANSCODE_PLAIN_LUMA TRANSCODE_PAIR_MAIN("plainSample",
                                                                                  "a", "r");
constexpr const char* kVFirstArea = TOLM_GLSL_PRECISION TRANSCODE_COMMON TOLM_GLSL_AREA_SAMPLE(
    "float", ".r") TRANSCODE_PAIR_MAIN("areaSample", "a", "r");

// toYuv expects red, green and blue in 0..1 and ignores alpha, writing 1 instead. White gives Y
// (16 + 219) / 255 = 235 / 255 with U and V at 128 / 255; black gives Y 16 / 255 with the same
// chroma.
constexpr const char* kRgb = TOLM_GLSL_PRECISION TRANSCODE_COMMON TRANSCODE_TO_YUV
    "uniform sampler2D TOLM_Tex0;\n"
    "void main() {\n"
    "    gl_FragColor = toYuv(texture2D(TOLM_Tex0, planeCoord(v_texcoord, planeScale.x)));\n"
    "}\n";

// Here areaSample is generated with a vec4 result and no channel suffix, so the footprint is
// averaged as RGB first and converted once afterwards.
constexpr const char* kRgbArea = TOLM_GLSL_PRECISION TRANSCODE_COMMON TRANSCODE_TO_YUV
    "uniform sampler2D TOLM_Tex0;\n" TOLM_GLSL_AREA_SAMPLE("vec4", "")
    "void main() {\n"
    "    gl_FragColor = toYuv(areaSample(TOLM_Tex0, planeCoord(v_texcoord, planeScale.x)));\n"
    "}\n";

// The sampled channels arrive as alpha, red, green, blue, so they are moved round before
// conversion: a sample of (1.0, 0.2, 0.3, 0.4) becomes (0.2, 0.3, 0.4, 1.0).
constexpr const char* kArgb = TOLM_GLSL_PRECISION TRANSCODE_COMMON TRANSCODE_TO_YUV
    "uniform sampler2D TOLM_Tex0;\n"
    "void main() {\n"
    "    vec4 s = texture2D(TOLM_Tex0, planeCoord(v_texcoord, planeScale.x));\n"
    "    gl_FragColor = toYuv(vec4(s.g, s.b, s.a, s.r));\n"
    "}\n";

// Leaves out TRANSCODE_COMMON and so declares v_texcoord itself; the texture coordinate is used as
// it comes, without planeScale.
constexpr const char* kCopy = TOLM_GLSL_PRECISION TRANSCODE_TO_YUV
    "uniform sampler2D TOLM_Tex0;\n"
    "varying vec2 v_texcoord;\n"
    "void main() {\n"
    "    gl_FragColor = toYuv(texture2D(TOLM_Tex0, v_texcoord));\n"
    "}\n";

// The extension line must stay ahead of the precision text, because GLSL wants extension
// directives before any other code, and samplerExternalOES is unknown without it.
constexpr const char* kExternalCopy =
    "#extension GL_OES_EGL_image_external : require\n" TOLM_GLSL_PRECISION TRANSCODE_TO_YUV
    "uniform samplerExternalOES TOLM_Tex0;\n"
    "varying vec2 v_texcoord;\n"
    "void main() {\n"
    "    gl_FragColor = toYuv(texture2D(TOLM_Tex0, v_texcoord));\n"
    "}\n";

// First pass of the application-texture area filter: the mean over the footprint of the
// application texture (TOLM_Tex0, sampled directly), in its own texels.
#define TRANSCODE_FIRST_PASS(SAMPLER)                                                    \
    "uniform " SAMPLER                                                                   \
    " TOLM_Tex0;\n"                                                                      \
    "varying vec2 v_texcoord;\n"                                                         \
    "uniform vec2 texSize0;\n"                                                           \
    "uniform vec2 areaStep;\n"                                                           \
    "void main() {\n"                                                                    \
    "    vec2 c = v_texcoord * texSize0;\n"                                              \
    "    vec2 p = max(c - 0.5 * areaStep, vec2(0.0));\n"                                 \
    "    vec2 q = min(c + 0.5 * areaStep, texSize0);\n"                                  \
    "    vec2 first = floor(p);\n"                                                       \
    "    vec2 last = ceil(q) - 1.0;\n"                                                   \
    "    vec4 sum = vec4(0.0);\n"                                                        \
    "    float total = 0.0;\n"                                                           \
    "    for (int j = 0; j < 16; ++j) {\n"                                               \
    "        float ty = first.y + float(j);\n"                                           \
    "        if (ty > last.y) break;\n"                                                  \
    "        float wy = min(ty + 1.0, q.y) - max(ty, p.y);\n"                            \
    "        for (int i = 0; i < 16; ++i) {\n"                                           \
    "            float tx = first.x + float(i);\n"                                       \
    "            if (tx > last.x) break;\n"                                              \
    "            float w = (min(tx + 1.0, q.x) - max(tx, p.x)) * wy;\n"                  \
    "            sum += w * texture2D(TOLM_Tex0, (vec2(tx, ty) + 0.5) / texSize0);\n"    \
    "            total += w;\n"                                                          \
    "        }\n"                                                                        \
    "    }\n"                                                                            \
    "    gl_FragColor = total > 0.0 ? sum / total : texture2D(TOLM_Tex0, v_texcoord);\n" \
    "}\n"

// Weights each texel by how much of it the footprint covers. On an axis with texSize0 8, areaStep
// 2.5 and centre 4.25, p is 3 and q is 5.5, so texels 3, 4 and 5 weigh 1, 1 and 0.5. Dividing by
// the summed weight keeps brightness even where the frame edge cuts the footprint. The loops have
// constant bounds, as GLSL ES 1.00 demands, and visit at most 16 texels per axis. Sampling at
// texel centres keeps linear filtering from mixing in neighbours.
constexpr const char* kFirstPass = TOLM_GLSL_PRECISION TRANSCODE_FIRST_PASS("sampler2D");
// Writes plain RGBA like the sampler2D form; conversion to YUV belongs to the second pass and
// would otherwise be applied twice.
constexpr const char* kExternalFirstPass =
    "#extension GL_OES_EGL_image_external : require\n" TOLM_GLSL_PRECISION TRANSCODE_FIRST_PASS(
        "samplerExternalOES");

}  // namespace

// A null result tells the caller that the format has no first pass.
const char* FirstPassSource(int32_t pixelFormat) {
    if (pixelFormat == 21) return kFirstPass;
    if (pixelFormat == 22) return kExternalFirstPass;
    return nullptr;
}

const char* YuvOutputSource(int32_t pixelFormat, int32_t range) {
    // Ranges 0 and 1 share the plain program; from 2 on the area variant is chosen where the
    // family has one.
    const bool area = range >= 2;
    switch (loadable::FamilyOf(pixelFormat)) {
        case loadable::FormatFamily::kRgb:
            return area ? kRgbArea : kRgb;
        case loadable::FormatFamily::kArgb:
            return kArgb;
        case loadable::FormatFamily::kPlanar:
            return area ? kPlanarArea : kPlanar;
        case loadable::FormatFamily::kVFirst:
            return area ? kVFirstArea : kVFirst;
        case loadable::FormatFamily::kUFirst:
            return area ? kUFirstArea : kUFirst;
        // Range is ignored for the two copy families, since application textures at range 2 go
        // through FirstPassSource and then the RGB program.
        case loadable::FormatFamily::kCopy:
            return kCopy;
        case loadable::FormatFamily::kExternalCopy:
            return kExternalCopy;
        case loadable::FormatFamily::kNone:
            break;
    }
    // Reached for kNone, the family of formats that are not drawn.
    return nullptr;
}

}  // namespace tolm::transcode

#undef TRANSCODE_COMMON
#undef TRANSCODE_TO_YUV
#undef TRANSCODE_PLANAR_MAIN
#undef TRANSCODE_PAIR_MAIN
#undef TRANSCODE_PLAIN_LUMA
#undef TRANSCODE_FIRST_PASS

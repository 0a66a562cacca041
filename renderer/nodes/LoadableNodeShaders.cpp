/*
 * Supplies the GLSL text and the colour matrix with which a frame's textures are drawn. A pixel
 * format is reduced to a family, and the family together with the scale range selects one of the
 * fixed fragment programs, all fed by the same vertex program. YUV programs share one conversion
 * function, whose call the table variant finds by text search and wraps in a colour lookup. That
 * search ties the wording of the programs to the code that edits them. Formats without a family
 * yield a null or empty source, which callers have to check.
 */
#include "renderer/nodes/LoadableNodeShaders.h"

#include "renderer/nodes/AreaSampleShader.h"
#include "renderer/nodes/LutFilterNode.h"

namespace tolm::loadable {

namespace {

// Coordinates reach these helpers in picture space, 0 to 1 over the visible part, and are scaled
// to the texture here. A 1920 wide picture in a 2048 wide texture needs s = 0.9375, or the row
// padding would show. Chroma also scales v, by planeScale.w, because its planes can have rows
// beyond the picture; plane 0 has no such factor.
#define LOADABLE_COMMON                        \
    "varying vec2 v_texcoord;\n"               \
    "uniform vec4 planeScale;\n"               \
    "uniform vec2 texSize0;\n"                 \
    "uniform vec2 areaStep;\n"                 \
    "uniform vec4 imageInfo;\n"                \
    "vec2 planeCoord(vec2 tc, float s) {\n"    \
    "    return vec2(tc.x * s, tc.y);\n"       \
    "}\n"                                      \
    "vec2 chromaCoord(vec2 tc, float s) {\n"   \
    "    return tc * vec2(s, planeScale.w);\n" \
    "}\n"

// Samples arrive as 0..1 and are taken back to 8-bit codes before the offset and span are removed.
// With uRange (16, 219, 224), luma 235 becomes 1 and chroma 128 becomes 0. The clamp is needed
// because many YUV triples lie outside RGB, and alpha is set to 1. A third plane's sampler is not
// declared here, so planar programs add their own.
#define LOADABLE_YUV_COMMON                                             \
    "uniform sampler2D TOLM_Tex0;\n"                                    \
    "uniform sampler2D TOLM_Tex1;\n"                                    \
    "uniform mat4 uColorSpaceConversion;\n"                             \
    "uniform vec3 uRange;\n"                                            \
    "vec4 toRgb(float y, vec2 uv) {\n"                                  \
    "    float yy = (y * 255.0 - uRange.x) / uRange.y;\n"               \
    "    vec2 cc = (uv * 255.0 - 128.0) / uRange.z;\n"                  \
    "    vec4 c = uColorSpaceConversion * vec4(yy, cc.x, cc.y, 1.0);\n" \
    "    return vec4(clamp(c.rgb, 0.0, 1.0), 1.0);\n"                   \
    "}\n"

// The crop matrix acts here, before the fragment program applies the plane scale. Cropping
// therefore works on picture fractions and is the same for all planes, whatever their strides.
constexpr const char* kVertex =
    "attribute vec4 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "uniform mat4 u_mvp;\n"
    "uniform mat4 textureMatrix;\n"
    "varying vec2 v_texcoord;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = u_mvp * a_position;\n"
    "    v_texcoord = (textureMatrix * vec4(a_texcoord, 0.0, 1.0)).xy;\n"
    "}\n";

constexpr const char* kPlanarBilinear = TOLM_GLSL_PRECISION LOADABLE_COMMON LOADABLE_YUV_COMMON
    "uniform sampler2D TOLM_Tex2;\n"
    "void main() {\n"
    "    float y = texture2D(TOLM_Tex0, planeCoord(v_texcoord, planeScale.x)).r;\n"
    "    float u = texture2D(TOLM_Tex1, chromaCoord(v_texcoord, planeScale.y)).r;\n"
    "    float v = texture2D(TOLM_Tex2, chromaCoord(v_texcoord, planeScale.z)).r;\n"
    "    gl_FragColor = toRgb(y, vec2(u, v));\n"
    "}\n";

// Only plane 0 goes through the area filter; chroma stays with a single texture read, as in the
// bilinear program.
constexpr const char* kPlanarArea =
    TOLM_GLSL_PRECISION LOADABLE_COMMON LOADABLE_YUV_COMMON TOLM_GLSL_AREA_SAMPLE("float", ".r")
    "uniform sampler2D TOLM_Tex2;\n"
    "void main() {\n"
    "    float y = areaSample(TOLM_Tex0, planeCoord(v_texcoord, planeScale.x));\n"
    "    float u = texture2D(TOLM_Tex1, chromaCoord(v_texcoord, planeScale.y)).r;\n"
    "    float v = texture2D(TOLM_Tex2, chromaCoord(v_texcoord, planeScale.z)).r;\n"
    "    gl_FragColor = toRgb(y, vec2(u, v));\n"
    "}\n";

// Interleaved chroma is read from r and a, where a luminance-alpha texture holds its first and
// second byte. In a two-channel red-green texture the second value would be in g, and this read
// would fail.
constexpr const char* kUFirstBilinear = TOLM_GLSL_PRECISION LOADABLE_COMMON LOADABLE_YUV_COMMON
    "void main() {\n"
    "    float y = texture2D(TOLM_Tex0, planeCoord(v_texcoord, planeScale.x)).r;\n"
    "    vec4 c = texture2D(TOLM_Tex1, chromaCoord(v_texcoord, planeScale.y));\n"
    "    gl_FragColor = toRgb(y, vec2(c.r, c.a));\n"
    "}\n";

constexpr const char* kUFirstArea =
    TOLM_GLSL_PRECISION LOADABLE_COMMON LOADABLE_YUV_COMMON TOLM_GLSL_AREA_SAMPLE("float", ".r")
    "void main() {\n"
    "    float y = areaSample(TOLM_Tex0, planeCoord(v_texcoord, planeScale.x));\n"
    "    vec4 c = texture2D(TOLM_Tex1, chromaCoord(v_texcoord, planeScale.y));\n"
    "    gl_FragColor = toRgb(y, vec2(c.r, c.a));\n"
    "}\n";

// Same reads as the U-first program with the pair swapped, since toRgb expects U before V.
constexpr const char* kVFirstBilinear = TOLM_GLSL_PRECISION LOADABLE_COMMON LOADABLE_YUV_COMMON
    "void main() {\n"
    "    float y = texture2D(TOLM_Tex0, planeCoord(v_texcoord, planeScale.x)).r;\n"
    "    vec4 c = texture2D(TOLM_Tex1, chromaCoord(v_texcoord, planeScale.y));\n"
    "    gl_FragColor = toRgb(y, vec2(c.a, c.r));\n"
    "}\n";

constexpr const char* kVFirstArea =
    TOLM_GLSL_PRECISION LOADABLE_COMMON LOADABLE_YUV_COMMON TOLM_GLSL_AREA_SAMPLE("float", ".r")
    "void main() {\n"
    "    float y = areaSample(TOLM_Tex0, planeCoord(v_texcoord, planeScale.x));\n"
    "    vec4 c = texture2D(TOLM_Tex1, chromaCoord(v_texcoord, planeScale.y));\n"
    "    gl_FragColor = toRgb(y, vec2(c.a, c.r));\n"
    "}\n";

// Alpha passes through from the texture, unlike the YUV programs, which force it to 1.
constexpr const char* kRgbBilinear = TOLM_GLSL_PRECISION LOADABLE_COMMON
    "uniform sampler2D TOLM_Tex0;\n"
    "void main() {\n"
    "    gl_FragColor = texture2D(TOLM_Tex0, planeCoord(v_texcoord, planeScale.x));\n"
    "}\n";

constexpr const char* kRgbArea =
    TOLM_GLSL_PRECISION LOADABLE_COMMON "uniform sampler2D TOLM_Tex0;\n" TOLM_GLSL_AREA_SAMPLE("vec4", "")
    "void main() {\n"
    "    gl_FragColor = areaSample(TOLM_Tex0, planeCoord(v_texcoord, planeScale.x));\n"
    "}\n";

// The texture's first channel holds alpha, so the channels are rotated by one: g, b, a become red,
// green, blue and r becomes alpha.
constexpr const char* kArgb = TOLM_GLSL_PRECISION LOADABLE_COMMON
    "uniform sampler2D TOLM_Tex0;\n"
    "void main() {\n"
    "    vec4 s = texture2D(TOLM_Tex0, planeCoord(v_texcoord, planeScale.x));\n"
    "    gl_FragColor = vec4(s.g, s.b, s.a, s.r);\n"
    "}\n";

// Applies no plane scale, so the whole texture counts as picture.
constexpr const char* kCopy = TOLM_GLSL_PRECISION
    "uniform sampler2D TOLM_Tex0;\n"
    "varying vec2 v_texcoord;\n"
    "void main() {\n"
    "    gl_FragColor = texture2D(TOLM_Tex0, v_texcoord);\n"
    "}\n";

// The extension line has to stay ahead of the precision statement, because GLSL ES wants
// #extension before any other code.
constexpr const char* kExternalCopy =
    "#extension GL_OES_EGL_image_external : require\n" TOLM_GLSL_PRECISION
    "uniform samplerExternalOES TOLM_Tex0;\n"
    "varying vec2 v_texcoord;\n"
    "void main() {\n"
    "    gl_FragColor = texture2D(TOLM_Tex0, v_texcoord);\n"
    "}\n";

// The table node's lookup over the colour as its input target would store it (8-bit).
std::string TableSource(bool texelReads) {
    // The lookup text must define lookUpTable and comes first, as GLSL needs a function declared
    // before its use. Rounding takes 0.5 to 128/255, about 0.502, so the table sees the value an
    // 8-bit target would have held.
    return tolm::LutFilterNode::TableLookupSource(texelReads, "colourTable", "tableIntensity") +
           "vec4 applyTable(vec4 stored)\n"
           "{\n"
           "    return lookUpTable(\n"
           "        clamp(vec4(floor(stored.rgb * 255.0 + 0.5) / 255.0, stored.a), 0.0, 1.0));\n"
           "}\n";
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

// Returns an empty string for formats that are not YUV and when the expected text is not found.
// The store line must keep the exact form "gl_FragColor = toRgb(...);" in every YUV program, or
// the table variant is lost.
std::string TableFragmentSource(int32_t pixelFormat, int32_t range, bool texelReads) {
    const char* plain = IsYuvFormat(pixelFormat) ? FragmentSource(pixelFormat, range) : nullptr;
    if (!plain) return std::string();
    std::string source = plain;
    const std::string store = "gl_FragColor = toRgb(";
    const size_t at = source.find(store);
    const size_t end = at == std::string::npos ? at : source.find(';', at);
    const size_t main = source.find("void main");
    if (end == std::string::npos || main == std::string::npos) return std::string();
    // All positions were taken from the unedited text, so the edits run from the back to the
    // front: closing bracket, call, then the functions before main. Any other order would shift
    // the later positions. The line becomes "gl_FragColor = applyTable(toRgb(y, vec2(u, v)));".
    source.insert(end, ")");
    source.replace(at, store.size(), "gl_FragColor = applyTable(toRgb(");
    source.insert(main, TableSource(texelReads));
    if (!texelReads) return source;
    // GLSL ES 3.00 has no varying, texture2D or gl_FragColor. The renames come after the insertion
    // so that the table code is converted too.
    ReplaceAll(source, "varying ", "in ");
    ReplaceAll(source, "texture2D(", "texture(");
    ReplaceAll(source, "gl_FragColor", "fragColour");
    // The output is declared just before main, behind the precision statement that its float type
    // depends on.
    source.insert(source.find("void main"), "out vec4 fragColour;\n");
    // The version directive must be the very first line, so it is prepended last.
    return "#version 300 es\nprecision highp int;\n" + source;
}

// Partner of the table fragment source made with texelReads, since both stages of an ES program
// must use the same GLSL version. Here varying becomes out, where the fragment side has in.
std::string VertexSource300() {
    std::string source = kVertex;
    ReplaceAll(source, "attribute ", "in ");
    ReplaceAll(source, "varying ", "out ");
    return "#version 300 es\n" + source;
}

const char* VertexSource() {
    return kVertex;
}

// The one place that maps format numbers to programs: a number added here is picked up by
// FragmentSource, IsYuvFormat and the table variant alike.
FormatFamily FamilyOf(int32_t pixelFormat) {
    switch (pixelFormat) {
        case 3:
        case 4:
        case 6:
        case 7:
            return FormatFamily::kRgb;
        case 5:
            return FormatFamily::kArgb;
        case 9:
        case 13:
        case 14:
        case 16:
        case 17:
        case 18:
            return FormatFamily::kPlanar;
        case 11:
            return FormatFamily::kVFirst;
        case 12:
        case 15:
            return FormatFamily::kUFirst;
        case 21:
            return FormatFamily::kCopy;
        case 22:
            return FormatFamily::kExternalCopy;
        default:
            return FormatFamily::kNone;
    }
}

// True for exactly the families whose programs call toRgb, which the table variant relies on.
bool IsYuvFormat(int32_t pixelFormat) {
    const FormatFamily family = FamilyOf(pixelFormat);
    return family == FormatFamily::kPlanar || family == FormatFamily::kVFirst ||
           family == FormatFamily::kUFirst;
}

const char* FragmentSource(int32_t pixelFormat, int32_t range) {
    // Ranges 0 and 1 share the bilinear program; only a reduction of 2x or more switches to the
    // area filter. The ARGB and copy families have one program for every range. The returned
    // pointers are to string literals and stay valid.
    const bool area = range >= 2;
    switch (FamilyOf(pixelFormat)) {
        case FormatFamily::kRgb:
            return area ? kRgbArea : kRgbBilinear;
        case FormatFamily::kArgb:
            return kArgb;
        case FormatFamily::kPlanar:
            return area ? kPlanarArea : kPlanarBilinear;
        case FormatFamily::kVFirst:
            return area ? kVFirstArea : kVFirstBilinear;
        case FormatFamily::kUFirst:
            return area ? kUFirstArea : kUFirstBilinear;
        case FormatFamily::kCopy:
            return kCopy;
        case FormatFamily::kExternalCopy:
            return kExternalCopy;
        case FormatFamily::kNone:
            break;
    }
    return nullptr;
}

// The matrix expects values whose offsets toRgb has already removed, so its translation column is
// zero. Values 1 and 2 use the BT.709 and BT.601 coefficients.
Mat4 ColorConversion(uint8_t colorSpace) {
    // Rows R, G, B of the coefficients of (Y', U', V'); the matrix is column-major.
    float r[3], g[3], b[3];
    if (colorSpace == 1) {
        const float rr[3] = {1.0f, 0.0f, 1.5748f}, gg[3] = {1.0f, -0.187324f, -0.468124f},
                    bb[3] = {1.0f, 1.8556f, 0.0f};
        for (int i = 0; i < 3; ++i) r[i] = rr[i], g[i] = gg[i], b[i] = bb[i];
    } else if (colorSpace == 2) {
        const float rr[3] = {1.0f, 0.0f, 1.402f}, gg[3] = {1.0f, -0.344136f, -0.714136f},
                    bb[3] = {1.0f, 1.772f, 0.0f};
        for (int i = 0; i < 3; ++i) r[i] = rr[i], g[i] = gg[i], b[i] = bb[i];
    } else {
        // Every other value, 0 included, lands here. Luma is weighted slightly below 1, so full
        // luma with neutral chroma gives 0.990, about 253 of 255, and not pure white.
        const float rr[3] = {0.9903551f, -0.008882669f, 1.407903f},
                    gg[3] = {0.9903551f, -0.3501821f, -0.7157381f},
                    bb[3] = {0.9903551f, 1.773459f, 0.004782976f};
        for (int i = 0; i < 3; ++i) r[i] = rr[i], g[i] = gg[i], b[i] = bb[i];
    }
    Mat4 m;
    for (int c = 0; c < 3; ++c) {
        // Each pass writes one input's column: for c = 1 the U factors go to m[4] to m[6], so
        // b[1], the share of U in blue, lands in m[6].
        m.m[4 * c + 0] = r[c];
        m.m[4 * c + 1] = g[c];
        m.m[4 * c + 2] = b[c];
        m.m[4 * c + 3] = 0.0f;
    }
    m.m[12] = 0.0f;
    m.m[13] = 0.0f;
    m.m[14] = 0.0f;
    m.m[15] = 1.0f;
    return m;
}

}  // namespace tolm::loadable

#undef LOADABLE_COMMON
#undef LOADABLE_YUV_COMMON

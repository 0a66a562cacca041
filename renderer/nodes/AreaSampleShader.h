#pragma once
// GLSL text pieces shared by the node programs that read pixel planes, as string-literal macros so
// the programs stay compile-time constants.
// - TOLM_GLSL_PRECISION: highp float where the fragment stage has it, else mediump (GLES only).
// - TOLM_GLSL_AREA_SAMPLE(SAMPLE_TYPE, SAMPLE_EXPR): `SAMPLE_TYPE areaSample(sampler2D, vec2)`,
//   the mean over the footprint [c - step/2, c + step/2] of the "texSize0" texel grid ("areaStep"
//   texels per output pixel), first and last texels weighted by their covered part; up to 16
//   texels per axis. SAMPLE_EXPR selects the channels of each fetch (".r", or "" for all).
//   Needs "texSize0" and "areaStep" declared before it.
// Thread contract: text only.

#define TOLM_GLSL_PRECISION               \
    "#ifdef GL_ES\n"                      \
    "#ifdef GL_FRAGMENT_PRECISION_HIGH\n" \
    "precision highp float;\n"            \
    "#else\n"                             \
    "precision mediump float;\n"          \
    "#endif\n"                            \
    "#endif\n"

#define TOLM_GLSL_AREA_SAMPLE(SAMPLE_TYPE, SAMPLE_EXPR)                                  \
    SAMPLE_TYPE                                                                          \
    " areaSample(sampler2D tex, vec2 tc) {\n"                                            \
    "    vec2 c = tc * texSize0;\n"                                                      \
    "    vec2 p = max(c - 0.5 * areaStep, vec2(0.0));\n"                                 \
    "    vec2 q = min(c + 0.5 * areaStep, texSize0);\n"                                  \
    "    vec2 first = floor(p);\n"                                                       \
    "    vec2 last = ceil(q) - 1.0;\n"                                                   \
    "    " SAMPLE_TYPE " sum = " SAMPLE_TYPE                                             \
    "(0.0);\n"                                                                           \
    "    float total = 0.0;\n"                                                           \
    "    for (int j = 0; j < 16; ++j) {\n"                                               \
    "        float ty = first.y + float(j);\n"                                           \
    "        if (ty > last.y) break;\n"                                                  \
    "        float wy = min(ty + 1.0, q.y) - max(ty, p.y);\n"                            \
    "        for (int i = 0; i < 16; ++i) {\n"                                           \
    "            float tx = first.x + float(i);\n"                                       \
    "            if (tx > last.x) break;\n"                                              \
    "            float wx = min(tx + 1.0, q.x) - max(tx, p.x);\n"                        \
    "            float w = wx * wy;\n"                                                   \
    "            sum += w * texture2D(tex, (vec2(tx, ty) + 0.5) / texSize0)" SAMPLE_EXPR \
    ";\n"                                                                                \
    "            total += w;\n"                                                          \
    "        }\n"                                                                        \
    "    }\n"                                                                            \
    "    return total > 0.0 ? sum / total : texture2D(tex, tc)" SAMPLE_EXPR              \
    ";\n"                                                                                \
    "}\n"

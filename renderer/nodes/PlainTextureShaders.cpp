/*
 * Supplies the GLSL texts for drawing a textured quad with an overall alpha, and pairs them into a
 * descriptor. Program selects one of two vertex texts that differ only in the vertical flip; both
 * feed the same fragment text through textureCoordinate.
 */
#include "renderer/nodes/PlainTextureShaders.h"

namespace tolm::plain_texture {

// The flip comes before textureMatrix, so the matrix works on flipped coordinates: y 0.25 enters
// it as 0.75.
const char* VertexWithFlip() {
    return "attribute vec3 a_position;\n"
           "attribute vec2 a_texcoord;\n"
           "uniform mat4 u_mvp;\n"
           "uniform mat4 textureMatrix;\n"
           "varying vec2 textureCoordinate;\n"
           "void main()\n"
           "{\n"
           "    gl_Position = u_mvp * vec4(a_position, 1.0);\n"
           "    textureCoordinate = (textureMatrix * vec4(a_texcoord.x, 1.0 - a_texcoord.y, 0.0, "
           "1.0)).xy;\n"
           "}\n";
}

const char* VertexWithoutFlip() {
    return "attribute vec3 a_position;\n"
           "attribute vec2 a_texcoord;\n"
           "uniform mat4 u_mvp;\n"
           "uniform mat4 textureMatrix;\n"
           "varying vec2 textureCoordinate;\n"
           "void main()\n"
           "{\n"
           "    gl_Position = u_mvp * vec4(a_position, 1.0);\n"
           "    textureCoordinate = (textureMatrix * vec4(a_texcoord.xy, 0.0, 1.0)).xy;\n"
           "}\n";
}

// uPremultipliedBlend chooses whether uAlpha also scales the colour. For red 0.8, alpha 1 and
// uAlpha 0.5, a value of 1 gives red 0.4 and alpha 0.5, as premultiplied blending needs; a value
// of 0 leaves red at 0.8.
const char* Fragment() {
    return "#ifdef GL_ES\n"
           "precision mediump float;\n"
           "#endif\n"
           "uniform sampler2D inputImageTexture;\n"
           "uniform float uAlpha;\n"
           "uniform float uPremultipliedBlend;\n"
           "varying vec2 textureCoordinate;\n"
           "void main()\n"
           "{\n"
           "    vec4 color = texture2D(inputImageTexture, textureCoordinate);\n"
           "    gl_FragColor = vec4(color.rgb * mix(1.0, uAlpha, uPremultipliedBlend),\n"
           "                        color.a * uAlpha);\n"
           "}\n";
}

ProgramDescriptor Program(bool flip) {
    return ProgramDescriptor{kProgramFromSource, flip ? VertexWithFlip() : VertexWithoutFlip(),
                             Fragment()};
}

}  // namespace tolm::plain_texture

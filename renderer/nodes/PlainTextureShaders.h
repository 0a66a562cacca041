#pragma once
// The fixed shader texts of the textured sticker and caption nodes: a vertex text mapping
// a_position by "u_mvp" and a_texcoord by "textureMatrix" into textureCoordinate (with or without
// a vertical flip of the texture coordinate, so that pictures stored top row first show upright
// with the flip), and a fragment text drawing "inputImageTexture" with its alpha times "uAlpha".
// Thread contract: constant data, any thread.

#include "renderer/rhi/ProgramDescriptor.h"

namespace tolm::plain_texture {

const char* VertexWithFlip();
const char* VertexWithoutFlip();
const char* Fragment();
// Kind 3 descriptor of the vertex text (flipped or not) and the fragment text.
ProgramDescriptor Program(bool flip);

}  // namespace tolm::plain_texture

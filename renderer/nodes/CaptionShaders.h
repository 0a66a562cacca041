#pragma once
// Shader texts of the caption nodes: the solid colour quad that writes the depth 0.9, and the
// distance-field glyph shader with its fill, two outlines of up to three colours, shadow and fill
// texture chosen by defines. The colour and distance-field texts are written for both shading
// languages: they take a prefix from VertexPrefix and FragmentPrefix ("#version 300 es" on a GLES 3
// engine; otherwise "#define OPENGLES2" and, for fragments, the derivative and fragment-depth
// extensions first).
//
// Thread contract: constant texts; any thread.

#include <string>

namespace tolm::caption_shader {

// Colour quad: attribute locations 0 and 1 in the GLES 3 dialect; fragment "color" x uAlpha, depth
// 0.9.
const char* ColorVertexSource();
const char* ColorFragmentSource();
// Position by "u_mvp", texture coordinate (v flipped) by "textureMatrix" into TexCoord.
const char* DistanceFieldVertexSource();
const char* DistanceFieldFragmentSource();

std::string VertexPrefix(bool gles3);
std::string FragmentPrefix(bool gles3);

}  // namespace tolm::caption_shader

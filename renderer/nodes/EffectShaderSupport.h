#pragma once
// Shared pieces of the effect nodes: the plain vertex program (a_position to the clip position,
// a_texcoord to v_texcoord, optionally through "u_mvp"), the plain copy fragment program, the
// precision prologue, and the input texture of a node (the colour texture of its first input entry
// in visiting order, that is the newest binding).
//
// Thread contract: render thread only (the texture helper reads node state).

#include <string>

#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/ProgramDescriptor.h"
#include "renderer/rhi/Texture.h"

namespace tolm::effect {

const char* PlainVertexSource();
// As the plain vertex program, the position mapped by "u_mvp".
const char* MvpVertexSource();
// Precision lines every fragment program of the effect nodes starts with.
const char* FragmentPrologue();
// TOLM_Tex0 at v_texcoord, unchanged.
const char* CopyFragmentSource();
// The copy with its own precision line (mediump on GLES), for programs without the prologue.
const char* MediumCopyFragmentSource();
// Kind 3 descriptor of the plain vertex text and prologue + `fragment`.
ProgramDescriptor PlainProgram(const std::string& fragment);
// The colour texture of the newest input entry's target, or null.
Ref<Texture> FirstInputTexture(const RenderNode& node);

}  // namespace tolm::effect

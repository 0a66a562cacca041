/*
 * Draws a shader quad where a stream's picture lies, using the matrix registered under the stream
 * id. Setup and Update refresh the node's copy of that matrix and OnDraw combines it with the
 * parent matrix, so a draw does not query the manager itself.
 */
#include "renderer/nodes/StreamShaderNode.h"

#include <utility>

#include "renderer/loaders/TextureLoaderManager.h"
#include "renderer/rhi/GLCall.h"

namespace tolm {

const char* StreamShaderNode::VertexSource() {
    // Clip coordinates -1 to 1 become texture coordinates 0 to 1: a vertex at clip x = 0.5 gets
    // 0.75.
    return "attribute vec4 a_position;\n"
           "uniform mat4 u_mvp;\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    gl_Position = u_mvp * vec4(a_position.xyz, 1.0);\n"
           "    v_texcoord = (gl_Position.xy / gl_Position.w + 1.0) * 0.5;\n"
           "}\n";
}

const char* StreamShaderNode::FragmentPrologue() {
    return "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"
           "precision highp float;\n"
           "#else\n"
           "precision mediump float;\n"
           "#endif\n";
}

StreamShaderNode::StreamShaderNode(uint32_t id, ProgramDescriptor program)
    : RenderNode(id), program_(std::move(program)) {
    // The texture coordinate comes from the screen position.
    pass_.DisableDefaultTexcoord();
}

StreamShaderNode::~StreamShaderNode() = default;

void StreamShaderNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
}

bool StreamShaderNode::Setup() {
    RefreshMatrix();
    return RenderNode::Setup();
}

void StreamShaderNode::Update(int64_t pts) {
    RenderNode::Update(pts);
    RefreshMatrix();
}

void StreamShaderNode::RefreshMatrix() {
    if (!registry_) return;
    // The matrix is copied, so OnDraw does not depend on the entry staying in the manager.
    if (const Mat4* matrix = registry_->Matrices().Find(streamId_)) ownMatrix_ = *matrix;
}

bool StreamShaderNode::OnDraw(const Mat4& world) {
    TOLM_GL(glClearColor, 0.0f, 0.0f, 0.0f, 0.0f);
    TOLM_GL(glClear, GL_COLOR_BUFFER_BIT);
    if (!pass_.GetProgram()) pass_.SetShader(program_);
    // The own matrix acts on the quad first, then the parent's.
    const Mat4 mvp = world * ownMatrix_;
    pass_.Draw(mvp.m);
    return true;
}

}  // namespace tolm

/*
 * Draws one texture through a single ShaderPass, placed by the world matrix times the node's own
 * fit matrix. SetEngine has to reach both the node and its pass, since the fit reads the window
 * size from the bound engine. Without a picture the frame size is zero and OnDraw answers false.
 */
#include "renderer/nodes/tests/support/LayoutTestSupport.h"

#include <GLES2/gl2.h>

#include "renderer/engine/Engine.h"
#include "renderer/nodes/TextureNode.h"

namespace tolm::testing {

LayoutPictureNode::LayoutPictureNode(uint32_t id) : RenderNode(id) {
    pass_.SetShader(ProgramDescriptor{kProgramFromSource, TextureNode::VertexSource(),
                                      TextureNode::FragmentSource()});
}

void LayoutPictureNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
}

void LayoutPictureNode::SetPicture(const Ref<Texture>& texture, bool fit) {
    texture_ = texture;
    fit_ = fit;
}

Vec2 LayoutPictureNode::GetFrameSize() {
    if (!texture_) return Vec2(0, 0);
    const TextureSize size = texture_->GetSize();
    return Vec2(float(size.width), float(size.height));
}

Mat4 LayoutPictureNode::GetFrameMatrix() {
    Mat4 matrix;
    Engine* engine = BoundEngine();
    if (!fit_ || !texture_ || !engine) return matrix;
    const Vec2 size = GetFrameSize();
    const float in = size.x / size.y;
    const float out = float(engine->GetWindowWidth()) / float(engine->GetWindowHeight());
    // The longer side fills the window and the other shrinks: a 100 x 100 picture in a 200 x 100
    // window has in = 1 and out = 2, so x is scaled by 0.5.
    if (in > out) {
        matrix.Scale(1.0f, out / in, 1.0f);
    } else {
        matrix.Scale(in / out, 1.0f, 1.0f);
    }
    return matrix;
}

bool LayoutPictureNode::OnDraw(const Mat4& world) {
    ++drawCalls;
    if (!texture_) return false;
    pass_.ClearTextures();
    pass_.SetTexture(texture_, 0);
    // Replaces the target's pixels, alpha included, instead of mixing with them.
    pass_.SetBlendFunc(GL_ONE, GL_ZERO);
    const Mat4 identity;
    pass_.ApplyUniform(UniformValue::FromMat4("textureMatrix", identity.m));
    const Mat4 mvp = world * GetFrameMatrix();
    pass_.Draw(mvp.m);
    return true;
}

}  // namespace tolm::testing

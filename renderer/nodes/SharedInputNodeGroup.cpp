/*
 * Copies the group's input to the target and draws the members over it, each alpha member working
 * from that same texture. The copy comes first so that the members land on top of it.
 */
#include "renderer/nodes/SharedInputNodeGroup.h"

#include "renderer/nodes/AlphaTrackNode.h"
#include "renderer/nodes/EffectShaderSupport.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

SharedInputNodeGroup::SharedInputNodeGroup(uint32_t id) : NodeGroup(id) {
    SetName("SharedInputNodeGroup");
    pass_.SetShader(effect::PlainProgram(effect::CopyFragmentSource()));
}

SharedInputNodeGroup::~SharedInputNodeGroup() = default;

void SharedInputNodeGroup::SetEngine(Engine* engine) {
    NodeGroup::SetEngine(engine);
    // The pass keeps its own engine setting, so it has to follow each change of the group's
    // engine.
    pass_.SetEngine(engine);
}

void SharedInputNodeGroup::OnUpdate(int64_t pts) {
    for (QVNNode* member : GetNodes()) member->Update(pts);
}

bool SharedInputNodeGroup::OnDraw(const Mat4& world) {
    const Ref<Texture> input = effect::FirstInputTexture(*this);
    if (!input) return false;
    pass_.ClearTextures();
    pass_.SetTexture(input, 0);
    pass_.Draw(Mat4().m);
    for (QVNNode* member : GetNodes()) {
        if (AlphaTrackNode* alpha = tolm::RTTI_Cast<AlphaTrackNode>(member)) {
            // Set anew on each draw and before the member's Draw, so the member uses this frame's
            // input. A member of another class is logged but still drawn.
            alpha->SetTexture(input);
        } else {
            TOLM_LOG(kLogWarning)
            ("SharedInputNodeGroup id %u: member %u takes no texture", GetId(), member->GetId());
        }
        member->Draw(world);
    }
    return true;
}

}  // namespace tolm

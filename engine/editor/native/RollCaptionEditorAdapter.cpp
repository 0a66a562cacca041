/*
 * Passes roll-caption animation calls straight through to a borrowed editor pointer, and answers
 * the aspect ratio from display sides copied at construction, so a later resize does not change
 * it.
 */
#include "engine/editor/native/RollCaptionEditorAdapter.h"

#include "engine/editor/native/NativeEditor.h"

namespace zerivo::nerbo {

RollCaptionEditorAdapter::RollCaptionEditorAdapter(NativeEditor* editor, int32_t displayWidth,
                                                   int32_t displayHeight)
    : editor_(editor), displayWidth_(displayWidth), displayHeight_(displayHeight) {}

void RollCaptionEditorAdapter::ClearFrameAnimations(int32_t nodeId, bool stream) {
    editor_->ClearFrameAnimations(nodeId, stream);
}

void RollCaptionEditorAdapter::AddFrameAnimation(
    int32_t id, const std::shared_ptr<tolm::KeyframeAction>& action) {
    // The editor takes a parameter record, not a bare action, so the action is wrapped in one;
    // only its action field is set here.
    FrameAnimationParam param;
    param.action = action;
    editor_->AddFrameAnimation(id, 0, param);
}

void RollCaptionEditorAdapter::AddFrameAnimationList(int32_t id,
                                                     const std::vector<FrameAnimationParam>& list) {
    editor_->AddFrameAnimationList(id, list);
}

float RollCaptionEditorAdapter::GetAspectRatio() {
    // Also keeps a zero width out of the division below.
    if (displayWidth_ < 1 || displayHeight_ < 1) return 1.0f;
    // A 160 x 90 display gives 0.5625; without the casts, integer division would give 0.
    return static_cast<float>(displayHeight_) / static_cast<float>(displayWidth_);
}

}  // namespace zerivo::nerbo

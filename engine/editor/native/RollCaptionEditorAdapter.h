#pragma once
// RollCaptionEditorAdapter: how the roll-caption scheduler reaches a NativeEditor during one
// application. Frame-animation calls go to the editor's own operations (with their checks and
// usage events); the aspect ratio is display height / display width at the time the adapter is
// made, 1.0 when either side is below 1.
// Thread contract: made, used and dropped on the thread that applies the roll captions; the
// editor outlives it.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/model/RollCaptionTarget.h"

namespace zerivo::nerbo {

class NativeEditor;

class RollCaptionEditorAdapter : public RollCaptionTarget {
  public:
    RollCaptionEditorAdapter(NativeEditor* editor, int32_t displayWidth, int32_t displayHeight);
    ~RollCaptionEditorAdapter() override = default;

    void ClearFrameAnimations(int32_t nodeId, bool stream) override;
    void AddFrameAnimation(int32_t id,
                           const std::shared_ptr<tolm::KeyframeAction>& action) override;
    void AddFrameAnimationList(int32_t id, const std::vector<FrameAnimationParam>& list) override;
    float GetAspectRatio() override;

  private:
    NativeEditor* editor_;
    int32_t displayWidth_;
    int32_t displayHeight_;
};

}  // namespace zerivo::nerbo

#pragma once
// RollCaptionItemView: one roll caption as an animated view (centre, size and rotation in
// normalised device coordinates, y upwards) with its time span (microseconds), the editor's view
// type (4) and animScaleVal, the product of the target scales of the scale actions it was given
// (a group counts with its first scale member). RollCaptionItemViewList: the editor's list of
// items, sorted by start time before an application.
//
// Thread contract: no locks; written by the editor's roll-caption calls on one thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/model/VantelAnimView.h"

namespace zerivo::nerbo {

class RollCaptionItemView : public VantelAnim_AnimView {
  public:
    RollCaptionItemView(int32_t id, int64_t startTime, int64_t endTime);
    // From the editor's rectangle: x, y, w, h from 0 to 1 with y downwards, rotation r.
    static std::shared_ptr<RollCaptionItemView> FromEditorRect(int32_t id, int64_t startTime,
                                                               int64_t endTime, float x, float y,
                                                               float w, float h, float r);

    int64_t addAnimation(const VantelAnimActionRef& action) override;

    float getFinalScaledWidth() const { return getScaledWidth() * animScaleVal_; }
    float getFinalScaledHeight() const { return getScaledHeight() * animScaleVal_; }
    float getAnimScaleVal() const { return animScaleVal_; }
    int64_t getStartTime() const { return startTime_; }
    int64_t getEndTime() const { return endTime_; }
    uint32_t getViewType() const { return viewType_; }

  private:
    int64_t startTime_;
    int64_t endTime_;
    uint32_t viewType_ = 4;
    float animScaleVal_ = 1.0f;
};

class RollCaptionItemViewList {
  public:
    // Appends; the index is not used.
    void add(int32_t index, const std::shared_ptr<RollCaptionItemView>& item);
    void clear() { items_.clear(); }
    const std::vector<std::shared_ptr<RollCaptionItemView>>& items() const { return items_; }
    int32_t size() const { return int32_t(items_.size()); }
    // Stable, ascending start time (null items last).
    void sortByStartTime();

  private:
    std::vector<std::shared_ptr<RollCaptionItemView>> items_;
};

}  // namespace zerivo::nerbo

#pragma once
// RecordLayout: the action tree of the single-source recorder. The picture is a fixed chain: the
// camera stream, then the custom render hook, the beauty effect, the filter and the animation
// filter (each present one takes the previous as input slot 0); the views hang on the last effect
// in the order they were added; the display output takes the chain and carries the buffer output
// as its attachment. Request relinks the same actions and answers a new scene (drive mode 1).
//
// The layout owns every action through its factory; a scene only points to them, so a scene
// must not outlive the layout's next change. Options are shared with the render plugin: an option
// changed in place (view moves, animation parameters) must be sent as an option update.
// Thread contract: not locked; the recorder service calls it from its own task thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/model/ActionFactory.h"
#include "engine/model/RenderScene.h"
#include "renderer/options/Option.h"

namespace tolm {
class CustomizedParam;
}  // namespace tolm

namespace zerivo::nerbo {

class RecordLayout {
  public:
    using AnimationParams = std::vector<std::shared_ptr<tolm::CustomizedParam>>;
    // The application's render hook: input texture id, width, height, pts; answers the texture
    // to draw (0: the input itself).
    using RenderCallback = std::function<uint32_t(uint32_t, uint32_t, uint32_t, int64_t)>;

    RecordLayout();
    virtual ~RecordLayout();
    RecordLayout(const RecordLayout&) = delete;
    RecordLayout& operator=(const RecordLayout&) = delete;

    // Links the tree and answers a new scene of the layout size (rates 25, drive mode 1, report
    // id -1). Without a display output the scene has no root action.
    virtual std::shared_ptr<RenderScene> Request();
    // Clears the inputs and attachments of the stream, effects and outputs (views untouched).
    virtual void Reset();

    // Sets (option of tag 5 or 6, stored as tag 6) or removes (null) the preview output.
    void applyDisplayOutput(uint32_t* outId, std::shared_ptr<Option> option);
    // Sets or removes the encoder's buffer output. The layout size is not touched.
    void applyBufferOutput(uint32_t* outId, std::shared_ptr<Option> option);
    // Creates, updates or removes the filter.
    void applyFilter(uint32_t* outId, std::shared_ptr<Option> option);
    // Replaces the animation filter by a new action (a new id each time), or removes it.
    void applyAnimationFilter(uint32_t* outId, std::shared_ptr<Option> option);
    // Replaces the parameter record of the current animation filter's option (tags 40 to 45).
    void setAnimationFilterParams(std::shared_ptr<AnimationParams> params);
    // Sets the beauty level (a new option each call, same action); below 0 counts as 0.
    void setBeautyLevel(int32_t level);
    // Sets (non-empty) or removes (empty) the application's render hook.
    void setCustomRender(RenderCallback callback);

    // Adds a view of any kind; null adds nothing.
    void addView(uint32_t* outId, std::shared_ptr<Option> option);
    // Adds a view of tag 16 / tag 17; any other option is refused with a warning.
    void addImageDataView(uint32_t* outId, std::shared_ptr<Option> option);
    void addImageView(uint32_t* outId, std::shared_ptr<Option> option);
    void removeView(uint32_t id);
    // Tags 16 and 14 move / resize; other tags stay as they are. Null for an unknown id.
    std::shared_ptr<Option> updateViewPosition(uint32_t id, float x, float y);
    std::shared_ptr<Option> updateViewSize(uint32_t id, float width, float height);
    // Rotates a GIF (14) or image-file (17) view; other tags change nothing and answer null.
    std::shared_ptr<Option> setViewRotation(uint32_t id, float rotation);
    void setLayoutSize(uint32_t width, uint32_t height);

    Action* getStreamAction() const { return stream_; }
    Action* getFilterAction() const { return filter_; }
    Action* getAnimationFilterAction() const { return animationFilter_; }
    Action* getBeautyAction() const { return beauty_; }
    Action* getCustomRenderAction() const { return customRender_; }
    Action* getDisplayOutputAction() const { return displayOutput_; }
    Action* getBufferOutputAction() const { return bufferOutput_; }
    const std::vector<Action*>& getViews() const { return views_; }
    const ActionFactory& getActions() const { return actions_; }

  private:
    // Deletes the action of `slot` (when any) and empties the slot.
    void removeSlot(Action*& slot);
    Action* findView(uint32_t id) const;

    ActionFactory actions_;
    std::vector<Action*> views_;
    Action* filter_ = nullptr;
    Action* animationFilter_ = nullptr;
    Action* beauty_ = nullptr;
    Action* stream_ = nullptr;
    Action* customRender_ = nullptr;
    Action* displayOutput_ = nullptr;
    Action* bufferOutput_ = nullptr;
    uint32_t layoutWidth_ = 0;
    uint32_t layoutHeight_ = 0;
};

}  // namespace zerivo::nerbo

#pragma once
// BaseLayout: the layout of the multi-display recorder. It keeps displays (rectangles of the
// output with a level) and, per display, its video stream with effects, views, border and mirror
// (the per-display slots the components AnimationEffect, Background, Beauty, CustomRender,
// Effect, Image, MvEffect and PureColorBorder fill). Request links them into one scene: every
// display placed into its rectangle of the buffer output (over the background, in level order,
// the whole-picture views on top), and display 0 alone on the display output.
//
// Display ids: 0 for the main display, else 1, 2, ... from a counter; -1 names the whole picture
// where a component allows it. The layout owns every action (it is their ActionFactory); a scene
// only points to them and must not outlive the next change. Destroying the layout deletes all.
// Thread contract: not locked; the owner calls it from its own task thread only.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "engine/layout/DisplayLayoutParam.h"
#include "engine/model/ActionFactory.h"
#include "engine/model/RenderScene.h"
#include "renderer/options/Option.h"

namespace zerivo::nerbo {

// The per-display slots of the layout components. Keys are display ids.
struct BaseLayoutSlots {
    std::map<int32_t, Action*> borders;
    std::map<int32_t, std::vector<Action*>> views;
    std::map<int32_t, ActionGroup*> animationFilterGroups;
    std::map<int32_t, Action*> filters;
    std::map<int32_t, Action*> customRenders;
    std::map<int32_t, Action*> beauties;
    std::map<int32_t, Action*> mirrors;
    std::set<int32_t> mirroredDisplays;
    // MV effect graph of each display: item id to the action carrying its MvBlendOption.
    std::map<int32_t, std::map<int32_t, Action*>> mvGraphs;
    // The action each display's MV track actions (tag 34) target.
    std::map<int32_t, Action*> mvTargets;
    // The whole picture's background (tag 4).
    Action* background = nullptr;
    uint32_t rotation = 0;
};

class BaseLayout : public ActionFactory {
  public:
    // Set: stream layer groups are action groups of kind 3; clear: kind 0.
    explicit BaseLayout(uint32_t streamGroupKindFlag = 0);
    ~BaseLayout();

    // The new display's id, or -1 when that id exists.
    int32_t CreateLayout(const DisplayLayoutParam& param);
    // 0, or -1 for an unknown display. Removes everything the display owns.
    int32_t RemoveLayout(int32_t displayId);
    int32_t UpdateLayout(int32_t displayId, const DisplayLayoutParam& param);
    // Sets the display's stream option (tag 2; anything else is refused with a warning).
    void UpdateStreamOption(const std::shared_ptr<Option>& option, int32_t displayId);
    // The display's stream layer group at that size; null (error line) for a size below 1.
    ActionGroup* AddStreamLayer(int32_t displayId, int32_t width, int32_t height);
    // Links everything and answers the scene (drive mode 0); null without a display.
    std::shared_ptr<RenderScene> Request();
    // Clears every link made by Request; deletes nothing.
    void Reset();
    // Set (with an option) or remove (null) the preview / encoder output.
    void ApplyDisplayOutput(uint32_t* outId, std::shared_ptr<Option> option);
    void ApplyBufferOutput(uint32_t* outId, std::shared_ptr<Option> option);
    // Answers 0; sizes below 1 are refused with -1.
    int32_t SetOutputSize(int32_t width, int32_t height);
    bool HasLayout(int32_t displayId) const;
    size_t GetLayoutCount() const { return params_.size(); }

    // View edits on one display's view (tags 16 and 14 change, others are answered unchanged);
    // null when the display has no such view.
    std::shared_ptr<Option> updateViewSize(int32_t displayId, uint32_t viewId, float width,
                                           float height);
    std::shared_ptr<Option> updateViewPosition(int32_t displayId, uint32_t viewId, float x,
                                               float y);
    // Mirror of one display across the capture rotation's axis.
    void SetMirror(int32_t displayId, bool enable);
    void SetRotation(uint32_t degrees);

    BaseLayoutSlots& slots() { return slots_; }
    const BaseLayoutSlots& slots() const { return slots_; }
    int32_t getOutputWidth() const { return outputWidth_; }
    int32_t getOutputHeight() const { return outputHeight_; }
    const std::list<int32_t>& getDisplayOrder() const { return order_; }
    Action* getStreamAction(int32_t displayId) const;
    ActionGroup* getStreamLayer(int32_t displayId) const;
    Action* getPlacementAction(int32_t displayId) const;
    Action* getRootAction() const { return root_; }
    Action* getDisplayOutput() const { return displayOutput_; }
    Action* getBufferOutput() const { return bufferOutput_; }
    ActionGroup* getOutputStreamGroup() const { return outputStreamGroup_; }
    ActionGroup* getDisplayStreamGroup() const { return displayStreamGroup_; }

  private:
    void insertOrdered(int32_t displayId, int32_t level);
    // Deletes the action in `slots[id]` (when any) and erases the entry.
    template <class Map>
    void eraseSlot(Map& slots, int32_t displayId);
    void placeDisplay(int32_t displayId, const DisplayLayoutParam& param, Action* chain,
                      int32_t pixelWidth, int32_t pixelHeight);
    void applyMirror(int32_t displayId);

    std::list<int32_t> order_;
    int32_t counter_ = 0;
    int32_t outputWidth_ = 0;
    int32_t outputHeight_ = 0;
    uint32_t streamGroupKind_ = 0;
    std::map<int32_t, ActionGroup*> streamLayers_;
    std::map<int32_t, Action*> streams_;
    std::map<int32_t, Action*> placements_;
    std::map<int32_t, DisplayLayoutParam> params_;
    Action* root_ = nullptr;
    Action* displayOutput_ = nullptr;
    Action* bufferOutput_ = nullptr;
    ActionGroup* outputStreamGroup_ = nullptr;
    ActionGroup* displayStreamGroup_ = nullptr;
    BaseLayoutSlots slots_;
};

}  // namespace zerivo::nerbo

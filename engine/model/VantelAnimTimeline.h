#pragma once
// VantelAnim_Timeline turns the action list of one animated view into keyframe render actions
// (move, scale, rotate, alpha and custom shader kinds). Each playAnimation is one step at the
// timeline's time: the step's actions are made from the running transform (a group's members
// together, the last of a kind winning), the missing move, scale and rotate are filled with
// hold actions at the running values, the transform advances to the step's end state and the
// time by the step's duration. finish plays a last, empty step and answers the view's output.
//
// Holds of a step last as long as the step, so that a node that runs the first active action
// of each kind finds the actions of the step it is in; the holds of the last (empty) step last
// for the rest of the timeline, one day when it is unlimited. A group member shorter than its
// step is followed by a hold of its end value for the rest of the step (for a turn about an
// anchor: the turned position and angle, unless a longer move or an anchored scale runs beside
// it, which is logged), and a faded view keeps its alpha by an alpha hold. An action of no
// positive duration lasts 1 microsecond (the next step's holds then show its end). A step of no
// positive length in the middle (an end-state action or a delay that winds time back) adds no
// holds. The output lists the latest step first: where two steps meet (or overlap, after a delay
// that winds time back) the later one is the one such a node runs, so a turn that ends at angle 0
// hands over to the holds at its end position instead of showing its own last instant.
//
// The wipe (custom kind) carries a fragment shader with the uniforms "direction" and
// "wipeMode" (32-bit integers); its alpha factor is 1 - k when appearing, k when disappearing,
// k = smoothstep(p - 0.2, p + 0.2, c + mix(0.2, -0.2, p)), p the eased progress and c the
// texture coordinate along the direction.
//
// Thread contract: no locks; one thread. The output's actions are handed over as shared objects.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/model/VantelAnimActions.h"
#include "engine/model/VantelAnimTransformContext.h"
#include "engine/model/VantelAnimView.h"
#include "renderer/nodes/KeyframeAction.h"

namespace zerivo::nerbo {

// The render actions of one view: the steps latest first, each step's actions in order.
class VantelAnim_ViewActions {
  public:
    explicit VantelAnim_ViewActions(uint32_t viewId) : viewId_(viewId) {}
    uint32_t getViewId() const { return viewId_; }
    const std::vector<std::shared_ptr<tolm::KeyframeAction>>& getActions() const {
        return actions_;
    }
    // Puts a step's actions, in their order, before those of the earlier steps.
    void prepend(const std::vector<std::shared_ptr<tolm::KeyframeAction>>& step) {
        actions_.insert(actions_.begin(), step.begin(), step.end());
    }

  private:
    uint32_t viewId_;
    std::vector<std::shared_ptr<tolm::KeyframeAction>> actions_;
};

// The fragment shader of the wipe action.
const char* VantelAnimWipeFragmentShader();

class VantelAnim_Timeline {
  public:
    // Hold actions of an unlimited timeline's last step.
    static constexpr int64_t kHoldForever = 86'400'000'000;

    // The context takes the view's scale, position, rotation and alpha; a duration below 0 is
    // unlimited. An aspect factor that is not a positive finite number counts as 1 (warning).
    VantelAnim_Timeline(const VantelAnim_AnimView& view, int64_t startTime, int64_t duration,
                        float aspectFactor);

    // One step (null: an empty step). Refused with a warning once the time is over the limit.
    void playAnimation(const VantelAnimActionRef& action);
    // An empty step, then the output.
    std::shared_ptr<VantelAnim_ViewActions> finish();

    const VantelAnim_TransformContext& getContext() const { return context_; }

  private:
    // A render action with the end values it leaves behind (in the fields of its kind).
    struct Made {
        std::shared_ptr<tolm::KeyframeAction> action;
        VantelAnim_StateAction end;
    };
    void resetActions();
    Made createAction(const VantelAnim_Action& action) const;
    void updateAction(Made made);
    std::vector<std::shared_ptr<tolm::KeyframeAction>> collectActions(int64_t holdDuration) const;
    // When the step's turn is about an anchor and ends before the step: its end (from the
    // step's start), else the step's duration.
    int64_t anchoredTurnEnd(int64_t stepDuration) const;
    void appendTails(std::vector<std::shared_ptr<tolm::KeyframeAction>>& list, int64_t stepDuration,
                     int64_t turnEnd) const;
    VantelAnim_StateAction makeStateAction() const;
    void appendOutput(const std::vector<std::shared_ptr<tolm::KeyframeAction>>& list);

    VantelAnim_TransformContext context_;
    std::shared_ptr<VantelAnim_ViewActions> output_;
    // By keyframe kind: index 1 move, 2 rotate, 3 scale, 4 alpha, 5 custom (0 unused).
    std::array<Made, 6> slots_;
};

}  // namespace zerivo::nerbo

/*
 * Plays one view's actions step by step and turns each step into keyframe actions with absolute
 * values and times. playAnimation empties the slots, fills them through createAction and
 * updateAction, lets collectActions list them with holds and tails, then advances the context by
 * the state from makeStateAction and by the step's duration. createAction and collectActions read
 * the context as the step's start, so a step that animates may move it only after both. finish
 * plays the closing step and returns the output the steps have filled.
 */
#include "engine/model/VantelAnimTimeline.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log/UmbLog.h"
#include "renderer/nodes/KeyframeActionKinds.h"
#include "renderer/rhi/UniformValue.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kAnimTimelineTag = "VantelAnim_Timeline";

float UsableAspect(float aspect) {
    if (std::isfinite(aspect) && aspect > 0) return aspect;
    UMB_LOGW(kAnimTimelineTag, "aspect factor %f unusable, taken as 1", aspect);
    return 1.0f;
}

}  // namespace

// At p = 0 the correction adds 0.2, so k is 1 for c from 0 up and an appearing view is wholly
// hidden; at p = 1 it subtracts 0.2 and k is 0 up to c = 1, wholly shown. Without it the soft edge
// would still cut into the view at both ends. Halfway, k rises from 0 at c = 0.3 to 1 at c = 0.7.
// Premultiplied colour is divided by its alpha first, so the output has straight alpha and the
// factor touches alpha only.
const char* VantelAnimWipeFragmentShader() {
    return "#ifdef GL_ES\n"
           "precision highp float;\n"
           "#endif\n"
           "varying vec2 textureCoordinate;\n"
           "uniform sampler2D inputImageTexture;\n"
           "uniform float uAlpha;\n"
           "uniform float premultiplied;\n"
           "uniform float normalizedTime;\n"
           "uniform float interpolatedFactor;\n"
           "uniform int direction;\n"
           "uniform int wipeMode;\n"
           "const float kWidth = 0.2;\n"
           "const float kGamma = 1.0;\n"
           "void main()\n"
           "{\n"
           "    vec4 color = texture2D(inputImageTexture, textureCoordinate);\n"
           "    if (premultiplied > 0.5 && color.a > 0.0) color.rgb /= color.a;\n"
           "    color = pow(max(color, vec4(0.0)), vec4(kGamma, kGamma, kGamma, 1.0));\n"
           "    float p = interpolatedFactor;\n"
           "    float correction = mix(kWidth, -kWidth, p);\n"
           "    float c = textureCoordinate.x;\n"
           "    if (direction == 0) c = 1.0 - textureCoordinate.x;\n"
           "    else if (direction == 1) c = 1.0 - textureCoordinate.y;\n"
           "    else if (direction == 3) c = textureCoordinate.y;\n"
           "    float k = smoothstep(p - kWidth, p + kWidth, c + correction);\n"
           "    float factor = wipeMode == 0 ? 1.0 - k : k;\n"
           "    gl_FragColor = vec4(color.rgb, color.a * factor);\n"
           "}\n";
}

// Takes only the view's start transform and id; the caller passes the actions to playAnimation, in
// playing order.
VantelAnim_Timeline::VantelAnim_Timeline(const VantelAnim_AnimView& view, int64_t startTime,
                                         int64_t duration, float aspectFactor)
    : context_(view.getScale(), view.getX(), view.getY(), view.getRotation(), view.getAlpha(),
               UsableAspect(aspectFactor), startTime, duration),
      output_(std::make_shared<VantelAnim_ViewActions>(uint32_t(view.getId()))) {}

void VantelAnim_Timeline::playAnimation(const VantelAnimActionRef& action) {
    // Checked before anything changes, so a refused step leaves slots, transform, time and output
    // as they were. finish passes through here too and then adds no closing holds.
    if (context_.isOverLimit()) {
        UMB_LOGW(kAnimTimelineTag, "playAnimation REJECTED. pts:%lld over limit:%lld",
                 static_cast<long long>(context_.getTime()),
                 static_cast<long long>(context_.getStartTime() + context_.getDuration()));
        return;
    }
    resetActions();
    int64_t d = 0;
    if (action) {
        switch (action->getType()) {
            // The step's length comes from the members that are played, not from the group's own
            // duration: a move of 300 and a scale of 500 give d = 500. Nested groups, states and
            // delays are skipped. The context does not move between members, so they all start
            // from the same values and run side by side.
            case kVantelAnimGroup:
                for (const auto& member :
                     static_cast<const VantelAnim_ActionGroup&>(*action).getActions()) {
                    if (member->getType() >= kVantelAnimGroup) {
                        UMB_LOGW(kAnimTimelineTag, "playAnimation IGNORE. %d is not a anim type",
                                 member->getType());
                        continue;
                    }
                    d = std::max(d, member->getDuration());
                    updateAction(createAction(*member));
                }
                break;
            // d may be negative: then no holds are made and the time goes back, so -200 at time
            // 1000 lets the next step start at 800.
            case kVantelAnimDelay:
                d = action->getDuration();
                break;
            case kVantelAnimState:
                // Takes effect at once. The slots stay empty and d stays 0, so the step lists no
                // actions and the advance below gets a state with nothing present.
                context_.advanceContext(static_cast<const VantelAnim_StateAction&>(*action));
                break;
            default:
                d = std::max<int64_t>(0, action->getDuration());
                updateAction(createAction(*action));
                break;
        }
    }
    // Holds cover the step; the last, empty step holds for the rest of the timeline.
    int64_t hold = d;
    if (!action) {
        // d stays 0 here, so the time does not move and only the holds get a length: 300 when 300
        // is left, kHoldForever when the remainder is 0 or less.
        const int64_t remaining = context_.getRemaining();
        hold = remaining > 0 ? remaining : kHoldForever;
    }
    // Must come before the two advances: holds built after them would show the step's end values
    // from its first moment and start too late.
    const auto list = collectActions(hold);
    context_.advanceContext(makeStateAction());
    context_.increasePts(d);
    appendOutput(list);
}

// The result is the timeline's own output object, not a copy, so a later playAnimation would still
// add to it.
std::shared_ptr<VantelAnim_ViewActions> VantelAnim_Timeline::finish() {
    playAnimation(nullptr);
    return output_;
}

// Without this the previous step's actions would be listed again and its end state applied twice.
void VantelAnim_Timeline::resetActions() {
    for (auto& slot : slots_) slot = Made{};
}

// Turns one relative action into absolute keyframe values, reading the context without changing
// it. The end values go into made.end, from which appendTails builds its holds and makeStateAction
// the step's end state.
VantelAnim_Timeline::Made VantelAnim_Timeline::createAction(const VantelAnim_Action& action) const {
    const float s = context_.getScale();
    const float x = context_.getX(), y = context_.getY(), a = context_.getAngle();
    Made made;
    switch (action.getType()) {
        case kVantelAnimTranslate: {
            const auto& move = static_cast<const VantelAnim_TranslateAction&>(action);
            made.end.movePresent = true;
            made.end.toX = x + move.getDx();
            made.end.toY = y + move.getDy();
            made.action =
                std::make_shared<tolm::MoveKeyframeAction>(x, made.end.toX, y, made.end.toY);
            break;
        }
        case kVantelAnimScale: {
            const auto& scale = static_cast<const VantelAnim_ScaleAction&>(action);
            // The factors apply to the running scale: at s = 2, a scale from 1 to 1.5 runs from 2
            // to 3 and leaves 3 as its end value.
            const float from = scale.getFromScale() * s, to = scale.getToScale() * s;
            made.end.scalePresent = true;
            made.end.toScale = to;
            // Only an anchored scale gets a base scale: without an anchor the view scales
            // about its own centre whatever its running scale.
            const bool anchored =
                scale.getAnchorFlag() != 0 || scale.getAnchorX() != 0 || scale.getAnchorY() != 0;
            if (anchored) {
                auto keyframe = std::make_shared<tolm::ScaleKeyframeAction>(
                    from, to, from, to, scale.getAnchorX(), scale.getAnchorY());
                keyframe->setAnchorBaseScale(s);
                made.end.scaleAnchorPresent = true;
                made.end.anchorBaseScale = s;
                made.end.scaleAnchorX = scale.getAnchorX();
                made.end.scaleAnchorY = scale.getAnchorY();
                made.action = keyframe;
            } else {
                made.action = std::make_shared<tolm::ScaleKeyframeAction>(from, to, from, to);
            }
            break;
        }
        case kVantelAnimRotate: {
            const auto& rotate = static_cast<const VantelAnim_RotateAction&>(action);
            const float r = rotate.getDelta();
            auto keyframe = std::make_shared<tolm::RotateKeyframeAction>(a, a + r);
            made.end.rotatePresent = true;
            // The end state carries the turn itself, while the keyframe gets both angles: a = 0.5
            // and r = -1 run from 0.5 to -0.5.
            made.end.deltaAngle = r;
            if (rotate.getAnchorFlag()) {
                keyframe->setCenterCoordinateSystem(1);
                keyframe->setCenter(rotate.getAnchorX(), rotate.getAnchorY());
                made.end.rotateAnchorPresent = true;
                made.end.rotateAnchorX = rotate.getAnchorX();
                made.end.rotateAnchorY = rotate.getAnchorY();
            }
            made.action = keyframe;
            break;
        }
        case kVantelAnimAlpha: {
            const auto& alpha = static_cast<const VantelAnim_AlphaAction&>(action);
            made.end.alphaPresent = true;
            // Absolute, unlike the scale: the running alpha is not multiplied in, so a fade from 1
            // starts at 1 even on a view that stands at 0.4.
            made.end.toAlpha = alpha.getToAlpha();
            made.action = std::make_shared<tolm::AlphaKeyframeAction>(alpha.getFromAlpha(),
                                                                      alpha.getToAlpha());
            break;
        }
        case kVantelAnimWipe: {
            // A wipe leaves made.end untouched: it changes no running value and gets no tail when
            // it is shorter than its step.
            const auto& wipe = static_cast<const VantelAnim_WipeAction&>(action);
            auto keyframe = std::make_shared<tolm::CustomKeyframeAction>();
            keyframe->setShaders("", VantelAnimWipeFragmentShader());
            const int32_t direction = int32_t(wipe.getDirection());
            const int32_t mode = int32_t(wipe.getWipeMode());
            keyframe->addUniform(tolm::UniformValue::FromData("direction", tolm::kUniformInt,
                                                              &direction, sizeof(direction), 1));
            keyframe->addUniform(tolm::UniformValue::FromData("wipeMode", tolm::kUniformInt, &mode,
                                                              sizeof(mode), 1));
            made.action = keyframe;
            break;
        }
        default:
            UMB_LOGW(kAnimTimelineTag, "createAction, Illegal anim type %d", action.getType());
            return Made{};
    }
    made.action->setStartTime(context_.getTime());
    // A keyframe action of duration 0 would be active at every time, before its start too.
    made.action->setDuration(std::max<int64_t>(1, action.getDuration()));
    made.action->setInterpolator(action.getInterpolator());
    return made;
}

// Keeps the last action given for each kind. A replaced member still counts in the step's length:
// moves of 800 and then 300 leave the second in the slot, with a tail for the remaining 500.
void VantelAnim_Timeline::updateAction(Made made) {
    if (!made.action) {
        UMB_LOGW(kAnimTimelineTag, "updateAction, override action, action is null");
        return;
    }
    const uint8_t kind = made.action->getKind();
    // The kind becomes the index into slots_, so values outside the used entries must stop here.
    if (kind < tolm::kKeyframeMove || kind > tolm::kKeyframeCustom) {
        UMB_LOGW(kAnimTimelineTag, "updateAction, Illegal anim tag %d", int(kind));
        return;
    }
    Made& slot = slots_[kind];
    if (slot.action) {
        UMB_LOGW(kAnimTimelineTag, "updateAction, override action, tag %d, useCnt %ld", int(kind),
                 static_cast<long>(slot.action.use_count()));
    } else {
        UMB_LOGD(kAnimTimelineTag, "updateAction, init action, tag %d", int(kind));
    }
    slot = std::move(made);
}

// Lists the slots' actions first and the tails after them. In a step with a length, move, scale
// and rotate each get an action or a hold; a missing wipe gets none, as no wipe value is carried
// between steps.
std::vector<std::shared_ptr<tolm::KeyframeAction>> VantelAnim_Timeline::collectActions(
    int64_t holdDuration) const {
    const float s = context_.getScale();
    const float x = context_.getX(), y = context_.getY(), a = context_.getAngle();
    const bool holds = holdDuration > 0;
    // A turn about an anchor that ends before its step: until it ends the position stays the
    // unturned one, after it the turned one (see appendTails).
    const int64_t turnEnd = anchoredTurnEnd(holdDuration);
    std::vector<std::shared_ptr<tolm::KeyframeAction>> list;
    auto hold = [&](std::shared_ptr<tolm::KeyframeAction> action, int64_t duration) {
        action->setStartTime(context_.getTime());
        action->setDuration(duration);
        list.push_back(std::move(action));
    };
    if (slots_[tolm::kKeyframeMove].action) {
        list.push_back(slots_[tolm::kKeyframeMove].action);
    } else if (holds) {
        hold(std::make_shared<tolm::MoveKeyframeAction>(x, x, y, y), turnEnd);
    }
    if (slots_[tolm::kKeyframeScale].action) {
        list.push_back(slots_[tolm::kKeyframeScale].action);
    } else if (holds) {
        hold(std::make_shared<tolm::ScaleKeyframeAction>(s, s, s, s), holdDuration);
    }
    if (slots_[tolm::kKeyframeRotate].action) {
        list.push_back(slots_[tolm::kKeyframeRotate].action);
    } else if (holds) {
        hold(std::make_shared<tolm::RotateKeyframeAction>(a, a), holdDuration);
    }
    if (slots_[tolm::kKeyframeAlpha].action) {
        list.push_back(slots_[tolm::kKeyframeAlpha].action);
    } else if (holds && context_.getAlpha() != 1.0f) {
        // A faded view stays faded (the node's own alpha knows nothing of the fade).
        hold(std::make_shared<tolm::AlphaKeyframeAction>(context_.getAlpha(), context_.getAlpha()),
             holdDuration);
    }
    if (slots_[tolm::kKeyframeCustom].action) list.push_back(slots_[tolm::kKeyframeCustom].action);
    appendTails(list, holdDuration, turnEnd);
    return list;
}

// In a step of 500, an anchored turn of 200 beside a move of 150 gives 200; beside a move of 400
// it gives 500, with the warning. No turn, a turn about the centre or a turn that fills the step
// also gives the step's length, which tells the callers that there is nothing to split.
int64_t VantelAnim_Timeline::anchoredTurnEnd(int64_t stepDuration) const {
    const Made& turn = slots_[tolm::kKeyframeRotate];
    if (!turn.action || !turn.end.rotateAnchorPresent || stepDuration <= 0 ||
        turn.action->getDuration() >= stepDuration) {
        return stepDuration;
    }
    const Made& move = slots_[tolm::kKeyframeMove];
    const Made& scale = slots_[tolm::kKeyframeScale];
    if ((move.action && move.action->getDuration() > turn.action->getDuration()) ||
        (scale.action && scale.end.scaleAnchorPresent)) {
        // Moving or scaling about a point after the turn has ended would need the turn's end
        // held about its anchor, which no keyframe action of its own can do.
        UMB_LOGW(kAnimTimelineTag,
                 "anchored turn of %lld shorter than its step of %lld, end not held",
                 static_cast<long long>(turn.action->getDuration()),
                 static_cast<long long>(stepDuration));
        return stepDuration;
    }
    return turn.action->getDuration();
}

// Works in offsets from the step's start. For a step of 500 with an anchored turn of 200 and a
// move of 150, the move's end value is held from 150 to 200, then the turned position and angle
// from 200 to 500.
void VantelAnim_Timeline::appendTails(std::vector<std::shared_ptr<tolm::KeyframeAction>>& list,
                                      int64_t stepDuration, int64_t turnEnd) const {
    const int64_t t = context_.getTime();
    auto tail = [&](std::shared_ptr<tolm::KeyframeAction> action, int64_t from, int64_t to) {
        // Drops tails without length: after a member that fills its step, or after one stretched
        // to 1 in a step of 0.
        if (to <= from) return;
        action->setStartTime(t + from);
        action->setDuration(to - from);
        list.push_back(std::move(action));
    };
    // A member shorter than its step leaves its end value in force until the step ends.
    for (uint8_t kind :
         {tolm::kKeyframeMove, tolm::kKeyframeScale, tolm::kKeyframeRotate, tolm::kKeyframeAlpha}) {
        const Made& slot = slots_[kind];
        if (!slot.action) continue;
        const int64_t end = slot.action->getDuration();
        const VantelAnim_StateAction& e = slot.end;
        if (kind == tolm::kKeyframeMove) {
            // Until a shorter anchored turn ends; the turned position follows below.
            tail(std::make_shared<tolm::MoveKeyframeAction>(e.toX, e.toX, e.toY, e.toY), end,
                 turnEnd);
        } else if (kind == tolm::kKeyframeScale && e.scaleAnchorPresent) {
            // Repeats the anchor and base scale of the scale it follows; a plain hold would scale
            // about the view's centre instead.
            auto scale = std::make_shared<tolm::ScaleKeyframeAction>(
                e.toScale, e.toScale, e.toScale, e.toScale, e.scaleAnchorX, e.scaleAnchorY);
            scale->setAnchorBaseScale(e.anchorBaseScale);
            tail(scale, end, stepDuration);
        } else if (kind == tolm::kKeyframeScale) {
            tail(std::make_shared<tolm::ScaleKeyframeAction>(e.toScale, e.toScale, e.toScale,
                                                             e.toScale),
                 end, stepDuration);
        } else if (kind == tolm::kKeyframeRotate && !e.rotateAnchorPresent) {
            // The context still stands at the step's start, so the turn has to be added. An
            // anchored turn skips this branch, because its angle must change hands together with
            // its position, below.
            const float angle = context_.getAngle() + e.deltaAngle;
            tail(std::make_shared<tolm::RotateKeyframeAction>(angle, angle), end, stepDuration);
        } else if (kind == tolm::kKeyframeAlpha) {
            tail(std::make_shared<tolm::AlphaKeyframeAction>(e.toAlpha, e.toAlpha), end,
                 stepDuration);
        }
    }
    if (turnEnd < stepDuration) {
        // After a shorter anchored turn: the step's end position and angle, about the centre.
        VantelAnim_TransformContext after = context_;
        after.advanceContext(makeStateAction());
        tail(std::make_shared<tolm::MoveKeyframeAction>(after.getX(), after.getX(), after.getY(),
                                                        after.getY()),
             turnEnd, stepDuration);
        tail(std::make_shared<tolm::RotateKeyframeAction>(after.getAngle(), after.getAngle()),
             turnEnd, stepDuration);
    }
}

// Merges the end values of the filled slots, so that one advance takes over a whole group at once.
// A replaced member leaves no mark here, and a step without actions gives a state with nothing
// present.
VantelAnim_StateAction VantelAnim_Timeline::makeStateAction() const {
    VantelAnim_StateAction state;
    if (const Made& move = slots_[tolm::kKeyframeMove]; move.action) {
        state.movePresent = true;
        state.toX = move.end.toX;
        state.toY = move.end.toY;
    }
    if (const Made& scale = slots_[tolm::kKeyframeScale]; scale.action) {
        state.scalePresent = true;
        state.toScale = scale.end.toScale;
        state.scaleAnchorPresent = scale.end.scaleAnchorPresent;
        state.anchorBaseScale = scale.end.anchorBaseScale;
        state.scaleAnchorX = scale.end.scaleAnchorX;
        state.scaleAnchorY = scale.end.scaleAnchorY;
    }
    if (const Made& rotate = slots_[tolm::kKeyframeRotate]; rotate.action) {
        state.rotatePresent = true;
        state.deltaAngle = rotate.end.deltaAngle;
        state.rotateAnchorPresent = rotate.end.rotateAnchorPresent;
        state.rotateAnchorX = rotate.end.rotateAnchorX;
        state.rotateAnchorY = rotate.end.rotateAnchorY;
    }
    if (const Made& alpha = slots_[tolm::kKeyframeAlpha]; alpha.action) {
        state.alphaPresent = true;
        state.toAlpha = alpha.end.toAlpha;
    }
    return state;
}

void VantelAnim_Timeline::appendOutput(
    const std::vector<std::shared_ptr<tolm::KeyframeAction>>& list) {
    output_->prepend(list);
}

}  // namespace zerivo::nerbo

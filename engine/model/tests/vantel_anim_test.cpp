// The roll-caption animation framework: views, groups and the scheduler's time line, and the
// timeline's keyframe actions, checked by running them into a keyframe state.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/model/RollCaptionItemView.h"
#include "engine/model/VantelAnimScheduler.h"
#include "engine/model/VantelAnimTimeline.h"
#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/nodes/KeyframeActionKinds.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

// Runs animation actions through views, groups, the scheduler and the timeline, with time counted
// in units of which kSecond is one second. Views collect actions, and the scheduler keeps several
// views on one time line by padding them with delays. A timeline starts from a view's position,
// scale and angle. playAnimation turns each action into keyframe actions and moves the timeline's
// context on, and finish returns the list with the latest step first. Tests read values by running
// a keyframe action into a neutral state or by asking the context where the view ended.
constexpr int64_t kSecond = 1'000'000;
using KeyframeList = std::vector<std::shared_ptr<tolm::KeyframeAction>>;

// A view made directly (the item view is the framework's one concrete view).
std::shared_ptr<RollCaptionItemView> View(int32_t id, float x = 0, float y = 0, float scale = 1) {
    auto view = std::make_shared<RollCaptionItemView>(id, 0, 0);
    view->setX(x);
    view->setY(y);
    view->setScale(scale);
    return view;
}

// Hands back the same pointer with its concrete type, so an action can be made, timed and passed
// on inside a single expression.
template <typename T>
std::shared_ptr<T> Timed(std::shared_ptr<T> action, int64_t duration) {
    action->setDuration(duration);
    return action;
}

// The state an action writes at `pts`, from a neutral start.
tolm::KeyframeState At(const std::shared_ptr<tolm::KeyframeAction>& action, int64_t pts) {
    // The state starts at position 0, scale 1, alpha 1 and rotation 0, so a different value was
    // written by the action. isActive is not asked, so pts may lie outside the action's own span.
    tolm::KeyframeState state;
    state.reset(tolm::Vec3(0, 0, 0), tolm::Vec3(1, 1, 1), tolm::Vec3(0, 0, 1), tolm::Vec3(0, 0, 1),
                1, 0);
    action->update(pts, state);
    return state;
}

std::vector<int> Kinds(const KeyframeList& list) {
    std::vector<int> kinds;
    for (const auto& action : list) kinds.push_back(action->getKind());
    return kinds;
}

TEST(VantelAnimView, AlignTimePadsWithDelaysAndGroupsBoundTheirChildren) {
    testkit::UmbLogCapture log;
    struct Case {
        const char* name;
        int64_t alignTo;
        int64_t delay;  // 0: none added
        bool warned;
    };
    // The view holds a move of 2 s before it is aligned. Aligning to 5 s adds 3 s, aligning to 1 s
    // adds a delay of -1 s with a warning, and aligning to 2 s adds nothing.
    const Case cases[] = {
        {"ahead", 5 * kSecond, 3 * kSecond, false},
        {"behind winds back", 1 * kSecond, -1 * kSecond, true},
        {"on time", 2 * kSecond, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, or the warning of the second case would still be found in the
        // third, which expects none.
        log.Clear();
        auto view = View(3);
        view->addAnimation(
            Timed(std::make_shared<VantelAnim_TranslateAction>(0.1f, 0), 2 * kSecond));
        view->alignTime(c.alignTo);
        // The total matches even when winding back, because the negative delay is summed like the
        // others: 2 s - 1 s = 1 s.
        EXPECT_EQ(view->getTotalDuration(), c.alignTo);
        ASSERT_EQ(view->getAnimations().size(), c.delay ? 2u : 1u);
        if (c.delay) {
            EXPECT_EQ(view->getAnimations()[1]->getType(), kVantelAnimDelay);
            EXPECT_EQ(view->getAnimations()[1]->getDuration(), c.delay);
        }
        EXPECT_EQ(log.Contains("alignTime view 3 's duration overflow", "VantelAnim_AnimView"),
                  c.warned);
    }

    VantelAnim_AnimViewGroup group;
    // An empty group has no box yet and answers a width of 0. Its id is -1.
    EXPECT_EQ(group.getId(), -1);
    EXPECT_FLOAT_EQ(group.getWidth(), 0);
    auto wide = View(1);
    wide->setSize(2, 1);
    group.addView(wide);
    EXPECT_FLOAT_EQ(group.getX(), 0);
    EXPECT_FLOAT_EQ(group.getY(), 0);
    EXPECT_FLOAT_EQ(group.getWidth(), 2);
    EXPECT_FLOAT_EQ(group.getHeight(), 1);
    // A second child at (1.5, 1) scaled 2: its box is x 0.5..2.5, y 0..2.
    auto far = View(2, 1.5f, 1.0f, 2.0f);
    group.addView(far);
    // The box is the union of both children. The first spans x -1..1 and y -0.5..0.5, so together
    // they span x -1..2.5 and y -0.5..2. That gives the centre (0.75, 0.75) and the size 3.5 x
    // 2.5.
    EXPECT_FLOAT_EQ(group.getX(), 0.75f);
    EXPECT_FLOAT_EQ(group.getY(), 0.75f);
    EXPECT_FLOAT_EQ(group.getWidth(), 3.5f);
    EXPECT_FLOAT_EQ(group.getHeight(), 2.5f);
}

TEST(VantelAnimScheduler, KeepsViewsOnOneTimeLineAndRefusesWhatItCannotDo) {
    testkit::UmbLogCapture log;
    VantelAnim_Scheduler scheduler;
    // This one action object is given to several views below, so the views hold references to it
    // and not separate actions.
    auto move = Timed(std::make_shared<VantelAnim_TranslateAction>(0, 0.1f), kSecond / 2);

    // Without a target or a group nothing happens.
    scheduler.anim(move);
    EXPECT_TRUE(log.Contains("anim REJECTED. target view not found.", "VantelAnim_Scheduler"));
    scheduler.awithGroup(move);
    EXPECT_TRUE(log.Contains("awithGroup REJECTED. viewGroup not found.", "VantelAnim_Scheduler"));

    auto group = scheduler.createViewGroup();
    auto first = View(1), second = View(2), third = View(3);
    scheduler.setTargetView(first);
    scheduler.anim(move);
    scheduler.alignTime(4 * kSecond);
    EXPECT_EQ(first->getTotalDuration(), 4 * kSecond);  // padded with 3.5 s
    // The scheduler refuses to go back, unlike a single view, which winds back with a negative
    // delay. Its time stays at 4 s.
    scheduler.alignTime(3 * kSecond);
    EXPECT_TRUE(log.Contains("alignTime REJECTED. pts 3000000 smaller than 4000000"));
    EXPECT_EQ(scheduler.getTime(), 4 * kSecond);

    // The second target files the first into the group; group actions reach only filed views.
    scheduler.setTargetView(second);
    EXPECT_EQ(group->getViews(), (std::vector<VantelAnimViewRef>{first}));
    // A new target is brought up to the scheduler's time at once, so its first action starts at 4
    // s and not at 0.
    EXPECT_EQ(second->getTotalDuration(), 4 * kSecond);
    scheduler.anim(move);
    // Reaches first, which is filed, but not second, which is still the target. Both end at 4.5 s:
    // second got its half second from anim, and a second helping would have made it 5 s.
    scheduler.awithGroup(move);
    EXPECT_EQ(first->getAnimations().back(), move);
    EXPECT_EQ(first->getTotalDuration(), 4 * kSecond + kSecond / 2);
    EXPECT_EQ(second->getTotalDuration(), 4 * kSecond + kSecond / 2);

    // Null actions are ignored with a warning.
    log.Clear();
    scheduler.anim(nullptr);
    scheduler.awithGroup(nullptr);
    auto actions = std::make_shared<VantelAnim_ActionGroup>();
    actions->addAction(nullptr);
    // The view answers 0 for an action it does not take.
    EXPECT_EQ(second->addAnimation(nullptr), 0);
    EXPECT_TRUE(actions->getActions().empty());
    // The padding delay and one move, so the null action left no entry behind.
    EXPECT_EQ(second->getAnimations().size(), 2u);
    // One line from anim and one from awithGroup. The action group and the view each log their
    // own.
    EXPECT_EQ(log.Count("VantelAnim_Scheduler", "IGNORE"), 2u);
    EXPECT_EQ(log.Count("VantelAnim_ActionGroup", "IGNORE"), 1u);
    EXPECT_EQ(log.Count("VantelAnim_AnimView", "IGNORE"), 1u);

    scheduler.alignTime(6 * kSecond);
    // Taking a new target files second into the group and pads third, which has no actions yet,
    // with the full 6 s.
    scheduler.setTargetView(third);
    // Files the last target, which no later setTargetView would do, and then clears both group and
    // target. The local pointer keeps the group readable for the checks below.
    scheduler.finishGroup();
    EXPECT_EQ(group->getViews(), (std::vector<VantelAnimViewRef>{first, second, third}));
    EXPECT_EQ(third->getTotalDuration(), 6 * kSecond);
    EXPECT_EQ(scheduler.getGroup(), nullptr);
    EXPECT_EQ(scheduler.getTargetView(), nullptr);
}

// Each case plays one step and compares the kinds of keyframe actions it leaves. A step covers
// move, scale and rotate even when it animates only one of them; holds fill in the rest.
TEST(VantelAnimTimeline, StepsBecomeKeyframeActions) {
    testkit::UmbLogCapture log;
    struct Case {
        const char* name;
        float scale;  // the view's
        std::vector<VantelAnimActionRef> actions;
        std::vector<int> kinds;  // of the first step
        int64_t timeAfter;
        const char* warning;  // expected in the log, or null
    };
    // Builds an action group inside an initialiser, where addAction could not be called in place.
    auto group = [](std::vector<VantelAnimActionRef> members) {
        auto g = std::make_shared<VantelAnim_ActionGroup>();
        for (const auto& member : members) g->addAction(member);
        return g;
    };
    const Case cases[] = {
        {"group of a 1 s move and a 2 s scale",
         1,
         {group({Timed(std::make_shared<VantelAnim_TranslateAction>(0.5f, 0), kSecond),
                 Timed(std::make_shared<VantelAnim_ScaleAction>(1.0f, 2.0f), 2 * kSecond)})},
         // The move's end is held for the rest of the step.
         {tolm::kKeyframeMove, tolm::kKeyframeScale, tolm::kKeyframeRotate, tolm::kKeyframeMove},
         2 * kSecond,
         nullptr},
        {"two moves in a group: the second wins; a delay member is ignored",
         1,
         {group({Timed(std::make_shared<VantelAnim_TranslateAction>(0.5f, 0), kSecond),
                 Timed(std::make_shared<VantelAnim_TranslateAction>(0, 0.25f), kSecond),
                 std::make_shared<VantelAnim_DelayAction>(3 * kSecond)})},
         {tolm::kKeyframeMove, tolm::kKeyframeScale, tolm::kKeyframeRotate},
         kSecond,
         "playAnimation IGNORE. 7 is not a anim type"},
        {"delay of 1.5 s",
         1,
         {std::make_shared<VantelAnim_DelayAction>(3 * kSecond / 2)},
         {tolm::kKeyframeMove, tolm::kKeyframeScale, tolm::kKeyframeRotate},
         3 * kSecond / 2,
         nullptr},
        {"clockwise turn of 0.5 rad",
         1,
         {Timed(std::make_shared<VantelAnim_RotateAction>(0.5f, true), kSecond)},
         {tolm::kKeyframeMove, tolm::kKeyframeScale, tolm::kKeyframeRotate},
         kSecond,
         nullptr},
        {"scale 1 to 2 of a view at scale 0.5",
         0.5f,
         {[] {
             // A lambda run on the spot, because the anchor has to be set before the action goes
             // into the list.
             auto scale = std::make_shared<VantelAnim_ScaleAction>(1.0f, 2.0f);
             scale->setAnchor(0.5f, 0.5f);
             return Timed(scale, kSecond);
         }()},
         {tolm::kKeyframeMove, tolm::kKeyframeScale, tolm::kKeyframeRotate},
         kSecond,
         nullptr},
        {"wipe",
         1,
         {Timed(std::make_shared<VantelAnim_WipeAction>(1, 3), kSecond)},
         {tolm::kKeyframeMove, tolm::kKeyframeScale, tolm::kKeyframeRotate, tolm::kKeyframeCustom},
         kSecond,
         nullptr},
        {"fade",
         1,
         {Timed(std::make_shared<VantelAnim_AlphaAction>(1.0f, 0.25f), kSecond)},
         {tolm::kKeyframeMove, tolm::kKeyframeScale, tolm::kKeyframeRotate, tolm::kKeyframeAlpha},
         kSecond,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        auto view = View(9, 0.2f, -0.4f, c.scale);
        // Starts at 0 with -1 for no end limit. The last value is the display's aspect factor,
        // which matters for turns about an anchor.
        VantelAnim_Timeline timeline(*view, 0, -1, 0.5f);
        for (const auto& action : c.actions) timeline.playAnimation(action);
        // A step advances the context by its longest member: the group of a 1 s move and a 2 s
        // scale ends at 2 s.
        EXPECT_EQ(timeline.getContext().getTime(), c.timeAfter);
        auto output = timeline.finish();
        EXPECT_EQ(output->getViewId(), 9u);
        const KeyframeList& list = output->getActions();
        // Latest step first: the last step's holds of move, scale and rotate for a day, then
        // the step's own actions, starting at 0.
        // A faded view holds its alpha too.
        const bool faded = timeline.getContext().getAlpha() != 1.0f;
        const size_t holds = faded ? 4 : 3;
        // Checked with ASSERT because the two slices below take iterators at this offset.
        ASSERT_EQ(list.size(), c.kinds.size() + holds);
        const KeyframeList last(list.begin(), list.begin() + long(holds));
        std::vector<int> holdKinds{tolm::kKeyframeMove, tolm::kKeyframeScale,
                                   tolm::kKeyframeRotate};
        if (faded) holdKinds.push_back(tolm::kKeyframeAlpha);
        EXPECT_EQ(Kinds(last), holdKinds);
        // The closing holds begin where the last step ended, so the view keeps its final state
        // after the animation is over.
        for (const auto& hold : last) {
            EXPECT_EQ(hold->getStartTime(), c.timeAfter);
            EXPECT_EQ(hold->getDuration(), VantelAnim_Timeline::kHoldForever);
        }
        const KeyframeList step(list.begin() + long(holds), list.end());
        EXPECT_EQ(Kinds(step), c.kinds);
        // A null warning means that the case makes no claim about the log.
        if (c.warning) {
            EXPECT_TRUE(log.Contains(c.warning, "VantelAnim_Timeline"));
        }
    }

    // Values, from the cases' own runs.
    auto run = [](float scale, const VantelAnimActionRef& action) {
        auto view = View(1, 0.2f, -0.4f, scale);
        VantelAnim_Timeline timeline(*view, 0, -1, 0.5f);
        timeline.playAnimation(action);
        const KeyframeList list = timeline.finish()->getActions();
        // Skips the three closing holds, so index 0 is the step's move. This suits actions that
        // leave alpha at 1; a fade adds a fourth hold and would shift the indices. The context is
        // copied into the pair because the timeline ends with this lambda.
        return std::make_pair(timeline.getContext(), KeyframeList(list.begin() + 3, list.end()));
    };
    {
        SCOPED_TRACE("a move shorter than its group");
        auto [context, list] = run(
            1, group({Timed(std::make_shared<VantelAnim_TranslateAction>(0.5f, 0), kSecond),
                      Timed(std::make_shared<VantelAnim_ScaleAction>(1.0f, 2.0f), 2 * kSecond)}));
        ASSERT_EQ(list.size(), 4u);
        EXPECT_EQ(list[0]->getStartTime(), 0);
        // The move itself covers 0 to 1 s. This extra hold covers 1 s to 2 s, without which
        // nothing would set the position while the scale still runs.
        EXPECT_EQ(list[3]->getStartTime(), kSecond);
        EXPECT_EQ(list[3]->getDuration(), kSecond);
        // The view starts at x = 0.2 and moves by 0.5, so 0.7 is held halfway through the second
        // second.
        EXPECT_FLOAT_EQ(At(list[3], 3 * kSecond / 2).getPosition().x, 0.7f);
        EXPECT_FLOAT_EQ(context.getX(), 0.7f);
    }
    {
        SCOPED_TRACE("an instant move is not active before its time");
        auto view = View(1, 0.2f, -0.4f);
        VantelAnim_Timeline timeline(*view, 0, -1, 1);
        timeline.playAnimation(std::make_shared<VantelAnim_DelayAction>(kSecond));
        timeline.playAnimation(std::make_shared<VantelAnim_TranslateAction>(0.5f, 0));
        const KeyframeList list = timeline.finish()->getActions();
        // Final holds, the instant move, the delay's holds.
        ASSERT_EQ(Kinds(list),
                  (std::vector<int>{tolm::kKeyframeMove, tolm::kKeyframeScale,
                                    tolm::kKeyframeRotate, tolm::kKeyframeMove, tolm::kKeyframeMove,
                                    tolm::kKeyframeScale, tolm::kKeyframeRotate}));
        // Index 3 is the instant move at 1 s. It stands before the delay's holds in the list, so
        // if it were active at 0.5 s, a node taking the first active move would jump too early.
        EXPECT_FALSE(list[3]->isActive(kSecond / 2));
        // The final hold carries the end of the instant move on: 0.2 + 0.5.
        EXPECT_FLOAT_EQ(At(list[0], 2 * kSecond).getPosition().x, 0.7f);
    }
    {
        SCOPED_TRACE("a fade stays");
        auto view = View(1);
        VantelAnim_Timeline timeline(*view, 0, -1, 1);
        timeline.playAnimation(
            Timed(std::make_shared<VantelAnim_AlphaAction>(1.0f, 0.25f), kSecond));
        const KeyframeList list = timeline.finish()->getActions();
        // Behind the holds of move, scale and rotate comes a fourth one for alpha, since the fade
        // left it at 0.25 and not at 1.
        ASSERT_EQ(list[3]->getKind(), tolm::kKeyframeAlpha);
        EXPECT_EQ(list[3]->getStartTime(), kSecond);
        EXPECT_FLOAT_EQ(At(list[3], 50 * kSecond).getAlpha(), 0.25f);
    }
    {
        SCOPED_TRACE("second move wins");
        auto [context, list] =
            run(1, group({Timed(std::make_shared<VantelAnim_TranslateAction>(0.5f, 0), kSecond),
                          Timed(std::make_shared<VantelAnim_TranslateAction>(0, 0.25f), kSecond)}));
        // The first move's 0.5 is gone entirely: x is still the starting 0.2, where a sum of both
        // moves would give 0.7. Only y changes, -0.4 + 0.25 = -0.15.
        EXPECT_FLOAT_EQ(At(list[0], kSecond).getPosition().x, 0.2f);
        EXPECT_FLOAT_EQ(At(list[0], kSecond).getPosition().y, -0.15f);
        EXPECT_FLOAT_EQ(context.getY(), -0.15f);
    }
    {
        SCOPED_TRACE("clockwise turn");
        auto [context, list] =
            run(1, Timed(std::make_shared<VantelAnim_RotateAction>(0.5f, true), kSecond));
        EXPECT_FLOAT_EQ(At(list[2], 0).getRotation(), 0);
        // A clockwise turn counts as a negative angle, in the keyframe as well as in the context.
        EXPECT_FLOAT_EQ(At(list[2], kSecond).getRotation(), -0.5f);
        EXPECT_FLOAT_EQ(context.getAngle(), -0.5f);
    }
    {
        SCOPED_TRACE("anchored scale of a half-scale view");
        auto scale = std::make_shared<VantelAnim_ScaleAction>(1.0f, 2.0f);
        scale->setAnchor(0.5f, 0.5f);
        auto [context, list] = run(0.5f, Timed(scale, kSecond));
        const tolm::KeyframeState from = At(list[1], 0), to = At(list[1], kSecond);
        // The action's scales multiply the view's own: 1.0 * 0.5 = 0.5 at the start and 2.0 * 0.5
        // = 1.0 at the end.
        EXPECT_FLOAT_EQ(from.getScale().x, 0.5f);
        EXPECT_FLOAT_EQ(to.getScale().y, 1.0f);
        EXPECT_TRUE(to.getAnchorEnabled());
        EXPECT_FLOAT_EQ(to.getAnchorBaseScale(), 0.5f);
        EXPECT_FLOAT_EQ(context.getScale(), 1.0f);
        // Scaled twice about (0.5, 0.5): (0.2, -0.4) goes to (-0.1, -1.3).
        EXPECT_NEAR(context.getX(), -0.1f, 1e-6);
        EXPECT_NEAR(context.getY(), -1.3f, 1e-6);
    }
    {
        SCOPED_TRACE("unanchored scale of a half-scale view stays centred");
        auto [context, list] =
            run(0.5f, Timed(std::make_shared<VantelAnim_ScaleAction>(1.0f, 2.0f), kSecond));
        // Without an anchor the view grows about its own centre, so the position does not move.
        EXPECT_FALSE(At(list[1], kSecond).getAnchorEnabled());
        EXPECT_FLOAT_EQ(context.getX(), 0.2f);
        EXPECT_FLOAT_EQ(context.getY(), -0.4f);
    }
    {
        SCOPED_TRACE("wipe uniforms");
        auto [context, list] =
            run(1, Timed(std::make_shared<VantelAnim_WipeAction>(1, 3), kSecond));
        // Index 3 is the custom action, behind the step's move, scale and rotate.
        const tolm::KeyframeState state = At(list[3], kSecond / 2);
        const auto& uniforms = state.getUniforms();
        // Both names must be there before at() is used on them below.
        ASSERT_TRUE(uniforms.count("direction") && uniforms.count("wipeMode"));
        // The constructor's second value arrives as "direction" and its first as "wipeMode". Both
        // are read back as raw 32-bit integers, since the uniform gives out plain bytes.
        EXPECT_EQ(*reinterpret_cast<const int32_t*>(uniforms.at("direction").GetData()), 3);
        EXPECT_EQ(*reinterpret_cast<const int32_t*>(uniforms.at("wipeMode").GetData()), 1);
        EXPECT_EQ(state.getFragmentShader(), VantelAnimWipeFragmentShader());
    }
}

// A step's holds cover that step only, so a node that runs the first active action of a kind
// follows the steps one after the other.
TEST(VantelAnimTimeline, HoldsCoverTheirStepSoLaterStepsTakeOver) {
    auto view = View(4, -0.5f, 0);
    VantelAnim_Timeline timeline(*view, 0, -1, 1);
    // The steps are a wait from 0 to 1 s, a move from 1 s to 2 s and a wait from 2 s to 3 s. After
    // that the closing hold takes over.
    timeline.playAnimation(std::make_shared<VantelAnim_DelayAction>(kSecond));
    timeline.playAnimation(Timed(std::make_shared<VantelAnim_TranslateAction>(1.0f, 0), kSecond));
    timeline.playAnimation(std::make_shared<VantelAnim_DelayAction>(kSecond));
    const KeyframeList list = timeline.finish()->getActions();
    auto positionAt = [&](int64_t pts) {
        tolm::KeyframeState state;
        // Starts at x = 9, a place the animation does not visit, so a moment without an active
        // move shows up as 9.
        state.reset(tolm::Vec3(9, 9, 0), tolm::Vec3(1, 1, 1), tolm::Vec3(0, 0, 1),
                    tolm::Vec3(0, 0, 1), 1, 0);
        // The list has the latest step first, so a hold that claimed time before its own step
        // would be picked here and hide the earlier ones.
        for (const auto& action : list) {  // the first active move, as a node picks it
            if (action->getKind() == tolm::kKeyframeMove && action->isActive(pts)) {
                action->update(pts, state);
                break;
            }
        }
        return state.getPosition().x;
    };
    // One second is the seam between wait and move, and both sides give -0.5. At 1.5 s the move is
    // halfway, -0.5 + 0.5 = 0, and from 2 s on the end at 0.5 is kept, even at 100 s.
    const struct {
        int64_t pts;
        float x;
    } samples[] = {{kSecond / 2, -0.5f}, {kSecond, -0.5f},        {3 * kSecond / 2, 0.0f},
                   {2 * kSecond, 0.5f},  {5 * kSecond / 2, 0.5f}, {100 * kSecond, 0.5f}};
    for (const auto& s : samples) {
        SCOPED_TRACE(s.pts);
        EXPECT_NEAR(positionAt(s.pts), s.x, 1e-6);
    }
}

// A turn about an anchor that ends before its group does: the node keeps the turned place until
// the step ends and on.
TEST(VantelAnimTimeline, ShortAnchoredTurnKeepsItsEnd) {
    const float pi = std::numbers::pi_v<float>;
    auto view = View(6, 0.3f, 0.4f);
    view->setSize(0.4f, 0.2f);
    VantelAnim_Timeline timeline(*view, 0, -1, 360.0f / 640.0f);
    auto turn = std::make_shared<VantelAnim_RotateAction>(pi / 2, false);
    turn->setAnchor(-0.5f, -0.2f);
    auto group = std::make_shared<VantelAnim_ActionGroup>();
    group->addAction(Timed(turn, kSecond));
    // This member stretches the step to 2 s while the turn ends at 1 s. For the second half the
    // turned position has to be held.
    group->addAction(Timed(std::make_shared<VantelAnim_ScaleAction>(1.0f, 1.5f), 2 * kSecond));
    timeline.playAnimation(group);
    // The context's end position is the reference that the rendered node is measured against.
    const float endX = timeline.getContext().getX(), endY = timeline.getContext().getY();
    tolm::FrameAnimationNode node(6);
    // Has the same proportions as the factor 360 / 640 given to the timeline. With others the node
    // and the context would turn about the anchor differently.
    node.SetViewportSize(640, 360);
    node.SetSize(tolm::Vec3(0.2f, 0.1f, 1));
    for (const auto& action : timeline.finish()->getActions()) node.AddAction(action);
    // Samples just before the turn ends, at its end, during the hold, at the end of the step and
    // well after it. The first is one millionth of the turn short of the end, which the tolerance
    // of 1e-4 absorbs.
    for (int64_t pts : {kSecond - 1, kSecond, 3 * kSecond / 2, 2 * kSecond, 5 * kSecond}) {
        SCOPED_TRACE(pts);
        node.Update(pts);
        // Elements 12 and 13 of the model matrix hold the translation in x and y.
        EXPECT_NEAR(node.GetModelMatrix().m[12], endX, 1e-4);
        EXPECT_NEAR(node.GetModelMatrix().m[13], endY, 1e-4);
    }
}

// A turn about an anchor by a quarter turn, with the display's aspect factor: the context ends
// where a rotation in pixel space puts the centre.
TEST(VantelAnimTransformContext, AnchoredQuarterTurnsRotateInPixelSpace) {
    const float pi = std::numbers::pi_v<float>;
    const float aspect = 360.0f / 640.0f;
    struct Case {
        float startAngle;
        bool clockwise;
    };
    // Both directions from an upright view, then two turns that start tilted and come back to
    // angle 0.
    for (const Case c : {Case{0, false}, Case{0, true}, Case{pi / 2, true}, Case{-pi / 2, false}}) {
        SCOPED_TRACE(testing::Message() << c.startAngle << (c.clockwise ? " cw" : " ccw"));
        auto view = View(1, 0.3f, 0.4f);
        // Changes only the expected angle. The start angle is absent from the expected position,
        // since the offset from the anchor turns the same way whatever the view's own tilt.
        view->setRotation(c.startAngle);
        VantelAnim_Timeline timeline(*view, 0, -1, aspect);
        auto turn = std::make_shared<VantelAnim_RotateAction>(pi / 2, c.clockwise);
        turn->setAnchor(-0.5f, -0.2f);
        timeline.playAnimation(Timed(turn, kSecond));
        // Pixel space: x / aspect, y as is; turn the offset by +-90 degrees.
        const double ox = (0.3 + 0.5) / aspect, oy = 0.4 + 0.2;
        const double sign = c.clockwise ? -1 : 1;
        // A quarter turn maps the offset (ox, oy) to (-oy, ox) counter-clockwise and to (oy, -ox)
        // clockwise; sign picks between them.
        const double rx = -sign * oy, ry = sign * ox;
        // Multiplying by aspect leads back from pixel space. Counter-clockwise from 0 the offset
        // is (1.4222, 0.6) and turns to (-0.6, 1.4222), so the centre ends at x = -0.5 - 0.3375 =
        // -0.8375 and y = -0.2 + 1.4222 = 1.2222.
        EXPECT_NEAR(timeline.getContext().getX(), -0.5 + rx * aspect, 1e-5);
        EXPECT_NEAR(timeline.getContext().getY(), -0.2 + ry, 1e-5);
        EXPECT_NEAR(timeline.getContext().getAngle(), c.startAngle + sign * pi / 2, 1e-6);
    }
}

TEST(VantelAnimTimeline, LimitedTimelineRefusesStepsPastItsEnd) {
    testkit::UmbLogCapture log;
    auto view = View(5);
    // Starts at 1 s and may run for 2 s, so the limit is at 3 s.
    VantelAnim_Timeline timeline(*view, kSecond, 2 * kSecond, 1);
    timeline.playAnimation(std::make_shared<VantelAnim_DelayAction>(kSecond / 2));
    // The first delay moves the time to 1.5 s, which leaves 1.5 s up to the limit.
    EXPECT_EQ(timeline.getContext().getRemaining(), 3 * kSecond / 2);
    // 1.5 s + 2 s = 3.5 s lies past the limit of 3 s. The step is refused with a log line, and the
    // context remembers that it went over.
    timeline.playAnimation(std::make_shared<VantelAnim_DelayAction>(2 * kSecond));
    EXPECT_TRUE(timeline.getContext().isOverLimit());
    const size_t before = timeline.finish()->getActions().size();
    EXPECT_TRUE(log.Contains("playAnimation REJECTED. pts:3500000 over limit:3000000"));
    // Counted from 1.5 s this delay would end at 2.5 s and fit, but after going over the limit the
    // timeline takes no further step. The equal sizes also show that calling finish again adds no
    // extra holds.
    timeline.playAnimation(std::make_shared<VantelAnim_DelayAction>(kSecond));
    EXPECT_EQ(timeline.finish()->getActions().size(), before);
}

TEST(RollCaptionItemView, AnimScaleValMultipliesTargetScales) {
    // The editor's rectangle runs from 0 to 1 with y downwards, and the view's from -1 to 1 with y
    // upwards. So x is 2 * 0.25 - 1 = -0.5, y is 1 - 2 * 0.75 = -0.5, and width and height double.
    // The rotation is taken over as it is.
    auto item = RollCaptionItemView::FromEditorRect(7, 10, 20, 0.25f, 0.75f, 0.5f, 0.1f, 0.3f);
    EXPECT_FLOAT_EQ(item->getX(), -0.5f);
    EXPECT_FLOAT_EQ(item->getY(), -0.5f);
    EXPECT_FLOAT_EQ(item->getWidth(), 1.0f);
    EXPECT_FLOAT_EQ(item->getHeight(), 0.2f);
    EXPECT_FLOAT_EQ(item->getRotation(), 0.3f);
    EXPECT_EQ(item->getViewType(), 4u);

    item->addAnimation(std::make_shared<VantelAnim_ScaleAction>(0.6f, 1.5f));
    auto group = std::make_shared<VantelAnim_ActionGroup>();
    group->addAction(std::make_shared<VantelAnim_TranslateAction>(0, 1));
    group->addAction(std::make_shared<VantelAnim_ScaleAction>(1.0f, 0.5f));
    group->addAction(std::make_shared<VantelAnim_ScaleAction>(1.0f, 3.0f));  // not the first
    item->addAnimation(group);
    item->addAnimation(std::make_shared<VantelAnim_TranslateAction>(1, 0));
    // Multiplies the end scales: 1.5 from the single action and 0.5 from the group's first scale,
    // giving 0.75. The start scales, the moves and the group's second scale do not count.
    EXPECT_FLOAT_EQ(item->getAnimScaleVal(), 0.75f);
    // The final size is the view's size times that product: 1.0 * 0.75 and 0.2 * 0.75.
    EXPECT_FLOAT_EQ(item->getFinalScaledWidth(), 0.75f);
    EXPECT_FLOAT_EQ(item->getFinalScaledHeight(), 0.15f);

    RollCaptionItemViewList list;
    // Items 1 and 3 share the start time 300, to show what sorting does with equal keys.
    for (auto [id, start] : {std::pair{1, 300}, {2, 100}, {3, 300}, {4, 200}}) {
        list.add(99, std::make_shared<RollCaptionItemView>(id, start, start + 10));
    }
    list.sortByStartTime();
    std::vector<int32_t> ids;
    for (const auto& it : list.items()) ids.push_back(it->getId());
    // Items with equal start times keep the order in which they were added, so 1 stays before 3.
    EXPECT_EQ(ids, (std::vector<int32_t>{2, 4, 1, 3}));
    EXPECT_EQ(list.size(), 4);
    list.clear();
    EXPECT_EQ(list.size(), 0);
}

}  // namespace
}  // namespace zerivo::nerbo

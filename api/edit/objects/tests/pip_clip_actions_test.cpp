// The picture-in-picture clip's frame animations: the statuses of adding and removing, actions
// aimed at the clip's stream whenever it changes, and the actions a copy of the clip lists.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoPipClip.h"
#include "api/edit/objects/ZanfoScaleAction.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

constexpr ZanfoPipClipSource kActionClipVideo{{1280.0, 720.0}, 8.0};

std::shared_ptr<ZanfoPipClip> ActionClip() {
    return ZanfoPipClip::initWithClipType(ZanfoPipClip::kVideo, "/m/pip.mp4", kActionClipVideo);
}

TEST(PipClipActions, AddAndRemoveAnswerTheirStatus) {
    testkit::UmbLogCapture log;
    std::shared_ptr<ZanfoPipClip> clip = ActionClip();
    clip->updateStreamId(42);
    auto fade = std::make_shared<ZanfoAlphaAction>();
    auto grow = std::make_shared<ZanfoScaleAction>();
    fade->setTargetID(-9);

    struct Step {
        const char* what;
        std::shared_ptr<ZanfoAction> action;
        bool add;  // else remove
        int32_t status;
        size_t listed;
    };
    const Step steps[] = {
        {"add fade", fade, true, 0, 1},         {"add grow", grow, true, 0, 2},
        {"add fade again", fade, true, -1, 2},  {"add none", nullptr, true, -2, 2},
        {"remove fade", fade, false, 0, 1},     {"remove fade again", fade, false, -1, 1},
        {"remove none", nullptr, false, -1, 1}, {"add fade back", fade, true, 0, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int32_t status = step.add ? clip->addFrameAnimation(step.action)
                                        : clip->removeFrameAnimation(step.action);
        EXPECT_EQ(status, step.status);
        EXPECT_EQ(clip->getAllActionList().size(), step.listed);
    }
    // In the order they were added; an added action is aimed at the clip's stream.
    EXPECT_EQ(clip->getAllActionList(), (std::vector<std::shared_ptr<ZanfoAction>>{grow, fade}));
    for (const auto& action : clip->getAllActionList()) {
        EXPECT_EQ(action->targetID(), 42);
        EXPECT_TRUE(action->isStream());
    }
    EXPECT_EQ(log.Count("ZanfoPipClip", "addFrameAnimation"), 2u);

    // The answered list is the caller's own.
    std::vector<std::shared_ptr<ZanfoAction>> list = clip->getAllActionList();
    list.clear();
    EXPECT_EQ(clip->getAllActionList().size(), 2u);
}

TEST(PipClipActions, StreamChangesReachEveryAction) {
    std::shared_ptr<ZanfoPipClip> clip = ActionClip();
    auto early = std::make_shared<ZanfoAlphaAction>();
    ASSERT_EQ(clip->addFrameAnimation(early), 0);  // before the engine gave the clip a stream
    EXPECT_EQ(early->targetID(), 0);
    auto late = std::make_shared<ZanfoScaleAction>();
    late->setIsStream(false);
    clip->updateStreamId(7);
    ASSERT_EQ(clip->addFrameAnimation(late), 0);
    clip->updateStreamId(131080);
    for (const auto& action :
         {std::shared_ptr<ZanfoAction>(early), std::shared_ptr<ZanfoAction>(late)}) {
        EXPECT_EQ(action->targetID(), 131080);
        EXPECT_TRUE(action->isStream());
    }
    // A removed action no longer follows the clip.
    ASSERT_EQ(clip->removeFrameAnimation(late), 0);
    clip->updateStreamId(5);
    EXPECT_EQ(early->targetID(), 5);
    EXPECT_EQ(late->targetID(), 131080);
}

TEST(PipClipActions, CopiesListTheSameActionsInTheirOwnList) {
    std::shared_ptr<ZanfoPipClip> original = ActionClip();
    original->updateStreamId(3);
    auto fade = std::make_shared<ZanfoAlphaAction>();
    ASSERT_EQ(original->addFrameAnimation(fade), 0);

    auto copy = std::dynamic_pointer_cast<ZanfoPipClip>(original->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->streamId(), 3);
    EXPECT_EQ(copy->getAllActionList(), original->getAllActionList());

    // Each clip changes its own list.
    EXPECT_EQ(copy->addFrameAnimation(std::make_shared<ZanfoScaleAction>()), 0);
    EXPECT_EQ(copy->removeFrameAnimation(fade), 0);
    EXPECT_EQ(original->getAllActionList(), (std::vector<std::shared_ptr<ZanfoAction>>{fade}));
    EXPECT_EQ(copy->getAllActionList().size(), 1u);

    // Cloning replaces the list by the other clip's; a clip without actions empties it.
    std::shared_ptr<ZanfoPipClip> target = ActionClip();
    ASSERT_EQ(target->addFrameAnimation(std::make_shared<ZanfoScaleAction>()), 0);
    target->cloneFrom(*original);
    EXPECT_EQ(target->getAllActionList(), original->getAllActionList());
    target->cloneFrom(*ActionClip());
    EXPECT_TRUE(target->getAllActionList().empty());
    // A plain render model carries no actions and leaves the list alone.
    target->cloneFrom(*original);
    target->cloneFrom(ZanfoRenderModel());
    EXPECT_EQ(target->getAllActionList().size(), 1u);
}

}  // namespace
}  // namespace zanfo

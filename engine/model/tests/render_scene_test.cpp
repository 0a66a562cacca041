/*
 * Checks a scene's defaults, the order in which it lists its root actions, and that it holds them
 * as plain pointers while the factory that created them keeps ownership.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/model/ActionFactory.h"
#include "engine/model/RenderScene.h"

namespace zerivo::nerbo {
namespace {

TEST(RenderScene, DefaultsAndRootOrder) {
    RenderScene empty;
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.height, 0);
    EXPECT_EQ(empty.reportId, -1);
    EXPECT_EQ(empty.outputFps, 25.0);
    EXPECT_EQ(empty.driveFps, 25.0);
    EXPECT_EQ(empty.driveMode, 0);
    EXPECT_TRUE(empty.getRootActions().empty());

    ActionFactory factory;
    Action* a = factory.createAction();
    Action* g = factory.createActionGroup(0);
    {
        auto scene = std::make_shared<RenderScene>(640, 360);
        EXPECT_EQ(scene->width, 640);
        EXPECT_EQ(scene->height, 360);
        // The group goes in first although it was created second, so the list must follow
        // insertion order; the null between the two is dropped and leaves no gap.
        scene->addRootAction(g);
        scene->addRootAction(nullptr);
        scene->addRootAction(a);
        EXPECT_EQ(scene->getRootActions(), (std::vector<Action*>{g, a}));
    }
    // The scene only pointed at its roots: the factory still owns them.
    EXPECT_EQ(factory.findActionById(a->getId()), a);
    EXPECT_EQ(factory.findActionById(g->getId()), g);
}

}  // namespace
}  // namespace zerivo::nerbo

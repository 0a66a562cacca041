// Caption action ids: one process-wide counter from 1000, so that the first action of the first
// caption of a process is 1001 and the next, on any caption, 1002; taken from several threads at
// once, every id is handed out once. Runs in a process of its own (its own test entry), first.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "api/edit/objects/ZanfoCaptionStickerController.h"

namespace zanfo {
namespace {

TEST(StickerCaptionIds, FirstIdsOfTheProcessAndNoIdTwice) {
    auto first = ZanfoCaptionSticker::init();
    auto second = ZanfoCaptionSticker::init();
    auto a = std::make_shared<ZanfoAlphaAction>();
    auto b = std::make_shared<ZanfoAlphaAction>();
    // Through the caption's controller, as the application adds them.
    auto controller = ZanfoCaptionStickerController::initWithModel(first);
    ASSERT_EQ(controller->addFrameAnimation(a), 0);
    ASSERT_EQ(second->addFrameAnimation(b), 0);
    EXPECT_EQ(a->actionID(), 1001);
    EXPECT_EQ(b->actionID(), 1002);

    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<int32_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&taken, t] {
            ZanfoAlphaAction action;
            for (int i = 0; i < kEach; ++i) {
                ZanfoCaptionSticker::fillActionId(action);
                taken[t].push_back(action.actionID());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<int32_t> ids;
    for (const auto& list : taken) {
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        ids.insert(list.begin(), list.end());
    }
    EXPECT_EQ(ids.size(), size_t(kThreads * kEach));
    EXPECT_EQ(*ids.begin(), 1003);
    EXPECT_EQ(*ids.rbegin(), 1002 + kThreads * kEach);
}

}  // namespace
}  // namespace zanfo

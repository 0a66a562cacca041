// The render worker thread: ordered tasks and the image cache with its eviction and time limits.

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image/PngFile.h"
#include "renderer/engine/WorkerThread.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using testkit::TempDir;

class WorkerThreadTest : public ::testing::Test {
  protected:
    void SetUp() override { worker_ = MakeRef<WorkerThread>(nullptr, nullptr); }
    void TearDown() override { worker_ = nullptr; }

    // A small PNG of its own per index.
    std::string Png(int index) {
        const std::string path = folder_.path() + "/frame" + std::to_string(index) + ".png";
        if (!FileExists(path)) {
            const uint8_t pixel[4] = {uint8_t(index), 2, 3, 255};
            EXPECT_TRUE(platform::WritePngRgba(path, 1, 1, pixel, 4));
        }
        return path;
    }
    // Waits until every task posted so far has run.
    void Drain() {
        std::promise<void> done;
        worker_->PostTask([&] {
            done.set_value();
            return true;
        });
        done.get_future().wait();
    }
    bool Cached(const std::string& path) { return bool(worker_->GetImage(path, 0)); }

    TempDir folder_;
    Ref<WorkerThread> worker_;
};

TEST_F(WorkerThreadTest, FullCacheEvictsTheOldestStamp) {
    EXPECT_EQ(worker_->GetCacheLimit(), 12u);
    for (int i = 0; i < 12; ++i) worker_->LoadImage(Png(i));
    worker_->LoadImage(Png(0));  // a hit: path 0 gets the newest stamp, nothing is decoded
    Drain();
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(Cached(Png(i))) << i;

    worker_->LoadImage(Png(12));
    Drain();
    EXPECT_FALSE(Cached(Png(1)));  // the oldest stamp after the refresh of path 0
    EXPECT_TRUE(Cached(Png(0)));
    EXPECT_TRUE(Cached(Png(12)));

    // A file that does not decode has stamp 0 and goes first.
    const std::string broken = folder_.File("broken.png");
    ASSERT_TRUE(testkit::WriteFileText(broken, "no picture here"));
    worker_->LoadImage(broken);   // evicts path 2
    worker_->LoadImage(Png(13));  // evicts the broken entry
    Drain();
    EXPECT_FALSE(Cached(Png(2)));
    EXPECT_TRUE(Cached(Png(3)));
    EXPECT_TRUE(Cached(Png(13)));
}

TEST_F(WorkerThreadTest, LimitOnlyRisesAndRepeatedLoadsDecodeOnce) {
    worker_->SetCacheLimit(20);
    worker_->SetCacheLimit(5);
    EXPECT_EQ(worker_->GetCacheLimit(), 20u);
    for (int i = 0; i < 20; ++i) worker_->LoadImage(Png(i));
    Drain();
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(Cached(Png(i))) << i;

    Ref<Image> first = worker_->GetImage(Png(5), 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetData()[0], 5);
    worker_->LoadImage(Png(5));
    Drain();
    EXPECT_EQ(worker_->GetImage(Png(5), 0).get(), first.get());  // the same decoded image
}

TEST_F(WorkerThreadTest, GetImageWaitsForTheDecodeAndGivesUpOnFailuresAtOnce) {
    // Loaded then asked for: the wait ends when the decode is stored.
    worker_->LoadImage(Png(7));
    Ref<Image> image = worker_->GetImage(Png(7), 30);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetWidth(), 1u);

    // A file that is not an image, or no file at all, answers null as soon as its decode ran,
    // not after 30 s; the failed entry goes with that answer.
    ASSERT_TRUE(testkit::WriteFileText(folder_.File("notes.txt"), "not a picture"));
    for (const std::string& path : {folder_.File("notes.txt"), folder_.File("missing.png")}) {
        SCOPED_TRACE(path);
        const auto start = std::chrono::steady_clock::now();
        worker_->LoadImage(path);
        EXPECT_FALSE(worker_->GetImage(path, 30));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    // That answer erased the entry: asked again, nothing comes before the limit.
    const auto again = std::chrono::steady_clock::now();
    EXPECT_FALSE(worker_->GetImage(folder_.File("notes.txt"), 1));
    EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(990));

    // A path never loaded: null after the limit.
    const auto waited = std::chrono::steady_clock::now();
    EXPECT_FALSE(worker_->GetImage(Png(8), 1));
    EXPECT_GE(std::chrono::steady_clock::now() - waited, std::chrono::milliseconds(990));
}

TEST_F(WorkerThreadTest, TasksRunInOrderAndPendingOnesRunBeforeTheThreadEnds) {
    std::vector<int> order;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    worker_->PostTask([open] {
        open.wait();
        return true;
    });
    for (int i = 0; i < 5; ++i) {
        worker_->PostTask([&order, i] {
            order.push_back(i);
            return true;
        });
    }
    worker_->LoadImage(Png(1));
    gate.set_value();
    worker_ = nullptr;  // stop behind the pending tasks, then join
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

    // A task answering false ends the thread; later tasks do not run.
    Ref<WorkerThread> worker = MakeRef<WorkerThread>(nullptr, nullptr);
    bool ranAfterStop = false;
    worker->Stop();
    worker->PostTask([&] {
        ranAfterStop = true;
        return true;
    });
    worker = nullptr;
    EXPECT_FALSE(ranAfterStop);
}

}  // namespace
}  // namespace tolm

// The camera source in real time through its controller into a fake recorder: 30 frames a second
// over 30 s, within one frame, from the format chosen for the canvas.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "api/record/ZanfoCameraRecordSource.h"
#include "api/record/ZanfoVideoCameraControllerImpl.h"
#include "api/record/tests/support/FakeRecorderImpl.h"
#include "engine/core/task/MainQueue.h"

namespace zanfo {
namespace record_camera_realtime_test {

// Runs the camera at its real pace for 30 seconds and measures how many frames reach a fake
// recorder. The controller is prepared, started, stopped and destroyed on the main queue through a
// helper that blocks the test until its task has run, so calling it from that queue would
// deadlock.
void OnMain(std::function<void()> task) {
    std::promise<void> done;
    avbase::MainQueue::Async(AVBASE_FROM_HERE, [&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

TEST(CameraRealTimeTest, ThirtyFramesASecondForThirtySeconds) {
    auto source = ZanfoCameraRecordSource::initWithPixelFormat(1, 30);
    source->setAdapterToOutputSize({360, 640});
    auto controller = ZanfoVideoCameraControllerImpl::initWithSource(source);
    ASSERT_NE(controller, nullptr);
    auto recorder = std::make_shared<record_test::FakeRecorderImpl>();
    // About 900 frames pass through, and the test needs just their count.
    recorder->setKeepBuffers(false);
    OnMain([&] { ASSERT_TRUE(controller->prepare(recorder)); });
    OnMain([&] { controller->start(); });
    // Waiting for the first frame keeps the camera's start-up time out of the measured span.
    ASSERT_TRUE(recorder->waitForVideo(1, std::chrono::seconds(10)));
    const size_t before = recorder->videoCount();
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const size_t frames = recorder->videoCount() - before;
    // Divides by the time really elapsed, since a sleep may overrun: 915 frames in 30.5 s is still
    // 30 a second.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    OnMain([&] { controller->stop(); });
    const double rate = static_cast<double>(frames) / seconds;
    EXPECT_NEAR(rate, 30.0, 1.0) << frames << " frames in " << seconds << " s, "
                                 << source->lateDropCount() << " dropped late";
    // A 360x640 portrait output needs sides of 640 and 360, which 640x480 covers.
    EXPECT_EQ(source->currentDevice()->activeFormat()->width, 640);
    EXPECT_EQ(source->currentDevice()->activeFormat()->height, 480);
    OnMain([&] { controller->destory(); });
}

}  // namespace record_camera_realtime_test
}  // namespace zanfo

// The video frame pacer: output intervals per frame rate, the gate that waits for every
// registered source's first frame, the favoured source's half-threshold head start, the
// threshold that takes a late trigger's overshoot off the next one, and refused frame rates.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/recorder/VideoFramePacer.h"

namespace zerivo::nerbo {
namespace {
namespace video_frame_pacer_test {

TEST(VideoFramePacerTest, FrameRatesSetTheInterval) {
    struct Case {
        int32_t fps;
        int32_t rc;
        int64_t interval;  // after the call
    };
    // Applied in order: a refused rate leaves the one before in place.
    const std::vector<Case> cases = {
        {25, 0, 40000},   {30, 0, 33333}, {0, -2, 33333},
        {-25, -2, 33333}, {60, 0, 16666}, {1, 0, 1000000},
    };
    VideoFramePacer pacer;
    EXPECT_EQ(pacer.GetFps(), 30);
    EXPECT_EQ(pacer.Interval(), 0) << "no interval before the first reset";
    int32_t fps = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        EXPECT_EQ(pacer.SetFps(c.fps), c.rc);
        if (c.rc == 0) fps = c.fps;
        EXPECT_EQ(pacer.GetFps(), fps);
        EXPECT_EQ(pacer.Interval(), c.interval);
        EXPECT_EQ(pacer.Threshold(), c.interval);
    }
}

// Feeds one frame the way the media source service does and answers its render flag; a frame
// with the flag counts as delivered.
bool Frame(VideoFramePacer& p, uint64_t id, int64_t pts, bool deliver = true) {
    p.UpdateLastPts(pts);
    if (!p.IsArrived(id)) p.MarkArrived(id);
    const bool render = p.ShouldRender(id);
    if (render && deliver) p.OnRendered();
    return render;
}

// Two sources at 30 fps: nothing passes until both have arrived; the second completes the set and
// is favoured. After the first triggers, the favoured source triggers 16,667 µs of frame time
// after the last trigger and the other one 33,333 µs after; a trigger 6,667 µs late lowers the
// next threshold to 26,666, and one more than an interval late starts again from 33,333.
TEST(VideoFramePacerTest, GateHeadStartAndLateTriggers) {
    VideoFramePacer p;
    ASSERT_EQ(p.SetFps(30), 0);
    p.AddVideoSource(1);
    p.AddVideoSource(2);
    p.ClearArrived();
    EXPECT_FALSE(p.AllArrived());
    EXPECT_FALSE(Frame(p, 1, 0));
    EXPECT_FALSE(Frame(p, 1, 0)) << "the gate waits for source 2";
    EXPECT_TRUE(Frame(p, 2, 0)) << "first trigger after a reset";
    EXPECT_EQ(p.FavouredSource(), 2u);
    EXPECT_TRUE(Frame(p, 1, 10000)) << "the first trigger came at a time not above 0";
    // Last trigger at 10,000, threshold 33,333.
    struct Probe {
        uint64_t id;
        int64_t pts;
        bool render;
    };
    const std::vector<Probe> probes = {
        {2, 26666, false}, {1, 26667, false}, {2, 26667, true}, {1, 43332, false}, {1, 43333, true},
    };
    for (const Probe& q : probes) {
        EXPECT_EQ(Frame(p, q.id, q.pts, false), q.render) << q.id << " at " << q.pts;
    }
    EXPECT_EQ(p.Threshold(), 33333);
    ASSERT_TRUE(Frame(p, 1, 50000));  // 6,667 late
    EXPECT_EQ(p.Threshold(), 26666);
    EXPECT_FALSE(Frame(p, 1, 76665, false));
    EXPECT_TRUE(Frame(p, 1, 76666, false));
    ASSERT_TRUE(Frame(p, 1, 200000));  // more than an interval late
    EXPECT_EQ(p.Threshold(), 33333);

    // A reset (25 fps) restarts the timing; clearing the arrivals closes the gate until both
    // sources have delivered again.
    ASSERT_EQ(p.SetFps(25), 0);
    EXPECT_EQ(p.Threshold(), 40000);
    p.ClearArrived();
    EXPECT_FALSE(Frame(p, 2, 300000));
    EXPECT_TRUE(Frame(p, 1, 300000));
    EXPECT_EQ(p.FavouredSource(), 1u) << "the source that completed the set again";
}

// One registered source triggers on every frame; with none registered the gate is open after a
// clear and the interval test alone decides; a source whose first frame failed to send is
// unmarked and closes the gate again.
TEST(VideoFramePacerTest, SingleAndNoSources) {
    VideoFramePacer single;
    ASSERT_EQ(single.SetFps(30), 0);
    single.AddVideoSource(7);
    for (int64_t pts = 0; pts < 200000; pts += 1000) {
        ASSERT_TRUE(Frame(single, 7, pts)) << pts;
    }

    VideoFramePacer none;
    ASSERT_EQ(none.SetFps(25), 0);
    none.ClearArrived();
    EXPECT_TRUE(none.AllArrived());
    int triggers = 0;
    for (int64_t pts = 0; pts <= 1000000; pts += 10000) {
        none.UpdateLastPts(pts);
        if (none.ShouldRender(9)) {
            none.OnRendered();
            ++triggers;
        }
    }
    // At 0 and 10,000, then every 40,000 from 50,000 to 1,000,000.
    EXPECT_EQ(triggers, 2 + 24);

    VideoFramePacer two;
    two.AddVideoSource(1);
    two.AddVideoSource(2);
    two.MarkArrived(1);
    two.MarkArrived(2);
    EXPECT_TRUE(two.AllArrived());
    two.UnmarkArrived(2);
    EXPECT_FALSE(two.AllArrived());
    EXPECT_EQ(two.FavouredSource(), 0u);
    EXPECT_FALSE(two.ShouldRender(1));
    two.RemoveVideoSource(2);
    EXPECT_TRUE(two.AllArrived());
    EXPECT_TRUE(two.ShouldRender(1)) << "before any reset every frame past the gate triggers";
}

// The rate may be set from another thread while frames are paced.
TEST(VideoFramePacerTest, RateChangesFromAnotherThread) {
    VideoFramePacer p;
    ASSERT_EQ(p.SetFps(30), 0);
    p.AddVideoSource(1);
    p.AddVideoSource(2);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; !done.load(); ++i) p.SetFps(i % 2 ? 25 : 30);
    });
    for (int64_t pts = 0; pts < 2000000; pts += 5000) Frame(p, pts % 10000 ? 1 : 2, pts);
    done.store(true);
    setter.join();
    EXPECT_TRUE(p.Interval() == 40000 || p.Interval() == 33333);
}

}  // namespace video_frame_pacer_test
}  // namespace
}  // namespace zerivo::nerbo

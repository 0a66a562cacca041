// The face stand-in: face points' six floats, the face manager over no detector and over a
// scripted one (luma handed over, scaling, count cap, settings), and the device's rotation steps
// from a settable gravity.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "face_ar/FaceDetector.h"
#include "face_ar/ZanfoDeviceMotion.h"
#include "face_ar/ZanfoFaceManager.h"
#include "face_ar/ZanfoFacePoint.h"
#include "platform/media/SampleBuffer.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace face_ar_test {

// Shared record of what the manager handed to the scripted detector. The factory gives the
// detector away as a unique_ptr, so the test keeps its own shared_ptr to this record and reads
// results from here.
struct Seen {
    uint32_t madeWidth = 0, madeHeight = 0;
    int made = 0;
    int32_t count = 0;
    bool mirror = false;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> firstRow;
    std::optional<int32_t> rotate;
};

class ScriptedDetector : public FaceDetector {
  public:
    ScriptedDetector(std::shared_ptr<Seen> seen, std::vector<DetectedFace> faces)
        : seen_(std::move(seen)), faces_(std::move(faces)) {}
    void setDetectFaceCount(int32_t count) override { seen_->count = count; }
    void setCameraMirror(bool mirror) override { seen_->mirror = mirror; }
    std::vector<DetectedFace> detect(const FaceLumaPlane& plane,
                                     std::optional<int32_t> rotate) override {
        // The settings and the plane are recorded separately, so a test can tell whether a setter
        // reached the detector without a detection running in between.
        seen_->width = plane.width;
        seen_->height = plane.height;
        // A copy of the top row is kept, so the checks made after the call do not read the plane's
        // memory.
        seen_->firstRow.assign(plane.pixels, plane.pixels + plane.width);
        seen_->rotate = rotate;
        // The whole script is returned whatever count was set, so a shorter result in a test shows
        // that the manager did the capping.
        return faces_;
    }

  private:
    std::shared_ptr<Seen> seen_;
    std::vector<DetectedFace> faces_;
};

// Installs a scripted detector factory for the scope.
class ScopedDetector {
  public:
    // The lambda holds its own copies of seen and faces, so it can make detectors as long as it is
    // installed. SetFaceDetectorFactory hands back the factory it replaces, which the destructor
    // reinstalls so that later tests do not meet this script.
    ScopedDetector(std::shared_ptr<Seen> seen, std::vector<DetectedFace> faces)
        : previous_(SetFaceDetectorFactory([seen, faces](uint32_t w, uint32_t h) {
              seen->madeWidth = w;
              seen->madeHeight = h;
              ++seen->made;
              return std::make_unique<ScriptedDetector>(seen, faces);
          })) {}
    ~ScopedDetector() { SetFaceDetectorFactory(previous_); }

  private:
    FaceDetectorFactory previous_;
};

// Builds an image sample in which every visible byte of every plane is the same value, chroma and
// alpha included.
std::shared_ptr<platform::SampleBuffer> Frame(size_t w, size_t h, platform::PixelFormat format,
                                              uint8_t value) {
    auto buffer = platform::PixelBuffer::Create(w, h, format);
    {
        // The inner block ends the write lock before the buffer is wrapped in a sample.
        platform::PixelBufferLock lock(*buffer, platform::kLockReadWrite);
        for (size_t p = 0; p < buffer->PlaneCount(); ++p) {
            // Rows are filled one at a time because a plane's stride may be larger than its
            // visible bytes: a 40-pixel BGRA row has 160 visible bytes, and any padding after them
            // is left alone.
            uint8_t* base = buffer->BaseAddressOfPlane(p);
            for (size_t y = 0; y < buffer->HeightOfPlane(p); ++y)
                std::fill_n(base + y * buffer->BytesPerRowOfPlane(p),
                            buffer->WidthOfPlane(p) * buffer->BytesPerPixelOfPlane(p), value);
        }
    }
    return platform::SampleBuffer::CreateForImageBuffer(buffer, {});
}

TEST(FacePoint, SixFloatsInOrder) {
    const ZanfoFacePoint point(9, {0.1, 0.2}, {0.3, 0.4}, {0.5, 0.6});
    EXPECT_EQ(point.faceId(), 9);
    ASSERT_EQ(point.getDataLength(), 6);
    // Three points become x, y pairs in constructor order. The input is double and the output
    // float, hence the float literals and EXPECT_FLOAT_EQ.
    const float expected[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(point.getData()[i], expected[i]) << i;
}

TEST(FaceManager, NoDetectorNoFaces) {
    ZanfoFaceManager manager;
    EXPECT_TRUE(
        manager
            .detectFaceWithSampleBuffer(Frame(64, 48, platform::PixelFormat::kNV12VideoRange, 16))
            .empty());
    // Capturing starts after the plain frame, so the messages below can only come from the later
    // calls.
    testkit::UmbLogCapture log;
    EXPECT_TRUE(manager.detectFaceWithSampleBuffer(nullptr).empty());
    // An audio sample is a valid sample without an image, a different path from the null one
    // above. Four bytes are two mono frames of 16 bits.
    auto pcm = platform::SampleBuffer::CreateForPcm({48000, 1, 16, false, false},
                                                    std::vector<uint8_t>(4), {});
    EXPECT_TRUE(manager.detectFaceWithSampleBuffer(pcm, 90).empty());
    EXPECT_TRUE(log.Contains("detect face: no image in the sample", "face_ar"));
    // Only the width is extreme here; the height of 2 keeps the frame small in memory.
    EXPECT_TRUE(
        manager
            .detectFaceWithSampleBuffer(Frame(16386, 2, platform::PixelFormat::kNV12FullRange, 0))
            .empty());
    EXPECT_TRUE(log.Contains("detect face: frame 16386x2 too large", "face_ar"));
}

TEST(FaceManager, ScriptedDetectorSeesLumaAndSettings) {
    auto seen = std::make_shared<Seen>();
    const std::vector<DetectedFace> faces = {{3, {0.4, 0.4}, {0.6, 0.4}, {0.5, 0.6}},
                                             {4, {0.1, 0.1}, {0.2, 0.1}, {0.15, 0.2}},
                                             {5, {0.7, 0.7}, {0.8, 0.7}, {0.75, 0.8}}};
    // Installed before the manager's first detection, since that is when the detector gets made.
    ScopedDetector scoped(seen, faces);
    ZanfoFaceManager manager;
    // No detector exists yet, so the manager has to remember the setting and pass it on at
    // creation, which the mirror check after the loop proves.
    manager.setCameraMirror(true);
    testkit::UmbLogCapture log;
    // A refused count must leave the earlier one in force: the loop still gets one face per frame,
    // and the detector is later seen with a count of 1.
    manager.setDetectFaceCount(0);
    EXPECT_TRUE(log.Contains("detect face count 0 refused", "face_ar"));

    // The value is the byte written into the frame; the luma fields are the plane the detector
    // should receive.
    struct Case {
        size_t w, h;
        platform::PixelFormat format;
        uint8_t value;
        uint32_t lumaW, lumaH;
        uint8_t luma;
    };
    // Planar frames hand their Y plane over; packed ones their full-range luma (grey stays grey);
    // large ones shrink to 640 on the longer side.
    const Case cases[] = {
        {64, 48, platform::PixelFormat::kNV12VideoRange, 90, 64, 48, 90},
        {30, 20, platform::PixelFormat::kI420FullRange, 200, 30, 20, 200},
        {40, 10, platform::PixelFormat::kBGRA32, 128, 40, 10, 128},
        {40, 10, platform::PixelFormat::kRGBA32, 77, 40, 10, 77},
        {40, 10, platform::PixelFormat::kRGB24, 33, 40, 10, 33},
        {1280, 720, platform::PixelFormat::kNV12FullRange, 60, 640, 360, 60},
        {720, 1280, platform::PixelFormat::kBGRA32, 250, 360, 640, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::PixelFormatName(c.format) + " " + std::to_string(c.w));
        // No rotation is passed, which must reach the detector as nullopt and not as 0 degrees.
        const auto points = manager.detectFaceWithSampleBuffer(Frame(c.w, c.h, c.format, c.value));
        ASSERT_EQ(points.size(), 1u);  // capped at the detect count
        // The cap keeps faces in the detector's order, so the first scripted one survives.
        EXPECT_EQ(points[0]->faceId(), 3);
        // For 1280x720 the factor is 640/1280 = 0.5, giving 640x360; the portrait frame gives
        // 360x640. Smaller frames keep their size.
        EXPECT_EQ(seen->width, c.lumaW);
        EXPECT_EQ(seen->height, c.lumaH);
        // The size is asserted first, because an empty row would let the loop below pass without
        // checking a pixel.
        ASSERT_EQ(seen->firstRow.size(), c.lumaW);
        // One level of tolerance leaves room for rounding in colour conversion and scaling.
        for (uint8_t v : seen->firstRow) ASSERT_NEAR(v, c.luma, 1);
        EXPECT_EQ(seen->rotate, std::nullopt);
    }
    // Made once, for the first plane, with the settings of that moment.
    EXPECT_EQ(seen->made, 1);
    EXPECT_EQ(seen->madeWidth, 64u);
    EXPECT_EQ(seen->madeHeight, 48u);
    EXPECT_EQ(seen->count, 1);
    EXPECT_TRUE(seen->mirror);

    // With a detector in place, both setters must reach it at once: the record is checked before
    // another frame is sent.
    manager.setDetectFaceCount(2);
    manager.setCameraMirror(false);
    EXPECT_EQ(seen->count, 2);
    EXPECT_FALSE(seen->mirror);
    const auto two = manager.detectFaceWithSampleBuffer(
        Frame(8, 8, platform::PixelFormat::kNV12FullRange, 1), 270);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1]->faceId(), 4);
    // Index 4 is the x of the third point, 0.15 for the second scripted face.
    EXPECT_FLOAT_EQ(two[1]->getData()[4], 0.15f);
    EXPECT_EQ(seen->rotate, std::optional<int32_t>(270));
}

TEST(DeviceMotion, RotationStepsFromGravity) {
    struct Call {
        int32_t step;
        double angle, bound;
    };
    // Declared before motion, so the vector outlives the object whose callback writes to it.
    std::vector<Call> calls;
    ZanfoDeviceMotion motion;
    motion.setClockwiseRotateCallback([&](int32_t step, double angle, double bound) {
        calls.push_back({step, angle, bound});
    });
    // The gravity is still stored while nothing runs, and start() below delivers it.
    ASSERT_TRUE(ZanfoDeviceMotion::SetGravity({0, 1, 0}));  // not started: nobody hears it
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(motion.deviceMotionUpdateInterval(), 0.0);
    motion.start();
    EXPECT_EQ(motion.deviceMotionUpdateInterval(), 1.0);
    ASSERT_EQ(calls.size(), 1u);  // the current gravity on start
    EXPECT_EQ(calls[0].step, 2);
    EXPECT_DOUBLE_EQ(calls[0].angle, 0.0);

    // Gravity to angle, step and bound.
    struct Case {
        double gx, gy;
        int32_t step;
        double angle, bound;
    };
    // The expected angles fit atan2(-gx, gy) in degrees: (-1, 0) gives 90, and (0.1, -1) gives
    // atan2(-0.1, -1) = -174.289.
    const Case cases[] = {{-1, 0, 1, 90, 135},
                          {1, 0, 3, -90, -45},
                          {0, -1, 0, -180, 180},
                          {0.1, -1, 0, -174.289, 180}};
    for (const Case& c : cases) {
        calls.clear();
        ASSERT_TRUE(ZanfoDeviceMotion::SetGravity({c.gx, c.gy, 0}));
        // Delivery has finished when SetGravity returns. The last two cases share step 0 and both
        // report, so a call does not depend on the step changing.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].step, c.step) << c.angle;
        EXPECT_NEAR(calls[0].angle, c.angle, 1e-3);
        EXPECT_EQ(calls[0].bound, c.bound) << c.angle;
    }
    // The ends of each range.
    struct Edge {
        double angle;
        int32_t step;
        double bound;
    };
    // The limits are not symmetric: step 2 takes both 45 and -45, 135 already belongs to step 0,
    // while -135 still belongs to step 3. NaN lands in step 0.
    const Edge edges[] = {{45, 2, 45},       {-45, 2, 45},       {45.001, 1, 135},
                          {134.999, 1, 135}, {135, 0, 180},      {-135, 3, -45},
                          {-45.001, 3, -45}, {-135.001, 0, 180}, {std::nan(""), 0, 180}};
    for (const Edge& e : edges) {
        // No range has 0 as its bound, so a bound that was never written fails the check.
        double bound = 0;
        EXPECT_EQ(ZanfoDeviceMotion::RotationStep(e.angle, &bound), e.step) << e.angle;
        EXPECT_EQ(bound, e.bound) << e.angle;
    }

    calls.clear();
    testkit::UmbLogCapture log;
    // One component that is not a number is enough for refusal, and listeners hear nothing.
    EXPECT_FALSE(ZanfoDeviceMotion::SetGravity({std::nan(""), 1, 0}));
    EXPECT_TRUE(log.Contains("refused", "face_ar"));
    EXPECT_TRUE(calls.empty());
    motion.stop();
    EXPECT_FALSE(motion.isRunning());
    ASSERT_TRUE(ZanfoDeviceMotion::SetGravity({0, 1, 0}));
    EXPECT_TRUE(calls.empty());  // stopped: no call after
}

TEST(DeviceMotion, StopInsideItsCallbackAndDestructionEndDelivery) {
    int calls = 0;
    auto motion = std::make_unique<ZanfoDeviceMotion>();
    // The pointer is captured by reference so that the callback can reach the object that is
    // calling it.
    motion->setClockwiseRotateCallback([&](int32_t, double, double) {
        ++calls;
        motion->stop();  // from inside the delivery: returns without waiting for itself
    });
    motion->start();
    EXPECT_EQ(calls, 1);
    ZanfoDeviceMotion::SetGravity({1, 0, 0});
    EXPECT_EQ(calls, 1);
    // A stop made inside the callback must leave the object able to start and deliver again.
    motion->start();
    EXPECT_EQ(calls, 2);
    motion.reset();
    ZanfoDeviceMotion::SetGravity({0, 1, 0});
    EXPECT_EQ(calls, 2);
}

// Updates from another thread race with stop: once stop has returned, no callback runs.
TEST(DeviceMotion, NoCallbackAfterStopReturnsWhileAnotherThreadUpdates) {
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};
    std::atomic<int> calls{0};
    std::atomic<bool> done{false};
    ZanfoDeviceMotion motion;
    // The callback may run on the updater thread or inside start() on this one, so the counters
    // are atomic.
    motion.setClockwiseRotateCallback([&](int32_t, double, double) {
        ++calls;
        if (stopped.load()) ++late;
    });
    std::thread updater([&] {
        // Alternating the sign keeps the gravity changing between the 90 and -90 degree positions
        // until done is set.
        for (int i = 0; !done.load(); ++i)
            ZanfoDeviceMotion::SetGravity({i % 2 ? 1.0 : -1.0, 0, 0});
    });
    for (int round = 0; round < 50; ++round) {
        // Cleared before start(), whose own delivery would otherwise count as late.
        stopped = false;
        motion.start();
        std::this_thread::yield();
        motion.stop();
        // Set only once stop() has returned, so a callback that reads true ran too late.
        stopped = true;
        std::this_thread::yield();
    }
    // Must come before the join, as the updater loops until it sees this flag.
    done = true;
    updater.join();
    EXPECT_EQ(late.load(), 0);
    EXPECT_GE(calls.load(), 50);  // each start delivers once
}

}  // namespace face_ar_test
}  // namespace zanfo

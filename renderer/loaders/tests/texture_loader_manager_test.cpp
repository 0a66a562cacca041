// The texture loader manager routes frames by stream index (holding early ones, dropping those of
// removed streams), fans out the per-tick calls, configures the loaders of a stream, and keeps the
// per-stream matrix registry.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/media/ImageFormat.h"
#include "renderer/loaders/FrameLoader.h"
#include "renderer/loaders/MatrixRegistry.h"
#include "renderer/loaders/TextureLoaderManager.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace tolm {
namespace {

using namespace zerivo::nerbo;
using testing::LogCapture;

// A loader that notes what reaches it.
class NotingLoader : public FrameLoader {
  public:
    void Configure(const FrameLoaderConfig& config) override { configs.push_back(config); }
    void Load(int64_t time) override { loads.push_back(time); }
    void OnLoaded(RefPtr<VideoFrame> frame) override {
        frames.push_back(frame);
        // Takes the count at the moment of delivery, which lets a test prove that the add was
        // logged before the held frame was handed over. Without a log the count stays 0.
        if (log) addLinesAtFrame = log->CountContaining("AddTextureLoader");
    }
    bool IsReady() const override { return ready; }
    bool UpdateNode() override {
        // Counted whatever the answer is, so a test can see a call whose result did not matter.
        ++updates;
        return updateAnswer;
    }

    std::vector<FrameLoaderConfig> configs;
    std::vector<int64_t> loads;
    std::vector<RefPtr<VideoFrame>> frames;
    bool ready = true;
    bool updateAnswer = false;
    int updates = 0;
    const LogCapture* log = nullptr;
    size_t addLinesAtFrame = 0;
};

// Compares all 16 elements exactly, without a tolerance; that suits values which are stored and
// read back but never computed.
bool SameMatrix(const Mat4& a, const Mat4& b) {
    return std::equal(a.m, a.m + 16, b.m);
}

// A 16 x 16 frame with tight strides: 16 bytes per luma row, 8 for each half-width chroma plane,
// and 0 for the fourth plane, which this format does not have. Pixel contents are not set, since
// the tests follow only identity and reference counts.
RefPtr<VideoFrame> Frame(int64_t pts) {
    return MakeRefPtr<VideoFrame>(16u, 16u, VideoFrame::Strides{16, 8, 8, 0},
                                  uint32_t(IMAGE_FORMAT_YUV420P), pts, 40000);
}

TEST(TextureLoaderManagerTest, EarlyFrameWaitsForItsLoaderAndANewerOneReplacesIt) {
    TextureLoaderManager manager;
    LogCapture log;
    RefPtr<VideoFrame> first = Frame(1);
    RefPtr<VideoFrame> second = Frame(2);
    manager.OnFrame(3, first);
    // One reference is the test's own, the other belongs to the manager while the frame waits.
    EXPECT_EQ(first->RefCount(), 2u);
    manager.OnFrame(3, second);
    EXPECT_EQ(first->RefCount(), 1u) << "the replaced early frame is released";
    EXPECT_EQ(manager.EarlyFrameCount(), 1u);

    NotingLoader other;
    // A loader for index 4 must not receive the frame held for index 3. This add also writes the
    // first of the two log lines counted below.
    manager.AddTextureLoader(4, &other);
    EXPECT_TRUE(other.frames.empty());

    NotingLoader loader;
    loader.log = &log;
    manager.AddTextureLoader(3, &loader);
    ASSERT_EQ(loader.frames.size(), 1u);
    EXPECT_EQ(loader.frames[0].get(), second.get());
    EXPECT_EQ(loader.addLinesAtFrame, 2u) << "the frame arrives after the add's log line";
    EXPECT_EQ(manager.EarlyFrameCount(), 0u);
    EXPECT_EQ(manager.GetLoader(3), &loader);
    EXPECT_EQ(manager.GetLoader(5), nullptr);

    // With the loader in place the frame is passed on at once. It has pts 1 and follows a frame
    // with pts 2, so delivery does not depend on rising times.
    manager.OnFrame(3, first);
    EXPECT_EQ(loader.frames.size(), 2u);
}

TEST(TextureLoaderManagerTest, FramesOfARemovedStreamAreDroppedWithAnErrorLine) {
    TextureLoaderManager manager;
    NotingLoader loader;
    manager.AddTextureLoader(3, &loader);
    manager.RemoveTextureLoader(&loader);
    manager.RemoveTextureLoader(&loader);  // gone already: nothing
    EXPECT_EQ(manager.GetLoader(3), nullptr);

    LogCapture log;
    RefPtr<VideoFrame> frame = Frame(1);
    manager.OnFrame(3, frame);
    EXPECT_EQ(log.CountContaining("got wrong stream data index(3)"), 1u);
    // Only the test's reference is left, which shows that the dropped frame was neither held as an
    // early one nor kept by the removed loader.
    EXPECT_EQ(frame->RefCount(), 1u);
    EXPECT_EQ(manager.EarlyFrameCount(), 0u);
    EXPECT_TRUE(loader.frames.empty());
}

TEST(TextureLoaderManagerTest, ReadyLoadAndUpdateNodesCoverEveryLoader) {
    TextureLoaderManager manager;
    {
        LogCapture log;
        // An empty manager answers true even though its log line says it is not ready, so callers
        // are not held up when there is nothing to load.
        EXPECT_TRUE(manager.Ready());
        EXPECT_EQ(log.CountContaining("texture loaders queue is empty and not ready!"), 1u);
        manager.Load(5);
        EXPECT_EQ(log.CountContaining("texture loaders queue is empty and loading failed"), 1u);
        EXPECT_FALSE(manager.UpdateNodes());
        // No result to check here: the call only has to return with no loaders present.
        manager.CleanOES();
    }
    NotingLoader a;
    NotingLoader b;
    manager.AddTextureLoader(1, &a);
    manager.AddTextureLoader(2, &b);
    EXPECT_TRUE(manager.Ready());
    // Each loader in turn is the one that is not ready. An answer taken from just the first or
    // just the last loader would fail one of the two checks.
    b.ready = false;
    EXPECT_FALSE(manager.Ready());
    a.ready = false;
    b.ready = true;
    EXPECT_FALSE(manager.Ready());

    manager.Load(1234);
    EXPECT_EQ(a.loads, std::vector<int64_t>{1234});
    EXPECT_EQ(b.loads, std::vector<int64_t>{1234});

    // Only a answers true, so the combined true comes from it alone. The counts then show that b
    // was still called, which a loop that stops at the first true could skip.
    a.updateAnswer = true;
    EXPECT_TRUE(manager.UpdateNodes());
    EXPECT_EQ(a.updates, 1);
    EXPECT_EQ(b.updates, 1) << "every loader is updated after one answered true";
    a.updateAnswer = false;
    EXPECT_FALSE(manager.UpdateNodes());
}

TEST(TextureLoaderManagerTest, ConfigureStreamSendsTheTrackToThatStreamsLoaders) {
    TextureLoaderManager manager;
    NotingLoader a;
    NotingLoader b;
    manager.AddTextureLoader(1, &a);
    manager.AddTextureLoader(2, &b);
    FileStreamTrack track;
    track.Setup("clip.mp4", 42, 0, 1000000, 0, 1000000, 1);
    manager.ConfigureStream(2, track);
    // The loader at index 1 stays untouched; only the one registered at index 2 gets the
    // configuration.
    EXPECT_TRUE(a.configs.empty());
    ASSERT_EQ(b.configs.size(), 1u);
    EXPECT_EQ(b.configs[0].type, FrameLoaderConfig::kTypeStreamTrack);
    EXPECT_EQ(b.configs[0].track.mid, 42);
    EXPECT_EQ(b.configs[0].track.mFilePath, "clip.mp4");
}

// Several nodes showing one stream (capture layers of one camera): every loader of the index gets
// each frame and node update; the newest is the index's loader; removing it hands that role on.
TEST(TextureLoaderManagerTest, LoadersSharingAStreamAllGetItsFrames) {
    TextureLoaderManager manager;
    NotingLoader older;
    NotingLoader newer;
    manager.AddTextureLoader(0, &older);
    manager.AddTextureLoader(0, &newer);
    manager.AddTextureLoader(0, &newer);  // again: still one delivery each
    EXPECT_EQ(manager.GetLoader(0), &newer);
    RefPtr<VideoFrame> frame = Frame(1);
    manager.OnFrame(0, frame);
    ASSERT_EQ(older.frames.size(), 1u);
    ASSERT_EQ(newer.frames.size(), 1u);
    // Both loaders hold the very same frame object, not copies of it.
    EXPECT_EQ(older.frames[0].get(), frame.get());
    EXPECT_EQ(newer.frames[0].get(), frame.get());
    // Both loaders answer false, and each is updated once, although newer was added twice.
    EXPECT_FALSE(manager.UpdateNodes());
    EXPECT_EQ(older.updates, 1);
    EXPECT_EQ(newer.updates, 1);
    FileStreamTrack track;
    track.Setup("camera", 0, 0, 1000000, 0, 1000000, 1);
    manager.ConfigureStream(0, track);
    EXPECT_EQ(older.configs.size(), 1u);
    EXPECT_EQ(newer.configs.size(), 1u);

    // Takes the newest loader away while the index still has one, so index 0 stays a live stream
    // and later frames go to older alone.
    manager.RemoveTextureLoader(&newer);
    EXPECT_EQ(manager.GetLoader(0), &older);
    manager.OnFrame(0, Frame(2));
    EXPECT_EQ(older.frames.size(), 2u);
    EXPECT_EQ(newer.frames.size(), 1u);

    // Once its last loader is gone the index counts as removed: the next frame is dropped with an
    // error line rather than kept as an early one.
    manager.RemoveTextureLoader(&older);
    EXPECT_EQ(manager.GetLoader(0), nullptr);
    LogCapture log;
    manager.OnFrame(0, Frame(3));
    EXPECT_EQ(log.CountContaining("got wrong stream data index(0)"), 1u);
    EXPECT_EQ(older.frames.size(), 2u);
}

TEST(MatrixRegistryTest, EntriesAreMadeOnFirstSetWithIdentityAndZero) {
    MatrixRegistry registry;
    EXPECT_EQ(registry.Find(1), nullptr);
    EXPECT_EQ(registry.FindVector(1), nullptr);

    // Setting only the vector still creates the whole entry, with an identity matrix in it.
    registry.SetVector(1, Vec2(640.0f, 360.0f));
    ASSERT_NE(registry.Find(1), nullptr);
    EXPECT_TRUE(SameMatrix(*registry.Find(1), Mat4()));
    EXPECT_EQ(registry.FindVector(1)->x, 640.0f);
    // Kept across the insertion of id 2 and the later change to id 1, to prove that pointers from
    // Find stay valid.
    const Mat4* first = registry.Find(1);

    Mat4 moved;
    // One changed element is enough to tell this matrix from the identity.
    moved.m[12] = 0.5f;
    registry.SetMatrix(2, moved);
    EXPECT_TRUE(SameMatrix(*registry.Find(2), moved));
    EXPECT_EQ(registry.FindVector(2)->x, 0.0f);
    EXPECT_EQ(registry.FindVector(2)->y, 0.0f);

    registry.SetMatrix(1, moved);
    // Setting id 1 again changes its entry in place, so the size stays 2 for the ids 1 and 2.
    EXPECT_EQ(registry.Size(), 2u);
    EXPECT_EQ(registry.Find(1), first) << "an entry stays where it is";
    EXPECT_TRUE(SameMatrix(*registry.Find(1), moved));
    // The vector set at the start survives the later matrix change.
    EXPECT_EQ(registry.FindVector(1)->y, 360.0f);
}

}  // namespace
}  // namespace tolm

// Frame caches: the read rules of audio, video and image caches, overdue drops, finishing, and
// the manager that picks the cache of a request.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/media/decode/pool/CacheManager.h"
#include "engine/media/decode/pool/MediaPoolErrors.h"
#include "engine/media/decode/pool/MemMediaCache.h"

using namespace zerivo::nerbo;

namespace zerivo::nerbo {
namespace {

constexpr int64_t kFrame = 40000;

MediaFrameHolder Video(int64_t pts, int64_t duration = kFrame) {
    auto frame = MakeRefPtr<VideoFrame>(16, 16, VideoFrame::Strides{16, 8, 8, 0},
                                        IMAGE_FORMAT_YUV420P, pts, duration);
    return std::make_shared<RcPluginData<MediaFrame>>(
        std::shared_ptr<MediaFrame>(ToShared(std::move(frame))));
}

// 441 samples at 44.1 kHz: 10 ms.
MediaFrameHolder Audio(int64_t pts) {
    auto frame = AudioFrame::CreateWithSamples(44100, 1, kSoundFormatS16, 441, pts);
    return std::make_shared<RcPluginData<MediaFrame>>(
        std::shared_ptr<MediaFrame>(ToShared(std::move(frame))));
}

int64_t Pts(const MediaFrameHolder& h) {
    return h ? h->frame()->pts : -1;
}

struct Read {
    int64_t pts;  // answered frame, -1 for none
    uint32_t status;
};

Read Get(MemMediaCache& cache, int64_t t, bool remove = true) {
    uint32_t status = 99;
    auto h = cache.Get(t, remove, &status);
    return {Pts(h), status};
}

TEST(MemMediaCacheTest, VideoReadsByTimeWithTolerance) {
    MemMediaCache cache(0, 0, 0, 0, 1000000, true, kMediaTypeVideo);
    for (int64_t pts : {80000, 0, 40000, 120000, 160000}) cache.Add(Video(pts));
    EXPECT_EQ(cache.Size(), 5u);
    // The first read since a clear answers the frame showing at the time.
    EXPECT_EQ(Get(cache, 0).pts, 0);
    // A boundary belongs to the frame starting there.
    EXPECT_EQ(Get(cache, 40000).pts, 40000);
    // Closer to the frame answered last than to the next frame: nothing new.
    const Read same = Get(cache, 55000);
    EXPECT_EQ(same.status, kCacheEmpty);
    // Halfway: the next frame.
    EXPECT_EQ(Get(cache, 80000).pts, 80000);
    // A frame starting after the time is never answered early...
    cache.ClearAll();
    cache.Add(Video(200000));
    EXPECT_EQ(Get(cache, 100000).pts, 200000);  // ...unless it is the first read since a clear
    cache.Add(Video(300000));
    EXPECT_EQ(Get(cache, 259999).status, kCacheEmpty);
    EXPECT_EQ(Get(cache, 299999).status, kCacheEmpty);
    EXPECT_EQ(Get(cache, 300000).pts, 300000);
    // Nothing decoded for the time yet.
    EXPECT_EQ(Get(cache, 400000).status, kCacheNotFound);
    // Past the task's end while filling: nothing will come.
    EXPECT_EQ(Get(cache, 1000001).status, kCacheEmpty);
}

// Reads going forward at an output rate other than the pictures' answer the picture showing at
// each time: the last one starting at or before it (a start belongs to the picture starting
// there), and nothing new (empty) while the picture answered before still shows. Rounded
// durations that overlap the next picture by a microsecond do not move a start.
TEST(MemMediaCacheTest, VideoAnswersThePictureShowingAtEachTime) {
    struct Case {
        const char* name;
        std::vector<int64_t> starts;  // picture starts; each lasts to the next (the last: frame)
        int64_t overlap;              // added to each picture's duration
        std::vector<int64_t> reads;
        std::vector<int64_t> answers;  // -1: empty
    };
    const Case cases[] = {
        // 25 fps cut at 0.5 s read at 30 fps: 0.5 s + n / 30.
        {"25 at 30",
         {480000, 520000, 560000, 600000, 640000, 680000},
         0,
         {500000, 533333, 566667, 600000, 633333, 666667},
         {480000, 520000, 560000, 600000, -1, 640000}},
        // 24 fps (rounded starts) read at 30 fps; 666667 is a start of both.
        {"24 at 30",
         {500000, 541667, 583333, 625000, 666667, 708333},
         1,
         {500000, 533333, 566667, 600000, 633333, 666667},
         {500000, -1, 541667, 583333, 625000, 666667}},
        // 60 fps read at 30 fps: every read is a picture's start.
        {"60 at 30",
         {500000, 516667, 533333, 550000, 566667, 583333, 600000},
         1,
         {500000, 533333, 566667, 600000},
         {500000, 533333, 566667, 600000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemMediaCache cache(0, 0, 0, 0, 2000000, true, kMediaTypeVideo);
        for (size_t i = 0; i < c.starts.size(); ++i) {
            const int64_t end = i + 1 < c.starts.size() ? c.starts[i + 1] : c.starts[i] + kFrame;
            cache.Add(Video(c.starts[i], end - c.starts[i] + c.overlap));
        }
        for (size_t i = 0; i < c.reads.size(); ++i) {
            const Read read = Get(cache, c.reads[i]);
            EXPECT_EQ(read.pts, c.answers[i]) << c.reads[i];
            EXPECT_EQ(read.status, c.answers[i] < 0 ? kCacheEmpty : kCacheFound) << c.reads[i];
        }
    }
    // A read again at the time last answered comes from a reader that lost its frame (a
    // rebuilt preview layout): with the frame taken out, the next one is all there is to show.
    MemMediaCache again(1, 0, 0, 0, 2000000, true, kMediaTypeVideo);
    again.Add(Video(0));
    again.Add(Video(40000));
    EXPECT_EQ(Get(again, 20000).pts, 0);
    EXPECT_EQ(Get(again, 20000).pts, 40000);
    EXPECT_EQ(again.Size(), 0u);
}

TEST(MemMediaCacheTest, FinishedCachesStretchAndAnswerTheirEnd) {
    MemMediaCache forward(0, 0, 0, 0, 200000, true, kMediaTypeVideo);
    forward.Add(Video(0));
    forward.Add(Video(40000));
    forward.Finish();
    EXPECT_EQ(forward.fill_state(), MemMediaCache::kFinished);
    // The task's last frame lasts to the task's end.
    EXPECT_EQ(Get(forward, 150000, false).pts, 40000);
    // Read again closer to that answer than to anything new: nothing new to show.
    EXPECT_EQ(Get(forward, 199999).status, kCacheEmpty);
    forward.ClearAll();
    forward.Add(Video(0));
    forward.Add(Video(40000));
    forward.Finish();
    EXPECT_EQ(Get(forward, 199999).pts, 40000);
    EXPECT_EQ(Get(forward, 199999).status, kCacheEmpty);  // finished and read out

    // A finished backward group never read answers its last frame beyond all its frames.
    MemMediaCache backward(1, 1, 1, 0, 2000000, false, kMediaTypeVideo);
    backward.Add(Video(0, 10000));
    backward.Add(Video(10000, 10000));
    backward.Finish();
    EXPECT_EQ(Get(backward, 1500000).status, kCacheFound);
    EXPECT_EQ(backward.Size(), 1u);

    // Backward play that took the group's latest pictures before the group finished: the
    // pictures left keep their durations, so the next earlier one still answers.
    MemMediaCache overtaken(3, 1, 1, 0, 2000000, false, kMediaTypeVideo);
    for (int64_t pts = 0; pts < 200000; pts += kFrame) overtaken.Add(Video(pts));
    EXPECT_EQ(Get(overtaken, 199999).pts, 160000);
    EXPECT_EQ(Get(overtaken, 159999).pts, 120000);
    overtaken.Finish();
    overtaken.ClearOverdue(159999);
    EXPECT_EQ(Get(overtaken, 119999).pts, 80000);
    EXPECT_EQ(Get(overtaken, 79999).pts, 40000);

    MemMediaCache empty(2, 1, 1, 0, 2000000, false, kMediaTypeVideo);
    empty.Finish();
    EXPECT_EQ(Get(empty, 5).status, kCacheEmpty);
}

TEST(MemMediaCacheTest, OverdueDropsKeepTheLastPicture) {
    MemMediaCache forward(0, 0, 0, 0, 1000000, true, kMediaTypeVideo);
    for (int64_t pts = 0; pts < 200000; pts += kFrame) forward.Add(Video(pts));
    forward.ClearOverdue(80000);  // frames ending by 80 ms are passed
    EXPECT_EQ(Get(forward, 80000, false).pts, 80000);
    EXPECT_EQ(forward.Size(), 3u);
    forward.ClearOverdue(10000000);
    EXPECT_EQ(forward.Size(), 1u);  // a video cache keeps its last frame

    // Backward play has passed the frame showing at the time and every later one.
    MemMediaCache backward(1, 1, 1, 0, 1000000, false, kMediaTypeVideo);
    for (int64_t pts = 0; pts < 200000; pts += kFrame) backward.Add(Video(pts));
    backward.ClearOverdue(119999);
    EXPECT_EQ(backward.Size(), 2u);
    EXPECT_EQ(Get(backward, 79999, false).pts, 40000);

    MemMediaCache image(2, 0, 0, 0, 1000000, true, kMediaTypeImage);
    image.Add(Video(0, 100000));
    image.Add(Video(100000, 100000));
    EXPECT_EQ(Get(image, 0).pts, 0);
    EXPECT_EQ(Get(image, 150000).pts, 100000);
    EXPECT_EQ(Get(image, 190000).pts, 100000);  // an image read never takes the last frame
    EXPECT_EQ(image.Size(), 1u);
    image.ClearOverdue(900000);
    EXPECT_EQ(image.Size(), 1u);
}

TEST(MemMediaCacheTest, AudioReadsInOrder) {
    MemMediaCache cache(0, 0, 0, 0, 1000000, true, kMediaTypeAudio);
    cache.Add(Audio(100000));
    cache.Add(Audio(110000));
    cache.Add(Audio(120000));
    // The oldest frame, whatever the time (inside the filled range).
    EXPECT_EQ(Get(cache, 500000).pts, 100000);
    EXPECT_EQ(Get(cache, 100000).pts, 110000);
    // Before the first frame while filling: nothing to give.
    EXPECT_EQ(Get(cache, 50000).status, kCacheEmpty);
    cache.ClearOverdue(130000);
    EXPECT_EQ(cache.Size(), 0u);  // audio keeps nothing it has passed
    EXPECT_EQ(Get(cache, 130000).status, kCacheNotFound);
}

TEST(CacheManagerTest, PicksTheCacheOfARequest) {
    CacheManager m;
    const std::vector<DecodeGopTask> tasks = {
        {true, 0, 0, 0, 400000},
        {false, 1, 1, 600000, 800000},
        {false, 1, 1, 400000, 600000},
        {true, 2, 2, 800000, 1000000},
    };
    m.Add(Video(0));  // no caches yet: dropped
    ASSERT_EQ(m.Init(tasks, kMediaTypeVideo, DemuxStreamParam{}), 0);
    EXPECT_EQ(m.CacheCount(), 4u);
    for (int64_t pts = 0; pts < 200000; pts += kFrame) m.Add(Video(pts));
    EXPECT_EQ(m.GoToCache(1), 0);
    for (int64_t pts = 600000; pts < 800000; pts += kFrame) m.Add(Video(pts));
    // Decoded on the way from the key frame, before the backward span: not kept. A picture that
    // still shows at the span's start is.
    m.Add(Video(560000));
    EXPECT_EQ(m.TotalSize(), 10u);
    m.Add(Video(570000));
    EXPECT_EQ(m.TotalSize(), 11u);
    // A time that is a picture's start belongs to that picture, over an earlier one still
    // lasting.
    uint32_t straddling = 99;
    EXPECT_EQ(Pts(m.Get(1, 600000, true, &straddling, false)), 600000);

    uint32_t status = 99;
    EXPECT_EQ(Pts(m.Get(1, 799999, true, &status, false)), 760000);
    EXPECT_EQ(status, kCacheFound);
    EXPECT_EQ(Pts(m.Get(0, 40000, true, &status, false)), 40000);
    // A position no cache holds is an empty answer, never a wait.
    EXPECT_EQ(m.Get(3, 40000, true, &status, false), nullptr);
    EXPECT_EQ(status, kCacheEmpty);
    EXPECT_EQ(m.Get(0, 5000000, true, &status, false), nullptr);
    EXPECT_EQ(status, kCacheEmpty);

    // Backward caches right after the play position do not count against the frame limit, but
    // their bytes count against the budget: 8 frames of 384 bytes are held.
    constexpr int32_t kHeld = 8 * 384;
    EXPECT_EQ(m.GetPlayIndex(), 0);
    EXPECT_EQ(m.TotalBytes(), static_cast<uint64_t>(kHeld));
    EXPECT_FALSE(m.IsOverLimit(4, kHeld));  // 4 frames ahead in the forward cache
    EXPECT_TRUE(m.IsOverLimit(3, kHeld));
    EXPECT_TRUE(m.IsOverLimit(100, kHeld - 1));
    EXPECT_TRUE(m.IsOverLimit(100, -1));
    m.ClearOverdue(1, 700000);  // the play position moves into the backward group
    EXPECT_EQ(m.GetPlayIndex(), 1);
    EXPECT_EQ(m.TotalSize(), 2u);  // the forward cache was left behind
    EXPECT_EQ(m.TotalBytes(), 2u * 384);
    m.ClearOverdue(3, 0);  // no cache holds it: everything goes
    EXPECT_EQ(m.TotalSize(), 0u);
    EXPECT_EQ(m.TotalBytes(), 0u);

    // Moving the filling position finishes the caches passed; an index past the end means
    // the last one.
    m.GoToCache(99);
    EXPECT_EQ(m.GetCacheIndex(), 3);
    m.Seek(1, 450000);
    EXPECT_EQ(m.GetCacheIndex(), 2);
    m.Seek(7, 0);
    EXPECT_EQ(m.GetCacheIndex(), 2);
    m.FinishToEnd();
    EXPECT_EQ(m.GetCacheIndex(), 3);
    m.Reset();
    EXPECT_EQ(m.CacheCount(), 0u);
    EXPECT_EQ(m.Get(0, 0, true, &status, false), nullptr);
}

TEST(CacheManagerTest, AudioAnswersSilenceAndDropsLateFrames) {
    CacheManager m;
    DemuxStreamParam param;
    param.audio.sampleRate = 48000;
    param.audio.channels = 1;
    ASSERT_EQ(m.Init({{true, 0, 0, 0, 1000000}}, kMediaTypeAudio, param), 0);
    for (int64_t pts = 0; pts < 50000; pts += 10000) m.Add(Audio(pts));
    uint32_t status = 99;
    // Frames ending at or before the time are read past.
    EXPECT_EQ(Pts(m.Get(0, 30000, true, &status, true)), 30000);
    EXPECT_EQ(m.TotalSize(), 1u);
    // Empty answers are silence at the stream's rate and channels.
    MediaFrameHolder silence = m.Get(2, 0, true, &status, false);
    ASSERT_NE(silence, nullptr);
    EXPECT_EQ(status, kCacheEmpty);
    auto audio = avbase::RTTI::DynamicPointerCast<AudioFrame>(silence->frame());
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->sampleRate, 48000);
    EXPECT_EQ(audio->channels, 1);
    EXPECT_EQ(audio->format, kSoundFormatS16);
    EXPECT_EQ(audio->GetSampleCount(), 1024u);
    const uint8_t* p = audio->payload();
    EXPECT_TRUE(std::all_of(p, p + audio->payloadSize(), [](uint8_t b) { return b == 0; }));

    CacheManager unset;
    unset.SetMediaType(kMediaTypeAudio);
    auto fallback = avbase::RTTI::DynamicPointerCast<AudioFrame>(unset.MakeEmptyFrame()->frame());
    EXPECT_EQ(fallback->sampleRate, 44100);
    EXPECT_EQ(fallback->channels, 2);
}

}  // namespace
}  // namespace zerivo::nerbo

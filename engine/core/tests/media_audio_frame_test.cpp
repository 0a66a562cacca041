/*
 * Checks the sound format table against FFmpeg's own answers and then takes audio frames through
 * creation, cutting, viewing, merging, copying and wrapping. Sizes, times and sample counts all
 * derive from one width, sample depth times channels, so the tests work in whole sample frames and
 * microseconds. Bytes are traced with a ramp pattern: a cut is right when the byte at a new start
 * has the value of its old index. Failed requests are checked twice, by the returned value and by
 * the captured log line, and must leave the frame as it was.
 */
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/RcPluginData.h"
#include "engine/core/media/SoundFormat.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

// Fills a frame's payload with 0, 1, 2, ... so that moved bytes can be traced.
void FillRamp(AudioFrame& frame) {
    // The cast keeps the low eight bits, so the ramp repeats every 256 bytes: byte 1000 holds 1000
    // - 3 * 256 = 232. Expected values elsewhere are written as uint8_t(index) for the same
    // reason.
    for (uint32_t i = 0; i < frame.payloadSize(); ++i) frame.payload()[i] = uint8_t(i);
}

TEST(SoundFormatTest, TableMatchesFFmpegSampleFormats) {
    for (const SoundFormatInfo& row : kSoundFormatTable) {
        SCOPED_TRACE(row.format);
        // The none row is compared by its FFmpeg value alone. The size, layout and packed checks
        // below need a real sample format.
        if (row.format == kSoundFormatNone) {
            EXPECT_EQ(row.ffmpegFormat, int32_t(AV_SAMPLE_FMT_NONE));
            continue;
        }
        const auto ff = AVSampleFormat(row.ffmpegFormat);
        EXPECT_EQ(row.bytesPerSample, av_get_bytes_per_sample(ff));
        EXPECT_EQ(row.layout == kSoundLayoutPlanar, av_sample_fmt_is_planar(ff) == 1);
        // Planar formats are the packed ones split per channel.
        EXPECT_EQ(FindSoundFormat(row.format % 4).ffmpegFormat,
                  int32_t(av_get_packed_sample_fmt(ff)));
    }
    // Ids on both sides of the table's range must fall back to the none row with depth 0, which
    // lets callers test the depth instead of handling a failed lookup.
    for (int32_t unknown : {-2, 8, 100}) {
        EXPECT_EQ(FindSoundFormat(unknown).format, kSoundFormatNone);
        EXPECT_EQ(SoundFormatDepth(unknown), 0);
    }
}

TEST(AudioFrameTest, ConstructionBySamplesBySizeAndByAdoption) {
    // Both creators must describe the same frame: 1024 samples * 1 channel * 2 bytes = 2048 bytes.
    RefPtr<AudioFrame> bySamples =
        AudioFrame::CreateWithSamples(44100, 1, kSoundFormatS16, 1024, 77);
    RefPtr<AudioFrame> bySize = AudioFrame::CreateWithSize(2048, 44100, 1, kSoundFormatS16, 77);
    for (AudioFrame* f : {bySamples.get(), bySize.get()}) {
        ASSERT_EQ(f->payloadSize(), 2048u);
        // Capacity counts the payload only. The slack read by the next loop lies beyond it.
        EXPECT_EQ(f->block().capacity(), 2048u);
        // 32 zero bytes of slack follow the samples inside the allocation.
        for (uint32_t i = 0; i < 2048 + 32; ++i) ASSERT_EQ(f->payload()[i], 0) << i;
        // 1024 * 1000000 / 44100 is 23219.95, and the fraction is cut off, not rounded.
        EXPECT_EQ(f->GetDuration(), 23219);
        EXPECT_EQ(f->GetSampleCount(), 1024u);
        EXPECT_EQ(f->pts, 77);
        EXPECT_EQ(f->sampleDepth, 2);
        EXPECT_EQ(f->data_type(), 2u);
        EXPECT_EQ(f->RefCount(), 1u);
    }
    // Stereo float at 48 kHz: 960 samples are 20 ms.
    EXPECT_EQ(
        AudioFrame::CreateWithSamples(48000, 2, kSoundFormatFloatPlanar, 960, 0)->GetDuration(),
        20000);

    MallocBytes bytes = AllocateMallocBytes(400);
    // The address has to be read before the move empties the owner. Finding it again in the frame
    // proves that the buffer was taken over, not copied.
    uint8_t* raw = bytes.get();
    RefPtr<AudioFrame> adopted =
        AudioFrame::CreateAdopting(std::move(bytes), 400, 8000, 2, kSoundFormatS16, 5);
    EXPECT_EQ(adopted->payload(), raw);
    EXPECT_EQ(adopted->block().capacity(), 400u);
    EXPECT_FALSE(adopted->block().arrayAlloc());
    // 400 bytes / (2 channels * 2 bytes) = 100 sample frames, which last 12500 us at 8000 Hz.
    EXPECT_EQ(adopted->GetDuration(), 12500);
}

TEST(AudioFrameTest, UnusableFormatsAndSizesAreLoggedNotDividedBy) {
    testkit::UmbLogCapture log;
    // An unusable format has depth 0, so the computed size is 1024 * 1 * 0 and the frame is
    // created empty. The later calls must notice the zero depth before they divide by it.
    for (int32_t format : {8, -1}) {
        RefPtr<AudioFrame> frame = AudioFrame::CreateWithSamples(44100, 1, format, 1024, 0);
        EXPECT_EQ(frame->sampleDepth, 0);
        EXPECT_EQ(frame->payload(), nullptr);
        EXPECT_EQ(frame->payloadSize(), 0u);
        EXPECT_EQ(frame->GetDuration(), 0);
        EXPECT_EQ(frame->GetSampleCount(), 0u);
        // Null here means the split was refused. On a usable format, a split at 0 gives an empty
        // frame instead.
        EXPECT_EQ(frame->Split(0), nullptr);
    }
    EXPECT_EQ(log.Count("AudioFrame",
                        "get audioframe duration. format 8 sampleDepth 0 channel 1, "
                        "sampleRate 44100."),
              2u);
    EXPECT_EQ(log.Count("AudioFrame", "audioframe split. format -1 sampleDepth 0"), 1u);

    // Channels or rate of 0 (or below) answer 0 as well.
    EXPECT_EQ(AudioFrame::CreateWithSize(100, 0, 1, kSoundFormatS16, 0)->GetDuration(), 0);
    // With depth 2 and 0 channels a sample frame is 0 bytes wide, so the size must not be divided
    // by it.
    EXPECT_EQ(AudioFrame::CreateWithSize(100, 8000, 0, kSoundFormatS16, 0)->GetSampleCount(), 0u);
    EXPECT_EQ(AudioFrame::CreateWithSize(100, 8000, -2, kSoundFormatS16, 0)->GetDuration(), 0);

    // Negative or oversized requests give empty frames, not wrapped sizes.
    EXPECT_EQ(AudioFrame::CreateWithSize(-5, 8000, 1, kSoundFormatS16, 0)->payloadSize(), 0u);
    // 10 * -1 * 2 = -20 would become 4294967276 as an unsigned 32-bit size.
    EXPECT_EQ(AudioFrame::CreateWithSamples(8000, -1, kSoundFormatS16, 10, 0)->payloadSize(), 0u);
    // INT32_MAX * 8 channels * 4 bytes is 68719476704, which would wrap to 4294967264 in 32 bits.
    // The product has to be formed in a wider type and then refused.
    EXPECT_EQ(
        AudioFrame::CreateWithSamples(8000, 8, kSoundFormatFloat, INT32_MAX, 0)->payloadSize(), 0u);
    // The capture spans the whole test, so this also shows that the unusable formats and negative
    // requests above did not report themselves as too large.
    EXPECT_EQ(log.Count("AudioFrame", "too large"), 1u);
}

TEST(AudioFrameTest, SplitTakesWholeSampleFramesAndAdvancesTheRest) {
    RefPtr<AudioFrame> frame = AudioFrame::CreateWithSize(4000, 48000, 2, kSoundFormatS16, 1000);
    frame->dts = 900;
    frame->stamp = 7;
    FillRamp(*frame);

    // The offset is rounded down to the 4-byte width of a sample frame: 1001 / 4 = 250, so 1000
    // bytes go to the piece. A cut at 1001 would swap bytes and channels in the rest.
    RefPtr<AudioFrame> piece = frame->Split(1001);  // 250 stereo 16-bit sample frames
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->payloadSize(), 1000u);
    EXPECT_EQ(piece->pts, 1000);
    EXPECT_EQ(piece->dts, 900);
    EXPECT_EQ(piece->stamp, 7);
    EXPECT_EQ(piece->sampleRate, 48000);
    EXPECT_EQ(piece->channels, 2);
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(piece->payload()[i], uint8_t(i));

    EXPECT_EQ(frame->payloadSize(), 3000u);
    // The rest stays where it was in memory and only the read position moves on.
    EXPECT_EQ(frame->block().offset(), 1000u);
    EXPECT_EQ(frame->payload()[0], uint8_t(1000));
    // 250 * 1000000 / 48000 is 5208 after truncation, so pts becomes 6208 and dts 6108. Both move
    // by the same amount.
    EXPECT_EQ(frame->pts, 1000 + 250 * 1000000 / 48000);
    EXPECT_EQ(frame->dts, 900 + 250 * 1000000 / 48000);
    EXPECT_EQ(frame->GetDuration(), 750 * 1000000 / 48000);

    RefPtr<AudioFrame> nothing = frame->Split(0);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->payloadSize(), 0u);
    EXPECT_EQ(nothing->pts, frame->pts);
    EXPECT_EQ(frame->payloadSize(), 3000u);

    testkit::UmbLogCapture log;
    const int64_t pts = frame->pts;
    // Rounding 3001 down would give 3000, which fits, yet the call is refused: the limit applies
    // to the offset as passed. Size and pts must stay unchanged.
    EXPECT_EQ(frame->Split(3001), nullptr);
    EXPECT_EQ(frame->payloadSize(), 3000u);
    EXPECT_EQ(frame->pts, pts);
    EXPECT_EQ(log.Count("AudioFrame", "audioframe split. offset 3001 mDataSize 3000."), 1u);

    // The whole rest can be taken, leaving an empty frame.
    ASSERT_TRUE(frame->Split(3000));
    EXPECT_EQ(frame->payloadSize(), 0u);
}

// A view reads the frame's samples without a copy and cuts them (Skip) with a read position of
// its own: the frame keeps its bytes, size and times, and the view keeps the bytes alive.
TEST(AudioFrameTest, ViewsSkipWithoutTouchingTheFrame) {
    RefPtr<AudioFrame> frame = AudioFrame::CreateWithSize(4000, 48000, 2, kSoundFormatS16, 1000);
    frame->dts = 900;
    frame->stamp = 7;
    // A value that differs from the real length of about 20833 us shows that the view copies this
    // field and does not compute it.
    frame->duration = 5;
    FillRamp(*frame);
    RefPtr<AudioFrame> view = frame->View();
    EXPECT_EQ(view->payload(), frame->payload());
    EXPECT_EQ(view->payloadSize(), 4000u);
    EXPECT_EQ(view->pts, 1000);
    EXPECT_EQ(view->dts, 900);
    EXPECT_EQ(view->stamp, 7);
    EXPECT_EQ(view->duration, 5);
    EXPECT_EQ(view->sampleDepth, 2);

    // The return value is the number of bytes really skipped after rounding down, so a caller must
    // not assume that its own offset was used.
    EXPECT_EQ(view->Skip(1001), 1000u);  // whole stereo 16-bit sample frames
    EXPECT_EQ(view->payloadSize(), 3000u);
    EXPECT_EQ(view->pts, 1000 + 250 * 1000000 / 48000);
    EXPECT_EQ(view->dts, 900 + 250 * 1000000 / 48000);
    EXPECT_EQ(frame->payloadSize(), 4000u);
    EXPECT_EQ(frame->pts, 1000);
    EXPECT_EQ(frame->payload()[0], 0);

    testkit::UmbLogCapture log;
    // A refused skip answers 0 and moves nothing, under the same limit as a split.
    EXPECT_EQ(view->Skip(3001), 0u);
    EXPECT_EQ(view->payloadSize(), 3000u);
    EXPECT_EQ(log.Count("AudioFrame", "audioframe skip. offset 3001 mDataSize 3000."), 1u);

    frame = nullptr;  // the view alone holds the bytes now
    EXPECT_EQ(view->payload()[0], uint8_t(1000));
    // Index 2999 of the view is byte 1000 + 2999 = 3999 of the frame, the last one.
    EXPECT_EQ(view->payload()[2999], uint8_t(3999));
    EXPECT_EQ(view->Skip(3000), 3000u);
    EXPECT_EQ(view->payloadSize(), 0u);

    RefPtr<AudioFrame> empty = AudioFrame::CreateWithSize(0, 48000, 2, kSoundFormatS16, 0);
    EXPECT_EQ(empty->View()->payloadSize(), 0u);
}

TEST(AudioFrameTest, MergeAndCopiesKeepTheirOwnBytes) {
    RefPtr<AudioFrame> first = AudioFrame::CreateWithSize(1000, 44100, 1, kSoundFormatS16, 10);
    first->dts = 9;
    // The different pts makes it visible that a merge takes its times from the first frame only.
    RefPtr<AudioFrame> second = AudioFrame::CreateWithSize(24, 44100, 1, kSoundFormatS16, 99);
    FillRamp(*first);
    std::memset(second->payload(), 0xEE, 24);

    RefPtr<AudioFrame> merged = first->Merge(*second);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->payloadSize(), 1024u);
    EXPECT_EQ(merged->pts, 10);
    EXPECT_EQ(merged->dts, 9);
    EXPECT_EQ(merged->payload()[999], uint8_t(999));
    EXPECT_EQ(merged->payload()[1000], 0xEE);
    EXPECT_EQ(merged->payload()[1023], 0xEE);
    EXPECT_EQ(first->payloadSize(), 1000u);  // inputs untouched
    EXPECT_EQ(second->payloadSize(), 24u);

    first->duration = 123;
    first->stamp = 4;
    RefPtr<AudioFrame> copy = first->Copy();
    EXPECT_NE(copy->payload(), first->payload());
    EXPECT_EQ(std::memcmp(copy->payload(), first->payload(), 1000), 0);
    EXPECT_EQ(copy->pts, 10);
    EXPECT_EQ(copy->dts, 9);
    EXPECT_EQ(copy->duration, 123);
    EXPECT_EQ(copy->stamp, 4);
    EXPECT_EQ(copy->format, kSoundFormatS16);
    EXPECT_EQ(copy->sampleDepth, 2);
    EXPECT_EQ(copy->sampleRate, 44100);
    first->payload()[0] = 0x55;
    EXPECT_EQ(copy->payload()[0], 0);
}

TEST(AudioFrameTest, CastAndLinkWrappers) {
    RefPtr<AudioFrame> frame = AudioFrame::CreateWithSize(64, 8000, 1, kSoundFormatS16, 0);
    EXPECT_EQ(frame->RTTI_CastTo(AudioFrame::RTTI_GetClsId()), frame.get());
    // The plugin-data base may start at another address than the frame itself, so the expected
    // pointer comes from a static_cast, which applies that shift.
    EXPECT_EQ(frame->RTTI_CastTo(UgcPluginData::RTTI_GetClsId()),
              static_cast<UgcPluginData*>(frame.get()));
    EXPECT_EQ(frame->RTTI_CastTo(MediaFrame::RTTI_GetClsId()), nullptr);
    EXPECT_EQ(frame->RTTI_CastTo(MediaBuffer::RTTI_GetClsId()), nullptr);

    // The wrapper outlives the creator's reference and deletes the frame with its last owner.
    std::weak_ptr<AudioFrame> watch;
    auto wrapped = std::make_shared<AddAudioFrameData>(std::move(frame), -4);
    EXPECT_EQ(wrapped->vid, 0);
    EXPECT_EQ(wrapped->point, -1);
    EXPECT_EQ(wrapped->data_type(), 2u);
    watch = wrapped->frame();
    std::shared_ptr<zerivo::PluginData> asData = wrapped;
    wrapped.reset();
    auto asBase = PluginDataCast<RcPluginData<AudioFrame>>(asData);
    ASSERT_TRUE(asBase);
    // All shared pointers to the frame stand on one counted reference, so the frame's own count
    // stays at 1 however many of them exist.
    EXPECT_EQ(asBase->frame()->RefCount(), 1u);
    EXPECT_TRUE(PluginDataCast<AddAudioFrameData>(asData));
    EXPECT_FALSE(PluginDataCast<RcPluginData<MediaFrame>>(asData));
    // This pointer is a co-owner as well. Unless it goes first, releasing asData would not end the
    // frame.
    asBase.reset();
    EXPECT_FALSE(watch.expired());
    asData.reset();
    EXPECT_TRUE(watch.expired());

    auto empty = std::make_shared<RcPluginData<AudioFrame>>(nullptr);
    EXPECT_EQ(empty->frame(), nullptr);
    EXPECT_EQ(empty->data_type(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace zerivo::nerbo

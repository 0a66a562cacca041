/*
 * Pins down exact rational media times and the sample buffers that carry them. The time tests
 * cover validity, rescaling, ordering and overflow, and the sample tests build on them: they
 * compare timestamps and durations written in different timescales and count on equality seeing
 * through that. Samples come in two kinds, one around an image and one around PCM bytes, and each
 * is also asked for the content only the other has. Input that cannot form a sample yields null
 * from the factory functions.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

namespace platform {
namespace {

TEST(MediaTimeTest, ValidityAndConversion) {
    EXPECT_FALSE(MediaTime::Make(5, 0).IsValid());
    EXPECT_FALSE(MediaTime::Make(5, -1).IsValid());
    EXPECT_FALSE(MediaTime::Invalid().IsValid());
    // NaN equals nothing, itself included, so only isnan can check this.
    EXPECT_TRUE(std::isnan(MediaTime::Invalid().Seconds()));
    EXPECT_DOUBLE_EQ(MediaTime::Make(3, 2).Seconds(), 1.5);

    struct Case {
        int64_t value;
        int32_t from, to;
        int64_t expected;
    };
    // Rounding is half away from zero, symmetric for negative times.
    for (const Case& c : {Case{1, 3, 1000, 333}, Case{2, 3, 1000, 667}, Case{-2, 3, 1000, -667},
                          Case{1, 2, 1, 1}, Case{-1, 2, 1, -1}, Case{1, 4, 1, 0},
                          Case{33333, 1000000, 90000, 3000}, Case{1001, 30000, 1000000, 33367}}) {
        // 1001/30000 s is 33366.67 us and becomes 33367; -1/2 s at scale 1 becomes -1, where
        // truncation would give 0.
        const MediaTime t = MediaTime::Make(c.value, c.from).ConvertScale(c.to);
        ASSERT_TRUE(t.IsValid());
        EXPECT_EQ(t.value, c.expected) << c.value << "/" << c.from << " -> " << c.to;
        EXPECT_EQ(t.timescale, c.to);
    }
    EXPECT_EQ(MediaTime::Make(90000, 90000).Microseconds(), 1000000);
    // Results that do not fit 64 bits are invalid rather than wrapped.
    const MediaTime huge = MediaTime::Make(std::numeric_limits<int64_t>::max() / 2, 1);
    EXPECT_FALSE(huge.ConvertScale(1000).IsValid());
    // Overflow reads as 0 microseconds here, the same as a true zero time, so the number alone
    // cannot tell the two apart.
    EXPECT_EQ(huge.Microseconds(), 0);
    EXPECT_FALSE(MediaTime::Zero().ConvertScale(0).IsValid());
}

TEST(MediaTimeTest, ExactOrderingAndArithmetic) {
    EXPECT_EQ(MediaTime::Make(1, 2), MediaTime::Make(2, 4));
    // 1/3 s lies strictly between 333333 and 333334 microseconds. Comparing after rounding to
    // microseconds would make it equal to the lower one.
    EXPECT_LT(MediaTime::Make(1, 3), MediaTime::Make(333334, 1000000));
    EXPECT_GT(MediaTime::Make(1, 3), MediaTime::Make(333333, 1000000));
    // Invalid times sort before even negative ones and, unlike NaN seconds, compare equal to each
    // other.
    EXPECT_LT(MediaTime::Invalid(), MediaTime::Make(-100, 1));
    EXPECT_EQ(MediaTime::Invalid(), MediaTime::Make(1, 0));

    const MediaTime sum = MediaTime::Make(1, 1000) + MediaTime::Make(1, 1000000);
    EXPECT_EQ(sum, MediaTime::Make(1001, 1000000));
    // Equality ignores the scale, so the finer scale of the two operands is checked separately.
    EXPECT_EQ(sum.timescale, 1000000);
    EXPECT_EQ(MediaTime::Make(1, 2) - MediaTime::Make(3, 4), MediaTime::Make(-1, 4));
    EXPECT_FALSE((MediaTime::Make(1, 2) + MediaTime::Invalid()).IsValid());
    const MediaTime max = MediaTime::Make(std::numeric_limits<int64_t>::max(), 1);
    EXPECT_FALSE((max + MediaTime::Make(1, 1)).IsValid());
}

TEST(SampleBufferTest, ImageSamplesRetainTheirBuffer) {
    EXPECT_EQ(SampleBuffer::CreateForImageBuffer(nullptr, {}), nullptr);
    auto image = PixelBuffer::Create(16, 16, PixelFormat::kBGRA32);
    SampleTimingInfo timing;
    timing.presentationTimeStamp = MediaTime::Make(40, 1000);
    timing.duration = MediaTime::Make(1, 25);
    auto sample = SampleBuffer::CreateForImageBuffer(image, timing);
    ASSERT_TRUE(sample);
    // Only observes the image: once the local pointer is reset, the sample alone keeps it alive.
    std::weak_ptr<PixelBuffer> watch = image;
    image.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(sample->ImageBuffer(), watch.lock());
    EXPECT_EQ(SafeSampleBufferGetImageBuffer(sample), watch.lock());
    EXPECT_EQ(SafeSampleBufferGetImageBuffer(nullptr), nullptr);
    EXPECT_EQ(sample->NumSamples(), 1u);
    EXPECT_FALSE(sample->AudioFormat());
    EXPECT_TRUE(sample->DataBytes().empty());
    // 40/1000 s again, in microseconds. The decode time was never set and stays invalid.
    EXPECT_EQ(sample->PresentationTimeStamp(), MediaTime::Make(40000, 1000000));
    EXPECT_FALSE(sample->DecodeTimeStamp().IsValid());
    EXPECT_EQ(sample->Duration(), MediaTime::Make(40, 1000));

    sample->SetAttachment(kSampleAttachmentNotSyncKey, int64_t{1});
    EXPECT_EQ(sample->GetAttachment(kSampleAttachmentNotSyncKey), AttachmentValue(int64_t{1}));
    sample->RemoveAttachment(kSampleAttachmentNotSyncKey);
    EXPECT_FALSE(sample->GetAttachment(kSampleAttachmentNotSyncKey));
    // The pointers from watch.lock() were temporaries, so this drops the last owner of the image.
    sample.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(SampleBufferTest, PcmSamplesCountWholeFrames) {
    PcmFormat stereo16;
    stereo16.sampleRate = 48000;
    stereo16.channels = 2;
    stereo16.bitsPerSample = 16;
    EXPECT_EQ(stereo16.BytesPerFrame(), 4u);

    auto sample = SampleBuffer::CreateForPcm(stereo16, std::vector<uint8_t>(960 * 4, 7), {});
    ASSERT_TRUE(sample);
    // 3840 bytes at 4 bytes per frame; at 48000 Hz these 960 frames last 20 ms.
    EXPECT_EQ(sample->NumSamples(), 960u);
    EXPECT_EQ(sample->DataBytes().size(), 960u * 4);
    EXPECT_EQ(sample->DataBytes()[0], 7);
    EXPECT_EQ(sample->ImageBuffer(), nullptr);
    EXPECT_EQ(sample->Duration(), MediaTime::Make(20, 1000));  // from the sample count
    SampleTimingInfo given;
    given.duration = MediaTime::Make(1, 10);
    // Two frames would last 2/48000 s, but a duration given by the caller wins over the computed
    // one.
    EXPECT_EQ(SampleBuffer::CreateForPcm(stereo16, std::vector<uint8_t>(8), given)->Duration(),
              MediaTime::Make(1, 10));

    // Bytes that are not whole frames, no bytes, and unusable formats are refused.
    EXPECT_EQ(SampleBuffer::CreateForPcm(stereo16, std::vector<uint8_t>(6), {}), nullptr);
    EXPECT_EQ(SampleBuffer::CreateForPcm(stereo16, {}, {}), nullptr);
    PcmFormat bad = stereo16;
    bad.bitsPerSample = 12;
    EXPECT_EQ(SampleBuffer::CreateForPcm(bad, std::vector<uint8_t>(8), {}), nullptr);
    bad = stereo16;
    // 8 bytes are two whole 16-bit stereo frames, so the float flag alone causes the refusal.
    bad.isFloat = true;  // 16-bit float is not a PCM layout here
    EXPECT_EQ(SampleBuffer::CreateForPcm(bad, std::vector<uint8_t>(8), {}), nullptr);
    bad = stereo16;
    bad.channels = 0;
    EXPECT_EQ(SampleBuffer::CreateForPcm(bad, std::vector<uint8_t>(8), {}), nullptr);
}

}  // namespace
}  // namespace platform

// The PCM source: pushes in every layout converted to signed 16-bit interleaved against ffmpeg's
// conversion of the same samples, presentation times counted in frames from each start, the
// result codes and messages, refused buffers, pushes from several threads at once, and the way
// through the PCM controller to a recorder.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/record/TesqoNativeAudioSourceInfo.h"
#include "api/record/ZanfoPcmRecordControllerImpl.h"
#include "api/record/ZanfoPcmRecordSource.h"
#include "api/record/tests/support/FakeRecorderImpl.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace record_pcm_source_test {

using platform::AudioBufferList;
using platform::MediaTime;
using platform::SampleBuffer;

// Keeps every delivered buffer (bytes, presentation time, frame count), in arrival order.
class Collector : public ZanfoRecordDataSourceDelegate {
  public:
    // One delivery as it looked on arrival. The bytes are copied out rather than the buffer being
    // kept, so a comparison after the run doesn't depend on what later happens to the buffer.
    struct Delivery {
        std::vector<uint8_t> bytes;
        MediaTime pts;
        size_t frames = 0;
    };

    // Pictures are turned down with false. The PCM source is an audio source, so no test here
    // expects anything through this method.
    bool onZanfoRecordSourceDidOutputVideoBuffer(ZanfoRecordSource&,
                                                 const std::shared_ptr<SampleBuffer>&,
                                                 const platform::Transform3D&) override {
        return false;
    }
    bool onZanfoRecordSourceDidOutputAudioBuffer(
        ZanfoRecordSource&, const std::shared_ptr<SampleBuffer>& buffer) override {
        // Pushes may come from several threads, and the tests read while or after they run, so the
        // list is touched only under the mutex. The order of the list is the order in which the
        // source made its calls, which the threading test compares with the presentation times.
        std::lock_guard lock(mutex_);
        Delivery d;
        d.bytes.assign(buffer->DataBytes().begin(), buffer->DataBytes().end());
        d.pts = buffer->PresentationTimeStamp();
        d.frames = buffer->NumSamples();
        deliveries_.push_back(std::move(d));
        return true;
    }
    // Returns a copy, so the caller can walk the list without holding the lock while more
    // deliveries come in.
    std::vector<Delivery> deliveries() const {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }
    // Joins the deliveries into one run of samples, so a test can compare the whole output with a
    // reference without caring where one push ended and the next began.
    std::vector<int16_t> samples() const {
        std::lock_guard lock(mutex_);
        std::vector<int16_t> all;
        for (const auto& d : deliveries_) {
            // The old size is kept as an index, not a pointer, because the resize may move the
            // storage. A delivery of 4096 bytes adds 2048 samples and is copied in at that index.
            const size_t at = all.size();
            all.resize(at + d.bytes.size() / 2);
            std::memcpy(all.data() + at, d.bytes.data(), d.bytes.size());
        }
        return all;
    }

  private:
    // Mutable because the const readers have to lock it too.
    mutable std::mutex mutex_;
    std::vector<Delivery> deliveries_;
};

// Keeps a source together with its collector. The source takes its delegate as a weak pointer, so
// the collector has to be owned here or deliveries would have nowhere to go.
struct Source {
    std::shared_ptr<ZanfoPcmRecordSource> source;
    std::shared_ptr<Collector> collector = std::make_shared<Collector>();
};

// Makes a source that is already started and reports to its own collector. When the format is
// refused the source member stays null, so callers assert on it before using it.
Source MakeRunning(int32_t channels, int32_t rate) {
    Source s;
    s.source = ZanfoPcmRecordSource::initWithChannelCount(channels, rate);
    if (s.source) {
        s.source->setDataSourceDelegate(s.collector);
        s.source->start();
    }
    return s;
}

// Deterministic test signal in [-1.2, 1.2] with exact edges, so clipping and rounding are both
// exercised.
std::vector<float> Signal(size_t count) {
    std::vector<float> out(count);
    // A fixed start value gives the same samples on every run. The state is unsigned, so the
    // multiplication below wraps modulo 2^32 in a defined way.
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        // Dropping the low eight bits leaves a 24-bit number, which a float holds exactly, so the
        // quotient lies in [0, 1). The next line stretches it to [-0.6, 0.6) and adds a sine of
        // height 0.6, which keeps the sum within 1.2 either way.
        const float noise = static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
        out[i] = 0.6f * std::sin(static_cast<float>(i) * 0.013f) + 0.6f * (2.0f * noise - 1.0f);
    }
    const float edges[] = {1.0f, -1.0f, 0.99999f, -1.2f, 1.2f, 0.5f / 32768.0f, 0.0f};
    // The edges overwrite the noise seven samples apart: index 0 gets 1.0, index 7 gets -1.0, and
    // so on to index 42, which gets 0.0. Seven is odd, so in a stereo signal neighbouring edges
    // fall on different channels. The modulo keeps short signals in bounds.
    for (size_t i = 0; i < std::size(edges) && i < count; ++i) out[i * 7 % count] = edges[i];
    return out;
}

// The interleaved bytes of `samples` in the raw format ffmpeg reads as `rawFormat`.
std::vector<uint8_t> Encode(const std::vector<float>& samples, const std::string& rawFormat) {
    std::vector<uint8_t> bytes;
    for (float v : samples) {
        // Used by the two integer formats, which can't hold values beyond full scale. The float
        // format writes the unclipped value, so clipping 1.2 is then left to the converter under
        // test and to ffmpeg.
        const double clipped = std::clamp(static_cast<double>(v), -1.0, 1.0);
        if (rawFormat == "f32le") {
            uint8_t b[4];
            std::memcpy(b, &v, 4);
            bytes.insert(bytes.end(), b, b + 4);
        } else if (rawFormat == "s32le") {
            // Full scale is not symmetric: 1.0 times 2147483648 is one more than an int32_t can
            // hold, so it is clamped to 2147483647, while -1.0 gives exactly -2147483648. The sum
            // is done in double because a float could not represent the upper limit.
            const auto s = static_cast<int32_t>(
                std::clamp(clipped * 2147483648.0, -2147483648.0, 2147483647.0));
            uint8_t b[4];
            std::memcpy(b, &s, 4);
            bytes.insert(bytes.end(), b, b + 4);
        } else {
            // lround takes halves away from zero, so the edge 0.5 / 32768 becomes 1 and not 0. The
            // clamp after it catches 1.0, which scales to 32768 and is stored as 32767.
            const auto s =
                static_cast<int16_t>(std::clamp(std::lround(clipped * 32768.0), -32768L, 32767L));
            uint8_t b[2];
            std::memcpy(b, &s, 2);
            bytes.insert(bytes.end(), b, b + 2);
        }
    }
    return bytes;
}

// Interleaved frames split into one block per channel.
std::vector<std::vector<uint8_t>> Deinterleave(const std::vector<uint8_t>& bytes, int channels,
                                               size_t sampleBytes) {
    std::vector<std::vector<uint8_t>> planes(channels);
    const size_t frameBytes = sampleBytes * channels;
    // Walks whole frames; a partial frame at the end is left out. With stereo 16-bit samples a
    // frame has 4 bytes, so bytes 0 and 1 go to plane 0, bytes 2 and 3 to plane 1, and the next
    // frame starts at byte 4.
    for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
        for (int c = 0; c < channels; ++c) {
            const uint8_t* sample = bytes.data() + at + c * sampleBytes;
            planes[c].insert(planes[c].end(), sample, sample + sampleBytes);
        }
    }
    return planes;
}

// Reads a raw file written by ffmpeg as s16le. The copy takes the bytes as they are, so it relies
// on a little-endian host; an odd last byte is dropped by the division.
std::vector<int16_t> ReadS16(const std::string& path) {
    const auto bytes = testkit::ReadFileBytes(path);
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Largest absolute difference, -1 when the lengths differ.
int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    if (a.size() != b.size()) return -1;
    int worst = 0;
    // The int16_t operands are promoted to int before the subtraction, so even 32767 minus -32768,
    // which is 65535, doesn't overflow.
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// Pushes `bytes` (interleaved) in pushes of `chunk` frames, split into planes for a planar layout.
int32_t PushAll(ZanfoPcmRecordSource& source, const std::vector<uint8_t>& bytes, int channels,
                size_t sampleBytes, int64_t layout, uint32_t chunk) {
    const size_t frameBytes = sampleBytes * channels;
    const size_t frames = bytes.size() / frameBytes;
    for (size_t first = 0; first < frames; first += chunk) {
        // The last push takes what is left: 1000 frames in pushes of 441 would go as 441, 441 and
        // 118.
        const auto count = static_cast<uint32_t>(std::min<size_t>(chunk, frames - first));
        // The list built below points into this block or into the planes, so both have to outlive
        // the call to the source. They are rebuilt for each push, so a source that held on to the
        // pointers after returning would read freed memory.
        std::vector<uint8_t> block(bytes.begin() + first * frameBytes,
                                   bytes.begin() + (first + count) * frameBytes);
        AudioBufferList list;
        std::vector<std::vector<uint8_t>> planes;
        if (ZanfoRecordPcmFormatIsPlanar(layout)) {
            planes = Deinterleave(block, channels, sampleBytes);
            list.count = static_cast<uint32_t>(channels);
            for (int c = 0; c < channels; ++c) {
                // A planar layout has one buffer per channel, each declaring a single channel and
                // the bytes of its own plane. The interleaved branch has one buffer that declares
                // all channels.
                list.buffers[c] = {1, static_cast<uint32_t>(planes[c].size()), planes[c].data()};
            }
        } else {
            list.count = 1;
            list.buffers[0] = {static_cast<uint32_t>(channels), static_cast<uint32_t>(block.size()),
                               block.data()};
        }
        const int32_t code = source.addAudioBufferList(&list, count, layout, nullptr);
        // Stops at the first refusal and hands its code to the caller; the rest of the bytes are
        // not pushed.
        if (code != 0) return code;
    }
    return 0;
}

// Pushes one long float signal in equal parts, compares the joined output with ffmpeg's, then
// stops and restarts the source to see the frame count begin again at zero.
TEST(RecordPcmSource, FloatStereoPushesEqualFfmpegAndCountFramesFromEachStart) {
    constexpr int kRate = 48000;
    constexpr uint32_t kChunk = 1024;
    constexpr size_t kPushes = 40;
    testkit::TempDir dir;
    const auto samples = Signal(kPushes * kChunk * 2);
    const auto raw = Encode(samples, "f32le");
    ASSERT_TRUE(testkit::WriteFileBytes(dir.File("in.raw"), raw));
    ASSERT_TRUE(testkit::Ffmpeg("-f f32le -ac 2 -ar 48000 -i " +
                                testkit::ShellQuote(dir.File("in.raw")) + " -f s16le " +
                                testkit::ShellQuote(dir.File("out.raw"))));

    Source s = MakeRunning(2, kRate);
    ASSERT_TRUE(s.source);
    ASSERT_EQ(PushAll(*s.source, raw, 2, 4, ZanfoRecordPcmFormatFloat, kChunk), 0);
    // Checked before the comparison, because a lost or doubled push would shift the samples and
    // make the difference meaningless.
    ASSERT_EQ(s.collector->samples().size(), samples.size());
    const int worst = MaxDifference(s.collector->samples(), ReadS16(dir.File("out.raw")));
    // MaxDifference answers -1 for unequal lengths, which would slip through the upper bound
    // below, so the lower bound is needed as well.
    EXPECT_GE(worst, 0) << "sample counts differ";
    // One step of difference is allowed, since two converters may round the same float
    // differently. A swapped channel or a missing clip would give far larger values.
    EXPECT_LE(worst, 1);

    const auto deliveries = s.collector->deliveries();
    ASSERT_EQ(deliveries.size(), kPushes);
    for (size_t k = 0; k < kPushes; ++k) {
        // The time is the number of frames accepted before this push, over the sample rate: push 0
        // is at 0/48000 and push 3 at 3072/48000. Counting in frames leaves no rounding error to
        // build up.
        EXPECT_EQ(deliveries[k].pts, MediaTime::Make(static_cast<int64_t>(k * kChunk), kRate))
            << "push " << k;
        EXPECT_EQ(deliveries[k].frames, kChunk);
    }
    EXPECT_EQ(s.source->gotFrameCount(), kPushes * kChunk);

    s.source->stop();
    EXPECT_EQ(s.source->gotFrameCount(), 0u);
    // The list is null as well, yet the answer is the code for a stopped source, so the running
    // state is tested before the arguments.
    EXPECT_EQ(s.source->addAudioBufferList(nullptr, kChunk, ZanfoRecordPcmFormatFloat, nullptr),
              ZanfoPcmRecordSource::kPushNotRunning);
    s.source->start();
    // A stereo float frame has 8 bytes, so 2 * 1024 * 8 = 16384 bytes make exactly two pushes.
    ASSERT_EQ(PushAll(*s.source, std::vector<uint8_t>(raw.begin(), raw.begin() + 2 * kChunk * 8), 2,
                      4, ZanfoRecordPcmFormatFloat, kChunk),
              0);
    const auto again = s.collector->deliveries();
    // The collector is not emptied by a restart, so the 40 deliveries of the first run are still
    // in front and the new ones start at index 40.
    ASSERT_EQ(again.size(), kPushes + 2);
    EXPECT_EQ(again[kPushes].pts, MediaTime::Make(0, kRate));
    EXPECT_EQ(again[kPushes + 1].pts, MediaTime::Make(kChunk, kRate));
}

TEST(RecordPcmSource, EveryLayoutEqualsFfmpegConversionOfTheSameSamples) {
    struct Case {
        int64_t layout;
        const char* rawFormat;
        size_t sampleBytes;
        int channels;
        // Whether the source is expected to need a converter. Interleaved 16-bit is already the
        // output format and is the one case here without it; planar 16-bit still has to be
        // interleaved.
        bool converts;
    };
    const Case cases[] = {
        {ZanfoRecordPcmFormatS16, "s16le", 2, 2, false},
        {ZanfoRecordPcmFormatS32, "s32le", 4, 2, true},
        {ZanfoRecordPcmFormatFloat, "f32le", 4, 2, true},
        {ZanfoRecordPcmFormatS16Planar, "s16le", 2, 2, true},
        {ZanfoRecordPcmFormatS32Planar, "s32le", 4, 2, true},
        {ZanfoRecordPcmFormatFloatPlanar, "f32le", 4, 2, true},
        {ZanfoRecordPcmFormatFloat, "f32le", 4, 1, true},
        {ZanfoRecordPcmFormatFloatPlanar, "f32le", 4, 1, true},
    };
    constexpr int kRate = 44100;
    // Half a second, 22050 frames, which the pushes of 441 frames below divide into exactly 50.
    constexpr size_t kFrames = 44100 / 2;
    testkit::TempDir dir;
    std::vector<std::string> runs;
    std::vector<std::vector<uint8_t>> inputs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The file for ffmpeg is interleaved even for a planar case; PushAll splits the same bytes
        // into planes. Both sides therefore start from identical samples, and the bytes are kept
        // for the second loop.
        inputs.push_back(Encode(Signal(kFrames * c.channels), c.rawFormat));
        const std::string in = dir.File("in" + std::to_string(i) + ".raw");
        ASSERT_TRUE(testkit::WriteFileBytes(in, inputs.back()));
        runs.push_back("-f " + std::string(c.rawFormat) + " -ac " + std::to_string(c.channels) +
                       " -ar 44100 -i " + testkit::ShellQuote(in) + " -f s16le " +
                       testkit::ShellQuote(dir.File("out" + std::to_string(i) + ".raw")));
    }
    // The commands are gathered first and handed over together, so all reference files are there
    // before the first comparison.
    ASSERT_TRUE(testkit::FfmpegAll(runs));

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("layout " + std::to_string(c.layout) + ", " + std::to_string(c.channels) +
                     " channels");
        Source s = MakeRunning(c.channels, kRate);
        ASSERT_TRUE(s.source);
        // An odd push size, so no push lines up with the signal's structure.
        ASSERT_EQ(PushAll(*s.source, inputs[i], c.channels, c.sampleBytes, c.layout, 441), 0);
        ASSERT_EQ(s.collector->samples().size(), kFrames * c.channels);
        const int worst = MaxDifference(s.collector->samples(),
                                        ReadS16(dir.File("out" + std::to_string(i) + ".raw")));
        EXPECT_GE(worst, 0) << "sample counts differ";
        EXPECT_LE(worst, 1);
        // The source reports the layout that was pushed, not the 16-bit one it delivers. The
        // origin info checked below describes that same pushed side.
        EXPECT_EQ(s.source->format(), c.layout);
        EXPECT_EQ(s.source->hasConverter(), c.converts);
        const auto origin = s.source->originSourceInfo();
        ASSERT_TRUE(origin);
        EXPECT_EQ(origin->isInterleaved(), !ZanfoRecordPcmFormatIsPlanar(c.layout));
        EXPECT_EQ(origin->format(), ZanfoRecordPcmFormatToInfoFormat(c.layout));
    }
}

TEST(RecordPcmSource, RefusedPushesAnswerTheirCodeAndMessageAndDeliverNothing) {
    // 64 stereo frames of 16-bit samples are 128 values or 256 bytes, the exact size that the
    // refused cases below fall short of or overstate.
    int16_t stereo[2 * 64] = {};
    int16_t left[64] = {};
    // Builds a list with one stereo buffer whose byte count and data pointer can be made wrong
    // independently of each other.
    auto interleaved = [&](uint32_t bytes, void* data) {
        AudioBufferList list;
        list.count = 1;
        list.buffers[0] = {2, bytes, data};
        return list;
    };
    struct Case {
        const char* name;
        AudioBufferList list;
        bool nullList;
        uint32_t frames;
        int64_t layout;
        int32_t code;
        const char* message;  // null: only the code is checked
    };
    // One channel's worth of a stereo planar push: the count says one buffer where two channels
    // need two.
    AudioBufferList planarShort;
    planarShort.count = 1;
    planarShort.buffers[0] = {1, sizeof(left), left};
    // The count claims three buffers although only the first has been filled in.
    AudioBufferList tooMany = interleaved(sizeof(stereo), stereo);
    tooMany.count = 3;
    // Each row spoils one thing about a good push. The frame count 0x40000000 is chosen for
    // overflow: times 4 bytes per frame it is 2^32, which is 0 in 32 bits, so a size check done in
    // 32-bit arithmetic would let it through. The short buffers have 252 and 255 bytes where 256
    // are needed.
    const Case cases[] = {
        {"null list", {}, true, 64, 0, -1, "bufferList is nil"},
        {"no frames", interleaved(sizeof(stereo), stereo), false, 0, 0, -1, "frameCount must > 0"},
        {"layout 6", interleaved(sizeof(stereo), stereo), false, 64, 6, -1, nullptr},
        {"layout -1", interleaved(sizeof(stereo), stereo), false, 64, -1, -1, nullptr},
        {"short buffer", interleaved(sizeof(stereo) - 4, stereo), false, 64, 0, -1, nullptr},
        {"odd byte count", interleaved(sizeof(stereo) - 1, stereo), false, 64, 0, -1, nullptr},
        {"frames beyond the bytes", interleaved(sizeof(stereo), stereo), false, 0x40000000u, 0, -1,
         nullptr},
        {"null data", interleaved(sizeof(stereo), nullptr), false, 64, 0, -1, nullptr},
        {"planar with one buffer", planarShort, false, 64, 3, -1, nullptr},
        {"count beyond the list", tooMany, false, 64, 0, -1, nullptr},
    };
    // The same source takes all the cases in turn, so a refusal that left something behind would
    // show in a later case or in the checks after the loop.
    Source s = MakeRunning(2, 48000);
    ASSERT_TRUE(s.source);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh error for each case, so values left by an earlier refusal can't satisfy the
        // checks.
        ZanfoError error;
        EXPECT_EQ(s.source->addAudioBufferList(c.nullList ? nullptr : &c.list, c.frames, c.layout,
                                               &error),
                  c.code);
        EXPECT_EQ(error.domain, "com.zanfo.nerbo.record");
        EXPECT_EQ(error.code, c.code);
        if (c.message != nullptr) {
            EXPECT_EQ(error.description, c.message);
        } else {
            EXPECT_FALSE(error.description.empty());
        }
        // A nil error place is allowed.
        EXPECT_EQ(s.source->addAudioBufferList(c.nullList ? nullptr : &c.list, c.frames, c.layout,
                                               nullptr),
                  c.code);
    }
    EXPECT_TRUE(s.collector->deliveries().empty());
    EXPECT_EQ(s.source->format(), -1) << "a refused push leaves the layout open";

    // The first accepted push fixes the layout, across stop and start.
    float floats[2 * 64] = {};
    // The first and last of the 128 samples carry the values: 0.5 * 32768 is 16384, and -1.5 lies
    // beyond full scale and has to be clipped to -32768. Index 127 is the right channel of frame
    // 63, so a conversion that ends early is noticed.
    floats[0] = 0.5f;
    floats[127] = -1.5f;
    AudioBufferList floatList;
    floatList.count = 1;
    floatList.buffers[0] = {2, sizeof(floats), floats};
    std::vector<int16_t> converted;
    ZanfoError coverError;
    EXPECT_FALSE(s.source->audioPCMCover(&floatList, 64, converted, &coverError));
    EXPECT_EQ(coverError.code, -3) << "no converter while the layout is open";
    ASSERT_EQ(s.source->addAudioBufferList(&floatList, 64, 2, nullptr), 0);
    ASSERT_TRUE(s.source->audioPCMCover(&floatList, 64, converted, nullptr));
    ASSERT_EQ(converted.size(), 128u);
    EXPECT_EQ(converted[0], 16384);
    EXPECT_EQ(converted[127], -32768);
    // Converting directly has to give the same 256 bytes that the push delivered, so both ways
    // agree on the result.
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(converted.data()),
                                   reinterpret_cast<uint8_t*>(converted.data()) + 256),
              s.collector->deliveries().back().bytes);
    // 65 stereo float frames need 520 bytes and the buffer has 512, so the direct conversion
    // refuses the list as a push would.
    EXPECT_FALSE(s.source->audioPCMCover(&floatList, 65, converted, &coverError));
    EXPECT_EQ(coverError.code, -1);
    s.source->stop();
    s.source->start();
    ZanfoError error;
    AudioBufferList s16 = interleaved(sizeof(stereo), stereo);
    // The restart has reset the frame count but not the layout, so 16-bit samples are still
    // refused after a float push, with a code of their own.
    EXPECT_EQ(s.source->addAudioBufferList(&s16, 64, 0, &error), -2);
    EXPECT_EQ(error.description, "pcm format can not be change from(2) to(0)");
    // The refused change does no harm to the source: the layout fixed earlier is still accepted.
    EXPECT_EQ(s.source->addAudioBufferList(&floatList, 64, 2, nullptr), 0);

    // A buffer larger than the frames: only the frames are read.
    Source big = MakeRunning(2, 48000);
    // Rising values make the position of each sample visible. 16 frames of two channels must give
    // the values 0 to 31 and nothing from the remaining 96.
    for (int i = 0; i < 2 * 64; ++i) stereo[i] = static_cast<int16_t>(i);
    AudioBufferList large = interleaved(sizeof(stereo), stereo);
    ASSERT_EQ(big.source->addAudioBufferList(&large, 16, 0, nullptr), 0);
    ASSERT_EQ(big.collector->deliveries().size(), 1u);
    EXPECT_EQ(big.collector->samples(), std::vector<int16_t>(stereo, stereo + 32));

    // Stopped: 1 before any other test.
    s.source->stop();
    // The list, the frame count and the layout are all unusable here, and the answer is still the
    // one for a stopped source.
    EXPECT_EQ(s.source->addAudioBufferList(nullptr, 0, 9, &error), 1);
    EXPECT_EQ(error.description, "current pcm source is not running");
    // Just the two accepted float pushes count. The direct conversions deliver nothing, and the
    // larger buffer went to another source with its own collector.
    EXPECT_EQ(s.collector->deliveries().size(), 2u);
}

TEST(RecordPcmSource, CreationChecksItsFormatAndDescribesTheInnerOne) {
    struct Case {
        int32_t channels;
        int32_t rate;
        bool made;
    };
    // The rows sit on both sides of the limits: 64 channels are accepted and 65 refused, zero and
    // negative values are refused, and so is a rate of 768001.
    const Case cases[] = {{2, 48000, true},  {1, 8000, true},    {64, 96000, true},
                          {0, 48000, false}, {-1, 48000, false}, {65, 48000, false},
                          {2, 0, false},     {2, -44100, false}, {2, 768001, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.rate));
        const auto source = ZanfoPcmRecordSource::initWithChannelCount(c.channels, c.rate);
        ASSERT_EQ(source != nullptr, c.made);
        if (!source) continue;
        EXPECT_EQ(source->format(), -1);
        EXPECT_FALSE(source->isRunning());
        EXPECT_EQ(source->sourceType(), 0u);
        EXPECT_EQ(source->mediaType(), 2u);
        // The source names the class of its controller itself; the last test uses this value to
        // create one.
        EXPECT_EQ(source->SourceSpecifyController(),
                  ZanfoRecordControllerClassOf<ZanfoPcmRecordControllerImpl>());
        const auto& asbd = source->asbd();
        EXPECT_EQ(asbd.sampleRate, c.rate);
        EXPECT_EQ(asbd.formatId, platform::kAudioFormatLinearPcm);
        EXPECT_EQ(asbd.formatFlags, 12u);
        // The description is of the 16-bit interleaved output, so a frame has two bytes per
        // channel: 4 for stereo, 128 for 64 channels. A packet holds one frame and thus has the
        // same size.
        EXPECT_EQ(asbd.bytesPerFrame, 2u * c.channels);
        EXPECT_EQ(asbd.bytesPerPacket, 2u * c.channels);
        EXPECT_EQ(asbd.framesPerPacket, 1u);
        EXPECT_EQ(asbd.channelsPerFrame, static_cast<uint32_t>(c.channels));
        EXPECT_EQ(asbd.bitsPerChannel, 16u);
        const auto info = source->audioBufferBasicDescription();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->format(), TesqoNativeAudioSourceInfo::kFormatInt16);
        EXPECT_TRUE(info->isInterleaved());
        EXPECT_EQ(info->channel(), static_cast<uint32_t>(c.channels));
        EXPECT_EQ(info->sampleRate(), c.rate);
    }
}

TEST(RecordPcmSource, PushesFromSeveralThreadsAreSerialisedInPresentationOrder) {
    constexpr int kThreads = 4;
    constexpr int kPushesEach = 60;
    constexpr uint32_t kFrames = 256;
    Source s = MakeRunning(2, 48000);
    ASSERT_TRUE(s.source);
    // Worker threads count their failures here, and the test checks the sum after joining them.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread's samples carry its number, so a torn buffer would show.
            std::vector<float> samples(kFrames * 2, static_cast<float>(t + 1) / 8.0f);
            AudioBufferList list;
            list.count = 1;
            list.buffers[0] = {2, static_cast<uint32_t>(samples.size() * 4), samples.data()};
            for (int i = 0; i < kPushesEach; ++i) {
                if (s.source->addAudioBufferList(&list, kFrames, ZanfoRecordPcmFormatFloat,
                                                 nullptr) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    const auto deliveries = s.collector->deliveries();
    ASSERT_EQ(deliveries.size(), static_cast<size_t>(kThreads * kPushesEach));
    for (size_t k = 0; k < deliveries.size(); ++k) {
        // 240 pushes of 256 frames must be stamped 0, 256, 512 and so on up to 61184 in the order
        // they arrived. This holds only if counting the frames and calling the delegate are not
        // interleaved between threads.
        EXPECT_EQ(deliveries[k].pts, MediaTime::Make(static_cast<int64_t>(k * kFrames), 48000));
        std::vector<int16_t> values(deliveries[k].bytes.size() / 2);
        std::memcpy(values.data(), deliveries[k].bytes.data(), deliveries[k].bytes.size());
        // Each thread pushes one constant, 0.125 for the first, which becomes 4096, and 0.25 for
        // the second, which becomes 8192. A delivery with two different values would have come
        // from two pushes.
        EXPECT_TRUE(std::all_of(values.begin(), values.end(),
                                [&](int16_t v) { return v == values.front(); }))
            << "buffer " << k << " mixes two pushes";
    }
}

// Two threads push while a third stops, restarts and redirects the source. Which pushes get
// through depends on timing, so the test checks rules that hold for any interleaving instead of
// exact counts.
TEST(RecordPcmSource, StartStopAndDelegateChangesRaceWithPushes) {
    constexpr uint32_t kFrames = 128;
    Source s = MakeRunning(2, 48000);
    ASSERT_TRUE(s.source);
    auto other = std::make_shared<Collector>();
    std::atomic<int> unexpected{0};
    std::vector<std::thread> pushers;
    for (int t = 0; t < 2; ++t) {
        pushers.emplace_back([&] {
            std::vector<int16_t> samples(kFrames * 2, 100);
            AudioBufferList list;
            list.count = 1;
            list.buffers[0] = {2, static_cast<uint32_t>(samples.size() * 2), samples.data()};
            for (int i = 0; i < 300; ++i) {
                const int32_t code = s.source->addAudioBufferList(&list, kFrames, 0, nullptr);
                // A push meets the source either running, which gives 0, or stopped, which gives
                // 1. Any other code would mean that it saw a state in between.
                if (code != 0 && code != 1) ++unexpected;
            }
        });
    }
    std::thread control([&] {
        for (int i = 0; i < 100; ++i) {
            s.source->stop();
            // The delegate changes between none and the second collector, so pushes also run while
            // nobody is listening.
            s.source->setDataSourceDelegate(
                i % 2 ? std::weak_ptr<ZanfoRecordDataSourceDelegate>(other)
                      : std::weak_ptr<ZanfoRecordDataSourceDelegate>());
            s.source->start();
            // The count may be read while pushes go on, but it must be a multiple of 128: a push
            // is counted whole or not at all.
            if (s.source->gotFrameCount() % kFrames != 0) ++unexpected;
            // A layout that is already visible must come with its description, so the two have to
            // be published together.
            if (s.source->format() != -1 && !s.source->originSourceInfo()) ++unexpected;
        }
        s.source->setDataSourceDelegate(s.collector);
    });
    for (auto& thread : pushers) thread.join();
    control.join();
    EXPECT_EQ(unexpected.load(), 0);
    for (const auto& d : other->deliveries()) {
        EXPECT_EQ(d.pts.value % kFrames, 0) << "presentation times count whole pushes";
    }
    // The control thread leaves the source started, so the count may be above zero until this stop
    // clears it.
    s.source->stop();
    EXPECT_EQ(s.source->gotFrameCount(), 0u);
}

TEST(RecordPcmSource, ReachesTheRecorderThroughItsControllerInPushOrder) {
    auto source = ZanfoPcmRecordSource::initWithChannelCount(2, 48000);
    ASSERT_TRUE(source);
    const auto make = source->SourceSpecifyController();
    ASSERT_TRUE(make);
    // The controller is created from the value the source gave out, not by naming its class, so
    // this follows the way a caller with just a source would go.
    auto controller = make.create(source);
    ASSERT_TRUE(controller);
    auto recorder = std::make_shared<record_test::FakeRecorderImpl>();
    ASSERT_TRUE(controller->prepare(recorder));
    // The test doesn't start the source itself. That the pushes below answer 0 shows that starting
    // the controller also set the source running.
    controller->start();
    const uint64_t id = controller->sourceId();
    ASSERT_NE(id, 0u);

    // Ten pushes of 480 stereo frames, 9600 samples or 19200 bytes in total.
    const auto samples = Signal(10 * 480 * 2);
    const auto raw = Encode(samples, "s16le");
    ASSERT_EQ(PushAll(*source, raw, 2, 2, ZanfoRecordPcmFormatS16, 480), 0);
    // The recorder may get the bytes after the pushes have returned, so the test waits for the
    // full amount before it compares.
    ASSERT_TRUE(recorder->waitForAudioBytes(raw.size(), std::chrono::seconds(10)));
    // Byte for byte, with no tolerance, because interleaved 16-bit samples pass without
    // conversion.
    EXPECT_EQ(recorder->audioBytes(id), raw);

    // Without a recorder the source still answers 0; the controller drops the buffer.
    controller->destory();
    controller->start();
    recorder.reset();
    EXPECT_EQ(PushAll(*source, raw, 2, 2, ZanfoRecordPcmFormatS16, 480), 0);
    controller->stop();
}

}  // namespace record_pcm_source_test
}  // namespace zanfo

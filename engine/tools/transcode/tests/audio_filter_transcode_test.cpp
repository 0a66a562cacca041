// The audio transcode filter: MP3 packets through it come out as AAC that ffmpeg decodes to the
// source's length and level; its states, a failed Init, pause and stop, and calls from inside its
// callback.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/media/EndFrame.h"
#include "engine/core/media/MemoryBlock.h"
#include "engine/core/media/Packet.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/tools/transcode/AudioFilterTranscode.h"
#include "engine/tools/transcode/MediaFilterFactory.h"
#include "engine/tools/transcode/tests/support/FilterEvents.h"
#include "engine/tools/transcode/tests/support/FilterTestMedia.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace transcode_test {
namespace {

using zerivo::nerbo::AudioPacket;

// The demuxed packets with the stream parameters needed to configure a filter for them. No packets
// means the clip could not be made or opened, which the tests assert against first.
struct AudioFilterTestSource {
    zerivo::nerbo::AudioStreamParam param;
    std::vector<std::shared_ptr<AudioPacket>> packets;
};

// A 3 s 440 Hz tone as MP3, demuxed.
const AudioFilterTestSource& Mp3Source() {
    // Built on first use and shared by the tests, so a test that alters packet bytes has to work
    // on copies.
    static const AudioFilterTestSource source = [] {
        AudioFilterTestSource s;
        const std::string clip = transcode_test_media::MakeClip(
            "tone.mp3",
            "-f lavfi -i sine=frequency=440:duration=3:sample_rate=44100 -c:a libmp3lame "
            "-b:a 128k -ac 1");
        zerivo::nerbo::FFmpegDemuxer demuxer;
        if (clip.empty() || demuxer.Init(clip) != 0) return s;
        demuxer.SetStreamMask(zerivo::nerbo::kMaskAudio);
        s.param = demuxer.GetStreamParam().audio;
        while (auto packet = demuxer.ReadPacket()) {
            auto audio = avbase::RTTI::DynamicPointerCast<AudioPacket>(packet);
            // Configuration packets are left out, so each entry is one compressed frame and can be
            // matched with one progress report.
            if (audio && !audio->IsConfig()) s.packets.push_back(audio);
        }
        demuxer.UnInit();
        return s;
    }();
    return source;
}

Ob::MediaFilterParam AudioFilterTestParam(const zerivo::nerbo::AudioStreamParam& a,
                                          Ob::IMediaFilterCallback* callback) {
    Ob::MediaFilterParam p;
    p.callback = callback;
    p.inSampleRate = a.sampleRate;
    p.inChannels = a.channels;
    p.inSampleFormat = a.sampleFormat;
    p.inCodec = a.codecId;
    // Rate and channels stay those of the input, so sample counts and levels can be compared
    // without allowing for a conversion.
    p.outSampleRate = a.sampleRate;
    p.outChannels = a.channels;
    p.outSampleFormat = 1;
    return p;
}

// Raw AAC-LC frames behind ADTS headers, so that ffmpeg can read them.
std::vector<uint8_t> AdtsStream(const std::vector<std::shared_ptr<AudioPacket>>& frames,
                                int32_t rateIndex, int32_t channels) {
    std::vector<uint8_t> out;
    for (const auto& f : frames) {
        // The ADTS length field counts its own 7 header bytes as well as the payload.
        const size_t length = 7 + f->payloadSize();
        // The 13-bit length is spread over three bytes: its top 2 bits, the middle 8 and the low
        // 3. A 200-byte payload gives length 207, so these parts are 0, 25 and 7, and the sixth
        // byte is 0xFF. With rate index 4 and one channel the third byte is 0x50 and the fourth
        // 0x40.
        const uint8_t header[7] = {
            0xFF,
            0xF1,
            uint8_t((1 << 6) | (rateIndex << 2) | (channels >> 2)),
            uint8_t(((channels & 3) << 6) | (length >> 11)),
            uint8_t((length >> 3) & 0xFF),
            uint8_t(((length & 7) << 5) | 0x1F),
            0xFC,
        };
        out.insert(out.end(), header, header + 7);
        out.insert(out.end(), f->payload(), f->payload() + f->payloadSize());
    }
    return out;
}

// ffmpeg's decode of the file as mono float samples.
std::vector<float> AudioFilterTestPcm(const std::string& args) {
    const std::string out = transcode_test_media::MediaPath("pcm.f32");
    // A failed decode gives an empty vector, which the callers' length checks turn into a test
    // failure.
    if (!testkit::Ffmpeg(args + " -f f32le -ac 1 " + testkit::ShellQuote(out))) return {};
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(out);
    std::vector<float> samples(bytes.size() / sizeof(float));
    // Copied rather than cast, since a byte buffer should not be read through a float pointer.
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

double RmsDb(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples) sum += double(s) * s;
    // Ten times the log of the mean square equals twenty times the log of the RMS: a constant 0.5
    // gives 0.25, about -6 dB. An empty vector gives 0/0, a NaN, which EXPECT_NEAR rejects.
    return 10 * std::log10(sum / double(samples.size()));
}

TEST(AudioFilterTranscodeTest, Mp3ComesOutAsAacOfTheSameLengthAndLevel) {
    const AudioFilterTestSource& source = Mp3Source();
    ASSERT_FALSE(source.packets.empty());
    ASSERT_EQ(source.param.codecId, zerivo::nerbo::kAudioCodecMp3);
    transcode_test_media::FilterEvents callback;
    Ob::MediaFilterPtr filter = Ob::CreateMediaFilter(Ob::kMediaFilterAudioTranscode);
    ASSERT_NE(filter, nullptr);
    const Ob::MediaFilterParam param = AudioFilterTestParam(source.param, &callback);
    ASSERT_EQ(filter->Init(&param), 0);
    ASSERT_EQ(filter->Start(), 0);
    const std::vector<Ob::MediaItem> out = transcode_test_media::RunThroughFilter(
        *filter, callback, {source.packets.begin(), source.packets.end()});
    filter->Stop();
    filter->Uninit();

    // AAC frames in order, then the marker; the configuration packet first.
    ASSERT_GE(out.size(), 3u);
    std::vector<std::shared_ptr<AudioPacket>> frames;
    // Below zero, so a first frame at pts 0 passes the strictly rising check.
    int64_t lastPts = -1;
    // Stops one short of the end because the last item is the marker, not an AudioPacket. Writing
    // i + 1 also avoids the wrap that size() - 1 has on an empty vector.
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        auto packet = zerivo::nerbo::PluginDataCast<AudioPacket>(out[i]);
        ASSERT_NE(packet, nullptr) << i;
        if (packet->IsConfig()) {
            EXPECT_EQ(i, 0u);
            // The configuration is not an audio frame; the ADTS headers carry the same facts for
            // ffmpeg.
            continue;
        }
        EXPECT_GT(packet->pts, lastPts);
        lastPts = packet->pts;
        frames.push_back(packet);
    }
    EXPECT_TRUE(callback.errors().empty());
    const std::vector<int64_t> progress = callback.progress();
    // Progress follows the packets going in, one report each, not the AAC frames coming out, whose
    // number differs.
    ASSERT_EQ(progress.size(), source.packets.size());
    EXPECT_EQ(progress.back(), source.packets.back()->pts + source.packets.back()->duration);

    const std::string aac = transcode_test_media::MediaPath("out.aac");
    // Index 4 is 44100 Hz in the ADTS rate table and 1 is mono, both matching the generated tone.
    // Another source rate would need another index, or the decoded length would be wrong.
    ASSERT_TRUE(testkit::WriteFileBytes(aac, AdtsStream(frames, 4, 1)));
    const std::vector<float> got = AudioFilterTestPcm("-i " + testkit::ShellQuote(aac));
    const std::vector<float> want = AudioFilterTestPcm(
        "-i " + testkit::ShellQuote(transcode_test_media::MakeClip("tone.mp3", "")));
    ASSERT_FALSE(want.empty());
    // Within the AAC encoder's delay plus one frame.
    EXPECT_NEAR(double(got.size()), double(want.size()), 2048.0);
    // Half a decibel is about 6% in amplitude, enough for two lossy codecs but not for a wrong
    // gain.
    EXPECT_NEAR(RmsDb(got), RmsDb(want), 0.5);
}

TEST(AudioFilterTranscodeTest, StatesAndAFailedInit) {
    testkit::UmbLogCapture log;
    const AudioFilterTestSource& source = Mp3Source();
    ASSERT_FALSE(source.packets.empty());
    transcode_test_media::FilterEvents callback;
    Ob::MediaFilterPtr holder = Ob::CreateMediaFilter(Ob::kMediaFilterAudioTranscode);
    // RTTI_DynamicCast returns a void pointer, so the cast has to name exactly the class whose id
    // was asked for. The holder still owns the filter.
    auto* filter = static_cast<Ob::AudioFilterTranscode*>(
        holder->RTTI_DynamicCast(Ob::AudioFilterTranscode::RTTI_GetClsId()));
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(holder->RTTI_DynamicCast(Ob::IMediaFilter::RTTI_GetClsId()), filter);

    EXPECT_EQ(filter->Start(), -1);
    EXPECT_EQ(filter->state(), 0);

    // A codec that cannot be made: released, still state 0, and Start refuses.
    Ob::MediaFilterParam bad = AudioFilterTestParam(source.param, &callback);
    // Only the codec is wrong, so the failure comes from making the decoder and not from another
    // parameter.
    bad.inCodec = zerivo::nerbo::kAudioCodecUnknown;
    EXPECT_EQ(filter->Init(&bad), -1);
    EXPECT_TRUE(log.Contains("failed to create decoder", "AudioFilterTranscode"));
    EXPECT_EQ(filter->state(), 0);
    EXPECT_EQ(filter->Start(), -1);
    // Uninit after a failed Init must be harmless: the same object is initialised properly next.
    filter->Uninit();

    const Ob::MediaFilterParam param = AudioFilterTestParam(source.param, &callback);
    ASSERT_EQ(filter->Init(&param), 0);
    EXPECT_EQ(filter->state(), 1);
    // The refused second Init must leave the first one intact, which the Start below relies on.
    EXPECT_EQ(filter->Init(&param), -1);  // once
    ASSERT_EQ(filter->Start(), 0);
    EXPECT_EQ(filter->state(), 3);
    // Starting a running filter is accepted and changes nothing.
    EXPECT_EQ(filter->Start(), 0);
    filter->Pause();
    EXPECT_EQ(filter->state(), 2);

    // Paused: a packet waits; Stop ends the thread with the packet still there.
    const size_t consumed = callback.consumed();
    filter->PushBack(source.packets[0]);
    filter->Stop();
    EXPECT_EQ(filter->state(), 1);
    // The packet pushed during the pause is neither handled nor dropped by Stop, so it still
    // counts as input.
    EXPECT_EQ(filter->Count(), 1);
    EXPECT_EQ(callback.consumed(), consumed);
    EXPECT_TRUE(callback.progress().empty());

    // A new Start handles it.
    ASSERT_EQ(filter->Start(), 0);
    // One more than the baseline can only come from the packet left over from before the Stop.
    EXPECT_TRUE(callback.WaitConsumed(consumed + 1));
    filter->Uninit();
    EXPECT_EQ(filter->state(), 0);
    EXPECT_EQ(filter->Count(), 0);
}

// Stop from inside the callback would join the filter's own thread: refused with a log line, and
// the filter goes on. A filter released while running ends its thread.
TEST(AudioFilterTranscodeTest, StopInsideTheCallbackAndReleaseWhileRunning) {
    testkit::UmbLogCapture log;
    const AudioFilterTestSource& source = Mp3Source();
    ASSERT_GE(source.packets.size(), 4u);
    // Declared before the filter, so it is destroyed after it and outlives the filter's thread.
    transcode_test_media::FilterEvents callback;
    Ob::MediaFilterPtr filter = Ob::CreateMediaFilter(Ob::kMediaFilterAudioTranscode);
    const Ob::MediaFilterParam param = AudioFilterTestParam(source.param, &callback);
    ASSERT_EQ(filter->Init(&param), 0);
    // The handler captures a plain pointer, so it does not share in owning the filter.
    Ob::IMediaFilter* raw = filter.get();
    callback.SetOnConsumed([raw] { raw->Stop(); });
    ASSERT_EQ(filter->Start(), 0);
    filter->PushBack(source.packets[0]);
    filter->PushBack(source.packets[1]);
    // The first consumed packet already triggers a refused Stop. Reaching two shows that the
    // thread lived through it and went on working.
    EXPECT_TRUE(callback.WaitConsumed(2));
    EXPECT_TRUE(log.Contains("Stop from the filter's own thread refused"));
    // Taken out before the release below, so that no handler calls Stop on a filter that is being
    // destroyed.
    callback.SetOnConsumed(nullptr);

    // Fresh packets make it likely that the thread is busy when the release comes.
    filter->PushBack(source.packets[2]);
    filter->PushBack(source.packets[3]);
    filter.reset();  // Release while running
}

// Damaged packets (seeded bit flips, cut packets) are decoded as well as they can be; decode
// failures reach OnError and every packet is still consumed, ending with the marker.
TEST(AudioFilterTranscodeTest, DamagedPacketsAreReportedAndTheStreamGoesOn) {
    const AudioFilterTestSource& source = Mp3Source();
    ASSERT_FALSE(source.packets.empty());
    // A fixed seed gives the same damage on each run, so a failure can be repeated.
    std::mt19937 random(63);
    std::vector<Ob::MediaItem> damaged;
    for (const auto& packet : source.packets) {
        const uint32_t size = packet->payloadSize();
        // About one packet in four is cut to a third of its length: 417 bytes become 139.
        const uint32_t kept = random() % 4 == 0 ? size / 3 : size;
        // Padded like a demuxer's packet: decoders may read past the end.
        auto copy = zerivo::nerbo::MakeRefPtr<AudioPacket>(
            zerivo::nerbo::MemoryBlock::Copy(packet->payload(), kept, 64), packet->codec);
        // Eight single-bit flips at random places; two may hit the same bit and cancel out. The
        // test for kept avoids a remainder by zero on an empty packet.
        for (int i = 0; i < 8 && kept > 0; ++i)
            copy->payload()[random() % kept] ^= 1u << (random() % 8);
        // The timing is left undamaged, so only the compressed data is under test.
        copy->pts = packet->pts;
        copy->duration = packet->duration;
        damaged.push_back(zerivo::nerbo::ToShared(std::move(copy)));
    }
    transcode_test_media::FilterEvents callback;
    Ob::MediaFilterPtr filter = Ob::CreateMediaFilter(Ob::kMediaFilterAudioTranscode);
    const Ob::MediaFilterParam param = AudioFilterTestParam(source.param, &callback);
    ASSERT_EQ(filter->Init(&param), 0);
    ASSERT_EQ(filter->Start(), 0);
    const std::vector<Ob::MediaItem> out =
        transcode_test_media::RunThroughFilter(*filter, callback, damaged);
    ASSERT_FALSE(out.empty());
    EXPECT_NE(zerivo::nerbo::PluginDataCast<zerivo::nerbo::EndFrame>(out.back()), nullptr);
    // Equal counts mean that a packet is reported as progress even when its data was damaged.
    EXPECT_EQ(callback.progress().size(), damaged.size());
    filter->Stop();
    filter->Uninit();
}

}  // namespace
}  // namespace transcode_test

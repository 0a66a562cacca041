// The FFmpeg audio decoder with its output stage and the decoder choice: real files made by
// ffmpeg, decoded through the demuxer's packets, compared with ffmpeg's own decode.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/Packet.h"
#include "engine/media/decode/audio/AudioDecoderFactory.h"
#include "engine/media/decode/audio/FFmpegAudioDecoder.h"
#include "engine/media/decode/tests/media_pool_test_util.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

using namespace zerivo::nerbo;

namespace zerivo::nerbo {
namespace {

// Decodes small files made by ffmpeg and compares samples, times and stamps with what the ffmpeg
// tools report, then drives the output stage alone with hand-made frames. In the file tests a
// demuxer supplies packets, a decoder configured from the stream's parameters decodes them, and
// this callback keeps the frames and codes in order of arrival for checks after the flush. It
// holds a reference to each frame, so no buffer is reused while a test still reads it. The decoder
// is given its plain address, so it must live as long as decoding goes on.
class Collector : public AudioDecoderCallback {
  public:
    int32_t OnDecoded(AudioFrame* frame) override {
        frames.emplace_back(frame);
        return 0;
    }
    int32_t OnDecodedMsgHandle(int32_t code) override {
        codes.push_back(code);
        return 0;
    }
    // The payloads of every frame, one after another, as 16-bit samples.
    std::vector<int16_t> S16() const {
        // Reads the payload as packed 16-bit data, so it fits S16 frames alone. A stereo frame of
        // 1024 samples has 4096 bytes and adds 2048 values, left and right in turn.
        std::vector<int16_t> out;
        for (const auto& f : frames) {
            const auto* p = reinterpret_cast<const int16_t*>(f->payload());
            out.insert(out.end(), p, p + f->payloadSize() / 2);
        }
        return out;
    }
    std::vector<RefPtr<AudioFrame>> frames;
    std::vector<int32_t> codes;
};

// The output wanted from the decoder. A rate or channel count of 0 keeps that of the source, so
// Target{} changes nothing but the sample format.
struct Target {
    uint32_t rate = 0;
    uint32_t channels = 0;
    int32_t format = kSoundFormatS16;
};

// Decodes the audio stream of `path` packet by packet through the demuxer, then flushes.
// `stamp` numbers every packet's stamp from 1 when set.
std::unique_ptr<AudioDecoder> DecodeFile(const std::string& path, Target target,
                                         Collector& collector, bool stamp = false) {
    FFmpegDemuxer demuxer;
    EXPECT_EQ(demuxer.Init(path), 0) << path;
    demuxer.SetStreamMask(kMaskAudio);
    const AudioStreamParam param = demuxer.GetStreamParam().audio;
    AudioDecoderPluginInitReq config;
    config.mSampleRate = static_cast<uint32_t>(param.sampleRate);
    config.mChannels = static_cast<uint32_t>(param.channels);
    config.mSoundFormat = param.sampleFormat;
    config.mOutSampleRate = target.rate;
    config.mOutChannels = target.channels;
    config.mOutputSoundFormat = target.format;
    config.mCodec = param.codecId;
    auto decoder = CreateAudioDecoder(config, &collector);
    // EXPECT is used here because ASSERT needs a function that returns void; hence the explicit
    // return on the next line.
    EXPECT_NE(decoder, nullptr) << path;
    if (!decoder) return nullptr;
    int64_t n = 0;
    while (auto packet = demuxer.ReadPacket()) {
        auto audio = avbase::RTTI::DynamicPointerCast<AudioPacket>(packet);
        EXPECT_NE(audio, nullptr);
        if (!audio) continue;
        // The configuration packet is passed over without using up a number, so the first packet
        // with sound gets stamp 1.
        if (stamp && audio->flags != kPacketAudioInfo) audio->stamp = ++n;
        EXPECT_EQ(decoder->Decode(*audio), 0) << path << " pts " << audio->pts;
    }
    // Samples still held by the codec or the rate converter come out here; without the flush the
    // sample counts would fall short of ffmpeg's.
    EXPECT_EQ(decoder->Flush(), 0);
    // The decoder is returned so that a test can look at its configuration and time records after
    // the flush. It still points to the caller's collector.
    return decoder;
}

class AudioDecoderFiles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        // The two channels differ in frequency, level and phase, so swapped or mixed channels show
        // up as wrong samples. At 44100 Hz, 1.5 s gives 66150 samples per channel.
        const std::string tones =
            "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t+1):s=44100:d=1.5\" ";
        ASSERT_TRUE(testkit::Ffmpeg(tones + "-c:a aac -b:a 128k " + File("aac.m4a")));
        // With -write_xing 0 the file has no header stating delay or padding, so this MP3 is the
        // plain counterpart of the gapless one.
        ASSERT_TRUE(
            testkit::Ffmpeg(tones + "-c:a libmp3lame -b:a 128k -write_xing 0 " + File("mp3.mp3")));
        // Gapless: a LAME-tagged VBR MP3 states its encoder delay and padding, which the
        // first and the last packet carry for the decoder to trim.
        ASSERT_TRUE(testkit::Ffmpeg(tones + "-c:a libmp3lame -q:a 4 " + File("gapless.mp3")));
        ASSERT_TRUE(testkit::Ffmpeg(tones + "-c:a pcm_s16le " + File("pcm.wav")));
        ASSERT_TRUE(testkit::Ffmpeg(tones + "-ar 48000 -c:a ac3 -b:a 192k " + File("ac3.ac3")));
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static std::string File(const std::string& name) { return dir_->File(name); }

    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> AudioDecoderFiles::dir_;

// Every codec decodes to exactly ffmpeg's samples: the same count and each sample within 1 LSB.
TEST_F(AudioDecoderFiles, DecodesToS16LikeFfmpeg) {
    for (const char* name : {"aac.m4a", "mp3.mp3", "gapless.mp3", "pcm.wav", "ac3.ac3"}) {
        SCOPED_TRACE(name);
        Collector collector;
        auto decoder = DecodeFile(File(name), Target{}, collector);
        ASSERT_NE(decoder, nullptr);
        const std::vector<int16_t> ours = collector.S16();
        const std::vector<int16_t> reference = pool_test::FfmpegS16(File(name));
        ASSERT_FALSE(reference.empty());
        // Sizes must match before the loop, which indexes both vectors by the length of ours.
        ASSERT_EQ(ours.size(), reference.size());
        size_t worst_at = 0;
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            // The subtraction is done in int, so even 32767 - (-32768) = 65535 does not overflow.
            const int d = std::abs(ours[i] - reference[i]);
            if (d > worst) {
                worst = d;
                worst_at = i;
            }
        }
        // The index counts interleaved values: for stereo, 7 is the right channel of sample 3.
        EXPECT_LE(worst, 1) << "sample " << worst_at;
        for (const auto& f : collector.frames) {
            EXPECT_EQ(f->format, kSoundFormatS16);
            EXPECT_EQ(f->channels, 2);
        }
        EXPECT_TRUE(collector.codes.empty());
    }
}

// A consumer that lets each frame go at once: the decoded frames' buffers are recycled, so the
// whole file passes through one or two buffers (converted or not), with ffmpeg's samples.
TEST_F(AudioDecoderFiles, FramesLetGoLendTheirBuffersToLaterFrames) {
    // Overrides the collecting callback without taking a reference, so the frame can be freed as
    // soon as the decoder lets go of it. The inherited frames list stays empty.
    class Dropping : public Collector {
      public:
        int32_t OnDecoded(AudioFrame* frame) override {
            const auto* p = reinterpret_cast<const int16_t*>(frame->payload());
            // The samples are copied before returning, since a later frame may overwrite this
            // buffer.
            samples.insert(samples.end(), p, p + frame->payloadSize() / 2);
            // A set of addresses keeps one entry per distinct buffer, however many frames pass
            // through it.
            buffers.insert(frame->block().data());
            ++count;
            return 0;
        }
        std::vector<int16_t> samples;
        std::set<const uint8_t*> buffers;
        int count = 0;
    };
    for (const char* name : {"pcm.wav", "aac.m4a"}) {
        SCOPED_TRACE(name);
        Dropping dropping;
        ASSERT_NE(DecodeFile(File(name), Target{}, dropping), nullptr);
        // More than twenty frames make the limit of two buffers meaningful; a file of one or two
        // frames would meet it without any reuse.
        EXPECT_GT(dropping.count, 20);
        EXPECT_LE(dropping.buffers.size(), 2u);
        const std::vector<int16_t> reference = pool_test::FfmpegS16(File(name));
        ASSERT_EQ(dropping.samples.size(), reference.size());
        int worst = 0;
        for (size_t i = 0; i < reference.size(); ++i) {
            worst = std::max(worst, std::abs(dropping.samples[i] - reference[i]));
        }
        EXPECT_LE(worst, 1);
    }
}

// 44.1 kHz to 48 kHz through the output stage against ffmpeg's aresample, the converter's tail
// drained at the flush.
TEST_F(AudioDecoderFiles, ConvertsRateLikeAresample) {
    Collector collector;
    auto decoder = DecodeFile(File("pcm.wav"), Target{48000, 0, kSoundFormatS16}, collector);
    ASSERT_NE(decoder, nullptr);
    const std::vector<int16_t> ours = collector.S16();
    const std::vector<int16_t> reference = pool_test::FfmpegS16(File("pcm.wav"), "aresample=48000");
    // At 48000 Hz, 1.5 s is 72000 samples per channel, or 144000 values here. If the converter's
    // tail were lost at the flush, ours would be shorter.
    ASSERT_EQ(ours.size(), reference.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        // Squares are summed as doubles, because the sum over a whole file would overflow an int.
        signal += static_cast<double>(reference[i]) * reference[i];
        const double d = static_cast<double>(ours[i]) - reference[i];
        noise += d * d;
    }
    // Identical output has zero noise and would divide by zero, so a fixed 200 dB, well above the
    // limit, is used instead.
    const double snr = noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
    // 90 dB allows a noise energy of one billionth of the signal's. A ratio is used here rather
    // than a limit per sample.
    EXPECT_GE(snr, 90.0);
    for (const auto& f : collector.frames) EXPECT_EQ(f->sampleRate, 48000);
}

// Stamps travel from packets to frames; a discarded packet gives no frame and no time record.
TEST_F(AudioDecoderFiles, StampsAndDiscardedPackets) {
    Collector collector;
    auto decoder = DecodeFile(File("pcm.wav"), Target{}, collector, true);
    ASSERT_NE(decoder, nullptr);
    ASSERT_FALSE(collector.frames.empty());
    for (size_t i = 0; i < collector.frames.size(); ++i) {
        // Each PCM packet gives one frame, so frame i comes from packet i + 1 and has its stamp.
        EXPECT_EQ(collector.frames[i]->stamp, static_cast<int64_t>(i + 1));
    }
    const size_t all = collector.frames.size();

    FFmpegDemuxer demuxer;
    ASSERT_EQ(demuxer.Init(File("pcm.wav")), 0);
    demuxer.SetStreamMask(kMaskAudio);
    Collector second;
    // Taking the first decoder's configuration makes the two runs alike except for the discarded
    // packets.
    AudioDecoderPluginInitReq config = decoder->config();
    auto fresh = CreateAudioDecoder(config, &second);
    ASSERT_NE(fresh, nullptr);
    int n = 0;
    while (auto packet = demuxer.ReadPacket()) {
        auto audio = avbase::RTTI::DynamicPointerCast<AudioPacket>(packet);
        // The count goes up for audio packets alone, because && stops at the configuration packet.
        // Packets 2, 4, 6 and so on are discarded.
        if (audio->flags != kPacketAudioInfo && (++n % 2) == 0) audio->discard = 1;
        EXPECT_EQ(fresh->Decode(*audio), 0);
    }
    // The odd packets remain, rounded up: of 5 packets, 1, 3 and 5 are played, and (5 + 1) / 2 =
    // 3.
    EXPECT_EQ(second.frames.size(), (all + 1) / 2);
    EXPECT_EQ(fresh->TimeRecordCount(), 0u);
}

// The encoder delay stated by the file is trimmed: frames start with ffmpeg's first samples at
// ffprobe's frame times, each keeps its packet's stamp, and no time record is left behind.
TEST_F(AudioDecoderFiles, GaplessTrimKeepsFrameTimesAndStamps) {
    for (const char* name : {"gapless.mp3", "aac.m4a"}) {
        SCOPED_TRACE(name);
        FFmpegDemuxer demuxer;
        ASSERT_EQ(demuxer.Init(File(name)), 0);
        demuxer.SetStreamMask(kMaskAudio);
        uint32_t skipped = 0;
        while (auto packet = demuxer.ReadPacket()) {
            auto audio = avbase::RTTI::DynamicPointerCast<AudioPacket>(packet);
            // A packet that falls wholly within the delay may be marked as discarded, so the
            // search goes on to the first one that is played.
            if (audio && audio->flags != kPacketAudioInfo && audio->discard == 0) {
                skipped = audio->skipSamples;  // of the first packet that is played
                break;
            }
        }
        // Just the MP3 is required to have samples to skip on its first played packet; the AAC
        // file is checked by its times and samples alone.
        if (std::string(name) == "gapless.mp3") {
            EXPECT_GT(skipped, 0u);
        }
        // ffprobe prints one frame time per line in seconds. The loop below turns the first three
        // into microseconds, the unit of pts: 0.026122 becomes 26122.
        std::istringstream probed(
            testkit::RunCommand("ffprobe -v error -show_entries frame=pts_time -of csv=p=0 " +
                                testkit::ShellQuote(File(name)))
                .output);
        std::vector<int64_t> times;
        for (std::string line; std::getline(probed, line) && times.size() < 3;)
            times.push_back(std::llround(std::stod(line) * 1e6));
        ASSERT_EQ(times.size(), 3u);

        Collector collector;
        auto decoder = DecodeFile(File(name), Target{}, collector, true);
        ASSERT_NE(decoder, nullptr);
        ASSERT_GT(collector.frames.size(), 3u);
        // One microsecond of tolerance absorbs the rounding of the printed times.
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(collector.frames[i]->pts, times[i], 1) << "frame " << i;
        const std::vector<int16_t> reference = pool_test::FfmpegS16(File(name));
        const std::vector<int16_t> ours = collector.S16();
        ASSERT_GE(ours.size(), 64u);
        ASSERT_GE(reference.size(), 64u);
        // The first 64 values, 32 stereo samples, must be equal with no tolerance. A trim that is
        // off by one sample would shift them all.
        EXPECT_EQ(std::vector<int16_t>(ours.begin(), ours.begin() + 64),
                  std::vector<int16_t>(reference.begin(), reference.begin() + 64));
        // Packet stamps start at 1, so a frame with stamp 0 would have lost the link to its
        // packet.
        for (const auto& f : collector.frames) EXPECT_GT(f->stamp, 0);
        // A record left after the flush would mean that a packet's time was stored but never
        // matched to a frame.
        EXPECT_EQ(decoder->TimeRecordCount(), 0u);
    }
}

TEST_F(AudioDecoderFiles, OpensWithOrWithoutConfigurationPacket) {
    testkit::UmbLogCapture log;
    FFmpegDemuxer demuxer;
    ASSERT_EQ(demuxer.Init(File("aac.m4a")), 0);
    demuxer.SetStreamMask(kMaskAudio);
    const AudioStreamParam param = demuxer.GetStreamParam().audio;
    AudioDecoderPluginInitReq config;
    config.mSampleRate = static_cast<uint32_t>(param.sampleRate);
    config.mChannels = static_cast<uint32_t>(param.channels);
    config.mCodec = param.codecId;
    Collector collector;
    auto decoder = CreateAudioDecoder(config, &collector);
    ASSERT_NE(decoder, nullptr);
    // This expects an FFmpeg build without libfdk_aac, where the choice falls back to the decoder
    // registered for the codec type.
    EXPECT_EQ(log.Count("audio_decoder", "cannot find libfdk_aac audio decoder. choose by type."),
              1u);
    auto first = avbase::RTTI::DynamicPointerCast<AudioPacket>(demuxer.ReadPacket());
    ASSERT_EQ(first->flags, kPacketAudioInfo);
    // For AAC the first packet carries the codec's configuration as its payload. Decoding it opens
    // the codec and gives no frame.
    ASSERT_GT(first->payloadSize(), 0u);
    EXPECT_EQ(decoder->Decode(*first), 0);
    EXPECT_TRUE(collector.frames.empty());
    // The same configuration again changes nothing; audio decodes.
    EXPECT_EQ(decoder->Decode(*first), 0);
    while (auto packet = demuxer.ReadPacket()) {
        EXPECT_EQ(decoder->Decode(*avbase::RTTI::DynamicPointerCast<AudioPacket>(packet)), 0);
    }
    EXPECT_FALSE(collector.frames.empty());
    // The configuration packet has already opened the codec, so the first audio packet must not
    // open it again.
    EXPECT_EQ(log.Count("audio_decoder", "no AUDIO_INFO_PACKET. decoderOpen directly."), 0u);

    // An MP3 stream has no configuration: the codec opens at the first audio packet.
    FFmpegDemuxer mp3;
    ASSERT_EQ(mp3.Init(File("mp3.mp3")), 0);
    mp3.SetStreamMask(kMaskAudio);
    // The rest of the configuration is reused from the AAC stream; it fits because both files were
    // made from the same tones.
    config.mCodec = kAudioCodecMp3;
    Collector mp3_frames;
    auto mp3_decoder = CreateAudioDecoder(config, &mp3_frames);
    ASSERT_NE(mp3_decoder, nullptr);
    while (auto packet = mp3.ReadPacket()) {
        auto audio = avbase::RTTI::DynamicPointerCast<AudioPacket>(packet);
        // Any configuration packet is left out, so the decoder has to open on sound alone.
        if (audio->flags == kPacketAudioInfo) continue;
        EXPECT_EQ(mp3_decoder->Decode(*audio), 0);
    }
    EXPECT_FALSE(mp3_frames.frames.empty());
    // One line for the whole file shows that the codec is opened at the first packet and then
    // stays open. The zero count above means this line comes from the MP3 part.
    EXPECT_EQ(log.Count("audio_decoder", "no AUDIO_INFO_PACKET. decoderOpen directly."), 1u);
}

TEST(FFmpegAudioDecoderTest, RefusesBadConfigurationsAndPackets) {
    struct Case {
        int32_t codec;
        int32_t format;
        uint32_t channels;
        int32_t expected;
    };
    // For PCM the sample format is part of the choice of codec, so a pairing with no match is
    // refused; AC-3 is accepted with format -1. The channel limit is tested on both sides: 8
    // passes and 9 fails.
    const Case cases[] = {
        {kAudioCodecPcmBe, kSoundFormatS32Planar, 2, kAudioDecCodecNotFound},
        {kAudioCodecUnknown, kSoundFormatS16, 2, kAudioDecCodecNotFound},
        {kAudioCodecPcmLe, kSoundFormatFloat, 2, kAudioDecCodecNotFound},
        {kAudioCodecPcmLe, kSoundFormatS16, 9, kAudioDecTooManyChannels},
        {kAudioCodecPcmLe, kSoundFormatS16, 8, 0},
        {kAudioCodecAc3, -1, 2, 0},
    };
    for (const Case& c : cases) {
        // Each case needs a new decoder, since a second Init is refused once one has succeeded.
        FFmpegAudioDecoder decoder;
        AudioDecoderPluginInitReq config;
        config.mCodec = c.codec;
        config.mSoundFormat = c.format;
        config.mChannels = c.channels;
        EXPECT_EQ(decoder.Init(config), c.expected) << c.codec << " " << c.format;
    }

    FFmpegAudioDecoder decoder;
    auto packet = NewAudioPacket(reinterpret_cast<const uint8_t*>("abcd"), 4, kAudioCodecPcmLe);
    packet->flags = kPacketAudio;
    // The decoder has not been initialised, and this gives the same code as a decode after UnInit
    // at the end of the test.
    EXPECT_EQ(decoder.Decode(*packet), kAudioDecBadPacket);
    AudioDecoderPluginInitReq config;
    config.mCodec = kAudioCodecPcmLe;
    config.mSoundFormat = kSoundFormatS16;
    config.mChannels = 2;
    ASSERT_EQ(decoder.Init(config), 0);
    EXPECT_EQ(decoder.Init(config), kAudioDecInitTwice);
    // A flag value the decoder does not take for audio is refused with -1. The same packet decodes
    // below once its flag is changed, so the payload is not the cause.
    packet->flags = 1;
    EXPECT_EQ(decoder.Decode(*packet), -1);
    packet->flags = kPacketAudioKey;
    Collector collector;
    decoder.SetCallback(&collector);
    EXPECT_EQ(decoder.Decode(*packet), 0);
    // Four bytes are two channels of one 16-bit sample each, the smallest packet that still makes
    // a stereo frame.
    ASSERT_EQ(collector.frames.size(), 1u);
    EXPECT_EQ(collector.frames[0]->payloadSize(), 4u);  // one stereo sample, no line padding

    // Garbage for a compressed codec is reported, never a crash.
    FFmpegAudioDecoder mp3;
    config.mCodec = kAudioCodecMp3;
    config.mSoundFormat = -1;
    ASSERT_EQ(mp3.Init(config), 0);
    std::vector<uint8_t> junk(417, 0x5A);
    auto bad = NewAudioPacket(junk.data(), junk.size(), kAudioCodecMp3);
    bad->flags = kPacketAudioKey;
    const int32_t rc = mp3.Decode(*bad);
    EXPECT_TRUE(rc == 0 || rc == kAudioDecInvalidData || rc == kAudioDecDecodeFailed) << rc;
    mp3.UnInit();
    EXPECT_EQ(mp3.Decode(*bad), kAudioDecBadPacket);
}

// An AudioDecoder whose configuration a test sets directly, to drive the output stage with
// frames of its own.
class StageOnly : public AudioDecoder {
  public:
    // The configuration must be in place before the first frame, as it sets the output format and
    // rate. Decode and Flush do nothing, because the tests pass frames straight to output().
    explicit StageOnly(const AudioDecoderPluginInitReq& config) { SetConfig(config); }
    int32_t Init(const AudioDecoderPluginInitReq& config) override {
        SetConfig(config);
        return 0;
    }
    int32_t Decode(const AudioPacket&) override { return 0; }
    int32_t Flush() override { return 0; }
    void UnInit() override {}
};

// Takes interleaved samples of all channels together, so their number must be a multiple of
// channels. Four floats with two channels make a frame of 16 bytes holding two samples per
// channel.
RefPtr<AudioFrame> FloatFrame(std::vector<float> samples, int32_t channels) {
    auto frame = AudioFrame::CreateWithSize(static_cast<int32_t>(samples.size() * 4), 44100,
                                            channels, kSoundFormatFloat, 0);
    std::memcpy(frame->payload(), samples.data(), samples.size() * 4);
    return frame;
}

// Copies the samples out as plain floats for whole-vector comparison. The values used below are
// exact in binary, so == needs no tolerance.
std::vector<float> Floats(const AudioFrame& f) {
    std::vector<float> v(f.payloadSize() / 4);
    std::memcpy(v.data(), f.payload(), v.size() * 4);
    return v;
}

TEST(AudioDecoderOutputTest, FloatPeakScalesLaterSamples) {
    StageOnly decoder(AudioDecoderPluginInitReq{});
    Collector collector;
    decoder.SetCallback(&collector);
    // The largest magnitude is 1.0, which is still within range, so the frame passes unchanged.
    auto quiet = FloatFrame({0.5f, -1.0f, 0.25f, 1.0f}, 2);
    EXPECT_EQ(decoder.output().OnFrame(quiet.get()), 0);
    EXPECT_EQ(Floats(*collector.frames.at(0)), (std::vector<float>{0.5f, -1.0f, 0.25f, 1.0f}));
    // The peak rises to 2.0 and already applies to this frame: 2.0 / 2 = 1.0 and 1.0 / 2 = 0.5.
    auto loud = FloatFrame({2.0f, 1.0f}, 2);
    decoder.output().OnFrame(loud.get());
    EXPECT_EQ(Floats(*collector.frames.at(1)), (std::vector<float>{1.0f, 0.5f}));
    // This frame would fit by itself, yet it is still divided by 2, so the volume does not jump
    // back after a loud passage.
    auto later = FloatFrame({1.0f, -0.5f}, 2);
    decoder.output().OnFrame(later.get());
    EXPECT_EQ(Floats(*collector.frames.at(2)), (std::vector<float>{0.5f, -0.25f}));
    EXPECT_EQ(decoder.output().float_peak(), 2.0f);
}

// Planar output of a rate change holds each channel in its own block of the frame's payload,
// back to back: the same samples as the interleaved conversion.
TEST(AudioDecoderOutputTest, PlanarConversionKeepsPlanesBackToBack) {
    const int32_t samples = 1024;
    // Fills the left channel at p[0] to p[1023] and the right one from p[1024]. The channels
    // differ in frequency, level and sign, so planes in the wrong place cannot match.
    auto make_input = [&] {
        auto frame = AudioFrame::CreateWithSamples(44100, 2, kSoundFormatS16Planar, samples, 0);
        auto* p = reinterpret_cast<int16_t*>(frame->payload());
        for (int32_t i = 0; i < samples; ++i) {
            p[i] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
            p[samples + i] = static_cast<int16_t>(-6000 * std::sin(i * 0.031));
        }
        return frame;
    };
    AudioDecoderPluginInitReq planar_cfg;
    planar_cfg.mOutSampleRate = 48000;
    planar_cfg.mOutputSoundFormat = kSoundFormatS16Planar;
    // The two configurations differ in layout alone, so any difference in the samples comes from
    // how the planes are written.
    AudioDecoderPluginInitReq packed_cfg = planar_cfg;
    packed_cfg.mOutputSoundFormat = kSoundFormatS16;
    StageOnly planar(planar_cfg), packed(packed_cfg);
    Collector planar_out, packed_out;
    planar.SetCallback(&planar_out);
    packed.SetCallback(&packed_out);
    // Several frames are fed because the converter keeps state from one to the next. Nothing is
    // flushed, so samples it still holds are not compared.
    for (int i = 0; i < 3; ++i) {
        auto a = make_input();
        auto b = make_input();
        planar.output().OnFrame(a.get());
        packed.output().OnFrame(b.get());
    }
    ASSERT_EQ(planar_out.frames.size(), packed_out.frames.size());
    for (size_t k = 0; k < planar_out.frames.size(); ++k) {
        const AudioFrame& pf = *planar_out.frames[k];
        const AudioFrame& qf = *packed_out.frames[k];
        ASSERT_EQ(pf.payloadSize(), qf.payloadSize());
        // n is the count per channel of this output frame, which the rate change makes different
        // from 1024. The second plane starts at p[n], so with n = 1100 p[1100] must equal q[1].
        const uint32_t n = pf.GetSampleCount();
        const auto* p = reinterpret_cast<const int16_t*>(pf.payload());
        const auto* q = reinterpret_cast<const int16_t*>(qf.payload());
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(p[i], q[2 * i]) << "frame " << k << " sample " << i;
            ASSERT_EQ(p[n + i], q[2 * i + 1]) << "frame " << k << " sample " << i;
        }
    }
}

TEST(AudioDecoderOutputTest, MatchingOutputFormatPassesTheFrameItselfAndWideFramesAreRefused) {
    AudioDecoderPluginInitReq config;
    config.mOutputSoundFormat = kSoundFormatS16;
    StageOnly decoder(config);
    Collector collector;
    decoder.SetCallback(&collector);
    auto frame = AudioFrame::CreateWithSamples(44100, 2, kSoundFormatS16, 16, 0);
    decoder.output().OnFrame(frame.get());
    ASSERT_EQ(collector.frames.size(), 1u);
    // Comparing addresses shows that the frame itself was handed on, not a copy with equal
    // samples.
    EXPECT_EQ(collector.frames[0].get(), frame.get());

    // Ten channels are over the limit of eight. The refusal is both returned and sent to the
    // callback, and no frame is delivered.
    auto wide = AudioFrame::CreateWithSamples(44100, 10, kSoundFormatFloatPlanar, 16, 0);
    EXPECT_EQ(decoder.output().OnFrame(wide.get()), kAudioDecTooManyChannels);
    EXPECT_EQ(collector.frames.size(), 1u);
    EXPECT_EQ(collector.codes, std::vector<int32_t>{kAudioDecTooManyChannels});
}

TEST(AudioDecoderConfigTest, TextFormAndFormatMapping) {
    // The whole text is compared, so renaming, reordering or adding a printed field breaks this
    // test. The stream id is not part of the text.
    EXPECT_EQ(AudioDecoderPluginInitReq{}.ToString("&", "="),
              "mSampleRate=44100&mChannels=1&mSoundFormat=-1&mOutSampleRate=0&mOutChannels=0&"
              "mOutputSoundFormat=-1&mCodec=1000&mStrategy=0");
    // The tables are indexed by f + 1 here and by f below, as the first loop starts at -1.
    // FFmpeg's format 4, double, has no counterpart, so from 4 on the numbers differ by one: 4
    // maps to 5, and 5 back to 4.
    const int32_t to_ff[] = {-1, 0, 1, 2, 3, 5, 6, 7, 8, -1};
    for (int32_t f = -1; f <= 8; ++f) EXPECT_EQ(SoundFormatToAVSampleFormat(f), to_ff[f + 1]) << f;
    const int32_t from_ff[] = {0, 1, 2, 3, -1, 4, 5, 6, 7, -1, -1};
    for (int32_t f = 0; f <= 10; ++f) EXPECT_EQ(AVSampleFormatToSoundFormat(f), from_ff[f]) << f;
}

// A decoder kind whose first Init fails: the choice's second attempt takes a fresh one.
int g_attempts = 0;
class FlakyDecoder : public StageOnly {
  public:
    FlakyDecoder() : StageOnly(AudioDecoderPluginInitReq{}) {}
    int32_t Init(const AudioDecoderPluginInitReq&) override {
        // The counter lives outside the class because a new object is made for the second attempt;
        // a member would start at zero again and Init would fail each time.
        return ++g_attempts == 1 ? kAudioDecOpenFailed : 0;
    }
};
class BrokenDecoder : public StageOnly {
  public:
    BrokenDecoder() : StageOnly(AudioDecoderPluginInitReq{}) {}
    int32_t Init(const AudioDecoderPluginInitReq&) override { return kAudioDecOpenFailed; }
};

TEST(CreateAudioDecoderTest, AttemptsByStrategy) {
    testkit::UmbLogCapture log;
    AudioDecoderPluginInitReq config;
    // Resetting the counter keeps the test valid when it is repeated in the same process.
    g_attempts = 0;
    auto flaky = CreateAudioDecoder(config, nullptr, []() -> std::unique_ptr<AudioDecoder> {
        return std::make_unique<FlakyDecoder>();
    });
    EXPECT_NE(flaky, nullptr);
    // rv=2 marks success at the second attempt, and the configuration's text follows in the same
    // log line.
    EXPECT_EQ(log.Count("audio_decoder", "create AudioDec rv=2&mSampleRate=44100"), 1u);

    config.mStrategy = 2;
    auto broken = CreateAudioDecoder(config, nullptr, []() -> std::unique_ptr<AudioDecoder> {
        return std::make_unique<BrokenDecoder>();
    });
    EXPECT_EQ(broken, nullptr);
    // The capture counts lines from the start of the test, so the totals from here on also include
    // what the earlier choices logged.
    EXPECT_EQ(log.Count("audio_decoder", "audioDec init failed. ret -10006005"), 2u);
    EXPECT_EQ(log.Count("audio_decoder", "create AudioDec rv=6&"), 1u);

    config.mStrategy = 0;
    config.mCodec = kAudioCodecMp3;
    // Without a maker function the choice builds the real FFmpeg decoder, which succeeds at once
    // and is logged as rv=1.
    auto real = CreateAudioDecoder(config, nullptr);
    EXPECT_NE(real, nullptr);
    EXPECT_EQ(log.Count("audio_decoder", "audioDec choose ffmpeg."), 2u);
    EXPECT_EQ(log.Count("audio_decoder", "create AudioDec rv=1&"), 1u);
}

}  // namespace
}  // namespace zerivo::nerbo

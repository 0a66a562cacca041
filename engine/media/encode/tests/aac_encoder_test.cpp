// The AAC encoder layers: packet stamps, chunking, bit-stream types decoded by ffmpeg, channel
// counts, refused set-ups, calls out of order and PCM that does not match the set-up.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/encode/AudioEncoder.h"
#include "engine/media/encode/FdkAacAudioEncoder.h"
#include "engine/media/encode/SoftAacEncoder.h"
#include "engine/media/encode/tests/aac_test_util.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

using aac_test::Micros;
using aac_test::PacketSink;
using aac_test::Sine;

constexpr uint32_t kFlagsConfig = 10;
constexpr uint32_t kFlagsFrame = 6;

AudioEncodeConfig Config(uint32_t rate, uint32_t channels, uint32_t type = 0) {
    AudioEncodeConfig c;
    c.mSampleRate = rate;
    c.mChannels = channels;
    c.mBitStreamType = type;
    return c;
}

// Feeds `total` samples of a 1 kHz sine in chunks cycling through `chunks`, stamped from
// `first_pts`, then flushes. Every call must answer 0.
void Feed(AudioEncoder& encoder, const AudioEncodeConfig& c, int64_t total,
          const std::vector<int32_t>& chunks, int64_t first_pts) {
    int64_t sent = 0;
    for (size_t k = 0; sent < total; ++k) {
        const auto n =
            static_cast<int32_t>(std::min<int64_t>(chunks[k % chunks.size()], total - sent));
        auto frame = Sine(static_cast<int32_t>(c.mSampleRate), static_cast<int32_t>(c.mChannels), n,
                          first_pts + Micros(sent, c.mSampleRate), sent);
        ASSERT_EQ(encoder.Encode(frame.get()), 0) << "at sample " << sent;
        sent += n;
    }
    ASSERT_EQ(encoder.Flush(), 0);
}

struct Encoded {
    PacketSink sink;
    AudioEncoderPtr encoder;
};

std::unique_ptr<Encoded> EncodeSine(const AudioEncodeConfig& c, int64_t total,
                                    const std::vector<int32_t>& chunks, int64_t first_pts) {
    auto out = std::make_unique<Encoded>();
    out->encoder = CreateAudioEncoder(c, &out->sink);
    EXPECT_TRUE(out->encoder);
    if (out->encoder) Feed(*out->encoder, c, total, chunks, first_pts);
    return out;
}

// Decodes `file` (of ffmpeg input format `format`) to 16-bit PCM; the PCM, and ffmpeg's messages
// in `messages` (empty for a clean decode).
std::vector<uint8_t> Decode(const testkit::TempDir& dir, const std::string& format,
                            const std::string& file, std::string* messages) {
    const std::string pcm = file + ".pcm";
    const auto result =
        testkit::RunCommand("ffmpeg -nostdin -hide_banner -v error -y -f " + format + " -i " +
                                testkit::ShellQuote(file) + " -f s16le " + testkit::ShellQuote(pcm),
                            true);
    *messages =
        result.ok() ? result.output : "exit " + std::to_string(result.status) + result.output;
    (void)dir;
    return testkit::ReadFileBytes(pcm);
}

// The first packet is the AudioSpecificConfig (AAC-LC, the rate's index, the channel count) with
// pts and duration 0; every AAC frame lasts frame-length samples and starts where the previous
// one ended, counted in samples from the first pts moved back by the codec's delay (1024
// samples), in 64-bit time also past 2^32 us.
TEST(SoftAacEncoderTest, StampsPacketsFromTheFirstPts) {
    struct Case {
        uint32_t rate;
        uint32_t channels;
        int64_t first_pts;
        int64_t expected_first;  // pts of the first AAC frame
        uint8_t asc0, asc1;
    };
    const Case cases[] = {
        {44100, 2, 1000000, 976781, 0x12, 0x10},
        {48000, 1, 0, -21333, 0x11, 0x88},
        {44100, 2, 5000000000LL, 5000000000LL - 23219, 0x12, 0x10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.rate << " Hz, first pts " << k.first_pts);
        const AudioEncodeConfig c = Config(k.rate, k.channels);
        const int64_t total = 2 * k.rate + 300;
        auto run = EncodeSine(c, total, {441}, k.first_pts);
        const auto& p = run->sink.packets;
        ASSERT_GE(p.size(), 3u);
        EXPECT_EQ(p[0]->flags, kFlagsConfig);
        EXPECT_EQ(p[0]->pts, 0);
        EXPECT_EQ(p[0]->GetDuration(), 0);
        EXPECT_EQ(p[0]->codec, static_cast<uint32_t>(kAudioCodecAac));
        ASSERT_GE(p[0]->payloadSize(), 2u);
        EXPECT_EQ(p[0]->payload()[0], k.asc0);
        EXPECT_EQ(p[0]->payload()[1], k.asc1);
        // Every input sample and the codec's delay are covered, and no more than one frame extra.
        const int64_t frames = static_cast<int64_t>(p.size()) - 1;
        EXPECT_GE(frames * 1024, total + 1024);
        EXPECT_LT((frames - 1) * 1024, total + 1024);
        const int64_t base = k.first_pts - Micros(1024, k.rate);
        EXPECT_EQ(p[1]->pts, k.expected_first);
        for (size_t i = 1; i < p.size(); ++i) {
            ASSERT_EQ(p[i]->flags, kFlagsFrame) << i;
            ASSERT_EQ(p[i]->GetDuration(), Micros(1024, k.rate)) << i;
            ASSERT_EQ(p[i]->pts, base + Micros(static_cast<int64_t>(i - 1) * 1024, k.rate)) << i;
            ASSERT_EQ(p[i]->dts, p[i]->pts) << i;
            ASSERT_GT(p[i]->payloadSize(), 0u) << i;
        }
    }
}

// However the PCM is cut into frames, the codec sees the same frames: packets and stamps match
// those of 1024-sample frames.
TEST(SoftAacEncoderTest, FrameSizesDoNotChangeTheStream) {
    const AudioEncodeConfig c = Config(44100, 2);
    const int64_t total = 44100;
    auto reference = EncodeSine(c, total, {1024}, 1000000);
    const std::vector<std::vector<int32_t>> patterns = {{1}, {333, 2048, 5000, 7}, {44100}};
    for (const auto& pattern : patterns) {
        SCOPED_TRACE(pattern.size());
        auto run = EncodeSine(c, total, pattern, 1000000);
        ASSERT_EQ(run->sink.packets.size(), reference->sink.packets.size());
        for (size_t i = 0; i < run->sink.packets.size(); ++i) {
            const auto& a = *run->sink.packets[i];
            const auto& b = *reference->sink.packets[i];
            ASSERT_EQ(a.pts, b.pts) << i;
            ASSERT_EQ(std::vector<uint8_t>(a.payload(), a.payload() + a.payloadSize()),
                      std::vector<uint8_t>(b.payload(), b.payload() + b.payloadSize()))
                << i;
        }
    }
}

// Raw, ADTS and LATM carry the same AAC frames: ADTS adds a 7-byte header whose length field is
// the packet's, LATM wraps each frame in a LOAS frame that carries the configuration in band;
// ffmpeg decodes both streams without a message to the same PCM, covering every input sample.
TEST(SoftAacEncoderTest, BitStreamTypesCarryTheSameFrames) {
    testkit::TempDir dir;
    const int64_t total = 44100;
    auto raw = EncodeSine(Config(44100, 2, 0), total, {1024}, 0);
    auto adts = EncodeSine(Config(44100, 2, 1), total, {1024}, 0);
    auto latm = EncodeSine(Config(44100, 2, 2), total, {1024}, 0);
    const auto& r = raw->sink.packets;
    ASSERT_EQ(adts->sink.packets.size(), r.size());
    ASSERT_EQ(latm->sink.packets.size(), r.size());
    // The configuration packet is the AudioSpecificConfig whatever the type.
    for (const auto* run : {adts.get(), latm.get()}) {
        const auto& cfg = *run->sink.packets[0];
        ASSERT_EQ(std::vector<uint8_t>(cfg.payload(), cfg.payload() + cfg.payloadSize()),
                  std::vector<uint8_t>(r[0]->payload(), r[0]->payload() + r[0]->payloadSize()));
    }
    for (size_t i = 1; i < r.size(); ++i) {
        const auto& a = *adts->sink.packets[i];
        ASSERT_EQ(a.payloadSize(), r[i]->payloadSize() + 7) << i;
        const uint8_t* h = a.payload();
        EXPECT_EQ(h[0], 0xFF);
        EXPECT_EQ(h[1], 0xF1);
        const uint32_t length = (h[3] & 0x3u) << 11 | h[4] << 3 | h[5] >> 5;
        EXPECT_EQ(length, a.payloadSize()) << i;
        EXPECT_EQ((h[2] & 0x1u) << 2 | h[3] >> 6, 2u) << "channel configuration";
        ASSERT_TRUE(std::equal(r[i]->payload(), r[i]->payload() + r[i]->payloadSize(), h + 7)) << i;
        const auto& l = *latm->sink.packets[i];
        ASSERT_GT(l.payloadSize(), r[i]->payloadSize()) << i;
        EXPECT_EQ(l.payload()[0], 0x56) << i;  // LOAS sync word 0x2B7
        EXPECT_EQ(l.payload()[1] & 0xE0, 0xE0) << i;
        EXPECT_EQ(l.pts, r[i]->pts);
    }
    ASSERT_TRUE(testkit::WriteFileBytes(dir.File("a.aac"), adts->sink.Bytes()));
    ASSERT_TRUE(testkit::WriteFileBytes(dir.File("a.latm"), latm->sink.Bytes()));
    std::string adts_messages, latm_messages;
    const auto adts_pcm = Decode(dir, "aac", dir.File("a.aac"), &adts_messages);
    const auto latm_pcm = Decode(dir, "loas", dir.File("a.latm"), &latm_messages);
    EXPECT_EQ(adts_messages, "");
    EXPECT_EQ(latm_messages, "");
    EXPECT_GE(adts_pcm.size(), static_cast<size_t>(total * 4));
    EXPECT_EQ(adts_pcm, latm_pcm);
}

// One to six interleaved channels encode, and ffmpeg reads the channel count back.
TEST(SoftAacEncoderTest, OneToSixChannels) {
    testkit::TempDir dir;
    for (uint32_t channels = 1; channels <= 6; ++channels) {
        SCOPED_TRACE(channels);
        auto run = EncodeSine(Config(48000, channels, 1), 9600, {960}, 0);
        const std::string file = dir.File("c" + std::to_string(channels) + ".aac");
        ASSERT_TRUE(testkit::WriteFileBytes(file, run->sink.Bytes()));
        const auto doc = testkit::FfprobeJson("-show_streams", file);
        ASSERT_TRUE(doc.IsObject() && doc.HasMember("streams") && doc["streams"].Size() == 1);
        EXPECT_EQ(doc["streams"][0]["channels"].GetInt(), static_cast<int>(channels));
        std::string messages;
        const auto pcm = Decode(dir, "aac", file, &messages);
        EXPECT_EQ(messages, "");
        EXPECT_GE(pcm.size(), 9600u * 2 * channels);
    }
}

// Every AAC sampling rate opens, and the configuration names its index (after the 5-bit object
// type) and the channel count; a frame's duration is 1024 samples at that rate.
TEST(SoftAacEncoderTest, EverySamplingRate) {
    const uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                              22050, 16000, 12000, 11025, 8000,  7350};
    for (uint32_t index = 0; index < std::size(rates); ++index) {
        SCOPED_TRACE(rates[index]);
        auto run = EncodeSine(Config(rates[index], 1), rates[index] / 10, {480}, 0);
        const auto& p = run->sink.packets;
        ASSERT_GE(p.size(), 2u);
        const uint32_t asc = static_cast<uint32_t>(p[0]->payload()[0]) << 8 | p[0]->payload()[1];
        EXPECT_EQ(asc >> 11, 2u);  // AAC-LC
        EXPECT_EQ((asc >> 7) & 0xF, index);
        EXPECT_EQ((asc >> 3) & 0xF, 1u);
        EXPECT_EQ(p[1]->GetDuration(), Micros(1024, rates[index]));
    }
}

// Parameters the codec cannot take are refused with 1 and their log line; the engine stays
// closed (Encode answers "not ready").
TEST(SoftAacEncoderTest, RefusedParameters) {
    struct Case {
        const char* name;
        void (*edit)(AacEngineConfig&);
        const char* line;
    };
    const Case cases[] = {
        {"7 channels", [](AacEngineConfig& c) { c.channels = 7; }, "not support channel 7"},
        {"7 channels", [](AacEngineConfig& c) { c.channels = 7; },
         "Unable to set the AACENC_CHANNELMODE mode"},
        {"0 channels", [](AacEngineConfig& c) { c.channels = 0; }, "not support channel 0"},
        {"rate", [](AacEngineConfig& c) { c.sampleRate = 12345; },
         "Unable to set the AACENC_SAMPLERATE mode"},
        {"rate 0", [](AacEngineConfig& c) { c.sampleRate = 0; },
         "Unable to set the AACENC_SAMPLERATE mode"},
        {"bit rate", [](AacEngineConfig& c) { c.bitRate = 0; },
         "Unable to set the AACENC_BITRATE mode"},
        {"object type", [](AacEngineConfig& c) { c.objectType = 5; },
         "Unable to set the AACENC_AOT mode"},
        {"ELD with SBR", [](AacEngineConfig& c) { c.objectType = 39, c.sbr = 1; }, ""},
        {"stream type", [](AacEngineConfig& c) { c.bitStreamType = 3; },
         "unknown AacBitStreamType 3"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        testkit::UmbLogCapture log;
        PacketSink sink;
        FdkAacAudioEncoder callback_face;
        callback_face.SetCallback(&sink);
        SoftAacEncoder engine;
        engine.SetCallback(&callback_face);
        AacEngineConfig config;
        config.channels = 2;
        k.edit(config);
        EXPECT_EQ(engine.Init(config), kAacEngineParamRefused);
        if (*k.line) {
            EXPECT_TRUE(log.Contains(k.line));
        }
        auto frame = Sine(44100, 2, 1024, 0);
        avbase::RawFrame raw(
            avbase::FrameByteBuffer::CreateCopy(frame->payload(), frame->payloadSize()), 1, 2,
            44100, 1024, 0, 0, -1);
        EXPECT_EQ(engine.Encode(&raw), kAacEngineNotReady);
        EXPECT_TRUE(sink.packets.empty());
    }
}

// CreateAudioEncoder logs the outcome with the configuration and answers null for a refused
// set-up.
TEST(SoftAacEncoderTest, CreateAudioEncoderLogsItsOutcome) {
    testkit::UmbLogCapture log;
    PacketSink sink;
    EXPECT_FALSE(CreateAudioEncoder(Config(44100, 7), &sink));
    EXPECT_TRUE(log.Contains("audioEnc init failed. ret 1"));
    EXPECT_TRUE(
        log.Contains("create AudioEnc rv=2&mSampleRate=44100&mChannels=7&mBitRate=64&"
                     "mBitStreamType=0&mAudioFormat=1&mStrategy=0"));
    EXPECT_TRUE(CreateAudioEncoder(Config(48000, 2, 1), &sink));
    EXPECT_TRUE(log.Contains("audioEnc choose hardencoder."));
    EXPECT_TRUE(log.Contains("create AudioEnc rv=1&mSampleRate=48000&mChannels=2"));
    EXPECT_FALSE(CreateAudioEncoder(Config(44100, 2), nullptr));
    EXPECT_TRUE(log.Contains("Init: encoder without work"));
}

// Calls before Init, without callback, and after the drain answer their codes; format and
// stream-type checks follow the engine.
TEST(SoftAacEncoderTest, CallsOutOfOrder) {
    PacketSink sink;
    SoftAacEncoder engine;
    AacEngineConfig config;
    EXPECT_EQ(engine.Init(config), kAacEngineNoCallback);
    EXPECT_EQ(engine.Encode(nullptr), kAacEngineNotReady);
    EXPECT_EQ(engine.Flush(), kAacEngineNotReady);

    FdkAacAudioEncoder encoder;
    EXPECT_EQ(encoder.Encode(nullptr), kAudioEncNoWork);
    EXPECT_EQ(encoder.Flush(), kAudioEncNoWork);
    EXPECT_FALSE(encoder.IsFormatSupported(1));
    EXPECT_FALSE(encoder.IsStreamTypeSupported(0));
    EXPECT_EQ(encoder.Init(Config(44100, 2)), kAudioEncNoWork);
    EXPECT_EQ(encoder.OnEncodedMsg(5), kAudioEncNoWork);

    encoder.SetCallback(&sink);
    EXPECT_EQ(encoder.Init(Config(44100, 7)), kAacEngineParamRefused);
    EXPECT_FALSE(encoder.IsFormatSupported(1));
    EXPECT_EQ(encoder.Encode(nullptr), kAudioEncNoWork);
    ASSERT_EQ(encoder.Init(Config(44100, 2)), 0);
    for (uint32_t format = 0; format < 12; ++format) {
        EXPECT_EQ(encoder.IsFormatSupported(format), format == 1) << format;
    }
    for (uint32_t type = 0; type < 4; ++type) EXPECT_TRUE(encoder.IsStreamTypeSupported(type));
    EXPECT_EQ(encoder.Flush(), 0);  // nothing encoded: nothing out
    EXPECT_TRUE(sink.packets.empty());
    EXPECT_EQ(encoder.Flush(), 0);
    auto frame = Sine(44100, 2, 1024, 0);
    EXPECT_EQ(encoder.Encode(frame.get()), kAacEngineEncodeFailed);
    EXPECT_EQ(encoder.OnEncodedMsg(7), 0);
    EXPECT_EQ(sink.events, std::vector<int32_t>{7});
    EXPECT_EQ(encoder.GetConfig().mChannels, 2u);
}

// A callback that refuses the configuration packet gets it again with the next frame; no audio
// is taken meanwhile.
TEST(SoftAacEncoderTest, RefusedConfigurationIsOfferedAgain) {
    class Refusing : public PacketSink {
      public:
        int32_t OnEncoded(const std::shared_ptr<AudioPacket>& packet) override {
            ++offers;
            if (offers == 1) return -1;
            return PacketSink::OnEncoded(packet);
        }
        int offers = 0;
    } sink;
    FdkAacAudioEncoder encoder;
    encoder.SetCallback(&sink);
    ASSERT_EQ(encoder.Init(Config(44100, 1)), 0);
    auto first = Sine(44100, 1, 2048, 1000000);
    EXPECT_EQ(encoder.Encode(first.get()), kAacEngineNotReady);
    EXPECT_TRUE(sink.packets.empty());
    EXPECT_EQ(encoder.Encode(first.get()), 0);
    ASSERT_EQ(sink.packets.size(), 2u);
    EXPECT_EQ(sink.packets[0]->flags, kFlagsConfig);
    EXPECT_EQ(sink.packets[1]->pts, 976781);  // the refused call did not start the stream
}

// PCM that does not match the set-up (channels, rate or none, format, partial samples, a payload
// shorter than it claims) is refused with its code and a log line, reading nothing past the buffer;
// the stream goes on as if the frame had not come.
TEST(SoftAacEncoderTest, MismatchedPcmIsRefused) {
    testkit::UmbLogCapture log;
    PacketSink sink;
    FdkAacAudioEncoder encoder;
    encoder.SetCallback(&sink);
    ASSERT_EQ(encoder.Init(Config(44100, 2)), 0);
    std::vector<RefPtr<AudioFrame>> bad = {
        Sine(44100, 1, 1024, 0),
        Sine(48000, 2, 1024, 0),
        AudioFrame::CreateWithSamples(44100, 2, kSoundFormatFloat, 1024, 0),
        AudioFrame::CreateWithSize(1023, 44100, 2, kSoundFormatS16, 0),
        AudioFrame::CreateWithSamples(0, 2, kSoundFormatS16, 1024, 0),
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        log.Clear();
        EXPECT_EQ(encoder.Encode(bad[i].get()), kAacEngineBadFrame) << i;
        EXPECT_TRUE(log.Contains("fdk-aac refuses frame")) << i;
    }
    EXPECT_EQ(encoder.Encode(nullptr), 0);
    ASSERT_EQ(sink.packets.size(), 1u);  // the configuration only

    // A frame that claims more samples than its buffer holds.
    PacketSink engine_sink;
    FdkAacAudioEncoder engine_face;
    engine_face.SetCallback(&engine_sink);
    SoftAacEncoder engine;
    engine.SetCallback(&engine_face);
    AacEngineConfig config;
    config.channels = 2;
    ASSERT_EQ(engine.Init(config), 0);
    avbase::RawFrame short_frame(avbase::FrameByteBuffer::Create(100), 1, 2, 44100, 1024, 0, 0, -1);
    short_frame.payload_size = 4096;
    EXPECT_EQ(engine.Encode(&short_frame), kAacEngineBadFrame);

    const int64_t total = 44100;
    Feed(encoder, Config(44100, 2), total, {1000}, 1000000);
    ASSERT_GE(sink.packets.size(), 3u);
    EXPECT_EQ(sink.packets[1]->pts, 976781);
    for (size_t i = 2; i < sink.packets.size(); ++i) {
        ASSERT_EQ(sink.packets[i]->pts, 976781 + Micros(static_cast<int64_t>(i - 1) * 1024, 44100))
            << i;
    }
}

}  // namespace
}  // namespace zerivo::nerbo

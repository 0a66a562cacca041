// The audio encoder plugin on its own queue: 10 s of a sine through the plugin and the muxer
// plugin into MP4 (checked with ffmpeg and libavformat), the progress and state messages, and
// the codes of frames and set-ups it refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/RcPluginData.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/media/container/FFmpegPtr.h"
#include "engine/media/container/MuxerPlugin.h"
#include "engine/media/decode/tests/sink_plugin.h"
#include "engine/media/encode/AacEncoderEngine.h"
#include "engine/media/encode/AudioEncoderPlugin.h"
#include "engine/media/encode/tests/aac_test_util.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

using aac_test::Micros;
using aac_test::Sine;

constexpr int32_t kSinkId = 900;
constexpr int32_t kMuxerId = 901;
constexpr int32_t kRate = 44100;
constexpr int32_t kChannels = 2;
constexpr int32_t kChunk = 441;  // 10 ms frames as the audio process plugin sends them

class AudioEncoderPluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sink_ = std::make_shared<decode_test::SinkPlugin>(core_.get(), kSinkId);
        ASSERT_EQ(sink_->CommonInit(), 0);
        plugin_ = std::make_shared<AudioEncoderPlugin>(core_.get());
        ASSERT_EQ(plugin_->CommonInit(), 0);
        plugin_->SetEventAddr(kSinkId);
    }
    void TearDown() override {
        plugin_->CommonUninit();
        sink_->CommonUninit();
        core_->UnInit();
    }

    void Link() {
        ASSERT_EQ(core_->LinkSourceDest(plugin_, sink_, nullptr), 0);
        plugin_->GetTaskQueue()->Flush(true, false);
    }
    static AudioEncodeConfig Config(uint32_t type = 0, uint32_t channels = kChannels) {
        AudioEncodeConfig c;
        c.mSampleRate = kRate;
        c.mChannels = channels;
        c.mBitRate = 64;
        c.mBitStreamType = type;
        c.mFlag = 1;
        return c;
    }
    // Hands one frame to the plugin and waits for its code.
    int32_t Send(const RefPtr<AudioFrame>& frame) {
        return plugin_->SendData(std::make_shared<AddAudioFrameData>(ToShared(RefPtr(frame))),
                                 true);
    }
    // `seconds` of a 1 kHz sine in 10 ms frames from `first_pts`; every frame must be taken.
    void SendSine(double seconds, int64_t first_pts) {
        const auto total = static_cast<int64_t>(seconds * kRate);
        for (int64_t sent = 0; sent < total; sent += kChunk) {
            ASSERT_EQ(Send(Sine(kRate, kChannels, kChunk, first_pts + Micros(sent, kRate), sent)),
                      0);
        }
    }
    std::vector<std::shared_ptr<AudioPacket>> Packets() const {
        std::vector<std::shared_ptr<AudioPacket>> out;
        for (const auto& d : sink_->DataOf<RcPluginData<AudioPacket>>()) out.push_back(d->frame());
        return out;
    }
    std::vector<int32_t> States() const {
        std::vector<int32_t> out;
        for (const auto& m : sink_->MsgsOf<AudioEncoderPluginStateRsp>()) out.push_back(m->code);
        return out;
    }
    std::vector<std::shared_ptr<AudioEncodeProgressMsg>> Progress() const {
        return sink_->MsgsOf<AudioEncodeProgressMsg>();
    }
    // Waits until every message the plugin sent has reached the sink.
    void Settle() {
        plugin_->GetTaskQueue()->Flush(true, true);
        sink_->GetTaskQueue()->Flush(true, true);
    }

    std::shared_ptr<MicroCoreHandler> core_ = std::make_shared<MicroCoreHandler>();
    std::shared_ptr<decode_test::SinkPlugin> sink_;
    std::shared_ptr<AudioEncoderPlugin> plugin_;
};

// The extradata of the file's audio stream; empty when it cannot be read.
std::vector<uint8_t> Extradata(const std::string& file) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return {};
    ffmpeg_ptr::InputPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return {};
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* par = input->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            return std::vector<uint8_t>(par->extradata, par->extradata + par->extradata_size);
        }
    }
    return {};
}

// The overall "RMS level dB" that astats reports for the input (ffmpeg input options and file);
// NAN when it reports none.
double RmsDb(const std::string& input) {
    const auto result = testkit::RunCommand(
        "ffmpeg -nostdin -hide_banner " + input + " -af astats=metadata=0 -f null - 2>&1", false);
    const std::string key = "RMS level dB: ";
    const size_t at = result.output.rfind(key);
    if (at == std::string::npos) return NAN;
    return std::stod(result.output.substr(at + key.size()));
}

// 10 s of a 1 kHz sine (44.1 kHz stereo) from a first pts of 1 s, raw and ADTS: the first packet
// is the AudioSpecificConfig and equals the extradata of the MP4 that the muxer plugin writes;
// ffmpeg decodes the file without a message into at least the input's samples at the input's RMS
// level (within 0.5 dB); the packets last 23219 us and their pts run on from 976781 us without
// gap, which the file keeps as 1024-sample steps.
TEST_F(AudioEncoderPluginTest, SineThroughTheMuxerIntoMp4) {
    testkit::TempDir dir;
    // The reference is the very PCM the plugin gets.
    auto whole = Sine(kRate, kChannels, 441000, 0);
    ASSERT_TRUE(
        testkit::WriteFileBytes(dir.File("in.pcm"), whole->payload(), whole->payloadSize()));
    const double input_rms =
        RmsDb("-f s16le -ar 44100 -ac 2 -i " + testkit::ShellQuote(dir.File("in.pcm")));
    ASSERT_NEAR(input_rms, -9.03, 0.05);  // a sine at half of full scale
    for (uint32_t type : {0u, 1u}) {
        SCOPED_TRACE(type);
        sink_->Clear();
        Link();
        ASSERT_EQ(plugin_->Init(Config(type)), 0);
        SendSine(10.0, 1000000);
        ASSERT_EQ(plugin_->UnInit(AudioEncoderPluginUnInitReq(true)), 0);
        Settle();
        const auto packets = Packets();
        ASSERT_GT(packets.size(), 430u);
        EXPECT_EQ(packets[0]->flags, 10u);
        for (size_t i = 1; i < packets.size(); ++i) {
            ASSERT_EQ(packets[i]->flags, 6u) << i;
            ASSERT_EQ(packets[i]->GetDuration(), 23219) << i;
            ASSERT_EQ(packets[i]->pts, 976781 + Micros(static_cast<int64_t>(i - 1) * 1024, kRate))
                << i;
        }

        // The same PCM again, now with the muxer plugin on the plugin's output link.
        ASSERT_EQ(core_->UnLinkSourceDest(plugin_, sink_, nullptr), 0);
        auto muxer = std::make_shared<MuxerPlugin>(core_.get(), kMuxerId);
        ASSERT_EQ(muxer->CommonInit(), 0);
        MuxerInitParam param;
        param.output = dir.File("out" + std::to_string(type) + ".mp4");
        param.bHasAudio = true;
        param.aCodecId = kAudioCodecAac;
        param.channels = kChannels;
        param.sampleRate = kRate;
        param.audioformat = 1;
        ASSERT_EQ(muxer->Init(param), 0);
        ASSERT_EQ(core_->LinkSourceDest(plugin_, muxer, nullptr), 0);
        ASSERT_EQ(plugin_->Init(Config(type)), 0);
        SendSine(10.0, 1000000);
        ASSERT_EQ(plugin_->UnInit(AudioEncoderPluginUnInitReq(true)), 0);
        muxer->GetTaskQueue()->Flush(true, true);
        ASSERT_EQ(muxer->UnInit(MuxerUnInitParam()), 0);
        ASSERT_EQ(core_->UnLinkSourceDest(plugin_, muxer, nullptr), 0);
        muxer->CommonUninit();

        const auto extradata = Extradata(param.output);
        EXPECT_EQ(extradata,
                  std::vector<uint8_t>(packets[0]->payload(),
                                       packets[0]->payload() + packets[0]->payloadSize()));
        const auto check = testkit::RunCommand(
            "ffmpeg -nostdin -v error -i " + testkit::ShellQuote(param.output) + " -f null -",
            true);
        EXPECT_TRUE(check.ok());
        EXPECT_EQ(check.output, "");
        const std::string pcm = param.output + ".pcm";
        ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(param.output) + " -f s16le " +
                                    testkit::ShellQuote(pcm)));
        EXPECT_GE(testkit::ReadFileBytes(pcm).size(), 441000u * 2 * kChannels);
        EXPECT_NEAR(RmsDb("-i " + testkit::ShellQuote(param.output)), input_rms, 0.5);

        const auto doc = testkit::FfprobeJson("-select_streams a -show_packets", param.output);
        ASSERT_TRUE(doc.IsObject() && doc.HasMember("packets"));
        const auto& list = doc["packets"];
        ASSERT_EQ(list.Size(), packets.size() - 1);
        for (rapidjson::SizeType i = 1; i < list.Size(); ++i) {
            ASSERT_EQ(list[i]["pts"].GetInt64() - list[i - 1]["pts"].GetInt64(), 1024) << i;
            ASSERT_EQ(list[i]["duration"].GetInt64(), 1024) << i;
        }
    }
}

// Progress goes to the event address for every frame taken (its end) and every packet made (its
// end); without an output link the packets are dropped with a log line, the progress still goes.
TEST_F(AudioEncoderPluginTest, ProgressWithoutOutputLink) {
    testkit::UmbLogCapture log;
    ASSERT_EQ(plugin_->Init(Config()), 0);
    SendSine(0.1, 2000000);
    ASSERT_EQ(plugin_->UnInit(AudioEncoderPluginUnInitReq(true)), 0);
    Settle();
    EXPECT_TRUE(Packets().empty());
    EXPECT_TRUE(log.Contains("the output link is null"));
    const auto progress = Progress();
    std::vector<int64_t> inputs, outputs;
    for (const auto& m : progress) (m->isInput ? inputs : outputs).push_back(m->progress);
    ASSERT_EQ(inputs.size(), 10u);
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(inputs[i], 2000000 + Micros(static_cast<int64_t>(i + 1) * kChunk, kRate));
    }
    // 4410 samples and the codec's delay of 1024: six frames after the configuration.
    ASSERT_EQ(outputs.size(), 7u);
    EXPECT_EQ(outputs[0], 0);
    for (size_t i = 1; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs[i],
                  2000000 - 23219 + Micros(static_cast<int64_t>(i - 1) * 1024, kRate) + 23219);
    }
}

// Frames and set-ups the plugin refuses answer their codes, send them as states and log; a
// refused set-up leaves no encoder, so a later Init succeeds.
TEST_F(AudioEncoderPluginTest, RefusalsAnswerTheirCodes) {
    testkit::UmbLogCapture log;
    Link();
    auto good = Sine(kRate, kChannels, kChunk, 0);
    EXPECT_EQ(Send(good), kAudioEncNotInit);
    EXPECT_TRUE(log.Contains("add audio frame without encoder init"));
    EXPECT_EQ(plugin_->UnInit(AudioEncoderPluginUnInitReq(true)), 0);

    AudioEncodeConfig float_input = Config();
    float_input.mAudioFormat = 3;
    EXPECT_EQ(plugin_->Init(float_input), kAudioEncFormatRefused);
    EXPECT_TRUE(log.Contains("audio encoder not support this format 3"));
    EXPECT_TRUE(log.Contains("encoder init failed. ret -10005006"));
    EXPECT_EQ(plugin_->Init(Config(0, 7)), kAudioEncCreateFailed);
    EXPECT_TRUE(log.Contains("init encoder failed, create encoder failed."));
    ASSERT_EQ(plugin_->Init(Config()), 0);
    EXPECT_EQ(plugin_->Init(Config()), kAudioEncInitTwice);
    EXPECT_TRUE(log.Contains("wrong state"));
    EXPECT_TRUE(
        log.Contains("config mSampleRate=44100&mChannels=2&mBitRate=64&mBitStreamType=0&"
                     "mAudioFormat=1&mStrategy=0"));

    // The engine's positive code for PCM that does not match fails the frame like any other.
    EXPECT_EQ(Send(Sine(kRate, 1, kChunk, 0)), kAacEngineBadFrame);
    EXPECT_TRUE(log.Contains("encoder failed ret 268448261"));
    auto partial = AudioFrame::CreateWithSize(kChunk * 4 - 1, kRate, kChannels, kSoundFormatS16, 0);
    EXPECT_EQ(Send(partial), kAacEngineBadFrame);
    EXPECT_EQ(
        plugin_->SendData(std::make_shared<AddAudioFrameData>(std::shared_ptr<AudioFrame>()), true),
        kAudioEncNoFrame);
    EXPECT_EQ(Send(good), 0);
    // A frame sent as its own link data is taken as well.
    std::shared_ptr<zerivo::PluginData> bare =
        ToShared(Sine(kRate, kChannels, kChunk, 10000, kChunk));
    EXPECT_EQ(plugin_->SendData(bare, true), 0);
    Settle();
    EXPECT_EQ(States(), (std::vector<int32_t>{kAudioEncNotInit, kAacEngineBadFrame,
                                              kAacEngineBadFrame, kAudioEncNoFrame}));
    // Only the configuration has left so far: the refused frames took nothing.
    EXPECT_EQ(Packets().size(), 1u);
    // Input progress goes out before a frame is encoded, also for frames then refused.
    const auto progress = Progress();
    ASSERT_EQ(progress.size(), 5u);
    EXPECT_TRUE(!progress[1]->isInput && progress[1]->progress == 0);  // the configuration
    EXPECT_TRUE(progress[4]->isInput);
    EXPECT_EQ(progress[4]->progress, 10000 + Micros(kChunk, kRate));
    EXPECT_EQ(plugin_->UnInit(AudioEncoderPluginUnInitReq(false)), 0);
    Settle();
    EXPECT_EQ(Packets().size(), 1u);  // released without draining
}

}  // namespace
}  // namespace zerivo::nerbo

// The audio decoder plugin on its own queue: packets in as data, frames out on the link, queue
// level and decode states to the event address, flush and release.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/RcPluginData.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/Packet.h"
#include "engine/media/decode/audio/AudioDecoderPlugin.h"
#include "engine/media/decode/tests/media_pool_test_util.h"
#include "engine/media/decode/tests/sink_plugin.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

using namespace zerivo::nerbo;

namespace zerivo::nerbo {
namespace {

// Runs the audio decoder plugin inside a small core and watches it from a sink that is both the
// destination of its link and its event address. A new core, sink and plugin are set up for each
// test, with the packets of one short PCM file at hand. Init and Link are left to the tests, since
// some check what happens without them. Packets go in through SendData, or through a call run on
// the plugin's queue when the return code matters. Results arrive on that queue, so a test waits
// or flushes before it reads the sink.
constexpr int32_t kSinkId = 900;
constexpr int32_t kStreamId = 3;

class AudioDecoderPluginTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i \"sine=f=500:sample_rate=44100:d=0.6\" -ac 2 -c:a pcm_s16le " +
            dir_->File("a.wav")));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        sink_ = std::make_shared<decode_test::SinkPlugin>(core_.get(), kSinkId);
        ASSERT_EQ(sink_->CommonInit(), 0);
        // The plugin's own id is 10003 while the stream id is 3, so a state message that carried
        // the wrong one would fail the streamId checks.
        plugin_ = std::make_shared<AudioDecoderPlugin>(core_.get(), kStreamId + 10000);
        ASSERT_EQ(plugin_->CommonInit(), 0);
        plugin_->SetEventAddr(kSinkId);

        FFmpegDemuxer demuxer;
        ASSERT_EQ(demuxer.Init(dir_->File("a.wav")), 0);
        demuxer.SetStreamMask(kMaskAudio);
        const AudioStreamParam p = demuxer.GetStreamParam().audio;
        config_.mSampleRate = static_cast<uint32_t>(p.sampleRate);
        config_.mChannels = static_cast<uint32_t>(p.channels);
        config_.mSoundFormat = p.sampleFormat;
        config_.mOutputSoundFormat = 1;
        config_.mCodec = p.codecId;
        config_.mStreamId = kStreamId;
        while (auto packet = demuxer.ReadPacket()) {
            // The configuration packet is kept at index 0, so a test that wants sound alone starts
            // at index 1.
            packets_.push_back(avbase::RTTI::DynamicPointerCast<AudioPacket>(packet));
        }
        // The queue level test reaches index 10 with Send(9, 2), so a shorter file would make it
        // read past the end.
        ASSERT_GT(packets_.size(), 12u);
    }
    void TearDown() override {
        plugin_->CommonUninit();
        sink_->CommonUninit();
        // Both plugins were built on a raw pointer to the core, so it goes down after them.
        core_->UnInit();
    }

    void Link() {
        ASSERT_EQ(core_->LinkSourceDest(plugin_, sink_, nullptr), 0);
        // The link reaches the plugin as a task on its queue.
        plugin_->GetTaskQueue()->Flush(true, false);
    }
    void Send(size_t first, size_t count) {
        // There is no bounds check: first + count must not exceed packets_.size().
        for (size_t i = first; i < first + count; ++i) {
            ASSERT_EQ(core_->SendData(plugin_, packets_[i]), 0);
        }
    }
    std::vector<std::shared_ptr<AudioDecoderStateRsp>> States() const {
        return sink_->MsgsOf<AudioDecoderStateRsp>();
    }
    size_t FramesOut() const {
        size_t n = 0;
        for (const auto& d : sink_->data()) {
            if (PluginDataCast<RcPluginData<AudioFrame>>(d)) ++n;
        }
        return n;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<MicroCoreHandler> core_ = std::make_shared<MicroCoreHandler>();
    std::shared_ptr<decode_test::SinkPlugin> sink_;
    std::shared_ptr<AudioDecoderPlugin> plugin_;
    AudioDecoderPluginInitReq config_;
    std::vector<std::shared_ptr<AudioPacket>> packets_;
};
std::unique_ptr<testkit::TempDir> AudioDecoderPluginTest::dir_;

// Seven packets waiting at once make one "full" report; the queue drained to three makes one
// "empty"; packets below the mark make nothing more.
TEST_F(AudioDecoderPluginTest, QueueLevelReportsOncePerSwing) {
    ASSERT_EQ(plugin_->Init(config_), 0);
    Link();
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // This task holds the queue until the gate opens, so all eight packets pile up behind it.
    // Without it the decoder could keep pace with Send and the level might never reach seven.
    ASSERT_EQ(plugin_->ReceiveAsyncTask([gate] { gate.wait(); }), 0);
    Send(1, 8);
    release.set_value();
    // Eight frames out means the level has fallen from eight through three to zero. The two
    // packets sent next can raise it to two at most, which must cause no report.
    ASSERT_TRUE(testkit::WaitUntil([&] { return FramesOut() == 8; }));
    Send(9, 2);
    ASSERT_TRUE(testkit::WaitUntil([&] { return FramesOut() == 10; }));
    plugin_->GetTaskQueue()->Flush(true, true);
    const auto states = States();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0]->code, kAudioDecStateFull);
    EXPECT_EQ(states[0]->value, 10);
    EXPECT_EQ(states[0]->streamId, kStreamId);
    EXPECT_EQ(states[1]->code, kAudioDecStateEmpty);
    EXPECT_EQ(states[1]->value, 0);
}

// Flush decodes every queued packet before it drains the codec; the frames are on the link when
// it returns.
TEST_F(AudioDecoderPluginTest, FlushDecodesQueuedPacketsFirst) {
    ASSERT_EQ(plugin_->Init(config_), 0);
    Link();
    const size_t audio_packets = packets_.size() - 1;  // the first is the configuration
    Send(0, packets_.size());
    // There is deliberately no wait after this call: the count on the next line holds just when
    // Flush itself has done all the decoding.
    EXPECT_EQ(plugin_->Flush(), 0);
    EXPECT_EQ(FramesOut(), audio_packets);
    EXPECT_EQ(plugin_->Clear(), 0);
}

TEST_F(AudioDecoderPluginTest, RefusesPacketsWithoutDecoderAndSecondInit) {
    testkit::UmbLogCapture log;
    auto packet = std::static_pointer_cast<zerivo::PluginData>(packets_[1]);
    // Calls the handler on the plugin's queue and returns its result, which SendData would not
    // show because it merely queues the packet.
    auto decode_now = [&] {
        return plugin_->ReceiveSyncTask([&] { return plugin_->OnPacketData(packet); });
    };
    EXPECT_EQ(decode_now(), kAudioDecNoDecoder);
    ASSERT_EQ(plugin_->Init(config_), 0);
    EXPECT_EQ(plugin_->Init(config_), kAudioDecPluginInitTwice);
    EXPECT_EQ(log.Count("audio_decoder", "mAudioDecoder already exist."), 1u);

    // No output link yet: the frame is dropped with a log line.
    EXPECT_EQ(decode_now(), 0);
    EXPECT_EQ(log.Count("audio_decoder", "can not find next output link"), 1u);

    EXPECT_EQ(plugin_->UnInit(), 0);
    // UnInit brings back the state before Init: the packet is refused with the same code, which
    // makes the second of the two log lines counted below.
    EXPECT_EQ(decode_now(), kAudioDecNoDecoder);
    EXPECT_EQ(log.Count("audio_decoder", "add audio packet without decoder init"), 2u);
    plugin_->GetTaskQueue()->Flush(true, true);
    // A refusal for want of a decoder goes back to the caller as a code and is not sent to the
    // event address.
    EXPECT_TRUE(States().empty());
    EXPECT_EQ(plugin_->UnInit(), 0);
    EXPECT_EQ(log.Count("audio_decoder", "mAudioDecoder is nullptr."), 1u);
}

TEST_F(AudioDecoderPluginTest, DecodeFailuresReachTheEventAddress) {
    AudioDecoderPluginInitReq mp3;
    mp3.mCodec = kAudioCodecMp3;
    mp3.mChannels = 2;
    mp3.mStreamId = kStreamId;
    ASSERT_EQ(plugin_->Init(mp3), 0);
    // An MP3 frame starts with eleven set bits; a run of 0x5A has no such start, so the decoder
    // finds nothing to decode.
    std::vector<uint8_t> junk(417, 0x5A);
    auto bad = NewAudioPacket(junk.data(), junk.size(), kAudioCodecMp3);
    bad->flags = kPacketAudioKey;
    // Sending succeeds because the packet is just queued; the failure comes later as a message. No
    // link is needed, as the event address was set in SetUp.
    ASSERT_EQ(core_->SendData(plugin_, bad), 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return !States().empty(); }));
    const auto states = States();
    EXPECT_EQ(states[0]->code, kAudioDecInvalidData);
    EXPECT_EQ(states[0]->streamId, kStreamId);
}

}  // namespace
}  // namespace zerivo::nerbo

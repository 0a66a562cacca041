// The silent audio packet maker: frame durations by rate, frame times from the start time, AAC
// packets (configuration first) every frame until one passes the end time, the queue limit, Stop
// on a full queue, refused starts and an encoder that cannot be made.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/Packet.h"
#include "engine/tools/mix_composer/EmptyAudioPacketMaker.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace mix_composer_test {
namespace {

using zerivo::nerbo::AudioFrame;
using zerivo::nerbo::AudioPacket;
using zerivo::nerbo::EmptyAudioPacketMaker;
using zerivo::nerbo::MediaFrame;

// Takes packets until `count` arrived (or none came for a while); the test thread is the consumer.
std::vector<std::shared_ptr<MediaFrame>> TakeMakerPackets(EmptyAudioPacketMaker& maker,
                                                          size_t count) {
    std::vector<std::shared_ptr<MediaFrame>> taken;
    testkit::WaitUntilCount(
        [&] {
            while (taken.size() < count) {
                auto packet = maker.GetPacket();
                if (!packet) break;
                taken.push_back(std::move(packet));
            }
            return taken.size();
        },
        count);
    return taken;
}

TEST(EmptyAudioPacketMakerTest, DefaultsAndFrameDurationFollowTheSampleRate) {
    struct Case {
        int32_t channels;
        int32_t rate;
        int32_t wantChannels;
        int32_t wantRate;
        int64_t wantDuration;
    };
    const Case cases[] = {
        {0, 0, 1, 44100, 23219},     {2, 44100, 2, 44100, 23219},  {1, 48000, 1, 48000, 21333},
        {2, 22050, 2, 22050, 46439}, {-3, -8000, 1, 44100, 23219},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EmptyAudioPacketMaker maker(c.channels, c.rate, 1, 0, 0, false);
        EXPECT_EQ(maker.channels(), c.wantChannels);
        EXPECT_EQ(maker.sampleRate(), c.wantRate);
        EXPECT_EQ(maker.frameDuration(), c.wantDuration);
        EXPECT_EQ(maker.state(), EmptyAudioPacketMaker::kStateIdle);
        EXPECT_EQ(maker.GetPacket(), nullptr);
        EXPECT_FALSE(maker.IsFinished());
    }
}

TEST(EmptyAudioPacketMakerTest, UnencodedFramesAreSilentAndFollowTheStartTime) {
    EmptyAudioPacketMaker maker(2, 44100, 1, 0, 1000000, false);
    ASSERT_EQ(maker.Start(), 0);
    const auto frames = TakeMakerPackets(maker, 6);
    ASSERT_EQ(frames.size(), 6u);
    for (size_t i = 0; i < frames.size(); ++i) {
        auto* frame = static_cast<AudioFrame*>(frames[i].get());
        EXPECT_EQ(frame->pts, 1000000 + int64_t(i + 1) * 23219) << i;
        EXPECT_EQ(frame->channels, 2);
        ASSERT_EQ(frame->payloadSize(), 1024u * 2 * 2);
        const uint8_t* bytes = frame->payload();
        EXPECT_TRUE(
            std::all_of(bytes, bytes + frame->payloadSize(), [](uint8_t b) { return b == 0; }));
    }
    // Nothing ends an unencoded run: it waits on its full queue until stopped.
    EXPECT_EQ(maker.state(), EmptyAudioPacketMaker::kStateRunning);
    EXPECT_FALSE(maker.IsFinished());
    EXPECT_EQ(maker.Stop(), 0);
    EXPECT_EQ(maker.state(), EmptyAudioPacketMaker::kStateIdle);
    EXPECT_EQ(maker.GetPacket(), nullptr);
}

TEST(EmptyAudioPacketMakerTest, EncodedRunGivesConfigurationThenAFrameEveryDurationPastTheEnd) {
    constexpr int64_t kStart = 3000000;
    constexpr int64_t kEnd = 3500000;
    EmptyAudioPacketMaker maker(2, 44100, 1, kEnd, kStart, true);
    ASSERT_EQ(maker.Start(), 0);
    std::vector<std::shared_ptr<AudioPacket>> packets;
    ASSERT_TRUE(testkit::WaitUntil([&] {
        while (auto made = maker.GetPacket()) {
            packets.push_back(std::static_pointer_cast<AudioPacket>(made));
        }
        return maker.IsFinished();
    }));
    ASSERT_GE(packets.size(), 3u);
    EXPECT_EQ(packets[0]->flags, 10u);
    int64_t previous = -1;
    for (size_t i = 1; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i]->flags, 6u) << i;
        if (previous >= 0) EXPECT_EQ(packets[i]->pts - previous, 23219) << i;
        previous = packets[i]->pts;
    }
    EXPECT_EQ(packets[1]->pts, kStart + 23219);
    EXPECT_GT(packets.back()->pts, kEnd);
    // The encoder's flush at the end adds the few frames it still held, no more.
    const auto past = std::count_if(packets.begin() + 1, packets.end(),
                                    [](const auto& p) { return p->pts > kEnd; });
    EXPECT_LE(past, 4);
    ASSERT_TRUE(
        testkit::WaitUntil([&] { return maker.state() == EmptyAudioPacketMaker::kStateIdle; }));
    EXPECT_EQ(maker.GetPacket(), nullptr);
    EXPECT_EQ(maker.Stop(), 0);
}

TEST(EmptyAudioPacketMakerTest, SecondStartIsRefusedAndStopEndsAWaitingThread) {
    testkit::UmbLogCapture log;
    EmptyAudioPacketMaker maker(1, 44100, 1, 0, 0, false);
    ASSERT_EQ(maker.Start(), 0);
    EXPECT_EQ(maker.Start(), -4);
    EXPECT_EQ(log.Count("EmptyAudioPacketMaker", "Invalid status!Current Status 2"), 1u);
    // Once a frame is out the thread soon waits on its full queue; Stop wakes and joins it.
    ASSERT_EQ(TakeMakerPackets(maker, 1).size(), 1u);
    EXPECT_EQ(maker.Stop(), 0);
    EXPECT_EQ(maker.state(), EmptyAudioPacketMaker::kStateIdle);
    EXPECT_EQ(maker.GetPacket(), nullptr);
    // A stopped maker starts again, its frames going on from the last one made.
    ASSERT_EQ(maker.Start(), 0);
    const auto again = TakeMakerPackets(maker, 1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_GT(again[0]->pts, 23219);
    EXPECT_EQ(maker.Stop(), 0);
}

TEST(EmptyAudioPacketMakerTest, AnEncoderThatCannotBeMadeLeavesTheMakerIdle) {
    testkit::UmbLogCapture log;
    EmptyAudioPacketMaker maker(9, 44100, 1, 1000000, 0, true);
    EXPECT_EQ(maker.Start(), -1);
    EXPECT_TRUE(log.Contains("Create audio encoder failed!", "EmptyAudioPacketMaker"));
    EXPECT_EQ(maker.state(), EmptyAudioPacketMaker::kStateIdle);
    EXPECT_EQ(maker.GetPacket(), nullptr);
    EXPECT_EQ(maker.Stop(), 0);
}

}  // namespace
}  // namespace mix_composer_test

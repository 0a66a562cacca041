// The copying media filters (plain, and checked by a decoder) and the filter factory.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/media/EndFrame.h"
#include "engine/core/media/Packet.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/decode/audio/AudioDecoderConfig.h"
#include "engine/tools/transcode/AudioFilterTranscode.h"
#include "engine/tools/transcode/CheckedCopyFilter.h"
#include "engine/tools/transcode/MediaFilterFactory.h"
#include "engine/tools/transcode/VideoFilterRenderEngine.h"
#include "engine/tools/transcode/tests/support/FilterEvents.h"
#include "engine/tools/transcode/tests/support/FilterTestMedia.h"

namespace transcode_test {
namespace {

using zerivo::nerbo::AudioPacket;
using zerivo::nerbo::MakeRefPtr;
using zerivo::nerbo::MemoryBlock;
using zerivo::nerbo::RefPtr;
using zerivo::nerbo::ToShared;

std::shared_ptr<AudioPacket> CopyFilterPacket(int64_t pts, int64_t duration) {
    auto packet = MakeRefPtr<AudioPacket>(RefPtr<MemoryBlock>(), 1001u);
    packet->pts = pts;
    packet->duration = duration;
    return ToShared(std::move(packet));
}

TEST(MediaFilterTest, FactoryTypesAndClassIdCasts) {
    struct Case {
        int32_t type;
        bool made, video, audio, checked;
    };
    const Case cases[] = {
        {0, true, true, false, false},   {1, true, false, false, false},
        {2, true, false, false, true},   {3, true, false, true, false},
        {4, false, false, false, false}, {-1, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Ob::MediaFilterPtr filter = Ob::CreateMediaFilter(c.type);
        ASSERT_EQ(filter != nullptr, c.made);
        if (!filter) continue;
        EXPECT_EQ(filter->RTTI_DynamicCast(Ob::IMediaFilter::RTTI_GetClsId()), filter.get());
        EXPECT_EQ(filter->RTTI_DynamicCast(Ob::VideoFilterRenderEngine::RTTI_GetClsId()) != nullptr,
                  c.video);
        EXPECT_EQ(filter->RTTI_DynamicCast(Ob::AudioFilterTranscode::RTTI_GetClsId()) != nullptr,
                  c.audio);
        EXPECT_EQ(filter->RTTI_DynamicCast(Ob::CheckedCopyFilter::RTTI_GetClsId()) != nullptr,
                  c.checked);
        EXPECT_TRUE(filter->IsEmpty());
        EXPECT_EQ(filter->Count(), 0);
    }
}

// Items come out unchanged and in order; each packet's end time is reported as it goes in, each
// removal as it goes out.
TEST(MediaFilterTest, CopyingFilterPassesItemsInOrder) {
    transcode_test_media::FilterEvents events;
    Ob::MediaFilterPtr filter = Ob::CreateMediaFilter(Ob::kMediaFilterCopy);
    Ob::MediaFilterParam param;
    param.callback = &events;
    ASSERT_EQ(filter->Init(&param), 0);
    EXPECT_EQ(filter->Start(), 0);

    std::vector<Ob::MediaItem> in = {CopyFilterPacket(0, 23220), CopyFilterPacket(23220, 23220),
                                     CopyFilterPacket(46440, 23219)};
    in.push_back(std::make_shared<zerivo::nerbo::EndFrame>());
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_FALSE(filter->IsFull()) << i;
        filter->PushBack(in[i]);
    }
    EXPECT_TRUE(filter->IsFull());
    EXPECT_EQ(filter->Count(), 4);
    EXPECT_EQ(events.progress(), (std::vector<int64_t>{23220, 46440, 69659}));
    EXPECT_EQ(events.produced(), 4u);  // the marker too, without progress

    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(filter->Front(), in[i]) << i;
        filter->PopFront();
        EXPECT_EQ(events.consumed(), i + 1);
    }
    EXPECT_TRUE(filter->IsEmpty());
    EXPECT_EQ(filter->Front(), nullptr);
    filter->PopFront();  // nothing to remove: no notification
    EXPECT_EQ(events.consumed(), 4u);

    filter->PushBack(in[0]);
    filter->Clear();
    EXPECT_TRUE(filter->IsEmpty());
    EXPECT_EQ(events.consumed(), 5u);
    filter->Stop();
    filter->Uninit();
}

// The checked copy over a real AAC-LC stream (mono): the configuration and every packet the
// decoder takes come out as the same items, in order; a packet it refuses (its first element
// made a channel pair, which a mono stream has none of) is left out with one OnError, and the
// packets after it pass again.
TEST(MediaFilterTest, CheckedCopyLeavesOutPacketsTheDecoderRefuses) {
    const std::string clip = transcode_test_media::MakeClip(
        "tone_aac.mp4", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -c:a aac");
    ASSERT_FALSE(clip.empty());
    zerivo::nerbo::FFmpegDemuxer demuxer;
    ASSERT_EQ(demuxer.Init(clip), 0);
    demuxer.SetStreamMask(zerivo::nerbo::kMaskAudio);
    std::vector<std::shared_ptr<AudioPacket>> packets;  // the configuration first
    while (packets.size() < 7) {
        auto packet = std::dynamic_pointer_cast<AudioPacket>(demuxer.ReadPacket());
        ASSERT_TRUE(packet);
        packets.push_back(packet);
    }
    ASSERT_TRUE(packets[0]->IsConfig());
    // Packet 4 damaged: a copy of its bytes with the first element's id set to a channel pair.
    const AudioPacket& good = *packets[4];
    std::vector<uint8_t> bytes(good.payload(), good.payload() + good.payloadSize());
    bytes[0] = static_cast<uint8_t>((bytes[0] & 0x1F) | 0x20);
    auto bad = MakeRefPtr<AudioPacket>(
        MemoryBlock::Copy(bytes.data(), static_cast<uint32_t>(bytes.size()), 64), 1001u);
    bad->pts = good.pts;
    bad->dts = good.dts;
    bad->duration = good.duration;
    bad->flags = good.flags;
    packets[4] = ToShared(std::move(bad));

    transcode_test_media::FilterEvents events;
    Ob::MediaFilterPtr filter = Ob::CreateMediaFilter(Ob::kMediaFilterCheckedCopy);
    Ob::MediaFilterParam param;
    param.callback = &events;
    param.inSampleRate = 44100;
    param.inChannels = 1;
    param.inCodec = 1001;
    ASSERT_EQ(filter->Init(&param), 0);
    std::vector<Ob::MediaItem> out;
    for (const auto& packet : packets) {
        filter->PushBack(packet);
        while (!filter->IsEmpty()) {
            out.push_back(filter->Front());
            filter->PopFront();
        }
    }
    const std::vector<Ob::MediaItem> expected = {packets[0], packets[1], packets[2],
                                                 packets[3], packets[5], packets[6]};
    EXPECT_EQ(out, expected);
    EXPECT_EQ(events.errors(), std::vector<int32_t>{zerivo::nerbo::kAudioDecInvalidData});
    auto* checked = static_cast<Ob::CheckedCopyFilter*>(
        filter->RTTI_DynamicCast(Ob::CheckedCopyFilter::RTTI_GetClsId()));
    ASSERT_NE(checked, nullptr);
    EXPECT_EQ(checked->dropped(), 1);
    filter->Uninit();
}

}  // namespace
}  // namespace transcode_test

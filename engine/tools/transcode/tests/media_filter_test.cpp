// The copying media filter and the filter factory.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/media/EndFrame.h"
#include "engine/core/media/Packet.h"
#include "engine/tools/transcode/AudioFilterTranscode.h"
#include "engine/tools/transcode/MediaFilterFactory.h"
#include "engine/tools/transcode/VideoFilterRenderEngine.h"
#include "engine/tools/transcode/tests/support/FilterEvents.h"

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
        bool made, video, audio;
    };
    const Case cases[] = {
        {0, true, true, false},   {1, true, false, false},  {3, true, false, true},
        {2, false, false, false}, {4, false, false, false}, {-1, false, false, false},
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

}  // namespace
}  // namespace transcode_test

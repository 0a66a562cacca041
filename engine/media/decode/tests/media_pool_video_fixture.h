#pragma once
// The video pool tests' fixture: a pool in an owner's micro core, linked to a recording sink that
// stands for the render plugin, with an event sink and a clock; helpers that send frame requests
// the way the render plugin does (part index and stream time from the track) and read the
// answers. Used from the test thread.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/media/decode/pool/VideoPoolPlugin.h"
#include "engine/media/decode/tests/media_pool_test_util.h"
#include "engine/media/decode/video/render_video_frame_data.h"

namespace pool_test {

class VideoPoolFixture : public ::testing::Test {
  protected:
    static constexpr int32_t kPoolId = 34;
    static constexpr int32_t kRenderId = 10;
    static constexpr int32_t kEventId = 903;

    void SetUp() override {
        render_ = std::make_shared<SinkPlugin>(core_.get(), kRenderId);
        events_ = std::make_shared<SinkPlugin>(core_.get(), kEventId);
        ASSERT_EQ(render_->CommonInit(), 0);
        ASSERT_EQ(events_->CommonInit(), 0);
        pool_ = std::make_shared<zerivo::nerbo::VideoPoolPlugin>(core_.get(), kPoolId);
        ASSERT_EQ(pool_->CommonInit(), 0);
        pool_->SetEventAddr(kEventId);
        pool_->SetClock(clock_);
        ASSERT_EQ(core_->LinkSourceDest(pool_, render_, nullptr), 0);
        pool_->GetTaskQueue()->Flush(true, false);
    }
    void TearDown() override {
        pool_->UnInit();
        pool_->CommonUninit();
        render_->CommonUninit();
        events_->CommonUninit();
        core_->UnInit();
    }

    static zerivo::nerbo::MediaPoolInitReq Req(std::vector<zerivo::nerbo::FileStreamTrack> tracks) {
        zerivo::nerbo::MediaPoolInitReq req;
        req.streams.mStreamList = std::move(tracks);
        return req;
    }
    // The frame request handler's answer for a raw request, run on the pool's queue.
    int32_t RequestRaw(uint32_t stream, uint32_t part, int64_t streamTime, int64_t timelineTime) {
        auto msg = std::make_shared<zerivo::nerbo::VideoPoolPluginGetVideoFrameMsg>(
            stream, part, streamTime, timelineTime);
        return pool_->ReceiveSyncTask([&] { return pool_->OnGetVideoFrame(msg); });
    }
    // A request for timeline time t, mapped as the render plugin maps it.
    int32_t RequestAt(const zerivo::nerbo::FileStreamTrack& track, int64_t t) {
        return RequestRaw(static_cast<uint32_t>(track.mid),
                          static_cast<uint32_t>(track.GetTrackPartIndexAt(t)),
                          track.MapToStreamTime(t), t);
    }
    std::vector<std::shared_ptr<zerivo::nerbo::RenderVideoFrameData>> Answers() const {
        std::vector<std::shared_ptr<zerivo::nerbo::RenderVideoFrameData>> out;
        for (const auto& d : render_->data()) {
            if (auto a = zerivo::nerbo::PluginDataCast<zerivo::nerbo::RenderVideoFrameData>(d)) {
                out.push_back(a);
            }
        }
        return out;
    }
    bool WaitAnswers(size_t n) {
        return WaitFor([&] { return Answers().size() >= n; });
    }
    std::shared_ptr<zerivo::nerbo::MediaTrackProcess> Track(int32_t stream) {
        std::shared_ptr<zerivo::nerbo::MediaTrackProcess> t;
        pool_->ReceiveSyncTask([&] {
            t = pool_->TrackProcess(stream);
            return 0;
        });
        return t;
    }
    std::vector<int32_t> StateCodes() const {
        std::vector<int32_t> codes;
        for (const auto& m : events_->MsgsOf<zerivo::nerbo::video_pool::MediaPoolStateReq>()) {
            codes.push_back(m->code);
        }
        return codes;
    }

    std::shared_ptr<MicroCoreHandler> core_ = std::make_shared<MicroCoreHandler>();
    std::shared_ptr<zerivo::nerbo::Clock> clock_ = std::make_shared<zerivo::nerbo::Clock>();
    std::shared_ptr<SinkPlugin> render_;
    std::shared_ptr<SinkPlugin> events_;
    std::shared_ptr<zerivo::nerbo::VideoPoolPlugin> pool_;
};

}  // namespace pool_test

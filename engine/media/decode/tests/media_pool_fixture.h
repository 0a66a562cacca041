#pragma once
// The media pool tests' fixtures: a pool in an owner's micro core, linked to a recording sink
// that stands for the plugin it serves (out_), with an event sink (events_) and a clock; helpers
// that read the answers and state reports. VideoPoolFixture also sends frame requests the way the
// render plugin does (part index and stream time from the track). Used from the test thread.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/media/decode/pool/MediaPoolMsgs.h"
#include "engine/media/decode/pool/MediaTrackProcess.h"
#include "engine/media/decode/pool/VideoPoolPlugin.h"
#include "engine/media/decode/tests/sink_plugin.h"
#include "engine/media/decode/video/RenderVideoFrameData.h"
#include "testing/TestKit.h"

namespace pool_test {

using zerivo::MicroCoreHandler;

template <typename Pool, int32_t PoolId, int32_t OutId, int32_t EventId>
class PoolFixture : public ::testing::Test {
  protected:
    static constexpr int32_t kPoolId = PoolId;
    static constexpr int32_t kOutId = OutId;
    static constexpr int32_t kEventId = EventId;

    void SetUp() override {
        out_ = std::make_shared<decode_test::SinkPlugin>(core_.get(), kOutId);
        events_ = std::make_shared<decode_test::SinkPlugin>(core_.get(), kEventId);
        ASSERT_EQ(out_->CommonInit(), 0);
        ASSERT_EQ(events_->CommonInit(), 0);
        pool_ = std::make_shared<Pool>(core_.get(), kPoolId);
        ASSERT_EQ(pool_->CommonInit(), 0);
        pool_->SetEventAddr(kEventId);
        pool_->SetClock(clock_);
        ASSERT_EQ(core_->LinkSourceDest(pool_, out_, nullptr), 0);
        pool_->GetTaskQueue()->Flush(true, false);
    }
    void TearDown() override {
        pool_->UnInit();
        pool_->CommonUninit();
        out_->CommonUninit();
        events_->CommonUninit();
        core_->UnInit();
    }

    static zerivo::nerbo::MediaPoolInitReq Req(std::vector<zerivo::nerbo::FileStreamTrack> tracks) {
        zerivo::nerbo::MediaPoolInitReq req;
        req.streams.mStreamList = std::move(tracks);
        return req;
    }
    // The pool's process of a stream, read on the pool's queue.
    std::shared_ptr<zerivo::nerbo::MediaTrackProcess> Track(int32_t stream) {
        std::shared_ptr<zerivo::nerbo::MediaTrackProcess> t;
        pool_->ReceiveSyncTask([&] {
            t = pool_->TrackProcess(stream);
            return 0;
        });
        return t;
    }
    // The codes of the state reports of class StateReq that reached the event sink.
    template <typename StateReq>
    std::vector<int32_t> StateCodesOf() const {
        std::vector<int32_t> codes;
        for (const auto& m : events_->MsgsOf<StateReq>()) codes.push_back(m->code);
        return codes;
    }

    std::shared_ptr<MicroCoreHandler> core_ = std::make_shared<MicroCoreHandler>();
    std::shared_ptr<zerivo::nerbo::Clock> clock_ = std::make_shared<zerivo::nerbo::Clock>();
    std::shared_ptr<decode_test::SinkPlugin> out_;
    std::shared_ptr<decode_test::SinkPlugin> events_;
    std::shared_ptr<Pool> pool_;
};

// The video pool, linked to a sink that stands for the render plugin.
class VideoPoolFixture : public PoolFixture<zerivo::nerbo::VideoPoolPlugin, 34, 10, 903> {
  protected:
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
        return out_->DataOf<zerivo::nerbo::RenderVideoFrameData>();
    }
    bool WaitAnswers(size_t n) {
        return testkit::WaitUntil([&] { return Answers().size() >= n; });
    }
    std::vector<int32_t> StateCodes() const {
        return StateCodesOf<zerivo::nerbo::video_pool::MediaPoolStateReq>();
    }
};

}  // namespace pool_test

// The timing plugins' messages are told apart by type id alone: every class must have an id of
// its own, none of them the fixed ids that the audio source plugins' messages of another layout
// carry.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/plugin/PluginControlMsgs.h"
#include "engine/recorder/RecorderMessages.h"
#include "engine/recorder/VideoCaptureMessages.h"

namespace recorder_messages_test {

using namespace zerivo::nerbo;

TEST(RecorderMessagesTest, EveryClassHasItsOwnId) {
    const std::vector<std::pair<std::string, uint64_t>> ids = {
        {"StopMsg", StopMsg::s_type_id},
        {"FrameProgressReq", FrameProgressReq::s_type_id},
        {"FrameCacheProgressReq", FrameCacheProgressReq::s_type_id},
        {"RecorderTaskDoneReq", RecorderTaskDoneReq::s_type_id},
        {"RecorderStopAudioSourceReq", RecorderStopAudioSourceReq::s_type_id},
        {"FrameCacheFlushReq", FrameCacheFlushReq::s_type_id},
        {"RecorderTempoReq", RecorderTempoReq::s_type_id},
        {"RecorderSetCaptureSurfaceReq", RecorderSetCaptureSurfaceReq::s_type_id},
        {"RecorderSetCaptureFpsReq", RecorderSetCaptureFpsReq::s_type_id},
        {"VideoCaptureTempoReq", VideoCaptureTempoReq::s_type_id},
        {"VideoCaptureStartReq", VideoCaptureStartReq::s_type_id},
        {"VideoCaptureStopReq", VideoCaptureStopReq::s_type_id},
        {"control: play", zerivo::PluginPlayMsg::s_type_id},
        {"control: reference time", zerivo::PluginReferenceTimeMsg::s_type_id},
    };
    std::set<uint64_t> seen;
    for (const auto& [name, id] : ids) {
        EXPECT_NE(id, 0u) << name << " has no id";
        EXPECT_TRUE(id < 205001 || id > 205004) << name << " takes a fixed audio source id";
        EXPECT_TRUE(seen.insert(id).second) << name << " shares id " << id;
    }
}

}  // namespace recorder_messages_test

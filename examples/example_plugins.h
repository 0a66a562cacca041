#pragma once
// The plugins of the example pipeline: a frame source on its own thread, a brightness filter that
// runs inline on its callers' threads, and a sink on its own thread that drives the media clock.
// Thread contract: as their base classes (each plugin's hooks run on its queue); the counters and
// texts read by main() are atomics or guarded by a mutex.
// Ownership: plugins are held by std::shared_ptr; frames are immutable once sent.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MediaBasePlugin.h"
#include "engine/core/plugin/PluginData.h"
#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/core/plugin/TypeIdFamily.h"

namespace example {

using zerivo::MicroCoreHandler;

// Output type bits of the media base plugins.
inline constexpr uint32_t kVideoOutput = 1;
// The data type of GreyFrame.
inline constexpr uint32_t kVideoFrameType = 10;
// Media time of one frame (25 frames per second).
inline constexpr int64_t kFrameDurationUs = 40000;

// A tiny grey frame with its sequence number and presentation time.
class GreyFrame : public zerivo::PluginData {
  public:
    GreyFrame(int64_t seq, int64_t pts_us, std::vector<uint8_t> luma)
        : PluginData(kVideoFrameType), seq_(seq), pts_us_(pts_us), luma_(std::move(luma)) {}
    int64_t seq() const { return seq_; }
    int64_t pts_us() const { return pts_us_; }
    const std::vector<uint8_t>& luma() const { return luma_; }

  private:
    const int64_t seq_;
    const int64_t pts_us_;
    const std::vector<uint8_t> luma_;
};

// The event the sink sends out through the micro core when the last frame has arrived.
class EndOfStreamMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(EndOfStreamMsg)
    explicit EndOfStreamMsg(int64_t frames) : PluginMsg(s_type_id), frames_(frames) {}
    int64_t frames() const { return frames_; }

  private:
    const int64_t frames_;
};
ZERIVO_TYPE_ID_INITIALIZER(EndOfStreamMsg, zerivo::type_id::kEditorEventMsgs)

// Remembers the last reference time a plugin was told and the thread it arrived on.
struct TimeSeen {
    std::atomic<int64_t> last_us{0};
    std::atomic<int64_t> count{0};
    std::mutex mutex;
    std::string thread;  // guarded by mutex
    void Note(int64_t time_us);
    std::string Thread();
};

// Produces `total` frames while playing, one per idle turn of its own thread, to every video
// output. It runs at most kLeadFrames ahead of the reference time its clock was last told, so the
// sink's played time paces it and no queue ever fills.
class FrameSource : public zerivo::nerbo::MediaBasePlugin {
  public:
    FrameSource(MicroCoreHandler* core, int32_t id, int64_t total);
    std::atomic<int64_t> produced{0};
    std::atomic<int64_t> refused_sends{0};
    TimeSeen time_seen;
    static constexpr int64_t kLeadFrames = 32;

  protected:
    int32_t OnProcess() override;
    void OnNotifyReferenceTime(int64_t time_us) override;

  private:
    const int64_t total_;
};

// Adds `gain` to every pixel and forwards the new frame to its video outputs.
class BrightnessFilter : public zerivo::nerbo::MediaBasePlugin {
  public:
    BrightnessFilter(MicroCoreHandler* core, int32_t id, uint8_t gain);
    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    std::atomic<int64_t> forwarded{0};
    std::atomic<int64_t> refused_sends{0};
    TimeSeen time_seen;
    // The thread the filter ran on for the first frame.
    std::string FirstThread();

  protected:
    void OnNotifyReferenceTime(int64_t time_us) override;

  private:
    const uint8_t gain_;
    std::mutex mutex_;
    std::string first_thread_;  // guarded by mutex_
};

// Counts frames, checks their order and content, and drives `driver` with each frame's end time.
class FrameSink : public zerivo::nerbo::TesqoPlugin {
  public:
    FrameSink(MicroCoreHandler* core, int32_t id, int64_t expected,
              std::shared_ptr<zerivo::nerbo::Clock> driver);
    std::atomic<int64_t> delivered{0};
    std::atomic<int64_t> out_of_order{0};
    std::atomic<uint64_t> checksum{0};
    TimeSeen time_seen;
    std::string Thread();
    // The hooks that ran, in order ("OnPrepare", "OnPlay", ...).
    std::vector<std::string> Hooks();

  protected:
    int32_t OnPrepare(const std::shared_ptr<zerivo::PluginMsg>& msg) override;
    int32_t OnPlay(const std::shared_ptr<zerivo::PluginMsg>& msg) override;
    int32_t OnPause(const std::shared_ptr<zerivo::PluginMsg>& msg) override;
    int32_t OnStop(const std::shared_ptr<zerivo::PluginMsg>& msg) override;
    int32_t OnUnPrepare(const std::shared_ptr<zerivo::PluginMsg>& msg) override;
    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    void OnNotifyReferenceTime(int64_t time_us) override;

  private:
    void Hook(const char* name);

    const int64_t expected_;
    const std::shared_ptr<zerivo::nerbo::Clock> driver_;
    std::mutex mutex_;
    std::string thread_;              // guarded by mutex_
    std::vector<std::string> hooks_;  // guarded by mutex_
};

}  // namespace example

#pragma once
// MixCpuComposePlugin: the mix's video compositor without GL. It takes the render plugin's place
// between the video pool (input link) and the video encoder (output link) and runs the render
// plugin's export flow: for each output time (0, then one frame interval after another, counted
// by frame number) it asks the pool for the picture of every stream whose timeline holds the
// time (FileStreamTrack::MapToStreamTime, the frozen end included) unless the picture it holds
// covers the stream's file time; once every answer is in (RenderVideoFrameData; an answer
// without a frame keeps the picture held), it composes the tracks (MixCpuCompositor: a track
// shows the picture of its stream whose span [start, end) holds the time) into a pooled I420
// frame, stamps the time and the frame interval, hands it on as VideoEncoderFrameData and
// advances its clock's played time.
// Pace: composing runs while the plugin plays (prepared and paused plugins wait) and the encoder
// wants frames (VideoEncoderPluginProduceStart/StopMsg); before each output time it waits for the
// encoder's queue as the render plugin does (OutputBacklogGate), so the encoder's queue never
// reaches its limit: no frame is ever dropped, a slow encoder only slows the compose.
// Frames: an output frame is reused once the encoder let go of it (a steady mix allocates no
// frame); pictures are held until the next one of their stream arrives or the stop.
//
// Thread contract: handlers, the compose chain and the frame answers run on the plugin's own
// queue; Configure and stats() run there as tasks and wait (any thread).
// Ownership: held by std::shared_ptr like every plugin; the compose chain holds it weakly.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/layout/OutputBacklogGate.h"
#include "engine/tools/mix_composer/MixCpuCompositor.h"
#include "engine/tools/mix_composer/MixCpuLayout.h"

namespace zerivo {
class PluginLinkInfo;
}  // namespace zerivo

namespace zerivo::nerbo {

class VideoFrame;

class MixCpuComposePlugin : public TesqoPlugin {
  public:
    static constexpr int32_t kDefaultId = 10;
    // Output frames kept for reuse (made as needed): more than the encoder's queue holds at its
    // fullest (OutputBacklogGate::kFull) and its session besides; one held beyond them is new.
    static constexpr size_t kFramePoolSize = 24;

    // Where the compose chain spends its time.
    struct Stats {
        uint64_t frames = 0;    // frames handed on
        uint64_t requests = 0;  // pictures asked of the pool
        int64_t waitUs = 0;     // waiting for the pool's answers
        int64_t composeUs = 0;  // composing (frames drawn on the CPU)
    };

    explicit MixCpuComposePlugin(MicroCoreHandler* core, int32_t id = kDefaultId);
    ~MixCpuComposePlugin() override;

    // Before prepare: the layout, its streams and the output rate (frames per second, 1 or more).
    // 0; kMixLayoutSizeError for a bad size; kMixErrorBadArgument (-2) for a rate below 1 or a
    // stream of a track the layout lacks. Logged.
    int32_t Configure(const MixCpuLayout& layout, std::vector<MixCpuStream> streams, int32_t fps);
    Stats stats();

    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    int32_t AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    int32_t RemoveOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    int32_t AddInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;
    int32_t RemoveInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;

  protected:
    using TesqoPlugin::Init;
    int32_t UnInit() override;
    int32_t OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) override;
    int32_t OnPlay(const std::shared_ptr<zerivo::PluginMsg>& msg) override;
    int32_t OnStop(const std::shared_ptr<zerivo::PluginMsg>& msg) override;

  private:
    struct Stream {
        MixCpuStream info;
        std::shared_ptr<VideoFrame> picture;
        bool waiting = false;
    };

    void Compose();
    void PostCompose(const char* name);
    int64_t NextTime();
    // Asks for the stream's picture at `time` unless the held one covers it.
    void Load(Stream& stream, int64_t time);
    void Draw(int64_t time);
    // An output frame nobody else holds, or a new one (null when it cannot be made).
    std::shared_ptr<VideoFrame> TakeFrame();
    void Reset();
    static int64_t SteadyMicros();

    std::shared_ptr<zerivo::PluginLinkInfo> inputLink_;
    std::shared_ptr<zerivo::PluginLinkInfo> outputLink_;
    MixCpuCompositor compositor_;
    std::vector<Stream> streams_;
    std::map<int32_t, size_t> streamIndex_;  // stream id to index
    std::vector<MixCpuLayer> layers_;
    std::vector<std::shared_ptr<VideoFrame>> pool_;
    OutputBacklogGate backlogGate_;
    bool configured_ = false;
    bool produce_ = true;
    bool requestData_ = true;
    int32_t waiting_ = 0;
    double fps_ = 25.0;
    int64_t frameInterval_ = 40000;
    int64_t composePts_ = 0;
    int64_t curPts_ = 0;
    int64_t waitSinceUs_ = 0;
    Stats stats_;
};

}  // namespace zerivo::nerbo

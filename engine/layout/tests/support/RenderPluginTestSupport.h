#pragma once
// Helpers of the render plugin tests: a sink plugin that keeps the encoder frames and messages
// that reach it, I420 and RGBA picture comparison, clip tracks, scene pieces (stream, buffer
// output, display) and a fixture that wires a real video pool to a render plugin and a sink in
// one micro core, with a shared clock, the way an editor does.
//
// Thread contract: the fixture and helpers belong to the test thread; the sink is safe from any
// thread (its hook runs on the thread that delivers the frame).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/media/VideoEncoderFrameData.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/media/decode/pool/VideoPoolPlugin.h"
#include "engine/model/ActionFactory.h"
#include "engine/model/RenderScene.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
class NerboEditorLayout;
class VideoStreamOption;
}  // namespace zerivo::nerbo

namespace platform {
class OffscreenView;
}  // namespace platform

namespace layout_test {

using zerivo::nerbo::FileStreamTrack;
using zerivo::nerbo::VideoFrame;

// The clips of the editor export tests: 640 x 360 at 25 fps.
inline constexpr uint32_t kEditorClipWidth = 640;
inline constexpr uint32_t kEditorClipHeight = 360;
inline constexpr int64_t kEditorFrameUs = 40000;

// Keeps every VideoEncoderFrameData frame and every message that reaches it (inline queue: it
// runs on the sender's thread). The hook sees the frame count after each frame.
class SinkPlugin : public zerivo::nerbo::TesqoPlugin {
  public:
    SinkPlugin(zerivo::MicroCoreHandler* core, int32_t id);

    std::vector<std::shared_ptr<VideoFrame>> Frames() const;
    size_t FrameCount() const;
    std::vector<std::shared_ptr<zerivo::PluginMsg>> Msgs() const;
    void SetHook(std::function<void(size_t count)> hook);

    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>& link) override;

  protected:
    int32_t OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) override;

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<VideoFrame>> frames_;
    std::vector<std::shared_ptr<zerivo::PluginMsg>> msgs_;
    std::function<void(size_t)> hook_;
};

// The picture of an I420 frame as packed planes (Y, then U, then V, no padding); empty when the
// frame is not an I420 memory frame.
std::vector<uint8_t> PackedI420(const VideoFrame& frame);
// PackedI420 into `out`, whose storage is reused when large enough.
void PackI420(const VideoFrame& frame, std::vector<uint8_t>& out);
// PSNR in dB of n bytes; 999 when equal.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n);
struct PlanePsnr {
    double y = 0, u = 0, v = 0;
};
// Per-plane PSNR of two packed I420 pictures of width x height.
PlanePsnr ComparePackedI420(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                            uint32_t width, uint32_t height);
// Every frame ffmpeg decodes from `file` as packed `pixFmt` (yuv420p, rgba) after the optional
// -vf chain, split into frames of frameBytes.
std::vector<std::vector<uint8_t>> FfmpegFrames(const std::string& file, const std::string& pixFmt,
                                               size_t frameBytes, const std::string& vf = "");

// A track of the whole clip on the timeline from 0, plain speed.
FileStreamTrack ClipTrack(const std::string& path, int32_t id, int64_t durationUs);
// A clip's first `lengthUs` placed at `startUs` on the timeline, plain speed, its picture
// width x height.
FileStreamTrack PlacedTrack(const std::string& path, int32_t id, int64_t startUs, int64_t lengthUs,
                            int32_t width, int32_t height);
// An editor stream option showing `track` over width x height, filled (fill mode 2).
std::shared_ptr<zerivo::nerbo::VideoStreamOption> FillStreamOption(const FileStreamTrack& track,
                                                                   uint32_t width, uint32_t height);

// Scene pieces, owned by `factory`. The stream fills width x height at `fps`.
zerivo::nerbo::Action* StreamAction(zerivo::nerbo::ActionFactory& factory,
                                    const FileStreamTrack& track, uint32_t width, uint32_t height,
                                    uint32_t fps = 25);
// A buffer output of I420 (format 9) memory frames over `input`, paced at `fps`, active for
// `durationUs`.
zerivo::nerbo::Action* BufferOutputAction(zerivo::nerbo::ActionFactory& factory,
                                          zerivo::nerbo::Action* input, uint32_t width,
                                          uint32_t height, double fps, int64_t durationUs);
// A tag-6 display of `input` in `view`.
zerivo::nerbo::Action* DisplayAction(zerivo::nerbo::ActionFactory& factory,
                                     zerivo::nerbo::Action* input,
                                     const std::shared_ptr<platform::OffscreenView>& view,
                                     uint32_t width, uint32_t height);
std::shared_ptr<zerivo::nerbo::RenderScene> MakeScene(
    int32_t width, int32_t height, double fps, int32_t driveMode,
    const std::vector<zerivo::nerbo::Action*>& roots);

// pool (34) -> render (10) -> sink (3); events of the render plugin go to events (903). The pool
// and the render plugin share clock(). SetUpChain builds it over the tracks; TearDown takes it
// down.
// What an export through the chain gave: the sink's frames, the render plugin's counts and the
// GL draw calls (glDrawArrays, glDrawElements) the render thread made for each frame: those
// since the previous frame reached the sink (-1 for a frame delivered on another thread), the
// glClear calls counted the same way, and whether the render thread's GL context was made at all.
struct ChainExport {
    std::vector<std::shared_ptr<zerivo::nerbo::VideoFrame>> frames;
    zerivo::nerbo::VideoRenderPlugin::ComposeStats stats;
    std::vector<int64_t> draws;
    std::vector<int64_t> clears;
    bool glStarted = false;
};

class RenderChainTest : public ::testing::Test {
  protected:
    static constexpr int32_t kPoolId = 34;
    static constexpr int32_t kRenderId = 10;
    static constexpr int32_t kSinkId = 3;
    static constexpr int32_t kEventId = 903;

    void SetUpChain(const std::vector<FileStreamTrack>& tracks, int64_t reportId = -1);
    void TearDown() override;

    // Prepare and play the pool and the render plugin (waiting); mode first when >= 0.
    void PreparePlay(int32_t mode);
    // Exports `layout`'s scene of `tracks` into an I420 buffer output of width x height at 25 fps
    // (through the pass-through or all drawn) until `frames` frames reached the sink, then tears
    // the chain down.
    ChainExport ExportToBuffer(zerivo::nerbo::NerboEditorLayout& layout,
                               const std::vector<FileStreamTrack>& tracks, uint32_t width,
                               uint32_t height, size_t frames, bool passThrough);
    // Called by ExportToBuffer once the chain is made, before the scene is sent.
    std::function<void()> onChainMade_;
    // Runs fn on the render plugin's queue.
    template <typename F>
    void OnRender(F&& fn) {
        render_->ReceiveSyncTask([&] {
            fn();
            return 0;
        });
    }

    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<zerivo::nerbo::Clock> clock_ = std::make_shared<zerivo::nerbo::Clock>();
    std::shared_ptr<zerivo::nerbo::VideoPoolPlugin> pool_;
    std::shared_ptr<zerivo::nerbo::VideoRenderPlugin> render_;
    std::shared_ptr<SinkPlugin> sink_;
    std::shared_ptr<SinkPlugin> events_;
    zerivo::nerbo::ActionFactory factory_;
};

}  // namespace layout_test

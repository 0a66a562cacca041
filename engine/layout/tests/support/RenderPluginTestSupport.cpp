/*
 * Builds a pool, render plugin and sink chain in one micro core, runs exports through it and
 * measures the pictures that come out. Frames end up in the sink, which stores them under its
 * mutex and then calls a hook with the running count; the export uses that hook to split running
 * GL call totals into figures for each frame. The chain has to be set up before a scene is sent,
 * and playing starts after that. The free functions make tracks, options and scene pieces, or
 * compare pictures as packed I420 bytes, so row padding never affects a result.
 */
#include "engine/layout/tests/support/RenderPluginTestSupport.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/core/media/ImageFormat.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/layout/NerboEditorLayout.h"
#include "engine/layout/tests/support/RawVideoPipe.h"
#include "engine/media/decode/pool/MediaPoolMsgs.h"
#include "platform/gl/OffscreenView.h"
#include "renderer/engine/Engine.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/DisplayOutputOption.h"
#include "renderer/options/VideoStreamOption.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace layout_test {

using namespace zerivo::nerbo;

SinkPlugin::SinkPlugin(zerivo::MicroCoreHandler* core, int32_t id)
    : TesqoPlugin(core, id, "test_sink", "test_sink", avbase::kQueueModeInline) {}

// Copies the list under the lock, so the caller can walk it while more frames arrive. The frames
// themselves are shared, not copied.
std::vector<std::shared_ptr<VideoFrame>> SinkPlugin::Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

size_t SinkPlugin::FrameCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
}

std::vector<std::shared_ptr<zerivo::PluginMsg>> SinkPlugin::Msgs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return msgs_;
}

// An empty function turns the hook off. A delivery that has already taken its copy in OnData can
// still call the old hook after this returns, so clear it on the delivering thread when the hook
// refers to locals.
void SinkPlugin::SetHook(std::function<void(size_t)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

// Data of another kind, or a record without a frame, is accepted with 0 but neither stored nor
// counted.
int32_t SinkPlugin::OnData(const std::shared_ptr<zerivo::PluginData>& data,
                           const std::shared_ptr<zerivo::PluginLinkInfo>&) {
    auto record = PluginDataCast<VideoEncoderFrameData>(data);
    if (!record || !record->frame()) return 0;
    std::function<void(size_t)> hook;
    size_t count = 0;
    {
        // The count is taken under the same lock as the push, so each frame gets its own number.
        // The hook is copied here and called after the lock is released, because a hook that calls
        // FrameCount or SetHook would otherwise lock the non-recursive mutex twice.
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(record->frame());
        count = frames_.size();
        hook = hook_;
    }
    if (hook) hook(count);
    return 0;
}

int32_t SinkPlugin::OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) {
    std::lock_guard<std::mutex> lock(mutex_);
    msgs_.push_back(msg);
    return 0;
}

// The output is cleared first, so a rejected frame leaves it empty instead of holding the previous
// picture; clearing keeps the capacity for reuse.
void PackI420(const VideoFrame& frame, std::vector<uint8_t>& out) {
    out.clear();
    if (frame.format != IMAGE_FORMAT_YUV420P || frame.CheckPlanes() != FramePlaneStatus::kOk) {
        return;
    }
    // Chroma sizes round up so that odd pictures keep their last column and row: 5 x 3 gives 3 x 2
    // chroma planes, 15 + 6 + 6 = 27 bytes.
    const uint32_t widths[3] = {frame.width, (frame.width + 1) / 2, (frame.width + 1) / 2};
    const uint32_t heights[3] = {frame.height, (frame.height + 1) / 2, (frame.height + 1) / 2};
    size_t size = 0;
    // All three planes are checked before the resize, so a missing one leaves the output empty,
    // not partly filled.
    for (uint32_t p = 0; p < 3; ++p) {
        if (!frame.PlaneData(p)) return;
        size += size_t(widths[p]) * heights[p];
    }
    out.resize(size);
    uint8_t* at = out.data();
    for (uint32_t p = 0; p < 3; ++p) {
        const uint8_t* plane = frame.PlaneData(p);
        for (uint32_t row = 0; row < heights[p]; ++row) {
            // Copied row by row because a stride may be larger than the row's picture bytes; only
            // the latter go into the output.
            std::memcpy(at, plane + size_t(row) * frame.strides[p], widths[p]);
            at += widths[p];
        }
    }
}

std::vector<uint8_t> PackedI420(const VideoFrame& frame) {
    std::vector<uint8_t> out;
    PackI420(frame, out);
    return out;
}

// Works from the mean squared error against a peak of 255. If every byte differs by 1 the mean is
// 1 and the result is about 48.13 dB. With no bytes it returns 0, which reads as the worst match.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    if (n == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    // Equal inputs would divide by zero below, so a large finite value stands for a perfect match.
    if (sum == 0) return 999;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

PlanePsnr ComparePackedI420(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                            uint32_t width, uint32_t height) {
    const size_t y = size_t(width) * height;
    // Offsets follow the packed layout: for 640 x 360, y is 230400 and c is 57600, so U starts at
    // 230400, V at 288000 and 345600 bytes are needed.
    const size_t c = size_t((width + 1) / 2) * ((height + 1) / 2);
    // A buffer that is too short, such as the empty one from a rejected frame, gives 0 for all
    // planes, so a minimum-PSNR check fails instead of reading past the end.
    if (a.size() < y + 2 * c || b.size() < y + 2 * c) return {};
    return {Psnr(a.data(), b.data(), y), Psnr(a.data() + y, b.data() + y, c),
            Psnr(a.data() + y + c, b.data() + y + c, c)};
}

std::vector<std::vector<uint8_t>> FfmpegFrames(const std::string& file, const std::string& pixFmt,
                                               size_t frameBytes, const std::string& vf) {
    const std::string filters = vf.empty() ? "" : " -vf " + testkit::ShellQuote(vf);
    // The exit status is not asked for, so a failed run shows only as missing frames; callers
    // should check the number of frames.
    return RawVideoFrames("ffmpeg -nostdin -v error -i " + testkit::ShellQuote(file) + filters +
                              " -pix_fmt " + pixFmt + " -f rawvideo -",
                          frameBytes);
}

// The picture size is left at 0 x 0; use PlacedTrack when the track has to carry its dimensions.
FileStreamTrack ClipTrack(const std::string& path, int32_t id, int64_t durationUs) {
    return PlacedTrack(path, id, 0, durationUs, 0, 0);
}

FileStreamTrack PlacedTrack(const std::string& path, int32_t id, int64_t startUs, int64_t lengthUs,
                            int32_t width, int32_t height) {
    FileStreamTrack track;
    track.Setup(path, id, startUs, startUs + lengthUs, 0, lengthUs, 1);
    // One effect covers the whole track with the same two ranges as Setup. With startUs 1000000
    // and lengthUs 2000000, timeline 1000000 to 3000000 maps to clip time 0 to 2000000.
    track.mTimeEffectList = {
        TimeEffect(0, TimeEffect::kTypePlain, startUs, startUs + lengthUs, 0, lengthUs)};
    track.mWidth = width;
    track.mHeight = height;
    return track;
}

// Leaves the output rate and duration at the option's defaults, unlike StreamAction, which sets
// both but not the fill mode.
std::shared_ptr<VideoStreamOption> FillStreamOption(const FileStreamTrack& track, uint32_t width,
                                                    uint32_t height) {
    auto option = std::make_shared<VideoStreamOption>();
    option->track = track;
    option->width = width;
    option->height = height;
    option->fillMode = 2;
    return option;
}

Action* StreamAction(ActionFactory& factory, const FileStreamTrack& track, uint32_t width,
                     uint32_t height, uint32_t fps) {
    auto option = std::make_shared<VideoStreamOption>();
    option->track = track;
    option->outputFps = fps;
    option->width = width;
    option->height = height;
    // The duration is the track's span, not its end: a track from 1 s to 3 s gives 2 s.
    option->duration = track.mEndTime - track.mStartTime;
    Action* action = factory.createAction();
    action->setOption(option);
    return action;
}

Action* BufferOutputAction(ActionFactory& factory, Action* input, uint32_t width, uint32_t height,
                           double fps, int64_t durationUs) {
    auto option = std::make_shared<BufferOutputOption>();
    option->pixelBuffer = 0;
    option->pixelFormat = 9;
    option->width = width;
    option->height = height;
    option->fps = fps;
    option->duration = durationUs;
    Action* action = factory.createAction();
    action->setOption(option);
    // A null input leaves slot 0 unconnected.
    if (input) action->setInput(input, 0);
    return action;
}

Action* DisplayAction(ActionFactory& factory, Action* input,
                      const std::shared_ptr<platform::OffscreenView>& view, uint32_t width,
                      uint32_t height) {
    auto option = std::make_shared<DisplayOutputOption>();
    option->window = view;
    option->width = width;
    option->height = height;
    Action* action = factory.createAction();
    action->setOption(option);
    if (input) action->setInput(input, 0);
    return action;
}

std::shared_ptr<RenderScene> MakeScene(int32_t width, int32_t height, double fps, int32_t driveMode,
                                       const std::vector<Action*>& roots) {
    auto scene = std::make_shared<RenderScene>(width, height);
    scene->outputFps = fps;
    scene->driveFps = fps;
    scene->driveMode = driveMode;
    for (Action* root : roots) scene->addRootAction(root);
    return scene;
}

// A failed ASSERT returns from this function only, so the caller carries on unless it checks for a
// fatal failure, and later members may still be null.
void RenderChainTest::SetUpChain(const std::vector<FileStreamTrack>& tracks, int64_t reportId) {
    sink_ = std::make_shared<SinkPlugin>(core_.get(), kSinkId);
    events_ = std::make_shared<SinkPlugin>(core_.get(), kEventId);
    ASSERT_EQ(sink_->CommonInit(), 0);
    ASSERT_EQ(events_->CommonInit(), 0);
    pool_ = std::make_shared<VideoPoolPlugin>(core_.get(), kPoolId);
    ASSERT_EQ(pool_->CommonInit(), 0);
    pool_->SetClock(clock_);
    render_ = std::make_shared<VideoRenderPlugin>(core_.get(), kRenderId);
    ASSERT_EQ(render_->CommonInit(), 0);
    render_->SetClock(clock_);
    render_->SetEventAddr(kEventId);
    ASSERT_EQ(core_->LinkSourceDest(pool_, render_, nullptr), 0);
    ASSERT_EQ(core_->LinkSourceDest(render_, sink_, nullptr), 0);
    MediaPoolInitReq req;
    req.streams.mStreamList = tracks;
    ASSERT_EQ(pool_->Init(req), 0);
    ASSERT_EQ(render_->RenderInit(reportId), 0);
    FileStreamList list;
    list.mStreamList = tracks;
    ASSERT_EQ(render_->RenderFileStreamList(list), 0);
}

// A negative mode sends no mode request and keeps the plugin's current one. Otherwise the request
// goes out before Prepare, and both plugins are prepared before either plays.
void RenderChainTest::PreparePlay(int32_t mode) {
    if (mode >= 0) {
        ASSERT_EQ(render_->RenderRequest(std::make_shared<RenderRequestModeReq>(mode)), 0);
    }
    ASSERT_EQ(PluginHelper::Prepare(pool_, true), 0);
    ASSERT_EQ(PluginHelper::Prepare(render_, true), 0);
    ASSERT_EQ(PluginHelper::Play(pool_, true), 0);
    ASSERT_EQ(PluginHelper::Play(render_, true), 0);
}

// The null checks cover a SetUpChain that stopped early. ExportToBuffer calls this itself and
// gtest calls it again after the test body, so each step here can run twice on the same objects.
void RenderChainTest::TearDown() {
    if (render_) render_->CommonUninit();
    if (pool_) {
        pool_->UnInit();
        pool_->CommonUninit();
    }
    if (sink_) sink_->CommonUninit();
    if (events_) events_->CommonUninit();
    core_->UnInit();
}

ChainExport RenderChainTest::ExportToBuffer(zerivo::nerbo::NerboEditorLayout& layout,
                                            const std::vector<FileStreamTrack>& tracks,
                                            uint32_t width, uint32_t height, size_t frames,
                                            bool passThrough) {
    // One frame at 25 fps lasts 40000 us, so 50 frames make a duration of 2000000 us.
    constexpr int64_t kFrameUs = 40000;
    ChainExport result;
    auto output = std::make_shared<zerivo::nerbo::BufferOutputOption>();
    output->pixelBuffer = 0;
    output->pixelFormat = 9;
    output->width = width;
    output->height = height;
    output->fps = 25;
    output->duration = int64_t(frames) * kFrameUs;
    layout.SetBufferOutput(nullptr, output);
    SetUpChain(tracks);
    if (onChainMade_) onChainMade_();
    render_->SetPassThroughEnabled(passThrough);
    auto scene = layout.Request();
    EXPECT_TRUE(scene);
    // This early return leaves the chain up; the fixture's own TearDown takes it down after the
    // test.
    if (!scene) return result;
    EXPECT_EQ(render_->RenderReqScene(scene), 0);
    // Frames reach the sink on the render thread as they are made, after their draws.
    std::unique_ptr<tolm::testing::GLCallRecorder> recorder;
    std::thread::id renderThread;
    // OnRender waits for the task, so the recorder and thread id are set before the hook that
    // reads them is installed.
    OnRender([&] {
        recorder = std::make_unique<tolm::testing::GLCallRecorder>();
        renderThread = std::this_thread::get_id();
    });
    size_t counted = 0, clearsCounted = 0;
    sink_->SetHook([&](size_t) {
        // The recorder is used only on the render thread; a frame from elsewhere gets -1 so that
        // both lists still hold one entry per frame.
        if (std::this_thread::get_id() != renderThread) {
            result.draws.push_back(-1);
            result.clears.push_back(-1);
            return;
        }
        // The recorder's counts are running totals, so the previous total is subtracted: totals of
        // 3, 3 and 7 give 3, 0 and 4 draws.
        const size_t draws = recorder->Count("glDrawArrays") + recorder->Count("glDrawElements");
        result.draws.push_back(int64_t(draws - counted));
        counted = draws;
        const size_t clears = recorder->Count("glClear");
        result.clears.push_back(int64_t(clears - clearsCounted));
        clearsCounted = clears;
    });
    PreparePlay(1);
    // A timeout is recorded without stopping, so the results are still collected and the chain is
    // still taken down.
    EXPECT_TRUE(testkit::WaitUntil([&] { return sink_->FrameCount() >= frames; },
                                   std::chrono::seconds(90)));
    // Leaves time for frames beyond the requested number to arrive, so the result can hold more
    // than `frames`.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Runs on the render thread so that it cannot overlap a hook call there. The hook refers to
    // locals of this function and must be gone before they are.
    OnRender([&] {
        result.stats = render_->composeStats();
        tolm::Engine* engine = render_->getEngine();
        result.glStarted = engine && engine->GetDevice() && !engine->GetDevice()->SetUpPending();
        sink_->SetHook(nullptr);
        recorder.reset();
    });
    result.frames = sink_->Frames();
    TearDown();
    return result;
}

}  // namespace layout_test

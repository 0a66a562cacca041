/*
 * Composes a mix from real files and returns its first frames as packed I420 pictures. A decoding
 * pool feeds a composer, which feeds a sink that collects the frames; the composer is either the
 * GL render plugin or the CPU one, and both take their arrangement from the same MixLayout, so
 * their pictures can be compared. The plugins are initialised and linked first, then given streams
 * and a layout, then prepared and played. Failed steps are reported as test failures without
 * stopping the run.
 */
#include "engine/tools/mix_composer/tests/support/MixComposeChain.h"

#include <gtest/gtest.h>

#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/layout/tests/support/RenderPluginTestSupport.h"
#include "engine/media/decode/pool/VideoPoolPlugin.h"
#include "engine/tools/mix_composer/MixCpuComposePlugin.h"
#include "engine/tools/mix_composer/MixCpuLayout.h"
#include "engine/tools/mix_composer/MixLayout.h"
#include "renderer/options/BufferOutputOption.h"
#include "testing/TestKit.h"

namespace mixtest {

using zerivo::nerbo::PluginHelper;

// The result can hold fewer than `frames` pictures if the wait below fails, so callers must check
// its size before indexing.
std::vector<std::vector<uint8_t>> ComposeFrames(const ComposeSetup& setup, bool gl, size_t frames) {
    using namespace zerivo::nerbo;
    std::vector<std::vector<uint8_t>> result;
    MixLayout layout;
    EXPECT_EQ(layout.OnChange(setup.width, setup.height), 0);
    layout.SetBackgroundColor(setup.backgroundColour);
    if (setup.picture) {
        EXPECT_EQ(layout.SetBackgroundData(setup.picture->data(), setup.pictureWidth,
                                           setup.pictureHeight, setup.pictureWidth * 4),
                  0);
        layout.SetBackgroundDisplayMode(setup.pictureMode);
    }
    std::vector<FileStreamTrack> streams;
    std::vector<const Track*> tracks;
    for (const Track& track : setup.tracks) {
        // These point into `setup.tracks` rather than copying, which holds because `setup`
        // outlives the call.
        tracks.push_back(&track);
        for (const FileStreamTrack& stream : track.GetStreams()) streams.push_back(stream);
    }

    auto core = std::make_shared<zerivo::MicroCoreHandler>();
    auto clock = std::make_shared<Clock>();
    auto sink = std::make_shared<layout_test::SinkPlugin>(core.get(), 3);
    auto pool = std::make_shared<VideoPoolPlugin>(core.get(), 34);
    std::shared_ptr<VideoRenderPlugin> render;
    std::shared_ptr<MixCpuComposePlugin> cpu;
    // Both composers are driven through their common base, so linking, preparing, playing and
    // teardown are written once.
    std::shared_ptr<TesqoPlugin> composer;
    if (gl) {
        render = std::make_shared<VideoRenderPlugin>(core.get());
        composer = render;
    } else {
        cpu = std::make_shared<MixCpuComposePlugin>(core.get());
        composer = cpu;
    }
    // The plugins hold a raw pointer to the core, so it is shut down last.
    const auto takeDown = [&] {
        composer->CommonUninit();
        pool->UnInit();
        pool->CommonUninit();
        sink->CommonUninit();
        core->UnInit();
    };
    EXPECT_EQ(sink->CommonInit(), 0);
    EXPECT_EQ(pool->CommonInit(), 0);
    EXPECT_EQ(composer->CommonInit(), 0);
    pool->SetClock(clock);
    composer->SetClock(clock);
    EXPECT_EQ(core->LinkSourceDest(pool, composer, nullptr), 0);
    EXPECT_EQ(core->LinkSourceDest(composer, sink, nullptr), 0);
    MediaPoolInitReq req;
    req.streams.mStreamList = streams;
    EXPECT_EQ(pool->Init(req), 0);
    if (gl) {
        EXPECT_EQ(render->RenderInit(-1), 0);
        FileStreamList list;
        // The renderer gets the same stream list as the pool.
        list.mStreamList = streams;
        EXPECT_EQ(render->RenderFileStreamList(list), 0);
        auto output = std::make_shared<BufferOutputOption>();
        output->pixelBuffer = 0;
        output->pixelFormat = 9;
        output->width = uint32_t(setup.width);
        output->height = uint32_t(setup.height);
        output->fps = 25;
        // A frame lasts 40000 microseconds at 25 fps, so 4 frames make a duration of 160000.
        output->duration = int64_t(frames) * 40000;
        uint32_t outputId = 0;
        layout.SetOutputOption(&outputId, output);
        MixLayout::StreamActionMap map;
        for (const Track& track : setup.tracks) layout.AddTrack(track, &map);
        auto scene = layout.Request();
        EXPECT_TRUE(scene);
        if (scene) EXPECT_EQ(render->RenderReqScene(scene), 0);
        EXPECT_EQ(render->RenderRequest(std::make_shared<RenderRequestModeReq>(1)), 0);
    } else {
        std::vector<MixCpuStream> cpuStreams;
        // The CPU path derives its layout and streams from the background and size set above, and
        // runs at the same 25 fps as the GL output.
        const MixCpuLayout cpuLayout = MakeMixCpuLayout(layout, tracks, &cpuStreams);
        EXPECT_EQ(cpu->Configure(cpuLayout, std::move(cpuStreams), 25), 0);
    }
    EXPECT_EQ(PluginHelper::Prepare(pool, true), 0);
    EXPECT_EQ(PluginHelper::Prepare(composer, true), 0);
    EXPECT_EQ(PluginHelper::Play(pool, true), 0);
    EXPECT_EQ(PluginHelper::Play(composer, true), 0);
    EXPECT_TRUE(testkit::WaitUntilCount([&] { return sink->FrameCount(); }, frames));
    // The frames are copied out of the sink's list before teardown and packed afterwards.
    const auto made = sink->Frames();
    takeDown();
    // The sink may have received more frames than asked for by the time the wait ends; the extra
    // ones are dropped.
    for (size_t i = 0; i < made.size() && i < frames; ++i) {
        result.push_back(layout_test::PackedI420(*made[i]));
    }
    return result;
}

}  // namespace mixtest

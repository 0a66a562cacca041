// Multi-source recorder layouts: rebuild flags and option maps per change, the shared recording
// cache, stacking by z-position, previews and the recorded picture's tree.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/layout/MultiSourceLayoutManager.h"
#include "engine/layout/ViewHandles.h"
#include "engine/model/ImageStickerInfo.h"
#include "engine/model/StickerManager.h"
#include "engine/model/media_source/VideoSourceController.h"
#include "engine/model/media_source/VideoSourceInfo.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/DisplayOutputOption.h"
#include "renderer/options/OptionTags.h"
#include "renderer/options/RenderCachesOption.h"

namespace zerivo::nerbo {
namespace {

using media_source::VideoSourceController;

// The two handles belong together: tests change a source's state through `controller` and then
// pass `source` to updateSource, which is when they expect the manager to answer the change.
struct Source {
    std::shared_ptr<ActionSource> source;
    std::shared_ptr<VideoSourceController> controller;
};

// The controller is looked up from the finished source, so both fields refer to the same video
// source. All state is set before the source is returned, so the first updateSource already sees
// the flags, window and layout. `render` asks for a preview and `output` for a place in the
// recorded picture.
Source MakeSource(uint64_t id, bool render, bool output, int32_t z, void* window = nullptr) {
    Source s;
    s.source =
        VideoSourceController::Create(std::make_shared<media_source::VideoSourceInfo>(64, 64));
    s.controller = VideoSourceController::GetVideoController(s.source);
    s.controller->setSourceId(id);
    s.controller->setNeedRender(render);
    s.controller->setNeedOutput(output);
    s.controller->setDisplayWindow(window);
    media_source::VideoLayoutInfo layout;
    layout.size = {0.5f, 0.5f};
    layout.center = {0.25f, 0.25f};
    layout.zPosition = z;
    s.controller->setLayoutInfo(layout);
    return s;
}

// Keeps the wrapper's own order and any repeated ids, because the tests compare stacking order and
// two records may share one id.
std::vector<uint64_t> SubIds(const ActionWrapper& wrapper, uint32_t type) {
    std::vector<uint64_t> ids;
    for (const auto& record : wrapper.getSubActionWrappers(type)) ids.push_back(record.id);
    return ids;
}

// Runs one manager through a sequence of changes and checks after each one whether the tree must
// be rebuilt or only options were collected. The steps build on each other, so moving or inserting
// one changes what the later ones start from.
TEST(MultiSourceLayoutTest, ChangeTable) {
    MultiSourceLayoutManager manager;
    Source one = MakeSource(1, true, true, 5);
    Source two = MakeSource(2, false, true, 2);
    VideoOutputConfig config;
    config.width = 720;
    config.height = 1280;

    // Each step answers the call's own boolean (true for calls without one); then the pending
    // result is checked and taken.
    struct Step {
        // Printed on failure, and also compared in the loop below to pick the step with the extra
        // size check, so that name must match in both places.
        std::string name;
        std::function<bool()> run;
        bool answer;
        // This is a function and not a ready set because the action ids can only be looked up
        // after the step has run; source 2 has no output layout yet when the table is built.
        bool rebuild;
        // Action ids expected among the collected options (only without rebuild).
        std::function<std::set<uint64_t>()> options;
    };
    auto none = [] { return std::set<uint64_t>{}; };
    // at() throws for a source without an output layout, so this may only be called once the
    // source has been added as a recorded one.
    auto layoutOf = [&](uint64_t id) {
        return manager.getOutput()->getSourceOutputs().at(id)->getLayoutInfo().getActionId();
    };
    const std::vector<Step> steps = {
        {"config", [&] { return manager.setOutputConfig(config); }, true, true, none},
        {"same config", [&] { return manager.setOutputConfig(config); }, false, false, none},
        {"add shown and recorded", [&] { return !!manager.updateSource(one.source); }, true, true,
         none},
        {"update unchanged, preview option is new",
         [&] { return !!manager.updateSource(one.source); }, true, true, none},
        {"add recorded only", [&] { return !!manager.updateSource(two.source); }, true, true, none},
        {"update recorded only, unchanged", [&] { return !!manager.updateSource(two.source); },
         true, false, none},
        {"move recorded-only source (same z)",
         [&] {
             // Only the centre changes and z stays 2, so the stacking order holds and the new
             // placement travels as an option of the layout's existing action.
             auto layout = two.controller->getLayoutInfo();
             layout.center = {0.75f, 0.75f};
             two.controller->setLayoutInfo(layout);
             return !!manager.updateSource(two.source);
         },
         true, false, [&] { return std::set<uint64_t>{layoutOf(2)}; }},
        {"z change reorders",
         [&] {
             // Going from z 2 to z 9 passes source 1 at z 5, so the two sources swap places in the
             // recorded picture and the tree has to be rebuilt.
             auto layout = two.controller->getLayoutInfo();
             layout.zPosition = 9;
             two.controller->setLayoutInfo(layout);
             return !!manager.updateSource(two.source);
         },
         true, true, none},
        {"start recording", [&] { return manager.setRecording(true); }, true, true, none},
        {"start recording again", [&] { return manager.setRecording(true); }, false, false, none},
        {"remove unknown", [&] { return !!manager.removeSource(42); }, true, false, none},
        {"stop showing source 1",
         [&] {
             // Source 1 still has its output flag set, so this takes away the preview only.
             one.controller->setNeedRender(false);
             return !!manager.updateSource(one.source);
         },
         true, true, none},
        {"remove source 2", [&] { return !!manager.removeSource(2); }, true, true, none},
        {"resize", [&] { return manager.resize(360, 640); }, true, true, none},
        {"same size", [&] { return manager.resize(360, 640); }, false, false, none},
        {"resize to 0 x 0", [&] { return manager.resize(0, 0); }, true, true, none},
        {"resize to 0 x 0 again", [&] { return manager.resize(0, 0); }, true, true, none},
        {"stop recording", [&] { return manager.setRecording(false); }, true, true, none},
        {"config without size is 1 x 1",
         [&] {
             // Zero width and height are stored as 1, which the next step relies on.
             VideoOutputConfig empty = config;
             empty.width = 0;
             empty.height = 0;
             empty.frameRate = 60;
             return manager.setOutputConfig(empty);
         },
         true, true, none},
        {"1 x 1 config again",
         [&] {
             // This local config hides the outer source of the same name. It spells out the 1 x 1
             // at 60 that the previous step's 0 x 0 was turned into, so it counts as the same
             // config and the answer is false.
             VideoOutputConfig one = config;
             one.width = 1;
             one.height = 1;
             one.frameRate = 60;
             return manager.setOutputConfig(one);
         },
         false, false, none},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // For updateSource and removeSource the answer only says that a result object came back;
        // "remove unknown" answers true as well. Whether something changed is read from the taken
        // result.
        EXPECT_EQ(step.run(), step.answer);
        // Evaluated after the step, which may create the layouts it looks up, and before the
        // result is taken.
        const auto expectedOptions = step.options();
        auto taken = manager.takeResult();
        EXPECT_EQ(taken->needRebuild(), step.rebuild);
        std::set<uint64_t> ids;
        for (const auto& [id, option] : taken->getOptions()) ids.insert(id);
        // Checks that the expected ids are present; further collected options do not fail the
        // step.
        for (uint64_t id : expectedOptions) EXPECT_TRUE(ids.count(id)) << id;
        // Taking the result must leave an unchanged one behind, otherwise a rebuild flag would
        // leak into the next step.
        EXPECT_FALSE(manager.pendingResult()->isChanged());
        // Both sides are raised to 1. The step after this asks for 0 x 0 again and still expects
        // true and a rebuild, whereas repeating 360 x 640 is expected to answer false.
        if (step.name == "resize to 0 x 0") {
            EXPECT_EQ(manager.getOutput()->getConfig().width, 1u);
            EXPECT_EQ(manager.getOutput()->getConfig().height, 1u);
        }
    }
}

TEST(MultiSourceLayoutTest, RecordingSharesOneCacheAndStacksByZ) {
    MultiSourceLayoutManager manager;
    VideoOutputConfig config;
    config.width = 320;
    config.height = 240;
    manager.setOutputConfig(config);
    // One source of each kind: shown and recorded, recorded only, shown only. Only source 1 has
    // two users for its picture, so only it should get a cache while recording.
    Source one = MakeSource(1, true, true, 5);
    Source two = MakeSource(2, false, true, 2);
    Source three = MakeSource(3, true, false, 0);
    for (auto* s : {&one, &two, &three}) manager.updateSource(s->source);

    // Not recording: previews only, each over its own tree; no cache.
    auto scene = manager.request();
    EXPECT_EQ(scene->driveMode, 0);
    EXPECT_EQ(scene->width, 320);
    // The size is asserted because the next lines index into the list. The preview of source 1 (z
    // 5) comes before that of source 3 (z 0), so root order does not follow z.
    ASSERT_EQ(scene->getRootActions().size(), 2u);
    EXPECT_EQ(scene->getRootActions()[0]->getId(), manager.getDisplayActionId(1));
    EXPECT_EQ(scene->getRootActions()[1]->getId(), manager.getDisplayActionId(3));
    // Source 2 is not shown, and 0 stands for "no preview action".
    EXPECT_EQ(manager.getDisplayActionId(2), 0u);
    EXPECT_EQ(manager.getCacheWrapper(1), nullptr);

    ASSERT_TRUE(manager.setRecording(true));
    manager.updateSource(one.source);
    // The cache wraps the source's own tree as its first attachment, and both the preview and the
    // recorded output then take the cache as content instead of that tree.
    auto cache = manager.getCacheWrapper(1);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->getOption()->tag, kTagOfRenderCaches);
    EXPECT_EQ(cache->getSubActionWrappers(ActionWrapper::kAttachment).at(0).wrapper,
              manager.getSourceWrapper(1));
    const auto& outputs = manager.getOutput()->getSourceOutputs();
    EXPECT_EQ(manager.getDisplayLayout(1)->getContent(), cache);
    EXPECT_EQ(outputs.at(1)->getContent(), cache);
    // Sources 2 and 3 have a single user each, so they keep their own tree as content and get no
    // cache.
    EXPECT_EQ(outputs.at(2)->getContent(), manager.getSourceWrapper(2));
    EXPECT_EQ(manager.getDisplayLayout(3)->getContent(), manager.getSourceWrapper(3));
    EXPECT_EQ(manager.getCacheWrapper(2), nullptr);
    EXPECT_EQ(manager.getCacheWrapper(3), nullptr);

    // The preview draws the cache: its input is the cache's action.
    Action* preview = manager.getDisplayLayout(1)->getWrapper()->getAction();
    // Inputs are keyed by the action they come from, so `first` is the action feeding the preview.
    ASSERT_EQ(preview->getInputs().size(), 1u);
    EXPECT_EQ(preview->getInputs().begin()->first, cache->getRootAction());

    // Inner group: source 2 (z 2) before source 1 (z 5).
    const ActionWrapper& inner = *manager.getOutput()->getInnerWrapper();
    // The ids encode the stacking place, not the source: 0x10000000 plus z, so source 1 with z 5
    // appears as 0x10000005. Source 3 is not recorded and has no entry.
    EXPECT_EQ(SubIds(inner, ActionWrapper::kAttachment),
              (std::vector<uint64_t>{0x10000002, 0x10000005}));
    EXPECT_EQ(inner.getSubActionWrappers(ActionWrapper::kAttachment)[0].wrapper,
              outputs.at(2)->getWrapper());

    // Recording: the output comes last and takes the inner group as its input.
    scene = manager.request();
    // Two previews plus the recorded output, which is read with back() below.
    ASSERT_EQ(scene->getRootActions().size(), 3u);
    Action* out = scene->getRootActions().back();
    EXPECT_EQ(out, manager.getOutput()->getWrapper()->getRootAction());
    ASSERT_EQ(out->getInputs().size(), 1u);
    EXPECT_EQ(out->getInputs().begin()->first, inner.getAction());
    // The option is reached through its base type, so the cast result is checked for null before
    // any field is read.
    auto* buffer = static_cast<BufferOutputOption*>(
        out->getOption()->RTTI_CastTo(BufferOutputOption::RTTI_GetClsId()));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->visible, 1);
    // The width follows the output config set at the top. No frame rate was set there, so the 30
    // fps below come from defaults.
    EXPECT_EQ(buffer->width, 320u);
    EXPECT_EQ(buffer->holdPts, 1);
    EXPECT_EQ(buffer->pixelFormat, 9u);
    EXPECT_DOUBLE_EQ(buffer->fps, 30.0);

    // Stopping: both take the source's tree again, the cache stays, the output is off.
    ASSERT_TRUE(manager.setRecording(false));
    // No updateSource call is needed here: setRecording(false) itself switches the preview and the
    // output layout back to the source's tree.
    EXPECT_EQ(manager.getDisplayLayout(1)->getContent(), manager.getSourceWrapper(1));
    EXPECT_EQ(outputs.at(1)->getContent(), manager.getSourceWrapper(1));
    EXPECT_EQ(manager.getCacheWrapper(1), cache);
    // `buffer` was fetched while recording and is read again here, so the output must keep the
    // same option object and change it in place.
    EXPECT_EQ(buffer->visible, 0);
    // The inner group moves from the output's inputs to its attachments: it stays connected to the
    // output action, but no longer feeds it. The output also leaves the root list, which goes from
    // three back to two.
    EXPECT_TRUE(out->getInputs().empty());
    EXPECT_EQ(out->getAttachments(), std::vector<Action*>{inner.getAction()});
    EXPECT_EQ(manager.request()->getRootActions().size(), 2u);

    // Removing a source drops its cache and its place.
    manager.removeSource(1);
    EXPECT_EQ(manager.getCacheWrapper(1), nullptr);
    // Only source 2 is left, and it keeps its id because that depends on its own z alone.
    EXPECT_EQ(SubIds(inner, ActionWrapper::kAttachment), (std::vector<uint64_t>{0x10000002}));
}

// Checks how one recorded source is wrapped. Mirror, border and placement are decorators stacked
// over a group that holds the source's content, and only decorators that are set take part.
TEST(MultiSourceLayoutTest, SourceOutputDecoratorChain) {
    MultiSourceLayoutManager manager;
    Source s = MakeSource(7, false, true, 1);
    media_source::PureColorBorderInfo border;
    border.lineWidth = 0.05f;
    border.color = 0xFFFF0000;
    s.controller->setBorderInfo(border);
    s.controller->setMirrorInfo(media_source::VideoMirrorInfo(0));
    manager.updateSource(s.source);
    // Clears the rebuild caused by adding the source, so the border checks further down see only
    // their own change.
    manager.takeResult();

    auto output = manager.getOutput()->getSourceOutputs().at(7);
    const ActionWrapper& wrapper = *output->getWrapper();
    // Listed from the innermost decorator outwards; the walk from the root below meets them in the
    // opposite order.
    EXPECT_EQ(SubIds(wrapper, ActionWrapper::kDecorator),
              (std::vector<uint64_t>{VideoSourceOutputLayout::kMirrorId,
                                     VideoSourceOutputLayout::kBorderId,
                                     VideoSourceOutputLayout::kLayoutId}));
    // Placement <- border <- mirror <- group (content attached to the group).
    std::vector<int32_t> tags;
    // Follows inputs only and ends at the group, which has none. The source's content is an
    // attachment, so it does not show up in the tags and is checked separately. An action without
    // an option would give -1.
    for (Action* at = wrapper.getRootAction(); at;
         at = at->getInputs().empty() ? nullptr : at->getInputs().begin()->first) {
        tags.push_back(at->getOption() ? at->getOption()->tag : -1);
    }
    EXPECT_EQ(tags, (std::vector<int32_t>{61, 60, kTagOfMirror, kTagOfPlain}));
    EXPECT_EQ(wrapper.getAction()->getAttachments(),
              std::vector<Action*>{manager.getSourceWrapper(7)->getRootAction()});

    // A changed border colour keeps its node (options only); removing it rebuilds.
    const uint64_t borderId =
        wrapper.getSubActionWrappers(ActionWrapper::kDecorator)[1].wrapper->getActionId();
    border.color = 0xFF00FF00;
    s.controller->setBorderInfo(border);
    auto pending = manager.updateSource(s.source);
    EXPECT_FALSE(pending->needRebuild());
    EXPECT_TRUE(pending->getOptions().count(borderId));
    manager.takeResult();
    // An empty border info takes the decorator out, which changes the chain's shape and so needs a
    // rebuild; mirror and placement keep their order.
    s.controller->setBorderInfo({});
    EXPECT_TRUE(manager.updateSource(s.source)->needRebuild());
    EXPECT_EQ(SubIds(wrapper, ActionWrapper::kDecorator),
              (std::vector<uint64_t>{VideoSourceOutputLayout::kMirrorId,
                                     VideoSourceOutputLayout::kLayoutId}));
}

// Checks how the controller's window, gravity and display size end up in the preview's display
// option.
TEST(MultiSourceLayoutTest, PreviewOptionTable) {
    auto view = std::make_shared<platform::OffscreenView>(90, 160);
    void* handle = RegisterViewHandle(view);
    struct Case {
        const char* name;
        void* window;
        media_source::VideoGravity mode;
        // 0 x 0 means no size of its own: the preview then takes the output config's 200 x 100.
        // With 90 x 160 set, those numbers are used instead.
        uint32_t width, height;  // the controller's display size
        uint8_t visible;
        int32_t fillMode;
        uint32_t optionWidth, optionHeight;
    };
    // kAspect expects fill mode 1 and the other two gravities expect 0. A missing window makes the
    // option invisible, yet its size is still filled in.
    const Case cases[] = {
        {"window, output size", handle, media_source::VideoGravity::kAspect, 0, 0, 1, 1, 200, 100},
        {"own size", handle, media_source::VideoGravity::kAspectFill, 90, 160, 1, 0, 90, 160},
        {"no window", nullptr, media_source::VideoGravity::kResize, 0, 0, 0, 0, 200, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each case, so no preview or option carries over from the case before.
        MultiSourceLayoutManager manager;
        VideoOutputConfig config;
        config.width = 200;
        config.height = 100;
        manager.setOutputConfig(config);
        Source s = MakeSource(1, true, false, 0, c.window);
        s.controller->setDisplayMode(c.mode);
        s.controller->setDisplayResolution(c.width, c.height);
        manager.updateSource(s.source);
        auto option = manager.getDisplayLayout(1)->getWrapper()->getOption();
        auto* display = static_cast<DisplayOutputOption*>(
            option->RTTI_CastTo(DisplayOutputOption::RTTI_GetClsId()));
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(display->tag, kTagOfDisplayOutput2);
        EXPECT_EQ(display->visible, c.visible);
        EXPECT_EQ(display->fillMode, c.fillMode);
        EXPECT_EQ(display->width, c.optionWidth);
        EXPECT_EQ(display->height, c.optionHeight);
        // The source carries an opaque handle while the option holds a weak reference to the view
        // itself, so the handle has been resolved on the way. Without a window the reference locks
        // to null.
        EXPECT_EQ(display->window.lock().get(), c.window ? view.get() : nullptr);
    }
    // Done after the loop because the cases still resolve the handle. `view` is alive here, so the
    // expired lookup shows that the registry entry is gone, not that the view was destroyed.
    UnregisterViewHandle(handle);
    EXPECT_TRUE(LookupViewHandle(handle).expired());
}

TEST(MultiSourceLayoutTest, BackgroundHangsUnderTheSources) {
    MultiSourceLayoutManager manager;
    manager.updateSource(MakeSource(1, false, true, 3).source);
    manager.takeResult();
    media_source::BackgroundInfo background;
    background.hasColor = true;
    background.color = 0xFF102030;
    manager.setBackground(background);
    EXPECT_TRUE(manager.takeResult()->needRebuild());
    const ActionWrapper& inner = *manager.getOutput()->getInnerWrapper();
    // The background has id 0, below 0x10000000 plus any z from 0 up, so it comes before the
    // source at 0x10000003.
    EXPECT_EQ(SubIds(inner, ActionWrapper::kAttachment), (std::vector<uint64_t>{0, 0x10000003}));
    EXPECT_EQ(inner.getSubActionWrappers(ActionWrapper::kAttachment)[0].wrapper->getOption()->tag,
              kTagOfBackground);

    // The same background again changes no tree; a disabled one takes it away.
    manager.setBackground(background);
    EXPECT_FALSE(manager.takeResult()->needRebuild());
    manager.setBackground(media_source::BackgroundInfo{});
    EXPECT_TRUE(manager.takeResult()->needRebuild());
    EXPECT_EQ(SubIds(inner, ActionWrapper::kAttachment), (std::vector<uint64_t>{0x10000003}));
}

TEST(MultiSourceLayoutTest, GlobalStickersLieOverEverySource) {
    MultiSourceLayoutManager manager;
    // Even with z 0x7FFF, the largest signed 16-bit value, the source's id 0x10007FFF stays below
    // the stickers' 0x20000000.
    manager.updateSource(MakeSource(1, false, true, 0x7FFF).source);
    manager.takeResult();
    StickerManager stickers;
    for (uint64_t id : {1u, 2u}) {
        auto sticker = std::make_shared<ImageStickerInfo>();
        sticker->stickerId = id;
        sticker->resourcePath = "/sticker.png";
        stickers.addSticker(sticker);
    }
    manager.updateGlobalStickers(stickers);
    EXPECT_TRUE(manager.takeResult()->needRebuild());
    EXPECT_EQ(stickers.getBasePosition(), VideoOutputLayout::kStickerBase);
    const ActionWrapper& inner = *manager.getOutput()->getInnerWrapper();
    // Both stickers carry the same id, since neither was given a position of its own. Ids in this
    // list are therefore places and need not be unique.
    EXPECT_EQ(SubIds(inner, ActionWrapper::kAttachment),
              (std::vector<uint64_t>{0x10007FFF, 0x20000000, 0x20000000}));
    // Nothing changed: no rebuild.
    manager.updateGlobalStickers(stickers);
    EXPECT_FALSE(manager.takeResult()->needRebuild());
}

TEST(MultiSourceLayoutTest, NonVideoSourceIsRefused) {
    MultiSourceLayoutManager manager;
    auto plain = std::make_shared<ActionSource>();
    // A refused source, null included, still yields a result object that can be dereferenced; it
    // just reports no change. The manager stays usable, and request() returns a scene without
    // roots.
    EXPECT_FALSE(manager.updateSource(plain)->isChanged());
    EXPECT_FALSE(manager.updateSource(nullptr)->isChanged());
    EXPECT_TRUE(manager.request()->getRootActions().empty());
}

}  // namespace
}  // namespace zerivo::nerbo

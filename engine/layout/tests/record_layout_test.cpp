// Record layout: the fixed effect chain, views on the last effect, outputs and the view edits.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/layout/RecordLayout.h"
#include "engine/model/StickerOptions.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/BeautyOption.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/CustomRenderOption.h"
#include "renderer/options/DisplayOutputOption.h"
#include "renderer/options/OptionTags.h"
#include "renderer/options/ShaderFilterOption.h"
#include "renderer/options/VideoStreamOption.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace zerivo::nerbo {
namespace {

// The single input of `action` (null when it has none; fails when it has several).
Action* OnlyInput(const Action* action) {
    const auto& inputs = action->getInputs();
    // An EXPECT and not an ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns a value. With several inputs the failure is recorded and the first one is still
    // followed.
    EXPECT_LE(inputs.size(), 1u);
    if (inputs.empty()) return nullptr;
    // Inputs map an action to its slot number; effects are expected to be fed through slot 0.
    EXPECT_EQ(inputs.begin()->second, 0u);
    return inputs.begin()->first;
}

// Walks input slot 0 from `action` down to the first action without input.
std::vector<Action*> InputChain(Action* action) {
    // The starting action is part of the chain. The walk ends only at an action without inputs, so
    // it needs a graph free of cycles.
    std::vector<Action*> chain;
    for (Action* at = action; at; at = OnlyInput(at)) chain.push_back(at);
    return chain;
}

// Hands the texture back unchanged. The tests only need a callback that is set; they do not run
// it.
RecordLayout::RenderCallback Hook() {
    return [](uint32_t texture, uint32_t, uint32_t, int64_t) { return texture; };
}

std::shared_ptr<Option> Filter() {
    return std::make_shared<ShaderFilterOption>();
}
std::shared_ptr<Option> Animation() {
    return std::make_shared<AnimationFilterOption>(44);
}
// The tag can be chosen because one test passes a different one, to see the layout replace it.
std::shared_ptr<Option> Display(int32_t tag = kTagOfDisplayOutput2) {
    return std::make_shared<DisplayOutputOption>(tag);
}

TEST(RecordLayoutTest, EffectChainTable) {
    // Bits that are combined in `effects` and then named one at a time in `expected`. Filter,
    // beauty and animation together give 14, which is also the number shown in a failure trace.
    enum : unsigned { kCustom = 1, kBeauty = 2, kFilter = 4, kAnimation = 8 };
    struct Case {
        unsigned effects;
        // Expected chain below the display output, last effect first.
        std::vector<unsigned> expected;
    };
    // Whatever the subset, the effects keep the order custom render, beauty, filter, animation,
    // counted from the stream. For 14 the full walk is display, animation, filter, beauty, stream.
    const Case cases[] = {
        {0, {}},
        {kFilter, {kFilter}},
        {kFilter | kBeauty | kAnimation, {kAnimation, kFilter, kBeauty}},
        {kCustom | kAnimation, {kAnimation, kCustom}},
        {kCustom | kBeauty | kFilter | kAnimation, {kAnimation, kFilter, kBeauty, kCustom}},
        {kCustom | kBeauty, {kBeauty, kCustom}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effects);
        RecordLayout layout;
        layout.setLayoutSize(720, 1280);
        uint32_t displayId = 0;
        layout.applyDisplayOutput(&displayId, Display());
        if (c.effects & kCustom) layout.setCustomRender(Hook());
        if (c.effects & kBeauty) layout.setBeautyLevel(40);
        if (c.effects & kFilter) layout.applyFilter(nullptr, Filter());
        if (c.effects & kAnimation) layout.applyAnimationFilter(nullptr, Animation());
        // The chain is read after Request, once the scene has been put together from the effects
        // set above.
        auto scene = layout.Request();
        ASSERT_TRUE(scene);
        // The display output is the only root; effects and stream are reached through its inputs
        // and must not be drawn as roots too.
        ASSERT_EQ(scene->getRootActions(), std::vector<Action*>{layout.getDisplayOutputAction()});
        EXPECT_EQ(displayId, layout.getDisplayOutputAction()->getId());

        std::vector<Action*> expected{layout.getDisplayOutputAction()};
        for (unsigned effect : c.expected) {
            expected.push_back(effect == kCustom   ? layout.getCustomRenderAction()
                               : effect == kBeauty ? layout.getBeautyAction()
                               : effect == kFilter ? layout.getFilterAction()
                                                   : layout.getAnimationFilterAction());
        }
        // The stream ends each chain. With no effects the display output takes it directly.
        expected.push_back(layout.getStreamAction());
        EXPECT_EQ(InputChain(layout.getDisplayOutputAction()), expected);
    }
}

TEST(RecordLayoutTest, SceneFieldsAndStreamOptionFollowTheLayoutSize) {
    RecordLayout layout;
    layout.applyDisplayOutput(nullptr, Display());
    layout.setLayoutSize(720, 1280);
    // Kept across the size change to show that a scene is a finished snapshot: the second Request
    // does not write into the first one's result.
    auto first = layout.Request();
    layout.setLayoutSize(360, 640);
    EXPECT_EQ(first->width, 720);  // an older scene keeps its size
    auto second = layout.Request();

    EXPECT_EQ(second->width, 360);
    EXPECT_EQ(second->height, 640);
    // The test sets none of these values, so they are what the layout itself puts into each scene.
    EXPECT_EQ(second->driveMode, 1);
    EXPECT_EQ(second->reportId, -1);
    EXPECT_DOUBLE_EQ(second->outputFps, 25.0);
    EXPECT_DOUBLE_EQ(second->driveFps, 25.0);
    // The stream's option is read after the second Request and must carry the new size, not the
    // one that was set first.
    auto* stream = static_cast<VideoStreamOption*>(
        layout.getStreamAction()->getOption()->RTTI_CastTo(VideoStreamOption::RTTI_GetClsId()));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->width, 360u);
    EXPECT_EQ(stream->height, 640u);
    EXPECT_EQ(stream->fillMode, 1);
}

TEST(RecordLayoutTest, OutputsAndTheirRemoval) {
    RecordLayout layout;
    layout.setLayoutSize(64, 64);
    uint32_t bufferId = 0;
    layout.applyBufferOutput(&bufferId, std::make_shared<BufferOutputOption>());
    // The id is written as soon as the output is applied, although there is no display output yet.
    ASSERT_NE(bufferId, 0u);
    // No display output: nothing is drawn, even with a buffer output.
    EXPECT_TRUE(layout.Request()->getRootActions().empty());

    // Given another tag on purpose. The layout changes the tag on the caller's own option object,
    // which is why the check below reads it through `display`.
    auto display = Display(kTagOfDisplayOutput);
    layout.applyDisplayOutput(nullptr, display);
    EXPECT_EQ(display->tag, kTagOfDisplayOutput2);
    auto scene = layout.Request();
    ASSERT_EQ(scene->getRootActions().size(), 1u);
    // The buffer output hangs on the display output as an attachment and does not become a root,
    // which also explains why it draws nothing alone.
    EXPECT_EQ(layout.getDisplayOutputAction()->getAttachments(),
              std::vector<Action*>{layout.getBufferOutputAction()});

    // Removing the buffer output leaves the display output bare; removing the display output
    // deletes its action.
    layout.applyBufferOutput(nullptr, nullptr);
    EXPECT_EQ(layout.getActions().findActionById(bufferId), nullptr);
    EXPECT_TRUE(layout.Request()->getRootActions()[0]->getAttachments().empty());
    // Read before the removal, since the action cannot be asked for its id afterwards.
    const uint32_t displayId = layout.getDisplayOutputAction()->getId();
    layout.applyDisplayOutput(nullptr, nullptr);
    EXPECT_EQ(layout.getActions().findActionById(displayId), nullptr);
    EXPECT_TRUE(layout.Request()->getRootActions().empty());
}

TEST(RecordLayoutTest, EffectsReplaceAndRemove) {
    RecordLayout layout;
    layout.applyDisplayOutput(nullptr, Display());
    // The ids are collected to tell a replaced action from one that is kept and only gets a new
    // option.
    uint32_t first = 0, second = 0, filter1 = 0, filter2 = 0;
    layout.applyAnimationFilter(&first, Animation());
    layout.applyAnimationFilter(&second, Animation());
    // A new animation filter gets a new action and the old one is deleted, so an id stored from an
    // earlier call stops being valid. The plain filter below behaves differently.
    EXPECT_NE(first, second);
    EXPECT_EQ(layout.getActions().findActionById(first), nullptr);
    layout.applyFilter(&filter1, Filter());
    layout.applyFilter(&filter2, Filter());
    EXPECT_EQ(filter1, filter2);  // the filter keeps its action

    // Animation parameters go to the current animation option.
    auto params = std::make_shared<RecordLayout::AnimationParams>();
    layout.setAnimationFilterParams(params);
    auto* animation = static_cast<AnimationFilterOption*>(
        layout.getAnimationFilterAction()->getOption()->RTTI_CastTo(
            AnimationFilterOption::RTTI_GetClsId()));
    // Compares the shared pointers: the option refers to the caller's params object itself and not
    // to a copy.
    EXPECT_EQ(animation->params, params);

    // Beauty keeps its id, takes a new option; a negative level counts as 0.
    layout.setBeautyLevel(30);
    const uint32_t beautyId = layout.getBeautyAction()->getId();
    // Holding the old option keeps it alive, so the new one cannot be placed at the same address
    // and the comparison below is meaningful.
    auto beautyOption = layout.getBeautyAction()->getOption();
    layout.setBeautyLevel(-5);
    EXPECT_EQ(layout.getBeautyAction()->getId(), beautyId);
    EXPECT_NE(layout.getBeautyAction()->getOption(), beautyOption);
    // -5 is raised to 0 before it reaches the unsigned level, where it would otherwise wrap to a
    // huge value.
    EXPECT_EQ(static_cast<BeautyOption*>(layout.getBeautyAction()->getOption().get())->level, 0u);

    layout.setCustomRender(Hook());
    auto* custom =
        static_cast<CustomRenderOption*>(layout.getCustomRenderAction()->getOption().get());
    EXPECT_EQ(custom->tag, kTagOfCustomRender);
    EXPECT_TRUE(custom->textureCallback);
    // setCustomRender fills in the texture callback only and leaves the init callback empty.
    EXPECT_FALSE(custom->initCallback);
    // A null callback removes the effect, just as a null option does for the filters below.
    layout.setCustomRender(nullptr);
    EXPECT_EQ(layout.getCustomRenderAction(), nullptr);

    layout.applyAnimationFilter(nullptr, nullptr);
    layout.applyFilter(nullptr, nullptr);
    EXPECT_EQ(layout.getAnimationFilterAction(), nullptr);
    EXPECT_EQ(layout.getFilterAction(), nullptr);
    // Rebuilds the links after the removals. Only beauty is left, so it sits directly between
    // display output and stream.
    layout.Request();
    EXPECT_EQ(InputChain(layout.getDisplayOutputAction()),
              (std::vector<Action*>{layout.getDisplayOutputAction(), layout.getBeautyAction(),
                                    layout.getStreamAction()}));
}

TEST(RecordLayoutTest, ViewsHangOnTheLastEffectInAddingOrder) {
    RecordLayout layout;
    layout.applyDisplayOutput(nullptr, Display());
    uint32_t gif = 0, text = 0, image = 0;
    // Views of three kinds go through three different add methods but share one list, so the order
    // of the calls decides the order of drawing attachments.
    layout.addView(&gif, std::make_shared<GifOption>());
    layout.addImageDataView(&text, std::make_shared<ImageBufferOption>());
    layout.addImageView(&image, std::make_shared<ImageFileOption>());
    // Without an option nothing is added, which the count of three confirms.
    layout.addView(nullptr, nullptr);
    ASSERT_EQ(layout.getViews().size(), 3u);

    layout.Request();
    auto ids = [](const std::vector<Action*>& actions) {
        std::vector<uint32_t> out;
        for (const Action* a : actions) out.push_back(a->getId());
        return out;
    };
    // No effect is set yet, so the stream itself is the last action before the output and carries
    // the views.
    EXPECT_EQ(ids(layout.getStreamAction()->getAttachments()),
              (std::vector<uint32_t>{gif, text, image}));

    // The filter now becomes the last effect. On the next Request the views must move to it and
    // leave the stream, keeping their order without the removed text view.
    layout.applyFilter(nullptr, Filter());
    layout.removeView(text);
    layout.removeView(9999999);  // unknown: nothing
    layout.Request();
    EXPECT_TRUE(layout.getStreamAction()->getAttachments().empty());
    EXPECT_EQ(ids(layout.getFilterAction()->getAttachments()), (std::vector<uint32_t>{gif, image}));
    EXPECT_EQ(layout.getActions().findActionById(text), nullptr);
}

TEST(RecordLayoutTest, WrongViewOptionsAreRefused) {
    // Created before the calls so that it catches their messages, which are counted at the end.
    tolm::testing::LogCapture log(tolm::kLogDebug);
    RecordLayout layout;
    // A marker value: a refused call must leave the caller's id untouched, so 77 has to survive
    // all four.
    uint32_t out = 77;
    layout.addImageDataView(&out, std::make_shared<ImageFileOption>());
    layout.addImageView(&out, std::make_shared<ImageBufferOption>());
    layout.addImageView(&out, nullptr);
    // The tag alone would fit here, but the object is a plain Option. The refusal shows that the
    // option's real type counts as well.
    layout.addImageDataView(&out, std::make_shared<Option>(kTagOfImageBuffer));  // tag, no record
    EXPECT_EQ(out, 77u);
    EXPECT_TRUE(layout.getViews().empty());
    EXPECT_EQ(log.CountContaining("option is invalid"), 4u);
}

TEST(RecordLayoutTest, ViewEditsByTag) {
    // Which edits each view kind takes: position and size for 16 and 14, rotation for 14 and 17.
    struct Case {
        const char* name;
        std::shared_ptr<Option> option;
        bool moves;
        bool rotates;
    };
    // The gif takes all edits, image data only position and size, an image file only rotation, and
    // a plain option none.
    const Case cases[] = {
        {"gif", std::make_shared<GifOption>(), true, true},
        {"image data", std::make_shared<ImageBufferOption>(), true, false},
        {"image file", std::make_shared<ImageFileOption>(), false, true},
        {"plain", std::make_shared<Option>(kTagOfPlain), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordLayout layout;
        uint32_t id = 0;
        layout.addView(&id, c.option);
        ASSERT_NE(id, 0u);
        // Position and size return the view's option for each kind, even where the edit is not
        // applied, so the return value does not tell whether the view moved. The fields are
        // compared below for that reason.
        EXPECT_EQ(layout.updateViewPosition(id, 0.25f, 0.75f), c.option);
        EXPECT_EQ(layout.updateViewSize(id, 0.5f, 0.125f), c.option);
        auto rotated = layout.setViewRotation(id, 1.5f);
        // Rotation differs: a kind that does not take it answers null.
        EXPECT_EQ(rotated, c.rotates ? c.option : nullptr);

        // Starts at -1, which is neither an edited value nor the untouched 0, so a field that was
        // not read would show up.
        float x = -1, y = -1, w = -1, h = -1, r = -1;
        if (auto* gif = dynamic_cast<GifOption*>(c.option.get())) {
            x = gif->centerX, y = gif->centerY, w = gif->stickerWidth, h = gif->stickerHeight;
            r = gif->rotation;
        } else if (auto* image = dynamic_cast<ImageStickerOption*>(c.option.get())) {
            x = image->centerX, y = image->centerY, w = image->stickerWidth;
            h = image->stickerHeight, r = image->rotation;
        } else {
            // A plain option has none of these fields, so only its return values are checked.
            continue;
        }
        // Exact comparison works because 0.25, 0.75, 0.5, 0.125 and 1.5 are all exact in binary
        // floating point. Where an edit is not taken, the field keeps its initial 0.
        EXPECT_EQ(x, c.moves ? 0.25f : 0.0f);
        EXPECT_EQ(y, c.moves ? 0.75f : 0.0f);
        EXPECT_EQ(w, c.moves ? 0.5f : 0.0f);
        EXPECT_EQ(h, c.moves ? 0.125f : 0.0f);
        EXPECT_EQ(r, c.rotates ? 1.5f : 0.0f);
    }
    // With an unknown id all three edits answer null, so for position and size null means "no such
    // view" and not "edit not taken".
    RecordLayout empty;
    EXPECT_EQ(empty.updateViewPosition(5, 0, 0), nullptr);
    EXPECT_EQ(empty.updateViewSize(5, 0, 0), nullptr);
    EXPECT_EQ(empty.setViewRotation(5, 0), nullptr);
}

}  // namespace
}  // namespace zerivo::nerbo

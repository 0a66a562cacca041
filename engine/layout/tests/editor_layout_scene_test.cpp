// Editor layout: the layer order of the requested scene, as dump tables, and the resets.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/layout/NerboEditorLayout.h"
#include "engine/layout/tests/support/EditorSceneDump.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/DisplayOutputOption.h"
#include "renderer/options/GifOption.h"
#include "renderer/options/ImageBufferOption.h"
#include "renderer/options/ImageFileOption.h"
#include "renderer/options/OptionTable.h"
#include "renderer/options/ShaderFilterOption.h"

namespace zerivo::nerbo {
namespace {

// A stream option without a media file behind it, since these tests look at how the scene is
// linked and not at pictures. The end is a point in time, not a length: a stream from 2 s to 5 s
// passes 2,000,000 and 5,000,000. The layer matters for the pips, which are stacked by it.
std::shared_ptr<VideoStreamOption> TimedStream(int32_t mid, int64_t start, int64_t end,
                                               uint32_t layer = 0) {
    auto option = std::make_shared<VideoStreamOption>();
    option->track.mid = mid;
    option->track.mStartTime = start;
    option->track.mEndTime = end;
    option->track.mWidth = 720;
    option->track.mHeight = 1280;
    option->fillMode = 2;
    option->layer = layer;
    return option;
}

// Returns the id the layout hands out, which AddTransition needs. Filters, borders and pip calls
// take the track's mid instead, so the two must not be mixed up.
uint32_t AddStream(NerboEditorLayout& layout, int32_t mid, int64_t start, int64_t end) {
    uint32_t id = 0;
    layout.AddStream(&id, TimedStream(mid, start, end));
    return id;
}

std::shared_ptr<Option> Dissolve(int64_t start, int64_t duration) {
    auto option = std::make_shared<Option>(kTagOfDissolve);
    option->start = start;
    option->duration = duration;
    return option;
}

// The streams overlap from 2 s to 3 s and the dissolve covers just that second.
void TwoStreamsWithDissolve(NerboEditorLayout& layout) {
    const uint32_t s1 = AddStream(layout, 1, 0, 3'000'000);
    const uint32_t s2 = AddStream(layout, 2, 2'000'000, 5'000'000);
    layout.AddTransition(nullptr, s1, s2, Dissolve(2'000'000, 1'000'000));
}

// The output is what the scene's root is made from: without one, Request still gives a scene, but
// with no root actions.
void Display(NerboEditorLayout& layout) {
    layout.SetDisplayOutput(nullptr, std::make_shared<DisplayOutputOption>());
}

// Hands the incoming texture on unchanged. The tables need a hook to be set, so that its action
// appears in the chain, not an effect from it.
uint32_t PassTexture(uint32_t texture, uint32_t, uint32_t, int64_t) {
    return texture;
}

// Builds the items of an MV chain. A source has an empty blend name and no inputs, a blend or
// filter names the item ids it reads, and the name "main" marks the item standing for the stream
// composition.
std::shared_ptr<MvBlendOption> MvItem(int32_t id, std::string blend, std::vector<int32_t> inputs,
                                      std::string name = "") {
    auto option = std::make_shared<MvBlendOption>();
    option->itemId = id;
    option->blendName = std::move(blend);
    option->inputIds = std::move(inputs);
    option->itemName = std::move(name);
    return option;
}

// Each case builds a layout and compares its dump as text. The numbers after "a" follow the order
// of creation, not of drawing; the links are in the "in", "att" and "inner" parts. In the first
// table a1 feeds a2, which sits in group a3; the second stream does the same up to a6; a7 takes a3
// as input 0 and a6 as input 1; a0 holds all three, and the output a8 attaches a0 and is the root.
TEST(EditorLayoutSceneTest, LayerOrderTable) {
    struct Case {
        const char* name;
        std::function<void(NerboEditorLayout&)> build;
        const char* expected;
    };
    const Case cases[] = {
        {"two streams with a dissolve",
         [](NerboEditorLayout& layout) {
             TwoStreamsWithDissolve(layout);
             Display(layout);
         },
         "a0 G3 t1 inner a3 a6 a7\n"
         "a1 A t2\n"
         "a2 A t59 in a1:0\n"
         "a3 G4 t22 inner a2\n"
         "a4 A t2\n"
         "a5 A t59 in a4:0\n"
         "a6 G4 t22 inner a5\n"
         "a7 A t45 in a3:0 a6:1\n"
         "a8 A t6 att a0\n"
         "roots a8\n"},
        {"hook, both main filters and two animation effects",
         [](NerboEditorLayout& layout) {
             // The chain runs in one line after the stream layer a0: the hook a8, the two filters
             // a9 and a10, then one group a11 that holds both animation effects. The output
             // attaches that group and no longer a0.
             TwoStreamsWithDissolve(layout);
             layout.SetCustomInterface(nullptr, nullptr, PassTexture, nullptr);
             layout.ApplyFilter(nullptr, std::make_shared<ShaderFilterOption>(), 1);
             layout.SetFilter(1, std::make_shared<ShaderFilterOption>());
             layout.ApplyAnimationEffect(nullptr,
                                         std::make_shared<AnimationFilterOption>(kTagOfLutGlitch));
             layout.ApplyAnimationEffect(nullptr,
                                         std::make_shared<AnimationFilterOption>(kTagOfShake));
             Display(layout);
         },
         "a0 G3 t1 inner a3 a6 a7\n"
         "a1 A t2\n"
         "a2 A t59 in a1:0\n"
         "a3 G4 t22 inner a2\n"
         "a4 A t2\n"
         "a5 A t59 in a4:0\n"
         "a6 G4 t22 inner a5\n"
         "a7 A t45 in a3:0 a6:1\n"
         "a8 A t12 in a0:0\n"
         "a9 A t9 in a8:0\n"
         "a10 A t9 in a9:0\n"
         "a11 G1 t1 in a10:0 inner a12 a13\n"
         "a12 A t40\n"
         "a13 A t42\n"
         "a14 A t6 att a11\n"
         "roots a14\n"},
        {"three pips with layers 2, 0, 1; the second with a filter and a border",
         [](NerboEditorLayout& layout) {
             // The pips become a6 (layer 2), a9 (layer 0) and a12 (layer 1) in order of creation,
             // yet a0 attaches them as a9, a12, a6, by rising layer.
             AddStream(layout, 1, 0, 5'000'000);
             layout.AddPip(nullptr, nullptr, TimedStream(11, 0, 5'000'000, 2));
             layout.AddPip(nullptr, nullptr, TimedStream(12, 0, 5'000'000, 0));
             layout.AddPip(nullptr, nullptr, TimedStream(13, 0, 5'000'000, 1));
             // The filter and the border are made after all three pips, so they are numbered a13
             // and a14, but they are linked into the second pip's own path: a8, a13, a14, a9. The
             // other two pips keep their direct link.
             layout.ApplyFilter(nullptr, std::make_shared<ShaderFilterOption>(), 12);
             layout.SetPureColorBorder(12, 0xFFFF0000u, 360, 640, 0.05f, 0.0f);
             layout.SortPip();
             Display(layout);
         },
         "a0 G3 t1 att a9 a12 a6 inner a3\n"
         "a1 A t2\n"
         "a2 A t59 in a1:0\n"
         "a3 G4 t22 inner a2\n"
         "a4 A t2\n"
         "a5 A t59 in a4:0\n"
         "a6 A t61 in a5:0\n"
         "a7 A t2\n"
         "a8 A t59 in a7:0\n"
         "a9 A t61 in a14:0\n"
         "a10 A t2\n"
         "a11 A t59 in a10:0\n"
         "a12 A t61 in a11:0\n"
         "a13 A t9 in a8:0\n"
         "a14 A t60 in a13:0\n"
         "a15 A t6 att a0\n"
         "roots a15\n"},
        {"GIF, image, caption, graffiti, tailer and texture hook",
         [](NerboEditorLayout& layout) {
             // Views are attached to a0 in the order they were added: GIF a4, image a5, caption
             // a6, graffiti a10. The caption is a tree, with its text images a8 and a9 under the
             // image group a7. The tailer and the texture hook are not attached but chained after
             // a0, the tailer first, so the hook receives the picture with the tailer in it.
             AddStream(layout, 1, 0, 5'000'000);
             layout.AddGifView(nullptr, std::make_shared<GifOption>());
             layout.AddImageView(nullptr, std::make_shared<ImageFileOption>());
             layout.AddCompoundTextGroup(nullptr, std::make_shared<Option>(kTagOfTextNode),
                                         std::make_shared<Option>(kTagOfImageGroup),
                                         {std::make_shared<Option>(kTagOfTextImage),
                                          std::make_shared<Option>(kTagOfTextImage)});
             layout.ApplyGraffiti(nullptr, std::make_shared<ImageBufferOption>());
             layout.ApplyTailer(nullptr, std::make_shared<ImageFileOption>());
             layout.SetTextureInterface(nullptr, nullptr, PassTexture, nullptr);
             Display(layout);
         },
         "a0 G3 t1 att a4 a5 a6 a10 inner a3\n"
         "a1 A t2\n"
         "a2 A t59 in a1:0\n"
         "a3 G4 t22 inner a2\n"
         "a4 A t14\n"
         "a5 A t17\n"
         "a6 A t24 att a7\n"
         "a7 A t25 att a8 a9\n"
         "a8 A t19\n"
         "a9 A t19\n"
         "a10 A t16\n"
         "a11 A t17 in a0:0\n"
         "a12 A t12 in a11:0\n"
         "a13 A t6 att a12\n"
         "roots a13\n"},
        {"MV chain between the stream layer and the custom hook",
         [](NerboEditorLayout& layout) {
             // Item 2 reads items 1 and 3, which gives a5 the inputs a4 and a0: the item named
             // "main" resolves to the stream layer, while its own action a6 stays unlinked. The
             // filter a9 reads the blend, and the custom hook a7 reads the filter, so the hook
             // comes after the whole MV chain.
             AddStream(layout, 1, 0, 5'000'000);
             layout.SetMVVideoStream(MvItem(1, "", {}));
             layout.SetMVBlend(MvItem(2, "Screen", {1, 3}), 0);
             layout.SetMVVideoStream(MvItem(3, "", {}, "main"));
             layout.SetMVFilter(MvItem(4, "LookColor", {2}));
             layout.SetCustomInterface(nullptr, nullptr, PassTexture, nullptr);
             Display(layout);
         },
         // The MV filter is held outside the factory: it is listed last.
         "a0 G3 t1 inner a3\n"
         "a1 A t2\n"
         "a2 A t59 in a1:0\n"
         "a3 G4 t22 inner a2\n"
         "a4 A t3\n"
         "a5 A t32 in a4:0 a0:1\n"
         "a6 A t3\n"
         "a7 A t12 in a9:0\n"
         "a8 A t6 att a7\n"
         "a9 A t36 in a5:0\n"
         "roots a8\n"},
        {"display and buffer output, usePixelBuffer 0",
         [](NerboEditorLayout& layout) {
             AddStream(layout, 1, 0, 5'000'000);
             Display(layout);
             auto buffer = std::make_shared<BufferOutputOption>();
             // With 0 the buffer output attaches a0 in the same way as the display does. Both
             // outputs are roots over one shared stream layer.
             buffer->pixelBuffer = 0;
             layout.SetBufferOutput(nullptr, buffer);
         },
         "a0 G3 t1 inner a3\n"
         "a1 A t2\n"
         "a2 A t59 in a1:0\n"
         "a3 G4 t22 inner a2\n"
         "a4 A t6 att a0\n"
         "a5 A t8 att a0\n"
         "roots a4 a5\n"},
        {"display and buffer output, usePixelBuffer 1",
         [](NerboEditorLayout& layout) {
             AddStream(layout, 1, 0, 5'000'000);
             Display(layout);
             auto buffer = std::make_shared<BufferOutputOption>();
             // With 1 the buffer output takes a0 as its input 0 instead of attaching it, which is
             // the one difference from the table before. It is still a root.
             buffer->pixelBuffer = 1;
             layout.SetBufferOutput(nullptr, buffer);
         },
         "a0 G3 t1 inner a3\n"
         "a1 A t2\n"
         "a2 A t59 in a1:0\n"
         "a3 G4 t22 inner a2\n"
         "a4 A t6 att a0\n"
         "a5 A t8 in a0:0\n"
         "roots a4 a5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NerboEditorLayout layout;
        ASSERT_EQ(layout.Init(720, 1280), 0);
        c.build(layout);
        auto scene = layout.Request();
        ASSERT_TRUE(scene);
        EXPECT_EQ(editor_dump::Dump(layout, scene.get()), c.expected);
        // The size is the one given to Init. No case sets a report id, a rate or a drive mode, so
        // the values below are those a scene has when nothing is asked for.
        EXPECT_EQ(scene->width, 720);
        EXPECT_EQ(scene->height, 1280);
        EXPECT_EQ(scene->reportId, -1);
        EXPECT_EQ(scene->outputFps, 25.0);
        EXPECT_EQ(scene->driveFps, 25.0);
        EXPECT_EQ(scene->driveMode, 0);
        // A repeated request links the same way: the previous links are cleared first.
        auto again = layout.Request();
        EXPECT_EQ(editor_dump::Dump(layout, again.get()), c.expected);

        // Reset comes last because it empties the layout. Request then returns null, unlike a
        // layout that has merely lost its output, which still gives a scene.
        layout.Reset();
        EXPECT_EQ(layout.Request(), nullptr);
        EXPECT_EQ(layout.size(), 0u);
        EXPECT_EQ(editor_dump::Dump(layout, nullptr), "no scene\n");
    }
}

TEST(EditorLayoutSceneTest, RemovedPartsLeaveTheChain) {
    // Removing an effect, a pip, a view, the tailer or an output links the scene without it.
    NerboEditorLayout layout;
    ASSERT_EQ(layout.Init(720, 1280), 0);
    AddStream(layout, 1, 0, 5'000'000);
    layout.ApplyFilter(nullptr, std::make_shared<ShaderFilterOption>(), 1);
    uint32_t effect = 0;
    layout.ApplyAnimationEffect(&effect, std::make_shared<AnimationFilterOption>(kTagOfSoul));
    layout.AddPip(nullptr, nullptr, TimedStream(11, 0, 5'000'000));
    uint32_t gif = 0;
    layout.AddGifView(&gif, std::make_shared<GifOption>());
    layout.ApplyTailer(nullptr, std::make_shared<ImageFileOption>());
    Display(layout);
    // Removal takes three forms. A null option takes away the filter of stream 1, the tailer and
    // later the display; the effect and the GIF go by the id written when they were added; the pip
    // goes by its track's mid.
    layout.ApplyFilter(nullptr, nullptr, 1);
    layout.RemoveAnimationEffect(effect);
    layout.RemovePip(11);
    layout.DeleteView(gif);
    layout.ApplyTailer(nullptr, nullptr);
    // In the dump a4 (the effect) and a5 (the pip's stream) are still listed, but no other row
    // names them, so they take no part in the drawing. The output a6 is back on a0 directly.
    auto scene = layout.Request();
    // The pip's stream action stays until Reset; the removed effect leaves the factory with its
    // group (the effect itself stays owned, as the group only forgets it).
    EXPECT_EQ(editor_dump::Dump(layout, scene.get()),
              "a0 G3 t1 inner a3\n"
              "a1 A t2\n"
              "a2 A t59 in a1:0\n"
              "a3 G4 t22 inner a2\n"
              "a4 A t41\n"
              "a5 A t2\n"
              "a6 A t6 att a0\n"
              "roots a6\n");
    // The streams stay, so a scene is still returned; it has nothing to start from.
    layout.SetDisplayOutput(nullptr, nullptr);
    EXPECT_EQ(layout.Request()->getRootActions().size(), 0u);
}

TEST(EditorLayoutSceneTest, LongEditKeepsCreationOrder) {
    // Many filters made and deleted between the actions that stay: the creation order of the
    // survivors, and the sizes OnChange gives them, are unaffected.
    NerboEditorLayout layout;
    ASSERT_EQ(layout.Init(720, 1280), 0);
    AddStream(layout, 1, 0, 5'000'000);
    // Each round makes a filter and deletes it again. The GIF is added in round 250, after 251
    // filters have come and gone and with 249 still to follow, and must still be listed as a4,
    // straight after the stream's a1 to a3 and before the output.
    for (int i = 0; i < 500; ++i) {
        layout.ApplyFilter(nullptr, std::make_shared<ShaderFilterOption>(), 1);
        layout.ApplyFilter(nullptr, nullptr, 1);
        if (i == 250) layout.AddGifView(nullptr, std::make_shared<GifOption>());
    }
    Display(layout);
    // Half the size given to Init. The call comes once all actions exist, so the loop at the end
    // can expect the new width of 360 from every one of them.
    ASSERT_EQ(layout.OnChange(360, 640), 0);
    auto scene = layout.Request();
    EXPECT_EQ(editor_dump::Dump(layout, scene.get()),
              "a0 G3 t1 att a4 inner a3\n"
              "a1 A t2\n"
              "a2 A t59 in a1:0\n"
              "a3 G4 t22 inner a2\n"
              "a4 A t14\n"
              "a5 A t6 att a0\n"
              "roots a5\n");
    for (Action* action : layout.ActionsInCreationOrder()) {
        EXPECT_EQ(action->getOption()->width, 360u);
    }
}

}  // namespace
}  // namespace zerivo::nerbo

/*
 * Checks how a Pip record tracks changes: setters raise a bit in the modify mask when the value
 * differs from the stored one, the needUpdate questions turn those bits into work to do, and
 * resetModifyFlag clears them for the next round. The mask is not the whole answer, because
 * augmentation that is switched on keeps the layout question at yes even when no bit is set. The
 * mix weight has checks of its own, since it is clamped before it is compared and is also
 * converted to an integer argument.
 */
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "engine/model/Pip.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

// The mask of a new record is empty, yet the layout and augmentation questions answer yes, because
// they also look at state outside the mask.
TEST(PipTest, NewRecordAsksForLayoutAndAugmentationOnly) {
    testkit::UmbLogCapture log;
    {
        // The inner scope ends the record's life before the log is counted, so the destructor's
        // message is included.
        Pip pip;
        EXPECT_EQ(pip.getModifyMask(), 0u);
        EXPECT_EQ(pip.getMixWeight(), 1.0f);
        EXPECT_EQ(pip.getScale(), 1.0f);
        EXPECT_EQ(pip.getContrastValue(), 0.25f);
        EXPECT_TRUE(pip.getLayoutParams().layoutPending);
        EXPECT_TRUE(pip.needUpdateLayout());
        EXPECT_TRUE(pip.needUpdateAugmentation());
        EXPECT_FALSE(pip.needUpdateAudio());
        EXPECT_FALSE(pip.needSortPips());
        EXPECT_FALSE(pip.needUpdateVideoStream());
        EXPECT_FALSE(pip.needUpdateBoardColor());

        // Reset clears the pending-layout flag along with the mask but leaves the augmentation
        // settings as they are.
        pip.resetModifyFlag();
        EXPECT_FALSE(pip.getLayoutParams().layoutPending);
        EXPECT_TRUE(pip.needUpdateLayout());  // augmentation stays on
        Augmentation off;
        off.augmentationOn = false;
        // Switching augmentation off removes the last reason for a yes to both questions.
        pip.setAugmentation(off);
        EXPECT_FALSE(pip.needUpdateLayout());
        EXPECT_FALSE(pip.needUpdateAugmentation());
        EXPECT_EQ(pip.getModifyMask(), 0u);  // whole-structure setters set no bit
    }
    EXPECT_EQ(log.Count("native_pip", "Pip::Pip"), 1u);
    EXPECT_EQ(log.Count("native_pip", "Pip::~Pip"), 1u);
}

// Each setter with the default value sets nothing; with another value exactly its bit; and the
// questions follow the bits.
TEST(PipTest, SettersSetTheirBits) {
    struct Case {
        const char* name;
        std::function<void(Pip&)> same;
        std::function<void(Pip&)> changed;
        // The expected mask value itself, not a bit number; 0 means the change is not tracked.
        uint32_t mask;
    };
    // The unchanged mix weight is written as 1.5, which clamps to the default 1. The effect and
    // fade rows alter one of the two arguments at a time, so a difference in a single argument has
    // to be enough to raise the bit.
    const Case cases[] = {
        {"clip start", [](Pip& p) { p.setClipStartTime(0); }, [](Pip& p) { p.setClipStartTime(5); },
         64},
        {"clip end", [](Pip& p) { p.setClipEndTime(0); }, [](Pip& p) { p.setClipEndTime(5); }, 64},
        {"duration", [](Pip& p) { p.setDuration(0); }, [](Pip& p) { p.setDuration(5); }, 64},
        {"timeline start", [](Pip& p) { p.setTimeLineStartTime(0); },
         [](Pip& p) { p.setTimeLineStartTime(1); }, 64},
        {"timeline end", [](Pip& p) { p.setTimeLineEndTime(0); },
         [](Pip& p) { p.setTimeLineEndTime(1); }, 64},
        {"centre x", [](Pip& p) { p.setCenterX(0.5f); }, [](Pip& p) { p.setCenterX(0.2f); }, 2},
        {"centre y", [](Pip& p) { p.setCenterY(0.5f); }, [](Pip& p) { p.setCenterY(0.2f); }, 2},
        {"width", [](Pip& p) { p.setWidth(0.0f); }, [](Pip& p) { p.setWidth(0.3f); }, 2},
        {"height", [](Pip& p) { p.setHeight(0.0f); }, [](Pip& p) { p.setHeight(0.3f); }, 2},
        {"rotation", [](Pip& p) { p.setRotationRadian(0.0f); },
         [](Pip& p) { p.setRotationRadian(1.0f); }, 2},
        {"scale", [](Pip& p) { p.setScale(1.0f); }, [](Pip& p) { p.setScale(2.0f); }, 2},
        {"alpha", [](Pip& p) { p.setAlpha(1.0f); }, [](Pip& p) { p.setAlpha(0.5f); }, 2},
        {"layer", [](Pip& p) { p.setLayerIndex(0); }, [](Pip& p) { p.setLayerIndex(3); }, 32},
        {"brightness", [](Pip& p) { p.setBrightnessValue(0.5f); },
         [](Pip& p) { p.setBrightnessValue(0.6f); }, 4},
        {"contrast", [](Pip& p) { p.setContrastValue(0.25f); },
         [](Pip& p) { p.setContrastValue(0.6f); }, 4},
        {"vignette", [](Pip& p) { p.setVignetteValue(0.0f); },
         [](Pip& p) { p.setVignetteValue(0.6f); }, 4},
        {"saturation", [](Pip& p) { p.setSaturationValue(0.5f); },
         [](Pip& p) { p.setSaturationValue(0.6f); }, 4},
        {"sharpness", [](Pip& p) { p.setSharpnessValue(0.0f); },
         [](Pip& p) { p.setSharpnessValue(0.6f); }, 4},
        {"border colour", [](Pip& p) { p.setBoarderColor(0); },
         [](Pip& p) { p.setBoarderColor(-1); }, 128},
        {"border radius", [](Pip& p) { p.setBoarderRadius(0.0f); },
         [](Pip& p) { p.setBoarderRadius(0.1f); }, 128},
        {"border width", [](Pip& p) { p.setBoarderWidth(0.0f); },
         [](Pip& p) { p.setBoarderWidth(0.1f); }, 128},
        {"flip", [](Pip& p) { p.setHorizontalFlip(false); },
         [](Pip& p) { p.setHorizontalFlip(true); }, 256},
        {"mix weight", [](Pip& p) { p.setMixWeight(1.5f); }, [](Pip& p) { p.setMixWeight(0.25f); },
         8},
        {"denoise", [](Pip& p) { p.setDenoiseWeight(0.0f); },
         [](Pip& p) { p.setDenoiseWeight(0.4f); }, 8},
        {"effect", [](Pip& p) { p.setAudioEffect(0, 0.0f); },
         [](Pip& p) { p.setAudioEffect(2, 0.0f); }, 8},
        {"fade in", [](Pip& p) { p.setAudioFadeIn(0, 0); },
         [](Pip& p) { p.setAudioFadeIn(0, 1000); }, 16},
        {"fade out", [](Pip& p) { p.setAudioFadeOut(0, 0); },
         [](Pip& p) { p.setAudioFadeOut(1, 0); }, 16},
        {"no bit: ids and sizes",
         [](Pip& p) {
             // These values do change here, but the mask must stay 0.
             p.setMediaId(4);
             p.setFilePath("/a.mp4");
             p.setVideoWidth(720);
             p.setVideoHeight(1280);
         },
         [](Pip& p) { p.setLayoutParams(LayoutParams{}); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each row keeps one setter's bit out of the next row's mask.
        Pip pip;
        c.same(pip);
        EXPECT_EQ(pip.getModifyMask(), 0u);
        c.changed(pip);
        EXPECT_EQ(pip.getModifyMask(), c.mask);
        c.changed(pip);  // the same value again adds nothing
        EXPECT_EQ(pip.getModifyMask(), c.mask);
        // A row raises at most one bit, so comparing the whole mask is enough. A fade change (16)
        // answers yes to both audio questions, while a weight, denoise or effect change (8) leaves
        // the fade question at no.
        EXPECT_EQ(pip.needUpdateVideoStream(), c.mask == 64);
        EXPECT_EQ(pip.needSortPips(), c.mask == 32);
        EXPECT_EQ(pip.needUpdateBoardColor(), c.mask == 128);
        EXPECT_EQ(pip.needUpdateAudio(), c.mask == 8 || c.mask == 16);
        EXPECT_EQ(pip.needUpdateAudioFade(), c.mask == 16);
        pip.resetModifyFlag();
        EXPECT_EQ(pip.getModifyMask(), 0u);
    }
}

// Augmentation is switched off and the flags are reset first, so that a yes below comes from the
// bit under test and not from the state of a new record.
TEST(PipTest, LayoutQuestionWithoutAugmentation) {
    struct Case {
        // A bit number as setModifyFlag takes it, not a mask value.
        uint32_t bit;
        bool layout;
        bool augmentation;
    };
    // Bit 2 alone raises augmentation as well as layout; 3, 4 and 9 raise neither. 33 has to be
    // reduced modulo 32, since shifting a 32-bit value by 33 places is undefined in C++.
    const Case cases[] = {{1, true, false},  {2, true, true},  {3, false, false}, {4, false, false},
                          {5, true, false},  {6, true, false}, {7, true, false},  {8, true, false},
                          {9, false, false}, {33, true, false}};  // 33 wraps to bit 1
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bit);
        Pip pip;
        Augmentation off;
        off.augmentationOn = false;
        pip.setAugmentation(off);
        pip.resetModifyFlag();
        pip.setModifyFlag(c.bit);
        EXPECT_TRUE(pip.isModified(c.bit));
        EXPECT_EQ(pip.needUpdateLayout(), c.layout);
        EXPECT_EQ(pip.needUpdateAugmentation(), c.augmentation);
    }
}

TEST(PipTest, MixWeightIsClampedBeforeTheComparison) {
    Pip pip;
    // 1.5 becomes 1.0, which is already stored, so no bit is set. Comparing before clamping would
    // report a change that never happened.
    pip.setMixWeight(1.5f);
    EXPECT_EQ(pip.getMixWeight(), 1.0f);
    EXPECT_FALSE(pip.isModified(Pip::kAudioBit));
    EXPECT_EQ(pip.getPipMixWeightForArg(), 10);

    pip.setMixWeight(0.25f);
    EXPECT_TRUE(pip.isModified(Pip::kAudioBit));
    // The argument is the weight in tenths, rounded up: 0.25 * 10 = 2.5 gives 3.
    EXPECT_EQ(pip.getPipMixWeightForArg(), 3);

    // Rounding up keeps a faint weight audible to the argument: 0.01 gives 1, not 0. 0.3f lies
    // slightly above 0.3, so an exact product would round up to 4; the row holds it at 3.
    const struct {
        float weight;
        float stored;
        int32_t arg;
    } table[] = {{-2.0f, 0.0f, 0}, {0.0f, 0.0f, 0},   {0.01f, 0.01f, 1}, {0.3f, 0.3f, 3},
                 {0.7f, 0.7f, 7},  {0.71f, 0.71f, 8}, {1.0f, 1.0f, 10},  {INFINITY, 1.0f, 10}};
    // The same record runs through all rows, and the last one leaves 1.0 stored, which the NaN
    // check below relies on.
    for (const auto& row : table) {
        SCOPED_TRACE(row.weight);
        pip.setMixWeight(row.weight);
        EXPECT_EQ(pip.getMixWeight(), row.stored);
        EXPECT_EQ(pip.getPipMixWeightForArg(), row.arg);
    }

    testkit::UmbLogCapture log;
    // The changes above left the audio bit set; it must be cleared to show that the next call sets
    // none.
    pip.resetModifyFlag();
    // NaN compares unequal to everything, so a plain inequality test would store it and raise the
    // bit. The setter keeps the old weight and logs instead.
    pip.setMixWeight(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(pip.getMixWeight(), 1.0f);
    EXPECT_EQ(pip.getModifyMask(), 0u);
    EXPECT_TRUE(log.Contains("setMixWeight ignored", "native_pip"));
}

}  // namespace
}  // namespace zerivo::nerbo

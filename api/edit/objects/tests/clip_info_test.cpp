// The picture-in-picture clip's audio settings and colour adjustments: defaults, the volume read
// as 50 while negative, copies taken on set, and cloning.
#include <gtest/gtest.h>

#include "api/edit/objects/ZanfoClipAudioInfo.h"
#include "api/edit/objects/ZanfoClipAugmentationInfo.h"

namespace zanfo {
namespace {

// A volume of 50 stands for both "never set" and "set to a negative number". The objects are
// compared by address as well as by value, to tell a copy from a shared pointer.
TEST(ClipAudioInfo, VolumeAndCopiedObjects) {
    ZanfoClipAudioInfo audio;
    EXPECT_EQ(audio.volume(), 50);
    audio.setVolume(-5);
    EXPECT_EQ(audio.volume(), 50);
    // Zero is not negative, so it has to come back as 0; a check for "not positive" would turn
    // silence into 50.
    audio.setVolume(0);
    EXPECT_EQ(audio.volume(), 0);

    auto effect = std::make_shared<ZanfoAudioEffect>();
    effect->setType(3);
    effect->setWeight(70);
    auto fade = std::make_shared<ZanfoAudioFade>();
    fade->setShape(1);
    fade->setDuration(0.5f);
    audio.setEffect(effect);
    // One fade goes to both setters on purpose: the two getters must then answer different
    // objects, so each setter has made its own copy.
    audio.setFadeIn(fade);
    audio.setFadeOut(fade);
    // The caller's objects stay its own: later changes to them do not reach the settings.
    effect->setWeight(10);
    fade->setDuration(2.0f);
    ASSERT_TRUE(audio.effect() && audio.fadeIn() && audio.fadeOut());
    EXPECT_NE(audio.effect(), effect);
    EXPECT_EQ(audio.effect()->weight(), 70);
    EXPECT_EQ(audio.fadeIn()->duration(), 0.5f);
    EXPECT_NE(audio.fadeIn(), audio.fadeOut());
    audio.setFadeOut(nullptr);
    EXPECT_FALSE(audio.fadeOut());

    audio.setVolume(-1);
    audio.setDenoiseWeight(30);
    auto clone = std::make_shared<ZanfoClipAudioInfo>();
    clone->cloneFrom(std::make_shared<const ZanfoClipAudioInfo>(audio));
    EXPECT_EQ(clone->volume(), 50);
    EXPECT_EQ(clone->denoiseWeight(), 30);
    EXPECT_EQ(clone->effect()->type(), 3);
    EXPECT_NE(clone->effect(), audio.effect());
    EXPECT_FALSE(clone->fadeOut());
    // Cloning from itself or from null changes nothing. Clearing the fields before reading the
    // source would lose the weight 30 here.
    clone->cloneFrom(clone);
    clone->cloneFrom(nullptr);
    EXPECT_EQ(clone->denoiseWeight(), 30);
}

TEST(ClipAugmentationInfo, DefaultsAndCloning) {
    ZanfoClipAugmentationInfo augmentation;
    EXPECT_EQ(augmentation.brightnessValue(), 0.5f);
    EXPECT_EQ(augmentation.contrastValue(), 0.25f);
    EXPECT_EQ(augmentation.saturationValue(), 0.5f);
    EXPECT_EQ(augmentation.sharpnessValue(), 0.0f);
    EXPECT_EQ(augmentation.vignetteValue(), 0.0f);
    augmentation.setBrightnessValue(-3.0f);  // stored as given
    augmentation.setVignetteValue(0.75f);
    auto clone = std::make_shared<ZanfoClipAugmentationInfo>();
    clone->cloneFrom(std::make_shared<const ZanfoClipAugmentationInfo>(augmentation));
    EXPECT_EQ(clone->brightnessValue(), -3.0f);
    // Contrast was not touched on the source, so the clone shows the default 0.25 next to the two
    // changed values.
    EXPECT_EQ(clone->contrastValue(), 0.25f);
    EXPECT_EQ(clone->vignetteValue(), 0.75f);
    EXPECT_EQ(ZanfoClipAugmentationInfo::AllPropertyList().size(), 5u);
}

}  // namespace
}  // namespace zanfo

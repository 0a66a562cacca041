/*
 * Checks the option classes through their public fields: the defaults each one starts with, the
 * class MakeOption picks for a tag, the RTTI casts between the classes, and how copies and the
 * weak track behave. The table test makes options through MakeOption, while the others build them
 * on the stack to pin tags and fields that differ per class. Cast and ExpectBaseDefaults are
 * shared by several tests. No state passes from one test to another, so they can run in any order.
 */
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/options/AlphaTrackOption.h"
#include "renderer/options/BitmapImageOption.h"
#include "renderer/options/GifOption.h"
#include "renderer/options/GroupOption.h"
#include "renderer/options/ImageBufferOption.h"
#include "renderer/options/ImageFileOption.h"
#include "renderer/options/ImageGroupOption.h"
#include "renderer/options/MirrorOption.h"
#include "renderer/options/Option.h"
#include "renderer/options/OptionTable.h"
#include "renderer/options/OptionTags.h"
#include "renderer/options/TextImageOption.h"
#include "renderer/options/TextNodeOption.h"
#include "renderer/options/ViewOption.h"
#include "renderer/options/ViewSizeOption.h"

namespace zerivo::nerbo {
namespace {

// Asks the object for T by class id, so the answer comes from the option's real class and not from
// its static type. The static_cast checks nothing itself; a null from RTTI_CastTo stays null,
// which the negative checks below rely on.
template <typename T>
T* Cast(Option& option) {
    return static_cast<T*>(option.RTTI_CastTo(T::RTTI_GetClsId()));
}

// Uses EXPECT and not ASSERT, so one wrong field does not hide the others. The tag is left out
// because it differs per option; callers check it themselves.
void ExpectBaseDefaults(const Option& o) {
    EXPECT_EQ(o.reserved, 0u);
    EXPECT_EQ(o.start, 0);
    EXPECT_EQ(o.duration, 8'640'000'000'000);
    EXPECT_EQ(o.visible, 1);
    EXPECT_EQ(o.width, 0u);
    EXPECT_EQ(o.height, 0u);
    EXPECT_EQ(o.ignoreFillMode, 0);
    EXPECT_EQ(o.fillMode, 0);
    EXPECT_TRUE(o.records.empty());
    EXPECT_EQ(o.keepOutputSize, 1);
}

// Every tag with an option class: the class made for it, its tag and the base defaults.
TEST(OptionTable, EachTagMakesItsClassWithDefaults) {
    struct Case {
        int32_t tag;
        uint64_t classId;
    };
    // Several tags may share a class: seven rows expect Option itself, and both image file tags
    // expect ImageFileOption. The class alone therefore does not identify a row, and the loop
    // compares the tag as well.
    const std::vector<Case> cases = {
        {kTagOfPlain, Option::RTTI_GetClsId()},
        {kTagOfAddBlend, Option::RTTI_GetClsId()},
        {kTagOfMaskMultiply, Option::RTTI_GetClsId()},
        {kTagOfMaskedOverlay, Option::RTTI_GetClsId()},
        {kTagOfScreenBlend, Option::RTTI_GetClsId()},
        {kTagOfMaskedMix, Option::RTTI_GetClsId()},
        {kTagOfMvFreeze, Option::RTTI_GetClsId()},
        {kTagOfAlphaTrack, AlphaTrackOption::RTTI_GetClsId()},
        {kTagOfMirror, MirrorOption::RTTI_GetClsId()},
        {kTagOfView, ViewOption::RTTI_GetClsId()},
        {kTagOfViewSize, ViewSizeOption::RTTI_GetClsId()},
        {kTagOfGifSticker, GifOption::RTTI_GetClsId()},
        {kTagOfImageBuffer, ImageBufferOption::RTTI_GetClsId()},
        {kTagOfImageFile, ImageFileOption::RTTI_GetClsId()},
        {kTagOfLayoutImageFile, ImageFileOption::RTTI_GetClsId()},
        {kTagOfTextImage, TextImageOption::RTTI_GetClsId()},
        {kTagOfBitmapImage, BitmapImageOption::RTTI_GetClsId()},
        {kTagOfTextNode, TextNodeOption::RTTI_GetClsId()},
        {kTagOfImageGroup, ImageGroupOption::RTTI_GetClsId()},
    };
    for (const Case& c : cases) {
        // Adds the tag to each failure message of this pass, since the line number is the same for
        // every row.
        SCOPED_TRACE(c.tag);
        std::shared_ptr<Option> option = MakeOption(c.tag);
        // ASSERT ends the test here on null, because the lines below dereference the option.
        ASSERT_NE(option, nullptr);
        EXPECT_EQ(option->tag, c.tag);
        // The cast must give back the address of the object itself, not merely something non-null.
        EXPECT_EQ(option->RTTI_CastTo(c.classId), option.get());
        ExpectBaseDefaults(*option);
    }
    // Tags whose class does not exist yet, and tags outside the table.
    for (int32_t tag : {0, -1, 7, 10, 64, 1000}) EXPECT_EQ(MakeOption(tag), nullptr) << tag;
}

TEST(Option, SubclassFieldDefaults) {
    MirrorOption mirror;
    // The parentheses around the array keep the preprocessor from splitting its commas into extra
    // macro arguments.
    EXPECT_EQ(mirror.position, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(mirror.scale, (std::array<float, 3>{1, 1, 1}));
    EXPECT_EQ(mirror.angle, 0);

    // ViewSizeOption can be cast to ViewOption, yet it must carry its own tag, 13, and not the 15
    // of a plain ViewOption.
    ViewSizeOption viewSize;
    EXPECT_EQ(viewSize.tag, 13);
    EXPECT_EQ(viewSize.actionsEnabled, 1);
    EXPECT_EQ(viewSize.viewSize, (std::array<float, 2>{0, 0}));
    EXPECT_EQ(ViewOption().tag, 15);

    AlphaTrackOption alpha;
    EXPECT_EQ(alpha.period, 0);
    // A weak pointer that was never assigned counts as expired, so a new option reads the same as
    // one whose track is gone.
    EXPECT_TRUE(alpha.track.expired());

    // A default group has the same tag as a plain option, so only the RTTI cast tells the two
    // apart; another tag has to be passed in.
    GroupOption group;
    EXPECT_EQ(group.tag, kTagOfPlain);
    ExpectBaseDefaults(group);
    EXPECT_EQ(GroupOption(kTagOfGroupBackground).tag, 22);
}

// Each class answers its own id and its bases', and nothing else.
TEST(Option, CastsFollowTheClassTree) {
    ViewSizeOption viewSize;
    EXPECT_EQ(Cast<ViewSizeOption>(viewSize), &viewSize);
    EXPECT_EQ(Cast<ViewOption>(viewSize), &viewSize);
    EXPECT_EQ(Cast<Option>(viewSize), &viewSize);
    EXPECT_EQ(Cast<MirrorOption>(viewSize), nullptr);

    // The reverse direction: an object that is only a ViewOption must not pass for the class
    // derived from it.
    ViewOption view;
    EXPECT_EQ(Cast<ViewSizeOption>(view), nullptr);

    Option plain(kTagOfPlain);
    EXPECT_EQ(Cast<Option>(plain), &plain);
    // A plain Option must refuse the ids of its subclasses, which also shows that none of them
    // reuses the id of Option.
    for (uint64_t id : {AlphaTrackOption::RTTI_GetClsId(), MirrorOption::RTTI_GetClsId(),
                        GroupOption::RTTI_GetClsId(), ViewOption::RTTI_GetClsId()}) {
        EXPECT_EQ(plain.RTTI_CastTo(id), nullptr);
    }
    MirrorOption mirror;
    AlphaTrackOption alpha;
    GroupOption group;
    EXPECT_EQ(Cast<MirrorOption>(mirror), &mirror);
    EXPECT_EQ(Cast<AlphaTrackOption>(alpha), &alpha);
    EXPECT_EQ(Cast<GroupOption>(group), &group);
    // Siblings share only the base, so a cast across the tree gives null.
    EXPECT_EQ(Cast<GroupOption>(alpha), nullptr);
}

// The option does not keep its track alive: once the owner drops it, the option sees it expired.
TEST(AlphaTrackOption, HoldsTheTrackWeakly) {
    auto track = std::make_shared<AlphaTrack>();
    (*track)[0].alpha = 0.25f;
    (*track)[1'000'000].alpha = 1.0f;
    AlphaTrackOption option;
    option.track = track;
    option.period = 2'000'000;
    {
        // The lock makes a second owner, so it lives in its own block. Were it still held at the
        // reset below, the track would survive and expired() would be false.
        auto held = option.track.lock();
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->size(), 2u);
        EXPECT_EQ(held->begin()->second.alpha, 0.25f);
    }
    track.reset();
    EXPECT_TRUE(option.track.expired());
}

// Copies carry the record list whole; the copy is independent of the original.
TEST(Option, CopyCarriesRecords) {
    Option original(kTagOfPlain);
    original.records.push_back({7, {1, 2, 3}});
    original.start = 5;
    Option copy = original;
    EXPECT_EQ(copy.records, original.records);
    EXPECT_EQ(copy.start, 5);
    // Appends to the copy's bytes, taking them from 3 to 4; the original must still have 3, which
    // a shared buffer would break.
    copy.records[0].data.push_back(4);
    EXPECT_EQ(original.records[0].data.size(), 3u);
}

// The group made with the group background tag, 22, must not count as a background option.
TEST(Option, BackgroundOptionIsTagFour) {
    EXPECT_TRUE(isBackgroundOption(Option(kTagOfBackground)));
    EXPECT_FALSE(isBackgroundOption(Option(kTagOfPlain)));
    EXPECT_FALSE(isBackgroundOption(GroupOption(kTagOfGroupBackground)));
}

}  // namespace
}  // namespace zerivo::nerbo

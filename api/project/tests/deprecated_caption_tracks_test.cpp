// The caption base and the deprecated caption tracks (subtitle, bubble caption): the pasters'
// placement and text box into the track and back, each kind through the saved JSON text and the
// sticker track factory back to an equal paster, displays without area, the colour integers, the
// description, the fonts and the resource records.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/project/KTPBubbleCaptionTrack.h"
#include "api/project/KTPSubtitleTrack.h"
#include "api/project/tests/support/RecordJSON.h"
#include "platform/DataRoot.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;
using platform::PlatformColor;
using project_test::ParseObject;
using project_test::Text;

// The same size is the display size of the pasters and the output size given to the track factory,
// so placements divide to exact fractions: 360 / 720 and 640 / 1280 are both 0.5.
constexpr ZanfoSize kDeprecatedCaptionOutput{720.0, 1280.0};

class DeprecatedCaptionTracksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Symbolic links in the temporary path are resolved once here, so the data root and the
        // path compared later in the tests share one spelling.
        root_ = fs::canonical(dir_.path()).string();
        platform::SetDataRoot(root_);
        package_ = root_ + "/Documents/bubble";
        fs::create_directories(package_);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a caption reads the package. Its numbers differ from the geometry BubbleCase sets, so a
        // rebuilt size of 360 x 640 cannot be the file's 100 x 80 taken as it stands.
        std::ofstream(package_ + "/config.json")
            << R"({"pText": "Tap", "x": 50, "y": 40, "w": 100, "h": 80, "du": 2,
                  "tBegin": 0.5, "tEnd": 1.5, "tLeft": 50, "tTop": 40, "tWidth": 60,
                  "tHeight": 20, "n": "b", "frameArry": [{"time": 0, "pic": 0}]})";
    }
    // The data root is not held by the fixture, so without this call the next test in the process
    // would start with this test's folder.
    void TearDown() override { platform::SetDataRoot(""); }

    // The track saved, written as JSON text, parsed and built again by the sticker track factory.
    static std::shared_ptr<KTPStickerTrack> ThroughFile(const KTPStickerTrack& track) {
        const std::string text = Text(track.saveToDictionary());
        // A nan has no spelling in JSON, so one left by a 0 / 0 division must be caught before
        // parsing. The search covers the whole text: captions, font names and paths used with this
        // helper must not contain these letters.
        EXPECT_EQ(text.find("nan"), std::string::npos) << text;
        const std::shared_ptr<KTPDictionary> read = ParseObject(text);
        EXPECT_TRUE(read) << text;
        // The factory gets a bare pointer and the dictionary goes away at the return, so the track
        // has to stand without it. The result is a base pointer; callers cast it down, which also
        // shows that the stored type picked the right class.
        return KTPStickerTrack::pasterTrackWithDictionary(read.get(), kDeprecatedCaptionOutput);
    }

    // A caption on the 720 x 1280 display: 360 x 640 centred, the text box 180 x 320 about (180,
    // 320) of the bubble.
    std::shared_ptr<ZanfoEffectCaption> BubbleCase() const {
        auto caption = ZanfoEffectCaption::initWithFile(package_);
        // ASSERT_TRUE only works in functions that return void, so the helper records the failure,
        // returns null and leaves it to the caller to stop the test.
        EXPECT_TRUE(caption);
        if (!caption) return nullptr;
        caption->setDisplaySize(kDeprecatedCaptionOutput);
        caption->setSize({360, 640});
        caption->setPosition({360, 640});
        caption->setTextFrame({{90, 160}, {180, 320}});
        return caption;
    }

    // Constructed before SetUp runs and destroyed after TearDown, so the folder serves the whole
    // test.
    testkit::TempDir dir_{"deprecated_captions"};
    std::string root_;
    std::string package_;
};

TEST_F(DeprecatedCaptionTracksTest, BubbleCaseStoresQuarterTextBoxAndFillsItBack) {
    const std::shared_ptr<ZanfoEffectCaption> caption = BubbleCase();
    ASSERT_TRUE(caption);
    auto track = std::make_shared<KTPBubbleCaptionTrack>();
    track->updateWithPaster(caption);
    // The keys are read from the parsed text, so the checks see what a file would hold and not
    // just the dictionary in memory.
    const std::shared_ptr<KTPDictionary> saved = ParseObject(Text(track->saveToDictionary()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->pemrik_stringValueForKey("Type"), "bubble_caption");
    // The text width is a share of the display, 180 / 720 = 0.25; against the 360 wide bubble it
    // would be 0.5. The text centre gives 0.5 either way: 180 / 360 inside the bubble, or (180 +
    // 180) / 720 on the display, as the bubble's left edge is at 360 - 360 / 2 = 180. All these
    // values are exact in binary.
    for (const auto& [key, value] :
         std::vector<std::pair<const char*, double>>{{"TextWidth", 0.25},
                                                     {"TextHeight", 0.25},
                                                     {"TextCenterX", 0.5},
                                                     {"TextCenterY", 0.5},
                                                     {"Width", 0.5},
                                                     {"Height", 0.5},
                                                     {"X", 0.5},
                                                     {"Y", 0.5}})
        EXPECT_DOUBLE_EQ(saved->pemrik_doubleValueForKey(key), value) << key;

    // Freshly read from the file, the track builds its caption from the package and the keys.
    const auto loaded = std::dynamic_pointer_cast<KTPBubbleCaptionTrack>(ThroughFile(*track));
    ASSERT_TRUE(loaded);
    const std::shared_ptr<ZanfoEffectCaption> rebuilt = loaded->editorCaption();
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->size(), (ZanfoSize{360, 640}));
    // The corner is worked back from the stored centre and size: 180 - 180 / 2 = 90 and 320 - 320
    // / 2 = 160. Halves and quarters lose nothing on the way, so the rectangles compare exactly.
    EXPECT_EQ(rebuilt->textFrame(), (ZanfoRect{{90, 160}, {180, 320}}));
    EXPECT_EQ(rebuilt->path(), package_);
    // The pointers are compared: a second call hands out the caption built by the first, so
    // changes made to it are not lost to a rebuild.
    EXPECT_EQ(loaded->editorCaption(), rebuilt);
}

TEST_F(DeprecatedCaptionTracksTest, EveryKindThroughTheFileGivesAnEqualPaster) {
    auto alpha = std::make_shared<ZanfoAlphaAction>();
    alpha->setActionID(3);
    alpha->setFromAlpha(0.2f);
    alpha->setToAlpha(0.9f);

    auto subtitle = std::make_shared<ZanfoEffectSubtitle>();
    subtitle->refreshOriginVid(41);
    // The accented letter takes two bytes in UTF-8 and has to survive both the writing and the
    // parsing of the JSON text.
    subtitle->setText("Caf\u00e9 au lait");
    subtitle->setFontName("Helvetica");
    // Components of 0 and 1 become the bytes 0 and 255 and return unchanged, which lets the checks
    // below compare colours exactly.
    subtitle->setTextColor(PlatformColor::RGBA(1, 0, 0, 1));
    subtitle->setHasTextLabel(true);
    subtitle->setTextLabelColor(PlatformColor::RGBA(0, 0, 1, 0.6));
    subtitle->setIsStroke(true);
    subtitle->setStrokeColor(PlatformColor::RGBA(0, 1, 0, 1));

    const std::shared_ptr<ZanfoEffectCaption> caption = BubbleCase();
    ASSERT_TRUE(caption);
    caption->refreshOriginVid(42);
    caption->setText("Bubble");
    caption->setFontName("DejaVu Serif");
    caption->setTextColor(PlatformColor::RGBA(0, 0, 0, 1));
    caption->setTextLabelColor(PlatformColor::RGBA(1, 1, 0, 1));
    caption->setTextStroke(true);
    caption->setTextStrokeColor(PlatformColor::RGBA(1, 0, 1, 1));

    // The two arrays run in parallel: index i pairs a paster with the track class that stores it.
    // Another kind needs an entry in both and a higher loop bound.
    const std::shared_ptr<ZanfoEffectPasterBase> pasters[] = {subtitle, caption};
    const std::shared_ptr<KTPDeprecatedCaptionTrack> tracks[] = {
        std::make_shared<KTPSubtitleTrack>(), std::make_shared<KTPBubbleCaptionTrack>()};
    for (size_t i = 0; i < 2; ++i) {
        ZanfoEffectPasterBase& p = *pasters[i];
        p.setDisplaySize(kDeprecatedCaptionOutput);
        // The bubble keeps its geometry from BubbleCase, where the text box belongs to that size.
        // The subtitle gets values that do not divide evenly, such as 300.3 / 720 = 0.41708..., so
        // rounding on the way through the file is exercised too.
        if (i == 0) {
            p.setSize({300.3, 100.7});
            p.setPosition({123.4, 987.6});
        }
        p.setRotate(0.7);
        p.setMirror(true);
        p.setStartTime(1.1);
        p.setEndTime(3.3);
        // One action object sits in both pasters' lists, so a change to it would show in both. The
        // loaded tracks build their own, which is why its values are compared below and not its
        // address.
        p.actions().push_back(alpha);
        tracks[i]->updateWithPaster(pasters[i]);
        // After an update the track hands out the very paster it was given. A track read from a
        // file has none yet and must build one from its keys, as the next steps check.
        EXPECT_EQ(tracks[i]->editorPasterModel(), pasters[i]);

        const auto loaded =
            std::dynamic_pointer_cast<KTPDeprecatedCaptionTrack>(ThroughFile(*tracks[i]));
        ASSERT_TRUE(loaded) << i;
        EXPECT_EQ(loaded->type(), tracks[i]->type());
        EXPECT_FALSE(loaded->toSticker());
        const std::shared_ptr<ZanfoEffectPasterBase> back = loaded->editorPasterModel();
        ASSERT_TRUE(back) << i;
        EXPECT_EQ(back->displaySize(), kDeprecatedCaptionOutput);
        // Sizes and positions are stored as fractions and multiplied out again, so the last digits
        // of a double may change; EXPECT_FLOAT_EQ allows a few float steps of difference.
        EXPECT_FLOAT_EQ(static_cast<float>(back->size().width), static_cast<float>(p.size().width));
        EXPECT_FLOAT_EQ(static_cast<float>(back->size().height),
                        static_cast<float>(p.size().height));
        EXPECT_FLOAT_EQ(static_cast<float>(back->position().x), static_cast<float>(p.position().x));
        EXPECT_FLOAT_EQ(static_cast<float>(back->position().y), static_cast<float>(p.position().y));
        EXPECT_FLOAT_EQ(static_cast<float>(back->rotate()), 0.7f);
        EXPECT_TRUE(back->mirror());
        EXPECT_FLOAT_EQ(static_cast<float>(back->startTime()), 1.1f);
        EXPECT_FLOAT_EQ(static_cast<float>(back->endTime()), 3.3f);
        ASSERT_EQ(back->actions().size(), 1u) << i;
        const auto action = std::dynamic_pointer_cast<ZanfoAlphaAction>(back->actions()[0]);
        ASSERT_TRUE(action);
        EXPECT_FLOAT_EQ(action->fromAlpha(), 0.2f);
        EXPECT_FLOAT_EQ(action->toAlpha(), 0.9f);
    }

    // The cast result is used unchecked because the loop has asserted the same cast for this
    // track, and a failed assert there ends the test.
    const auto subtitleBack =
        std::dynamic_pointer_cast<KTPSubtitleTrack>(ThroughFile(*tracks[0]))->editorSubtitle();
    ASSERT_TRUE(subtitleBack);
    EXPECT_EQ(subtitleBack->text(), subtitle->text());
    EXPECT_EQ(subtitleBack->fontName(), "Helvetica");
    EXPECT_EQ(subtitleBack->textColor(), subtitle->textColor());
    EXPECT_TRUE(subtitleBack->hasTextLabel());
    // Components go through bytes: 0.6 alpha is 153 / 255.
    EXPECT_EQ(subtitleBack->textLabelColor(), PlatformColor::RGBA(0, 0, 1, 153.0 / 255.0));
    EXPECT_TRUE(subtitleBack->isStroke());
    EXPECT_EQ(subtitleBack->strokeColor(), subtitle->strokeColor());

    const auto captionBack =
        std::dynamic_pointer_cast<KTPBubbleCaptionTrack>(ThroughFile(*tracks[1]))->editorCaption();
    ASSERT_TRUE(captionBack);
    EXPECT_EQ(captionBack->text(), "Bubble");
    EXPECT_EQ(captionBack->fontName(), "DejaVu Serif");
    EXPECT_EQ(captionBack->textColor(), caption->textColor());
    EXPECT_EQ(captionBack->textLabelColor(), caption->textLabelColor());
    EXPECT_TRUE(captionBack->textStroke());
    EXPECT_EQ(captionBack->textStrokeColor(), caption->textStrokeColor());
    EXPECT_EQ(captionBack->textFrame(), caption->textFrame());
}

TEST_F(DeprecatedCaptionTracksTest, DisplayWithoutAreaKeepsThePreviousValues) {
    const std::shared_ptr<ZanfoEffectCaption> caption = BubbleCase();
    ASSERT_TRUE(caption);
    KTPBubbleCaptionTrack track;
    track.updateWithPaster(caption);
    // The last size has two negative sides, whose product is the positive number 1, so a check of
    // the product alone would accept it. The one track goes through all passes, and a value
    // spoiled in one pass stays visible in the next.
    for (const ZanfoSize broken : {ZanfoSize{0, 1280}, ZanfoSize{720, 0}, ZanfoSize{-1, -1}}) {
        auto later = BubbleCase();
        later->setDisplaySize(broken);
        // With this size a division by a zero display side would be 0 / 0, and by the side that is
        // still good 0 / 720 = 0. Both differ from the 0.5 the track has to keep.
        later->setSize({0, 0});
        later->setText("later");
        // A new capture in each pass, made before the update, so a line logged in an earlier pass
        // cannot satisfy the check.
        testkit::UmbLogCapture log;
        track.updateWithPaster(later);
        EXPECT_TRUE(log.Contains("kept")) << broken.width << "x" << broken.height;
        EXPECT_EQ(track.outputSize(), kDeprecatedCaptionOutput);
        EXPECT_FLOAT_EQ(track.width(), 0.5f);
        EXPECT_FLOAT_EQ(track.centerY(), 0.5f);
        EXPECT_FLOAT_EQ(track.textWidth(), 0.25f);
        EXPECT_FLOAT_EQ(track.textCenterX(), 0.5f);
        // Only the placement is held back. The text of the same paster is still taken over, so the
        // refusal must not end the whole update.
        EXPECT_EQ(track.text(), "later");
        const std::string text = Text(track.saveToDictionary());
        EXPECT_EQ(text.find("nan"), std::string::npos) << text;
        // The position of the later caption is still (360, 640), so an unguarded 360 / 0 would
        // appear as inf where the size gives nan.
        EXPECT_EQ(text.find("inf"), std::string::npos) << text;
    }
}

TEST_F(DeprecatedCaptionTracksTest, SubtitleKeysColoursAndFont) {
    // Only the tag: empty text, no colours, an empty font, no stroke.
    const auto bare = ParseObject(R"({"Type": "subtitle", "Text": 5, "TextColor": "red"})");
    const auto loaded = std::dynamic_pointer_cast<KTPSubtitleTrack>(
        KTPStickerTrack::pasterTrackWithDictionary(bare.get(), kDeprecatedCaptionOutput));
    ASSERT_TRUE(loaded);
    // A value of the wrong JSON type counts as missing: the number 5 does not become the text "5",
    // and below, the string "red" does not become a colour.
    EXPECT_EQ(loaded->text(), "");
    EXPECT_FALSE(loaded->textColor());
    EXPECT_FALSE(loaded->textBgColor());
    EXPECT_FALSE(loaded->hasStroke());
    // The font source exists even when the dictionary names none; only its fields are unset.
    EXPECT_FALSE(loaded->font()->sourceId());
    EXPECT_FALSE(loaded->font()->path());
    EXPECT_EQ(loaded->font()->type(), KTPSource::kTypeFont);
    const auto plain = ParseObject(Text(loaded->saveToDictionary()));
    // Unset colours are left out of the saved keys. Writing 0 for them would turn "no colour" into
    // the transparent colour, which is a different state, as the paster below shows.
    EXPECT_FALSE(plain->pemrik_fetchDataForKey("OutlineColor"));
    EXPECT_FALSE(plain->pemrik_fetchDataForKey("TextColor"));
    EXPECT_FALSE(plain->pemrik_fetchDataForKey("NodeKey"));
    // No font name stored: the paster keeps the default font.
    EXPECT_EQ(loaded->editorSubtitle()->fontName(), ZanfoEffectSubtitle::kDefaultFontName);

    // A paster without label or stroke gives the transparent colour, the integer 0.
    auto subtitle = std::make_shared<ZanfoEffectSubtitle>();
    subtitle->setDisplaySize(kDeprecatedCaptionOutput);
    subtitle->setText("x");
    KTPSubtitleTrack track;
    // The node key belongs to the track and not to the paster, so it has to come through the
    // update and the save untouched.
    track.setNodeKey("node-1");
    track.updateWithPaster(subtitle);
    const auto saved = ParseObject(Text(track.saveToDictionary()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->pemrik_fetchDataForKey("OutlineColor")->int64Value(), 0);
    EXPECT_EQ(saved->pemrik_fetchDataForKey("TextBgColor")->int64Value(), 0);
    // Four bytes of 255 are 0xFFFFFFFF, which reads as -1 in a signed 32-bit integer. This is
    // opaque white, the colour of a subtitle whose text colour was not set.
    EXPECT_EQ(saved->pemrik_fetchDataForKey("TextColor")->int64Value(), -1);
    EXPECT_EQ(saved->pemrik_stringValueForKey("NodeKey"), "node-1");
    const auto font = saved->pemrik_dictionaryValueForKey("Font");
    ASSERT_TRUE(font);
    // The font travels by name: the paster's font name is stored as the source id, and no file
    // path is written.
    EXPECT_EQ(font->pemrik_stringValueForKey("SourceId"), ZanfoEffectSubtitle::kDefaultFontName);
    EXPECT_EQ(font->pemrik_stringValueForKey("URL"), "");
    EXPECT_FALSE(font->pemrik_fetchDataForKey("Path"));

    // Back into a paster, label and stroke come on in the transparent colour.
    ZanfoEffectSubtitle again;
    track.fillEditorPaster(again);
    // The track keeps colours and no separate on/off flags. A colour that is present switches the
    // flag on, even as 0, so "off" does not come back from this trip.
    EXPECT_TRUE(again.hasTextLabel());
    EXPECT_TRUE(again.isStroke());
    EXPECT_EQ(again.strokeColor(), PlatformColor::RGBA(0, 0, 0, 0));

    // A paster of another kind moves the placement only.
    auto other = std::make_shared<ZanfoEffectPaster>();
    other->setDisplaySize(kDeprecatedCaptionOutput);
    other->setSize({72, 128});
    track.updateWithPaster(other);
    // 72 / 720 = 0.1 shows that the new placement arrived, while the text is still the one from
    // the subtitle.
    EXPECT_FLOAT_EQ(track.width(), 0.1f);
    EXPECT_EQ(track.text(), "x");
}

TEST_F(DeprecatedCaptionTracksTest, DescriptionCutsLongTextsByUtf16Units) {
    // Up to five UTF-16 units stay whole; longer texts keep four and gain three dots. The emoji
    // takes two units: "ab", emoji, "cd" has six and the first four end just after the emoji. In
    // "abc", emoji, "d" the fourth unit is half of the emoji, so the cut moves back to three. The
    // accented text has seven bytes but five units and stays whole.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "CaptionTrack{T=}"},
        {"Hello", "CaptionTrack{T=Hello}"},
        {"Hello!", "CaptionTrack{T=Hell...}"},
        {"ab\U0001F600cd", "CaptionTrack{T=ab\U0001F600...}"},
        {"abc\U0001F600d", "CaptionTrack{T=abc...}"},
        {"\u00e9t\u00e9s!", "CaptionTrack{T=\u00e9t\u00e9s!}"},
    };
    for (const auto& [text, expected] : cases) {
        KTPSubtitleTrack track;
        track.setText(text);
        EXPECT_EQ(track.description(), expected);
    }
}

TEST_F(DeprecatedCaptionTracksTest, ResourcesAndFactoryTags) {
    auto bubble = std::make_shared<KTPBubbleCaptionTrack>();
    bubble->source()->setPath(package_);
    auto subtitle = std::make_shared<KTPSubtitleTrack>();
    const auto bubbleResources = bubble->allResources();
    ASSERT_EQ(bubbleResources.size(), 2u);
    for (const auto& resource : bubbleResources) {
        EXPECT_EQ(resource->module(), KTPResourceModel::kResourceModuleBubbleCaption);
        // Each record leads back to the track that listed it; the plain addresses are compared.
        EXPECT_EQ(resource->ktpNode().get(), static_cast<void*>(bubble.get()));
    }
    // The order is fixed, font first and package second, and the records refer to the track's own
    // source objects, not to equal ones.
    EXPECT_EQ(bubbleResources[0]->source(), bubble->font());
    EXPECT_EQ(bubbleResources[1]->source(), bubble->source());
    const auto subtitleResources = subtitle->allResources();
    ASSERT_EQ(subtitleResources.size(), 1u);
    // The subtitle has no package, so only its font is listed, under its own module and not the
    // bubble's.
    EXPECT_EQ(subtitleResources[0]->module(), KTPResourceModel::kResourceModuleSubtitle);

    // A bubble whose package does not read gives no paster, with a log line.
    auto lost = std::make_shared<KTPBubbleCaptionTrack>();
    lost->source()->setPath(root_ + "/missing");
    testkit::UmbLogCapture log;
    EXPECT_FALSE(lost->editorCaption());
    EXPECT_TRUE(log.Contains("does not read"));
}

}  // namespace
}  // namespace zanfo

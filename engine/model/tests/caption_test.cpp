/*
 * Drives the public Caption interface with two JSON templates written to a temporary directory,
 * and checks how user edits, a bubble template and a font effect template override one another. A
 * table of independent cases covers modify and dirty flags, template failures, frame animations
 * and the size arithmetic. Two further tests run a full layout through a real text delegate and
 * check the destructor's log line. The layout calls depend on order: prepareTextGeneratorData sets
 * the pixel font size and limits, setTextBitmapData stores the measured bitmap, and
 * prepareRenderData turns its size into fractions of the view.
 */
#include "engine/model/Caption.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

#include "engine/model/FreeTypeTextDelegate.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

// A bubble template: red text, blue stroke of 1000 public units, 2 s cycle, text box 160 x 80 at
// (20, 10) of a 200 x 100 bubble centred at (320, 480), rotated 90 degrees.
const char* kBubble = R"({"n":"b","du":2,"frameArry":[{"time":0,"pic":1}],"timeArry":[],
    "x":320,"y":480,"w":200,"h":100,"tLeft":20,"tTop":10,"tWidth":160,"tHeight":80,
    "tR":255,"tG":0,"tB":0,"strokeR":0,"strokeG":0,"strokeB":255,"strokeWidth":1000,
    "pText":"Hi","tFont":"bubble.ttf","tAngle":90,"tBegin":0.5,"tEnd":0.25})";

// A font effect template: half-transparent green text, inner outline 32 and 128 units, outer
// outline -5 units, fill texture.
const char* kFontEffect = R"({"color":"#8000FF00","texture":"fill.png",
    "outline1":{"data":[{"color":"#FFFFFF","width":32},{"color":"#000000","width":128}]},
    "outline2":{"data":[{"color":"#FF0000","width":-5}]}})";

// Expected colours are compared with ==, so they must equal the parsed values exactly. Red and
// blue are the text and stroke colours in kBubble.
const Color kRed(1, 0, 0, 1);
const Color kBlue(0, 0, 1, 1);
// The template colour puts alpha first: in #8000FF00 the leading 80 is 128 of 255, and the
// remaining 00FF00 is green.
const Color kGreenHalf(0, 1, 0, 128 / 255.0f);
const Color kBlack(0, 0, 0, 1);
const Color kYellow(1, 1, 0, 1);

// Builds the template folders on disk and holds their paths. The directory object is declared
// first because members initialise in declaration order and the paths below are derived from it.
struct Folders {
    testkit::TempDir dir{"caption"};
    std::string bubble = dir.File("bubble");
    std::string font = dir.File("font");
    std::string bad = dir.File("bad");
    // The constructor writes nothing here, so this path stands for a template that does not exist.
    std::string missing = dir.File("missing");
    // Writes one config.json per template folder. It uses EXPECT because a gtest ASSERT contains a
    // return statement with a value expression, which a constructor cannot hold.
    Folders() {
        // Naming std::pair in the first element fixes the element type, which lets the other two
        // be plain braces. The bad folder gets JSON that stops after a key, so the file exists but
        // cannot be parsed.
        for (const auto& [folder, json] :
             {std::pair{bubble, kBubble}, {font, kFontEffect}, {bad, "{\"n\":"}}) {
            // The folder has to exist before the file is written into it. The quotes keep a path
            // with spaces as one argument.
            testkit::RunCommand("mkdir -p '" + folder + "'");
            EXPECT_TRUE(testkit::WriteFileText(folder + "/config.json", json));
        }
    }
};

// Makes a bitmap with a size and no glyphs, which lets cases feed exact, zero or NaN measurements
// without rendering text.
std::shared_ptr<TextBitmapData> Bitmap(float w, float h) {
    auto data = std::make_shared<TextBitmapData>();
    data->width = w;
    data->height = h;
    return data;
}

// Wraps an id in an action, since the frame animation cases tell entries apart by the id of their
// action.
std::shared_ptr<tolm::KeyframeAction> KeyframeWithId(uint32_t id) {
    auto action = std::make_shared<tolm::KeyframeAction>();
    action->setId(id);
    return action;
}

// One table row. The function returns void, which gtest's ASSERT macros need in order to leave it
// early.
struct Case {
    const char* name;
    std::function<void(Caption&, const Folders&, testkit::UmbLogCapture&)> run;
};

// Rows share no caption: the runner passes a new one to each, so a row can rely on default values
// and rows can be reordered.
const Case kCases[] = {
    {"new caption, then prepareRenderData centres it",
     [](Caption& c, const Folders&, testkit::UmbLogCapture&) {
         EXPECT_FALSE(c.needRebuild());
         // -1 marks a position that has not been set. prepareRenderData replaces it with the
         // centre, 0.5, whereas a position set by the user is kept.
         EXPECT_EQ(c.getPosition().x, -1.0f);
         EXPECT_EQ(c.getPosition().y, -1.0f);
         EXPECT_EQ(c.getColor(), kBlack);
         EXPECT_EQ(c.getShadowColor(), Color(1, 1, 1, 1));
         c.prepareRenderData(1280, 720);
         EXPECT_EQ(c.getPosition().x, 0.5f);
         EXPECT_EQ(c.getPosition().y, 0.5f);
         EXPECT_EQ(c.getSize().x, 0.0f);  // no bitmap yet
     }},
    {"dirty mask: text rebuilds, alignment relays out, reset clears",
     [](Caption& c, const Folders&, testkit::UmbLogCapture&) {
         c.setText("abc");
         EXPECT_TRUE(c.needRebuild());
         EXPECT_TRUE(c.isModified(Caption::kModifiedText));
         // Clears the rebuild request left by setText, so that the next checks see the effect of
         // the alignment alone.
         c.resetDirtyFlag();
         // Alignment moves existing glyphs, so it asks for a relayout without a rebuild, unlike
         // text or font changes.
         c.setTextAlignment(2);
         EXPECT_TRUE(c.needRelayout());
         EXPECT_FALSE(c.needRebuild());
         c.setFontStyle({"f.ttf", 0.1f, 0, 1});
         EXPECT_TRUE(c.needRebuild());
         c.resetDirtyFlag();
         EXPECT_FALSE(c.needRelayout());
         EXPECT_FALSE(c.needRebuild());
         // Bits outside 0..30 are ignored; modify bits survive resetDirtyFlag.
         c.setDirtyFlag(31);
         c.setDirtyFlag(-1);
         EXPECT_FALSE(c.isDirty(31));
         c.setDirtyFlag(30);
         EXPECT_TRUE(c.isDirty(30));
         // The font style was set before the last resetDirtyFlag. Dirty bits describe pending work
         // and are cleared together, while modify bits record what the user chose and go one at a
         // time through resetModifyFlag.
         EXPECT_TRUE(c.isModified(Caption::kModifiedFontStyle));
         c.resetModifyFlag(Caption::kModifiedFontStyle);
         EXPECT_FALSE(c.isModified(Caption::kModifiedFontStyle));
     }},
    {"outline units clamp to 0..0.5",
     [](Caption& c, const Folders&, testkit::UmbLogCapture&) {
         // Pairs of public width and stored fraction. Stored width is the input over 128, held to
         // 0..0.5: 10 gives 10/128, 100 would give 0.78 and becomes 0.5, and NaN becomes 0 rather
         // than passing through the clamp.
         const std::pair<float, float> widths[] = {{100, 0.5f},       {64, 0.5f}, {-3, 0},
                                                   {10, 10 / 128.0f}, {NAN, 0},   {INFINITY, 0.5f}};
         for (auto [in, stored] : widths) {
             c.setOutlineWidth(in);
             EXPECT_EQ(c.getOutline1().width[0], stored) << in;
         }
         c.setOutlineWidth(100);
         // The getter multiplies the stored value back by 128, so a clamped 100 reads as 0.5 * 128
         // = 64 while an in-range 10 survives the round trip.
         EXPECT_EQ(c.getOutlineWidth(), 64);
         c.setOutlineWidth(10);
         EXPECT_EQ(c.getOutlineWidth(), 10);
         EXPECT_TRUE(c.isDirty(Caption::kDirtyOutline));
         c.setOutlineColor(kYellow);
         EXPECT_EQ(c.getOutlineColor(), kYellow);
     }},
    {"bubble fills empty text and sets its values",
     [](Caption& c, const Folders& f, testkit::UmbLogCapture&) {
         ASSERT_EQ(c.setBubbleEffectTemplatePath(f.bubble), 0);
         EXPECT_EQ(c.getText(), "Hi");
         EXPECT_TRUE(c.isDirty(Caption::kDirtyText));
         EXPECT_TRUE(c.isDirty(Caption::kDirtyFontStyle));
         EXPECT_EQ(c.getFontStyle().fontPath, "bubble.ttf");
         // Durations are in microseconds, so the template's du of 2 seconds becomes 2000000.
         EXPECT_EQ(c.getDuration(), 2000000);
         EXPECT_EQ(c.getColor(), kRed);
         EXPECT_EQ(c.getOutlineColor(), kBlue);
         EXPECT_EQ(c.getOutline1().width[0], 0.5f);  // 1000/128 clamped
         // Template coordinates are divided by 640 on both axes: 320/640 = 0.5 and 480/640 = 0.75.
         EXPECT_FLOAT_EQ(c.getPosition().x, 0.5f);
         EXPECT_FLOAT_EQ(c.getPosition().y, 0.75f);
         // The text position is the top left corner of the text box before rotation: x is 320 -
         // 200/2 + 20 = 240 and y is 480 - 100/2 + 10 = 440.
         EXPECT_FLOAT_EQ(c.getTextPosition().x, 240 / 640.0f);
         EXPECT_FLOAT_EQ(c.getTextPosition().y, 440 / 640.0f);
         // The sign flips on conversion: 90 degrees in the template becomes minus pi/2 radians.
         EXPECT_FLOAT_EQ(c.getTextRotate(), -std::numbers::pi_v<float> / 2);
     }},
    {"bubble keeps text, duration, position and outline width the user set",
     [](Caption& c, const Folders& f, testkit::UmbLogCapture&) {
         c.setText("mine");
         c.setDuration(5000000);
         c.setPosition(0.2f, 0.3f);
         c.setOutlineWidth(12.8f);
         // Setters mark things dirty too, so the flags are cleared here to show that the template
         // itself does not touch the text.
         c.resetDirtyFlag();
         ASSERT_EQ(c.setBubbleEffectTemplatePath(f.bubble), 0);
         EXPECT_EQ(c.getText(), "mine");
         EXPECT_FALSE(c.isDirty(Caption::kDirtyText));
         EXPECT_EQ(c.getDuration(), 5000000);
         EXPECT_EQ(c.getPosition().x, 0.2f);
         EXPECT_FLOAT_EQ(c.getOutline1().width[0], 0.1f);
         // A user-set outline width claims the whole outline, colour included. The colour was
         // never set, so it stays at the default instead of turning blue.
         EXPECT_EQ(c.getOutlineColor(), Color());  // the user's, not the stroke
     }},
    {"user colour before a bubble wins",
     [](Caption& c, const Folders& f, testkit::UmbLogCapture&) {
         c.setColor(kYellow);
         ASSERT_EQ(c.setBubbleEffectTemplatePath(f.bubble), 0);
         EXPECT_EQ(c.getColor(), kYellow);
     }},
    {"user colour after a bubble wins; font effect wins over it; removal brings it back",
     [](Caption& c, const Folders& f, testkit::UmbLogCapture&) {
         ASSERT_EQ(c.setBubbleEffectTemplatePath(f.bubble), 0);
         c.setColor(kYellow);
         EXPECT_EQ(c.getColor(), kYellow);
         // A font effect takes precedence over both the bubble and a user colour set earlier. That
         // colour is kept underneath, which is why removing the effect with an empty path can
         // bring yellow back.
         ASSERT_EQ(c.setFontEffectTemplatePath(f.font), 0);
         EXPECT_EQ(c.getColor(), kGreenHalf);
         EXPECT_EQ(c.getFontTexturePath(), f.font + "/fill.png");
         EXPECT_TRUE(c.isModified(Caption::kModifiedFontEffect));
         ASSERT_EQ(c.setFontEffectTemplatePath(""), 0);
         EXPECT_EQ(c.getColor(), kYellow);
         EXPECT_EQ(c.getFontTexturePath(), "");
         EXPECT_FALSE(c.isModified(Caption::kModifiedFontEffect));
         // Only the text colour was edited by the user. The outline has no user width, so it falls
         // back to the bubble.
         EXPECT_EQ(c.getOutlineColor(), kBlue);  // the bubble's stroke again
     }},
    {"font effect outlines: widths over 128, clamped; later user edits stay",
     [](Caption& c, const Folders& f, testkit::UmbLogCapture&) {
         c.setOutlineWidth(20);
         c.resetDirtyFlag();
         ASSERT_EQ(c.setFontEffectTemplatePath(f.font), 0);
         EXPECT_TRUE(c.isDirty(Caption::kDirtyOutline));
         // 32/128 = 0.25 fits, 128/128 = 1 is cut to 0.5, and the outer width of -5 is raised to
         // 0. The earlier user width of 20 is hidden while the effect is in force.
         EXPECT_EQ(c.getOutline1().width[0], 0.25f);
         EXPECT_EQ(c.getOutline1().width[1], 0.5f);
         EXPECT_EQ(c.getOutline1().color[0], Color(1, 1, 1, 1));
         EXPECT_EQ(c.getOutline2().width[0], 0.0f);
         EXPECT_EQ(c.getOutline2().color[0], kRed);
         // Edits made while a font effect is active go into the effect's state and into the user
         // state, so they show at once and also outlive the effect.
         c.setColor(kBlue);
         c.setOutlineWidth(64);
         // A bubble applied afterwards leaves the font effect state (with the edits) in force.
         ASSERT_EQ(c.setBubbleEffectTemplatePath(f.bubble), 0);
         EXPECT_EQ(c.getColor(), kBlue);
         EXPECT_EQ(c.getOutline1().width[0], 0.5f);
         EXPECT_EQ(c.getOutline2().color[0], kRed);
         // Removing the font effect: the user width (modify bit 4) beats the bubble stroke.
         ASSERT_EQ(c.setFontEffectTemplatePath(""), 0);
         EXPECT_EQ(c.getOutline1().width[0], 0.5f);
         // The user set a width but no outline colour, so the fallback has the default colour and
         // not the bubble's blue.
         EXPECT_EQ(c.getOutline1().color[0], Color());
         EXPECT_EQ(c.getOutline2(), Outline());
         EXPECT_EQ(c.getColor(), kBlue);  // setColor also wrote the user state
     }},
    {"removal order: bubble first keeps the font effect, then the user state",
     [](Caption& c, const Folders& f, testkit::UmbLogCapture&) {
         ASSERT_EQ(c.setBubbleEffectTemplatePath(f.bubble), 0);
         ASSERT_EQ(c.setFontEffectTemplatePath(f.font), 0);
         // Clears the flags raised by applying the templates, so the font style flag checked below
         // must come from the removal.
         c.resetDirtyFlag();
         ASSERT_EQ(c.setBubbleEffectTemplatePath(""), 0);
         EXPECT_EQ(c.getColor(), kGreenHalf);
         EXPECT_EQ(c.getOutline1().width[0], 0.25f);
         EXPECT_EQ(c.getFontStyle().fontPath, "");  // back to the user's font
         EXPECT_TRUE(c.isDirty(Caption::kDirtyFontStyle));
         EXPECT_EQ(c.getBubbleEffect(), nullptr);
         // Without a bubble the text placement returns to its neutral values: centred, full size
         // and unrotated.
         EXPECT_FLOAT_EQ(c.getTextPosition().x, 0.5f);
         EXPECT_EQ(c.getTextSize().x, 1.0f);
         EXPECT_EQ(c.getTextRotate(), 0.0f);
         ASSERT_EQ(c.setFontEffectTemplatePath(""), 0);
         // With both templates gone and no user colour set, the caption is back at its default
         // black.
         EXPECT_EQ(c.getColor(), kBlack);
         EXPECT_EQ(c.getOutline1(), Outline());
     }},
    {"removal order: font effect first falls back to the bubble",
     [](Caption& c, const Folders& f, testkit::UmbLogCapture&) {
         ASSERT_EQ(c.setBubbleEffectTemplatePath(f.bubble), 0);
         ASSERT_EQ(c.setFontEffectTemplatePath(f.font), 0);
         ASSERT_EQ(c.setFontEffectTemplatePath(""), 0);
         EXPECT_EQ(c.getColor(), kRed);
         EXPECT_EQ(c.getOutlineColor(), kBlue);
         ASSERT_EQ(c.setBubbleEffectTemplatePath(""), 0);
         EXPECT_EQ(c.getColor(), kBlack);
     }},
    {"a user font style survives bubble removal",
     [](Caption& c, const Folders& f, testkit::UmbLogCapture&) {
         c.setFontStyle({"user.ttf", 0.05f, 0, 0});
         ASSERT_EQ(c.setBubbleEffectTemplatePath(f.bubble), 0);
         EXPECT_EQ(c.getFontStyle().fontPath, "bubble.ttf");
         ASSERT_EQ(c.setBubbleEffectTemplatePath(""), 0);
         EXPECT_EQ(c.getFontStyle().fontPath, "bubble.ttf");  // modify bit 1 keeps the path
         // Removing what is not there is a no-op that still answers 0.
         ASSERT_EQ(c.setBubbleEffectTemplatePath(""), 0);
     }},
    {"template failures leave the caption unchanged",
     [](Caption& c, const Folders& f, testkit::UmbLogCapture& log) {
         c.setColor(kYellow);
         // A missing folder and an unparsable file give different codes and different log
         // messages. Callers can tell them apart, and neither changes the colours.
         EXPECT_EQ(c.setBubbleEffectTemplatePath(f.missing), Caption::kTemplateMissing);
         EXPECT_TRUE(log.Contains("bubbleEffectTemplatePath file not exist", "caption"));
         EXPECT_EQ(c.setFontEffectTemplatePath(f.missing), Caption::kTemplateMissing);
         EXPECT_TRUE(log.Contains("fontEffectTemplatePath file not exist", "caption"));
         EXPECT_EQ(c.setBubbleEffectTemplatePath(f.bad), Caption::kTemplateUnreadable);
         EXPECT_TRUE(log.Contains("parse paster failed", "caption"));
         EXPECT_EQ(c.setFontEffectTemplatePath(f.bad), Caption::kTemplateUnreadable);
         EXPECT_TRUE(log.Contains("parse font effect failed", "caption"));
         EXPECT_EQ(c.getColor(), kYellow);
         EXPECT_EQ(c.getFontEffectTemplatePath(), f.bad);  // the path field holds the new path
         EXPECT_EQ(c.getFontTexturePath(), "");
         EXPECT_EQ(c.getBubbleEffect(), nullptr);
     }},
    {"unreadable bubble after a good one drops the template, keeps its state",
     [](Caption& c, const Folders& f, testkit::UmbLogCapture&) {
         ASSERT_EQ(c.setBubbleEffectTemplatePath(f.bubble), 0);
         // The old template is released before the new one is known to parse, but the colours it
         // supplied stay.
         EXPECT_EQ(c.setBubbleEffectTemplatePath(f.bad), Caption::kTemplateUnreadable);
         EXPECT_EQ(c.getBubbleEffect(), nullptr);
         EXPECT_EQ(c.getColor(), kRed);
         c.prepareTextGeneratorData(1280, 720);
         // The text limit comes from the template's text box, so with no template it is zero, the
         // same value as for a caption that never had a bubble.
         EXPECT_EQ(c.getTextLimitSize().x, 0.0f);
     }},
    {"frame animations: removal by id, clearing",
     [](Caption& c, const Folders&, testkit::UmbLogCapture&) {
         // Clearing an empty list changes nothing and raises no flag, in contrast to removing an
         // unknown id further down, which does raise it.
         c.clearFrameAnimation();
         EXPECT_FALSE(c.isDirty(Caption::kDirtyFrameAnimation));
         FrameAnimationParam a{false, 0, 0, KeyframeWithId(1)};
         FrameAnimationParam b{true, 0.5f, 2, KeyframeWithId(2)};
         c.addFrameAnimation(a);
         c.addFrameAnimation(b);
         c.addFrameAnimation(a);
         EXPECT_TRUE(c.isDirty(Caption::kDirtyFrameAnimation));
         // Removal matches on the action id and takes out every match: the list 1, 2, 1 is left
         // with just 2.
         c.removeFrameAnimation(a);
         ASSERT_EQ(c.getFrameAnimationList().size(), 1u);
         EXPECT_EQ(c.getFrameAnimationList().front().actionId(), 2u);
         c.resetDirtyFlag();
         c.removeFrameAnimation(99);
         EXPECT_TRUE(c.isDirty(Caption::kDirtyFrameAnimation));
         EXPECT_EQ(c.getFrameAnimationList().size(), 1u);
         c.resetDirtyFlag();
         c.clearFrameAnimation();
         EXPECT_TRUE(c.isDirty(Caption::kDirtyFrameAnimation));
         EXPECT_TRUE(c.getFrameAnimationList().empty());
         c.addFrameAnimation(FrameAnimationParam{});  // no action: id 0
         c.removeFrameAnimation(0);
         EXPECT_TRUE(c.getFrameAnimationList().empty());
     }},
    {"prepareTextGeneratorData: shorter side truncated",
     [](Caption& c, const Folders& f, testkit::UmbLogCapture&) {
         c.setFontStyle({"", 0.1f, 0, 0});
         // The shorter side is cut to a whole pixel before scaling: 720.7 becomes 720, and 0.1 *
         // 720 = 72 rather than 72.07.
         c.prepareTextGeneratorData(1280.9f, 720.7f);
         EXPECT_FLOAT_EQ(c.getFontStyle().fontSize, 72.0f);
         EXPECT_EQ(c.getTextLimitSize().x, 0.0f);
         ASSERT_EQ(c.setBubbleEffectTemplatePath(f.bubble), 0);
         c.prepareTextGeneratorData(1280, 720);
         // Template units scale by the shorter side over 640. At 720 that is 1.125, so the 160 x
         // 80 box becomes 180 x 90 pixels.
         EXPECT_FLOAT_EQ(c.getTextLimitSize().x, 160 * 720 / 640.0f);
         EXPECT_FLOAT_EQ(c.getTextLimitSize().y, 80 * 720 / 640.0f);
         // A NaN or negative view gives a font size of 0, so no invalid number reaches the text
         // generator.
         c.prepareTextGeneratorData(NAN, -5);
         EXPECT_EQ(c.getFontStyle().fontSize, 0.0f);
     }},
    {"prepareRenderData without a bubble",
     [](Caption& c, const Folders&, testkit::UmbLogCapture&) {
         c.setStartTime(1000);
         c.setDuration(3000);
         c.setTextBitmapData(Bitmap(320, 90), 1.0f);
         c.prepareRenderData(1280, 720);
         // Without a bubble the size is the bitmap over the view: 320/1280 = 0.25 and 90/720 =
         // 0.125. The text also takes the caption's own start time and duration.
         EXPECT_FLOAT_EQ(c.getSize().x, 0.25f);
         EXPECT_FLOAT_EQ(c.getSize().y, 0.125f);
         EXPECT_EQ(c.getTextStartTime(), 1000);
         EXPECT_EQ(c.getTextDuration(), 3000);
         c.setTextBitmapData(Bitmap(0, 0), 1.0f);  // keeps the previous size
         c.prepareRenderData(1280, 720);
         EXPECT_FLOAT_EQ(c.getSize().x, 0.25f);
         // Neither a null bitmap nor an empty view may overwrite the last good size.
         c.setTextBitmapData(nullptr, 1.0f);
         c.prepareRenderData(0, 0);
         EXPECT_FLOAT_EQ(c.getSize().y, 0.125f);
     }},
    {"prepareRenderData with a bubble; zero-sized bitmap keeps the size",
     [](Caption& c, const Folders& f, testkit::UmbLogCapture&) {
         ASSERT_EQ(c.setBubbleEffectTemplatePath(f.bubble), 0);
         c.setStartTime(1000000);
         c.setTextBitmapData(Bitmap(180, 45), 1.0f);  // at s = 1.125: (160, 40) template units
         c.prepareRenderData(1280, 720);
         // The 160 x 40 text already fills the width of the 160 x 80 box, so it needs no scaling.
         // Text size is a fraction of the bubble, 160/200 and 40/100, while the caption size is
         // the whole bubble in view fractions.
         EXPECT_FLOAT_EQ(c.getTextSize().x, 0.8f);
         EXPECT_FLOAT_EQ(c.getTextSize().y, 0.4f);
         EXPECT_FLOAT_EQ(c.getSize().x, 200 * 1.125f / 1280);
         EXPECT_FLOAT_EQ(c.getSize().y, 100 * 1.125f / 720);
         // The text starts tBegin after the caption: 1000000 + 0.5 s = 1500000.
         EXPECT_EQ(c.getTextStartTime(), 1500000);
         EXPECT_EQ(c.getTextDuration(), 2000000 - (500000 + 2000000) + 250000);
         // One unusable side is enough to reject a bitmap, whether it is zero or NaN. The text and
         // caption sizes from the previous call both stay.
         for (auto bitmap : {Bitmap(0, 0), Bitmap(100, 0), Bitmap(NAN, 5)}) {
             c.setTextBitmapData(bitmap, 1.0f);
             c.prepareRenderData(1280, 720);
             EXPECT_FLOAT_EQ(c.getTextSize().x, 0.8f);
             EXPECT_FLOAT_EQ(c.getSize().y, 100 * 1.125f / 720);
         }
         c.setTextBitmapData(Bitmap(180, 45), 1.0f);
         c.prepareRenderData(0, 720);  // a view without width
         // A zero width must not lead to a division that leaves infinity or NaN in the size.
         EXPECT_TRUE(std::isfinite(c.getSize().x));
         EXPECT_FLOAT_EQ(c.getTextSize().x, 0.8f);
     }},
    {"setTextBitmapData resets the padding",
     [](Caption& c, const Folders&, testkit::UmbLogCapture&) {
         auto bitmap = Bitmap(10, 20);
         c.setTextBitmapData(bitmap, 2.0f);
         // Shared pointers compare by address, so this shows that the caption keeps the same
         // bitmap object and not a copy.
         EXPECT_EQ(c.getTextBitmapData(), bitmap);
         EXPECT_EQ(c.getBackgroundPadding().x, 0.0f);
     }},
    {"toString of a new and of an edited caption",
     [](Caption& c, const Folders&, testkit::UmbLogCapture&) {
         // The output is compared byte for byte, with the final newline. The position shows the
         // unset marker -1 because prepareRenderData has not run.
         EXPECT_EQ(c.toString(),
                   "id=0&startTime=0&duration=0&rotate=0&scale=1&text=&position=(-1,-1)"
                   "&fontSylte=(fontPath:,fontSize:0,typeface:0)\n");
         c.setId(7);
         c.setStartTime(1500000);
         c.setDuration(2000000);
         c.setRotate(0.5f);
         c.setScale(1.25f);
         c.setText("a&b");
         c.setPosition(0.25f, 0.75f);
         c.setFontStyle({"/f/a.ttf", 0.1f, 0, 3});
         c.prepareTextGeneratorData(720, 1280);
         // The text is written as it is, with its & unescaped, so the result cannot be split
         // reliably on that character. The font size is the pixel value from
         // prepareTextGeneratorData, 0.1 * 720 = 72, not the relative 0.1.
         EXPECT_EQ(c.toString(),
                   "id=7&startTime=1500000&duration=2000000&rotate=0.5&scale=1.25&text=a&b"
                   "&position=(0.25,0.75)&fontSylte=(fontPath:/f/a.ttf,fontSize:72,typeface:3)\n");
     }},
};

// Runs each row with its own caption and log but one shared set of folders, so rows must not
// change the files. A failed ASSERT leaves that row's function and the loop goes on; the trace
// adds the row name to the failure.
TEST(CaptionTest, EdgeCases) {
    Folders folders;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        testkit::UmbLogCapture log;
        Caption caption;
        c.run(caption, folders, log);
    }
}

// The editor's flow: font size from the view, glyphs from the caption's delegate, sizes back.
TEST(CaptionTest, LaysOutThroughItsDelegate) {
    Folders folders;
    Caption caption;
    caption.setTextGeneratorDelegate(std::make_shared<FreeTypeTextDelegate>());
    caption.setText("Hello, captions");
    caption.setFontStyle({"", 0.1f, 0, 0});
    // One layout pass, used with and without a bubble. The font size and limits are read after
    // prepareTextGeneratorData because that call computes them from the view. The lambda returns
    // nothing so that ASSERT_NE can be used inside it.
    auto layOut = [&caption] {
        caption.prepareTextGeneratorData(1280, 720);
        TextGeneratorParam param;
        param.textAlignment = caption.getTextAlignment();
        param.fontName = caption.getFontStyle().fontPath;
        param.faceType = caption.getFontStyle().typeface;
        param.fontSize = static_cast<int32_t>(caption.getFontStyle().fontSize);
        // Zero when there is no bubble, and the scaled text box when there is one: 180 x 90 at
        // this view size.
        param.limitWidth = static_cast<int32_t>(caption.getTextLimitSize().x);
        param.limitHeight = static_cast<int32_t>(caption.getTextLimitSize().y);
        auto bitmap =
            caption.getTextGeneratorDelegate()->generateTextBitmap(caption.getText(), param);
        ASSERT_NE(bitmap, nullptr);
        caption.setTextBitmapData(bitmap, 1.0f);
        caption.prepareRenderData(1280, 720);
    };
    layOut();
    auto bitmap = caption.getTextBitmapData();
    // The exact height depends on the font, so this asks for at least 90 percent of the 72 pixel
    // font size.
    EXPECT_GT(bitmap->height, 72 * 0.9f);
    EXPECT_FALSE(bitmap->glyphs.empty());
    EXPECT_FLOAT_EQ(caption.getSize().x, bitmap->width / 1280);
    EXPECT_FLOAT_EQ(caption.getSize().y, bitmap->height / 720);

    // In a bubble the text is fitted into the template's text box (160 x 80 units at 720 px).
    ASSERT_EQ(caption.setBubbleEffectTemplatePath(folders.bubble), 0);
    // Must follow the template call, which writes its own font path into the style.
    caption.setFontStyle({"", 0.1f, 0, 0});  // the bubble's font file is not installed
    layOut();
    bitmap = caption.getTextBitmapData();
    EXPECT_LE(bitmap->width, std::ceil(160 * 1.125f));
    EXPECT_LE(bitmap->height, std::ceil(80 * 1.125f));
    EXPECT_GT(bitmap->width, 0);
    EXPECT_LE(caption.getTextSize().x, 1.0f + 1e-5f);
    EXPECT_LE(caption.getTextSize().y, 1.0f + 1e-5f);
    // Converts both text sizes from bubble fractions to text box fractions. The larger must be
    // exactly 1, meaning the text is scaled until one side touches the box while the other stays
    // within it.
    EXPECT_FLOAT_EQ(
        std::max(caption.getTextSize().x * 200 / 160, caption.getTextSize().y * 100 / 80), 1.0f);
}

TEST(CaptionTest, DestructorLogsDealloc) {
    // Capture starts before the caption exists, and the inner scope ends the caption's life before
    // the log is read.
    testkit::UmbLogCapture log;
    { Caption caption; }
    EXPECT_TRUE(log.Contains("caption dealloc", "caption"));
}

}  // namespace
}  // namespace zerivo::nerbo

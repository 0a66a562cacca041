// Roll captions: the track through the sticker-track factory, items to and from the editor's
// styles (the kept style objects, the 2.5/4 and 1/3 ranges), resources and their removal, odd
// stored values loaded to sane ones and saved back byte-identical, colours packed as the SDK
// packs them, and the stored default font name resolved through fontconfig.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/project/KTPRollCaptionTrack.h"
#include "api/project/tests/support/RecordJSON.h"
#include "platform/text/FontCatalog.h"
#include "sdk/ZanfoSDKColor.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

using platform::PlatformColor;
using project_test::ParseObject;
using project_test::Text;

using RollStyles = std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>>;

// Loads through the factory, so the "Type" text decides the class. The cast gives null when the
// factory returned nothing or another kind of track, which is why callers assert the result before
// using it.
std::shared_ptr<KTPRollCaptionTrack> RollTrackFrom(const std::string& text) {
    return std::dynamic_pointer_cast<KTPRollCaptionTrack>(
        KTPStickerTrack::pasterTrackWithDictionary(ParseObject(text).get(), {720.0, 1280.0}));
}

// The end time is set apart because initWithText takes just the text and the start. Colour and
// font keep the style's defaults, which later show up in saved items as TextColor -1 and SourceId
// "Helvetica".
std::shared_ptr<ZanfoRollCaptionItemStyle> RollStyle(const std::string& text, double start,
                                                     double end) {
    auto style = ZanfoRollCaptionItemStyle::initWithText(text, start);
    style->setEndTime(end);
    return style;
}

// A colour as readable text for comparisons: its space and components, or "none".
std::string RollTrackColor(const std::optional<PlatformColor>& color) {
    if (!color) return "none";
    std::ostringstream text;
    // Seventeen significant digits tell any two different doubles apart, so equal texts mean equal
    // components and not merely close ones.
    text << std::setprecision(17)
         << (color->space() == PlatformColor::Space::kGrey  ? "grey("
             : color->space() == PlatformColor::Space::kRGB ? "rgba("
                                                            : "other(");
    for (size_t i = 0; i < color->components().size(); ++i)
        text << (i ? "," : "") << color->components()[i];
    return text.str() + ")";
}

TEST(RollCaptionTrackTest, FactoryBuildsTheTrackAndEmptyOneSavesEmptyItems) {
    // A track built directly, without a dictionary, still writes its "Type", which the factory
    // needs to load it again.
    KTPRollCaptionTrack track;
    EXPECT_EQ(Text(track.saveToDictionary()), R"({"Items":[],"Type":"roll_captions"})");

    auto loaded = RollTrackFrom(R"({"Type":"roll_captions","Items":[{"Text":"a"}]})");
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->items().size(), 1u);
    EXPECT_EQ(loaded->items()[0]->text(), "a");
    // The factory's output size is not written back.
    EXPECT_FALSE(loaded->saveToDictionary()->find("OutputWidth"));
}

TEST(RollCaptionTrackTest, ItemsAndStylesConvertBothWays) {
    // A stored item of 2.5 to 4 gives a style of that range.
    auto track = RollTrackFrom(
        R"({"Type":"roll_captions","Items":[{"Text":"one","TimelineIn":2.5,"TimelineOut":4,)"
        R"("TextColor":-16777216,"Font":{"SourceId":"DejaVu Serif"}}]})");
    ASSERT_TRUE(track);
    RollStyles styles = track->editorItems();
    ASSERT_EQ(styles.size(), 1u);
    // Exact comparison is fine here: 2.5 and 4 have exact binary forms, so no rounding can creep
    // in.
    EXPECT_EQ(styles[0]->startTime(), 2.5);
    EXPECT_EQ(styles[0]->endTime(), 4.0);
    EXPECT_EQ(styles[0]->text(), "one");
    // The stored -16777216 is 0xFF000000 as a signed 32-bit number: alpha 255 over red, green and
    // blue 0, which is opaque black.
    EXPECT_EQ(RollTrackColor(styles[0]->textColor()),
              RollTrackColor(PlatformColor::RGBA(0, 0, 0, 1)));
    // The stored item has no "OutlineColor", and the style shows none instead of a default.
    EXPECT_FALSE(styles[0]->strokeColor());
    EXPECT_EQ(styles[0]->fontName(), "DejaVu Serif");
    // Built once and kept, also after the item changes.
    track->items()[0]->setText("changed");
    EXPECT_EQ(track->editorItems()[0], styles[0]);
    EXPECT_EQ(styles[0]->text(), "one");

    // A style of 1 to 3 gives an item saved with 1 and 3; the very styles come back, in order.
    RollStyles given{RollStyle("first", 1.0, 3.0), RollStyle("second", 3.0, 0.0)};
    given[1]->setStrokeColor(PlatformColor::RGBA(1, 0, 0, 1));
    // The update replaces the item loaded above instead of adding to it, so two items are expected
    // below, not three.
    track->updateWithItems(given);
    EXPECT_EQ(track->editorItems(), given);
    const auto saved = track->saveToDictionary();
    const auto items = saved->pemrik_arrayValueForKey("Items");
    ASSERT_TRUE(items && items->size() == 2);
    // Comparing the whole text also catches keys that should be absent: "first" was given no
    // stroke colour, so no "OutlineColor" may appear. The text colour was never set, and the
    // style's default is saved as -1.
    EXPECT_EQ(Text((*items)[0].dictionary()),
              R"({"Font":{"SourceId":"Helvetica","URL":""},"Text":"first","TextColor":-1,)"
              R"("TimelineIn":1.0,"TimelineOut":3.0})");
    // Opaque red packs to 0xFFFF0000, or 4294901760; read as a signed 32-bit number that is
    // 4294901760 - 4294967296 = -65536.
    EXPECT_EQ((*items)[1].dictionary()->pemrik_longValueForKey("OutlineColor"), -65536);

    // Loaded again, the styles are new objects with the same dictionary form.
    auto reread = RollTrackFrom(Text(saved));
    ASSERT_TRUE(reread);
    RollStyles rebuilt = reread->editorItems();
    ASSERT_EQ(rebuilt.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(rebuilt[i], given[i]);
        EXPECT_EQ(Text(rebuilt[i]->toDictionary()), Text(given[i]->toDictionary()));
    }
}

TEST(RollCaptionTrackTest, BareItemKeepsNoneWhereTheStyleWouldDefault) {
    KTPRollCaptionItem item;
    item.setTimelineIn(0.5);
    item.setTimelineOut(2.0);
    // An item that never met a style leaves out its text and colours, but the font is still
    // written, with empty SourceId and URL.
    EXPECT_EQ(Text(item.saveToDictionary()),
              R"({"Font":{"SourceId":"","URL":""},"TimelineIn":0.5,"TimelineOut":2.0})");
    // Styles made by initWithText start with a font name and a text colour. Here the item's
    // missing values must win over those defaults, or saving the style back would add values the
    // item never had.
    auto style = item.toEditorItem();
    EXPECT_FALSE(style->text());
    EXPECT_FALSE(style->textColor());
    EXPECT_FALSE(style->fontName());
    EXPECT_EQ(style->endTime(), 2.0);
}

TEST(RollCaptionTrackTest, StyleUpdateKeepsFontFileAndAddress) {
    auto item = KTPRollCaptionItem::initWithDictionary(
        ParseObject(R"({"Font":{"SourceId":"old","Path":"/fonts/a.ttf","URL":"u"}})").get());
    auto style = RollStyle("x", 0.0, 1.0);
    style->setFontName("new");
    // A style carries a font name but no file or address, so the update may replace the SourceId
    // alone. Building a fresh font from the name would lose the path and URL checked below.
    item->updateWithItemStyle(style);
    EXPECT_EQ(item->editorItem(), style);
    EXPECT_EQ(item->font()->sourceId(), "new");
    EXPECT_EQ(item->font()->path(), "/fonts/a.ttf");
    EXPECT_EQ(item->font()->URL(), "u");
    // The stored font dictionary names no type; the item supplies it.
    EXPECT_EQ(item->font()->type(), KTPSource::kTypeFont);

    // The capture begins after the valid update, so the messages counted below belong to the two
    // bad updates.
    testkit::UmbLogCapture log;
    // A null style is refused with a message, and the style held before stays in place.
    item->updateWithItemStyle(nullptr);
    EXPECT_EQ(item->editorItem(), style);
    auto nan = RollStyle("y", std::nan(""), HUGE_VAL);
    // The NaN start and the infinite end are each replaced by 0.0 and each logged, hence the count
    // of two.
    item->updateWithItemStyle(nan);
    EXPECT_EQ(item->timelineIn(), 0.0);
    EXPECT_EQ(item->timelineOut(), 0.0);
    EXPECT_EQ(log.Count("KTPRollCaptionItem", "not finite"), 2u);
    EXPECT_TRUE(log.Contains("no item style", "KTPRollCaptionItem"));
}

TEST(RollCaptionTrackTest, ResourcesNameItemsAndRemovalTakesOneItem) {
    KTPRollCaptionTrack track;
    track.updateWithItems({RollStyle("a", 0, 1), RollStyle("b", 1, 2), RollStyle("c", 2, 3)});
    auto resources = track.allResources();
    ASSERT_EQ(resources.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(resources[i]->module(), KTPResourceModel::kResourceModuleRollCaptionFont);
        // The record holds the very item, not a position or a copy of it. Removal depends on this
        // identity, so a record keeps its meaning when other items go.
        EXPECT_EQ(resources[i]->ktpNode(), track.items()[i]);
        EXPECT_EQ(resources[i]->source(), track.items()[i]->font());
    }

    // Another track's record, or one naming nothing, changes nothing.
    auto other = std::make_shared<KTPRollCaptionTrack>();
    EXPECT_FALSE(track.removeNodeWithResource(KTPResourceModel(6, other, nullptr)));
    EXPECT_FALSE(track.removeNodeWithResource(KTPResourceModel(6, nullptr, nullptr)));
    EXPECT_EQ(track.items().size(), 3u);

    // The record was taken before the removal and names "b", so "a" and "c" stay in their order.
    EXPECT_TRUE(track.removeNodeWithResource(*resources[1]));
    ASSERT_EQ(track.items().size(), 2u);
    EXPECT_EQ(track.items()[0]->text(), "a");
    EXPECT_EQ(track.items()[1]->text(), "c");
    EXPECT_FALSE(track.removeNodeWithResource(*resources[1]));  // already gone

    // The track's own record: yes, and the track keeps its items (the timeline drops it).
    auto held = std::make_shared<KTPRollCaptionTrack>();
    // This track is held by a shared pointer because the record below must name the track itself
    // as its node.
    held->updateWithItems({RollStyle("only", 0, 1)});
    EXPECT_TRUE(held->removeNodeWithResource(KTPResourceModel(6, held, nullptr)));
    EXPECT_EQ(held->items().size(), 1u);
    // Removing the only item leaves no resource: the timeline's cue to drop the track.
    EXPECT_TRUE(held->removeNodeWithResource(*held->allResources()[0]));
    EXPECT_TRUE(held->allResources().empty());
    EXPECT_EQ(Text(held->saveToDictionary()), R"({"Items":[],"Type":"roll_captions"})");
}

TEST(RollCaptionTrackTest, OddStoredValuesLoadSaneAndSaveBackStably) {
    testkit::UmbLogCapture log;
    // Five entries: three objects with odd values, and a string and an array between them that are
    // no items at all.
    auto track = RollTrackFrom(
        R"({"Type":"roll_captions","Items":[{"Text":5,"TimelineIn":"abc","TimelineOut":"1e999",)"
        R"("TextColor":"red","OutlineColor":null,"Font":"x"},"stray",)"
        R"({"Text":"%f %n","TimelineIn":-3,"TimelineOut":1e39,"TextColor":4294967295,)"
        R"("OutlineColor":1.5e10,"Font":{"SourceId":7}},[],)"
        R"({"TimelineIn":true,"TimelineOut":" 2.5s"}]})");
    ASSERT_TRUE(track);
    const auto items = track->items();
    ASSERT_EQ(items.size(), 3u);  // the non-objects are skipped alone
    EXPECT_EQ(log.Count("KTPRollCaptionTrack", "not an object"), 2u);

    EXPECT_FALSE(items[0]->text());
    EXPECT_EQ(items[0]->timelineIn(), 0.0);
    // The text "1e999" overflows to infinity, so it loads as 0.0 with a message; "abc" for
    // TimelineIn has no leading number and also gives 0.0.
    EXPECT_EQ(items[0]->timelineOut(), 0.0);
    EXPECT_FALSE(items[0]->textColor());
    EXPECT_FALSE(items[0]->outlineColor());
    EXPECT_FALSE(items[0]->font()->sourceId());
    EXPECT_TRUE(log.Contains("\"TimelineOut\" is not a finite", "KTPRollCaptionItem"));
    EXPECT_TRUE(log.Contains("\"TextColor\" is no number", "KTPRollCaptionItem"));

    // The percent signs must come back untouched, which would fail if the text were ever used as a
    // printf-style format.
    EXPECT_EQ(items[1]->text(), "%f %n");
    EXPECT_EQ(items[1]->timelineIn(), -3.0);
    // 1e39 is a finite double but lies above the largest float, about 3.4e38, so it is held to
    // that limit. The negative start is in range and stays.
    EXPECT_EQ(items[1]->timelineOut(), static_cast<double>(FLT_MAX));
    // 4294967295 is 0xFFFFFFFF, all four bytes 255: opaque white, the same colour that is saved as
    // -1.
    EXPECT_EQ(RollTrackColor(items[1]->textColor()),
              RollTrackColor(PlatformColor::RGBA(1, 1, 1, 1)));
    // 15000000000 = 0x37E11D600: the low 32 bits only.
    EXPECT_EQ(
        RollTrackColor(items[1]->outlineColor()),
        RollTrackColor(pemrik_colorWithDecimal(static_cast<uint64_t>(15000000000 & 0xFFFFFFFF))));

    EXPECT_EQ(items[2]->timelineIn(), 1.0);
    // Leading blanks are skipped and the text after the number is ignored, so " 2.5s" reads as
    // 2.5; the stored true above counts as 1.
    EXPECT_EQ(items[2]->timelineOut(), 2.5);

    const std::string first = Text(track->saveToDictionary());
    EXPECT_EQ(first.find("\"stray\""), std::string::npos);
    auto again = RollTrackFrom(first);
    ASSERT_TRUE(again);
    // The first save already differs from the odd input, so stability is checked between the first
    // and second saves: values once made sane must not shift again.
    EXPECT_EQ(Text(again->saveToDictionary()), first);

    // "Items" that is not an array loads nothing, logged; a missing one silently.
    log.Clear();
    auto bad = RollTrackFrom(R"({"Type":"roll_captions","Items":{"Text":"a"}})");
    ASSERT_TRUE(bad);
    EXPECT_TRUE(bad->items().empty());
    EXPECT_EQ(log.Count("KTPRollCaptionTrack", "not an array"), 1u);
    ASSERT_TRUE(RollTrackFrom(R"({"Type":"roll_captions"})"));
    // Still one: the count from the previous load has not grown, so the missing "Items" logged
    // nothing.
    EXPECT_EQ(log.Count("KTPRollCaptionTrack", "not an array"), 1u);
}

// The style's "%lu" text and the record's integer are the SDK's packing of the same colour.
TEST(RollCaptionTrackTest, ColoursAgreeWithTheSdkPacking) {
    // Besides plain colours, the list has a low alpha, a colour space that is neither grey nor
    // RGB, and components outside 0 to 1.
    const PlatformColor colors[] = {
        PlatformColor::Grey(0.5, 1.0), PlatformColor::RGBA(0.2, 0.4, 0.6, 0.8),
        PlatformColor::RGBA(1, 1, 1, 0.1), PlatformColor::Other({0.1, 0.2, 0.3}),
        PlatformColor::RGBA(2.0, -1.0, 0.5, 1.0)};
    for (const PlatformColor& color : colors) {
        KTPRollCaptionItem item;
        item.setText("t");
        item.setTextColor(color);
        item.setOutlineColor(color);
        const uint64_t packed = pemrik_colorToDecimal(color);
        // The packing returns an unsigned number while the record is read as signed; the cast
        // keeps the bits and makes the two comparable. The style's text, checked below, is the
        // unsigned form.
        EXPECT_EQ(item.saveToDictionary()->pemrik_longValueForKey("TextColor"),
                  static_cast<int64_t>(packed));
        const auto styled = item.toEditorItem()->toDictionary();
        EXPECT_EQ(styled->pemrik_stringValueForKey("textColor"), std::to_string(packed));
        EXPECT_EQ(styled->pemrik_stringValueForKey("strokeColor"), std::to_string(packed));
    }
}

// The saved file as another reader sees it.
TEST(RollCaptionTrackTest, SavedFormThroughJq) {
    testkit::TempDir dir;
    KTPRollCaptionTrack track;
    RollStyles styles{RollStyle("first", 0.1, 2.0), RollStyle("second", 2.0, 0.0)};
    // With no colour the key must be left out altogether. The jq filter asks with has(), which
    // would answer true for a key stored as null.
    styles[1]->setTextColor(std::nullopt);
    track.updateWithItems(styles);
    const std::string file = dir.File("roll.json");
    ASSERT_TRUE(KTPJSONWriteFile(KTPValue(track.saveToDictionary()), file));
    const testkit::CommandResult jq = testkit::RunCommand(
        "jq -c '[.Type, (.Items | length), .Items[0].TimelineIn, .Items[0].TextColor, "
        ".Items[1].Font.SourceId, (.Items[1] | has(\"TextColor\"))]' " +
        testkit::ShellQuote(file));
    ASSERT_EQ(jq.status, 0);
    EXPECT_EQ(jq.output, R"(["roll_captions",2,0.1,-1,"Helvetica",false])"
                         "\n");
}

// The stored name is data; a font comes from fontconfig's default sans-serif.
TEST(RollCaptionTrackTest, StoredDefaultFontNameResolvesToDefaultSansSerif) {
    auto track = RollTrackFrom(
        R"({"Type":"roll_captions","Items":[{"Text":"a","Font":{"SourceId":"Helvetica"}}]})");
    ASSERT_TRUE(track);
    const auto style = track->editorItems()[0];
    EXPECT_EQ(style->fontName(), "Helvetica");
    // The expected file is asked of fontconfig when the test runs, so it holds on any machine with
    // a sans-serif font, whichever that is.
    const std::string sans = platform::text::FontCatalog::MatchFile("sans-serif");
    ASSERT_FALSE(sans.empty());
    EXPECT_EQ(style->fontFile(), sans);
    // Finding a font file must not rewrite the item: the saved name is still the stored one.
    EXPECT_NE(Text(track->saveToDictionary()).find(R"("SourceId":"Helvetica")"), std::string::npos);
}

}  // namespace
}  // namespace zanfo

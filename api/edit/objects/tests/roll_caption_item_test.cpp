// Roll-caption item styles: the two ways of making one, the all-string dictionary of the older
// project file (exact text, odd strings read to sane values and written back stably, format
// directives kept as text), the outline rule and the default font resolved through fontconfig.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoRollCaptionItemStyle.h"
#include "platform/text/FontCatalog.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

using platform::PlatformColor;

// Text that does not parse gives a null pointer, which itemWithDict reads like a missing
// dictionary. Callers pass .get() on the temporary result, which lives until the end of the full
// expression, so the raw pointer must not be kept.
std::shared_ptr<KTPDictionary> RollStyleParse(const std::string& text) {
    std::optional<KTPValue> value = KTPJSONParse(text);
    return value ? value->dictionary() : nullptr;
}

// Comparing whole dictionaries as JSON text checks keys and values at once. A failed write gives
// the marker text instead of an empty string.
std::string RollStyleText(const std::shared_ptr<KTPDictionary>& dictionary) {
    return KTPJSONString(KTPValue(dictionary), false).value_or("(unwritable)");
}

// A colour as readable text for comparisons: its space and components, or "none".
std::string RollStyleColor(const std::optional<PlatformColor>& color) {
    // A missing colour and a clear one must stay apart: the first prints "none", the second
    // "rgba(0,0,0,0)".
    if (!color) return "none";
    std::ostringstream text;
    // Seventeen significant digits tell any two different doubles apart, so equal text means equal
    // components.
    text << std::setprecision(17)
         << (color->space() == PlatformColor::Space::kGrey  ? "grey("
             : color->space() == PlatformColor::Space::kRGB ? "rgba("
                                                            : "other(");
    for (size_t i = 0; i < color->components().size(); ++i)
        text << (i ? "," : "") << color->components()[i];
    return text.str() + ")";
}

TEST(RollCaptionItemStyleTest, MadeWithTextOrPlain) {
    auto style = ZanfoRollCaptionItemStyle::initWithText("Hi", 1.5);
    EXPECT_EQ(style->text(), "Hi");
    EXPECT_EQ(style->startTime(), 1.5);
    EXPECT_EQ(style->endTime(), 0.0);
    // The default white lives in the grey space with a grey and an alpha component, so it prints
    // as grey(1,1). White read from a dictionary is RGB and would not match this text.
    EXPECT_EQ(RollStyleColor(style->textColor()), RollStyleColor(PlatformColor::Grey(1.0, 1.0)));
    EXPECT_FALSE(style->strokeColor());
    EXPECT_EQ(style->fontName(), "Helvetica");

    ZanfoRollCaptionItemStyle plain;
    // The plain constructor sets no defaults, not even Helvetica, unlike initWithText and
    // itemWithDict.
    EXPECT_FALSE(plain.text() || plain.textColor() || plain.strokeColor() || plain.fontName());
    EXPECT_EQ(plain.startTime(), 0.0);
    // Without a text the dictionary ends at once.
    EXPECT_EQ(RollStyleText(plain.toDictionary()), "{}");
}

TEST(RollCaptionItemStyleTest, DictionaryHoldsStringsOnly) {
    auto style = ZanfoRollCaptionItemStyle::initWithText("Hi", 1.5);
    style->setEndTime(3.0);
    // Times carry six decimals and a missing stroke colour is written as "0". White packs to
    // 0xFFFFFFFF, whose top bit is set; widened with its sign to 64 bits it becomes 2^64 - 1, the
    // long number expected for textColor.
    EXPECT_EQ(RollStyleText(style->toDictionary()),
              R"({"endTime":"3.000000","fontName":"Helvetica","startTime":"1.500000",)"
              R"("strokeColor":"0","text":"Hi","textColor":"18446744073709551615"})");

    // Alpha 0.5 * 255 = 127.5 is cut to 127 (0x7F), which leaves the top bit clear, so this colour
    // is written as a plain 32-bit number.
    style->setStrokeColor(PlatformColor::RGBA(1.0, 0.0, 0.0, 0.5));
    style->setTextColor(PlatformColor::RGBA(0.0, 0.0, 0.0, 1.0));
    style->setFontName(std::nullopt);
    style->setStartTime(-0.25);
    const auto saved = style->toDictionary();
    EXPECT_EQ(saved->pemrik_stringValueForKey("strokeColor"), "2147418112");  // 0x7FFF0000
    // Opaque black packs to 0xFF000000. Sign extension gives 2^64 - 16777216, the number expected
    // here.
    EXPECT_EQ(saved->pemrik_stringValueForKey("textColor"), "18446744073692774400");
    // An unset name still produces an entry, holding the literal text "(null)".
    EXPECT_EQ(saved->pemrik_stringValueForKey("fontName"), "(null)");
    EXPECT_EQ(saved->pemrik_stringValueForKey("startTime"), "-0.250000");

    // Read back: equal colours by value, the same six strings.
    auto back = ZanfoRollCaptionItemStyle::itemWithDict(saved.get());
    EXPECT_EQ(back->startTime(), -0.25);
    EXPECT_EQ(RollStyleColor(back->textColor()),
              RollStyleColor(PlatformColor::RGBA(0.0, 0.0, 0.0, 1.0)));
    // The stroke's alpha cannot come back as 0.5, because only 127/255 was stored. Its stability
    // is therefore checked through the saved text and not against the first colour.
    EXPECT_EQ(RollStyleText(back->toDictionary()), RollStyleText(saved));
}

TEST(RollCaptionItemStyleTest, ItemWithDictTakesStringsOnly) {
    // Each member but endTime has the wrong JSON type. Such a member is passed over and its
    // default stays, while the rest of the dictionary is still read.
    auto style = ZanfoRollCaptionItemStyle::itemWithDict(
        RollStyleParse(R"({"text":7,"startTime":2.5,"endTime":"4","textColor":-1,)"
                       R"("strokeColor":null,"fontName":["x"]})")
            .get());
    EXPECT_FALSE(style->text());
    EXPECT_EQ(style->startTime(), 0.0);  // a number, not a string
    EXPECT_EQ(style->endTime(), 4.0);
    // The number -1 is ignored, although the string "-1" reads as white in the colour table below.
    EXPECT_FALSE(style->textColor());
    EXPECT_FALSE(style->strokeColor());
    EXPECT_EQ(style->fontName(), "Helvetica");

    // A null dictionary gives a usable style, not a null one, and the default font name is still
    // filled in.
    auto none = ZanfoRollCaptionItemStyle::itemWithDict(nullptr);
    EXPECT_FALSE(none->text() || none->textColor());
    EXPECT_EQ(none->fontName(), "Helvetica");
}

// Odd strings read to finite values; what is written then reads back to the same text.
TEST(RollCaptionItemStyleTest, OddStringsLoadSaneAndSaveStably) {
    struct TimeCase {
        const char* text;
        double seconds;
        const char* written;
    };
    // Reading takes the leading number and ignores what follows it. The value passes through
    // float: "0.1" becomes 0.1f, which still prints as 0.100000. "1e39" fits a double but not a
    // float and is held at FLT_MAX, while "1e999" overflows a double too and reads as 0, as does
    // "nan".
    const TimeCase times[] = {
        {"1.500000", 1.5, "1.500000"},
        {"  2.25 seconds", 2.25, "2.250000"},
        {"-2.5", -2.5, "-2.500000"},
        {"0.1", static_cast<double>(0.1f), "0.100000"},
        {"%f", 0.0, "0.000000"},
        {"abc", 0.0, "0.000000"},
        {"", 0.0, "0.000000"},
        {"nan", 0.0, "0.000000"},
        {"1e999", 0.0, "0.000000"},
        {"1e39", static_cast<double>(FLT_MAX), "340282346638528859811704183484516925440.000000"},
    };
    for (const TimeCase& c : times) {
        SCOPED_TRACE(c.text);
        auto in = std::make_shared<KTPDictionary>();
        in->set("text", KTPValue("t"));
        in->set("startTime", KTPValue(c.text));
        in->set("endTime", KTPValue(c.text));
        auto style = ZanfoRollCaptionItemStyle::itemWithDict(in.get());
        EXPECT_EQ(style->startTime(), c.seconds);
        EXPECT_EQ(style->endTime(), c.seconds);
        const auto saved = style->toDictionary();
        EXPECT_EQ(saved->pemrik_stringValueForKey("startTime"), c.written);
        // The first save brings the text into its normal form, such as "  2.25 seconds" to
        // "2.250000". A second load and save must then change nothing in either time.
        auto again = ZanfoRollCaptionItemStyle::itemWithDict(saved.get());
        EXPECT_EQ(RollStyleText(again->toDictionary()), RollStyleText(saved));
    }

    // strtoul with base 0, then the low 32 bits.
    struct ColorCase {
        const char* text;
        PlatformColor color;
        const char* written;
    };
    const PlatformColor white = PlatformColor::RGBA(1, 1, 1, 1);
    const PlatformColor clear = PlatformColor::RGBA(0, 0, 0, 0);
    // The bytes from the top are alpha, red, green and blue, so 0xFF00FF00 is opaque green. "-1"
    // wraps to all ones and the 23-digit number saturates to the same value, so both give white.
    // "010" is octal 8, a blue of 8/255 with no alpha. "4294967296" is 2^32, whose low 32 bits are
    // zero.
    const ColorCase colors[] = {
        {"18446744073709551615", white, "18446744073709551615"},
        {"-1", white, "18446744073709551615"},
        {"99999999999999999999999", white, "18446744073709551615"},
        {"-16777216", PlatformColor::RGBA(0, 0, 0, 1), "18446744073692774400"},
        {"0xFF00FF00", PlatformColor::RGBA(0, 1, 0, 1), "18446744073692839680"},
        {"010", PlatformColor::RGBA(0, 0, 8 / 255.0, 0), "8"},
        {"4294967296", clear, "0"},
        {"  255 green", PlatformColor::RGBA(0, 0, 1, 0), "255"},
        {"abc", clear, "0"},
        {"%lu", clear, "0"},
    };
    for (const ColorCase& c : colors) {
        SCOPED_TRACE(c.text);
        auto in = std::make_shared<KTPDictionary>();
        in->set("text", KTPValue("t"));
        in->set("textColor", KTPValue(c.text));
        in->set("strokeColor", KTPValue(c.text));
        auto style = ZanfoRollCaptionItemStyle::itemWithDict(in.get());
        EXPECT_EQ(RollStyleColor(style->textColor()), RollStyleColor(c.color));
        // Text without digits gives a clear colour here, not a missing one, for the stroke as
        // well.
        EXPECT_EQ(RollStyleColor(style->strokeColor()), RollStyleColor(c.color));
        const auto saved = style->toDictionary();
        EXPECT_EQ(saved->pemrik_stringValueForKey("textColor"), c.written);
        auto again = ZanfoRollCaptionItemStyle::itemWithDict(saved.get());
        EXPECT_EQ(RollStyleText(again->toDictionary()), RollStyleText(saved));
    }
}

TEST(RollCaptionItemStyleTest, FormatDirectivesStayText) {
    // Used as a format, this text would ask for arguments that nobody passes. It has to go through
    // saving and loading as an argument or plain data, character for character.
    auto style = ZanfoRollCaptionItemStyle::initWithText("%f %s %n %@ %lu", 0.0);
    style->setFontName("%s%n");
    const auto saved = style->toDictionary();
    EXPECT_EQ(saved->pemrik_stringValueForKey("text"), "%f %s %n %@ %lu");
    EXPECT_EQ(saved->pemrik_stringValueForKey("fontName"), "%s%n");
    auto back = ZanfoRollCaptionItemStyle::itemWithDict(saved.get());
    EXPECT_EQ(back->text(), "%f %s %n %@ %lu");
    EXPECT_EQ(back->fontName(), "%s%n");
}

TEST(RollCaptionItemStyleTest, NonFiniteTimesWriteZero) {
    // The capture has to exist before toDictionary runs, since the messages counted below come
    // from the save.
    testkit::UmbLogCapture log;
    auto style = ZanfoRollCaptionItemStyle::initWithText("t", std::nan(""));
    style->setEndTime(HUGE_VAL);
    const auto saved = style->toDictionary();
    EXPECT_EQ(saved->pemrik_stringValueForKey("startTime"), "0.000000");
    EXPECT_EQ(saved->pemrik_stringValueForKey("endTime"), "0.000000");
    // One message for the NaN start and one for the infinite end.
    EXPECT_EQ(log.Count("ZanfoRollCaptionItemStyle", "not finite"), 2u);
}

TEST(RollCaptionItemStyleTest, OutlineNeedsAVisibleStrokeColour) {
    ZanfoRollCaptionItemStyle style;
    EXPECT_FALSE(style.hasOutline());
    style.setStrokeColor(PlatformColor::Grey(0.0, 0.0));  // the platform's clear colour
    EXPECT_FALSE(style.hasOutline());
    // "0" is what a style without a stroke colour writes.
    auto restored =
        ZanfoRollCaptionItemStyle::itemWithDict(RollStyleParse(R"({"strokeColor":"0"})").get());
    // The colour is present but clear, so hasOutline has to look at its value; testing only for
    // presence would give an outline to each restored style that never had one.
    ASSERT_TRUE(restored->strokeColor());
    EXPECT_FALSE(restored->hasOutline());
    style.setStrokeColor(PlatformColor::RGBA(0.0, 0.0, 0.0, 1.0));
    EXPECT_TRUE(style.hasOutline());
    // A colour in neither the grey nor the RGB space counts as visible.
    style.setStrokeColor(PlatformColor::Other({0.2, 0.3, 0.4}));
    EXPECT_TRUE(style.hasOutline());
}

// The stored name stays as data; a font is looked up as fontconfig's default sans-serif.
TEST(RollCaptionItemStyleTest, DefaultFontResolvesToDefaultSansSerif) {
    // The file depends on the machine, so the expected path comes from the same lookup instead of
    // being fixed. An empty result stops the test, because comparing empty with empty would prove
    // nothing.
    const std::string sans = platform::text::FontCatalog::MatchFile("sans-serif");
    ASSERT_FALSE(sans.empty()) << "no font installed";
    // Helvetica in either letter case, an empty name and no name at all lead to the same family.
    for (std::optional<std::string> name :
         {std::optional<std::string>("Helvetica"), std::optional<std::string>("HELVETICA"),
          std::optional<std::string>(""), std::optional<std::string>()}) {
        SCOPED_TRACE(name.value_or("(none)"));
        EXPECT_EQ(ZanfoRollCaptionItemStyle::FontFamilyForName(name), "sans-serif");
        ZanfoRollCaptionItemStyle style;
        style.setFontName(name);
        EXPECT_EQ(style.fontFile(), sans);
    }
    auto style = ZanfoRollCaptionItemStyle::initWithText("t", 0.0);
    EXPECT_EQ(style->fontFile(), sans);
    // Looking up the file must not replace the stored name, or saving would change the project.
    EXPECT_EQ(style->toDictionary()->pemrik_stringValueForKey("fontName"), "Helvetica");

    // An installed family keeps its own face.
    const std::string serif = platform::text::FontCatalog::MatchFile("DejaVu Serif");
    // Fontconfig answers with a substitute when a family is not installed, so a match equal to the
    // default cannot show that the name was honoured. The skip comes last, after the other checks
    // have run.
    if (serif.empty() || serif == sans) GTEST_SKIP() << "no serif face besides the default";
    style->setFontName("DejaVu Serif");
    EXPECT_EQ(style->fontFile(), serif);
}

}  // namespace
}  // namespace zanfo

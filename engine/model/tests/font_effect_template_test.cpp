/*
 * Checks how a font effect package turns into colours, outlines and a texture path, from the
 * smallest step up. Hex texts become ARGB words, words become float channels and go back again,
 * and whole config.json files are read into a record the caller owns. The fixture writes each JSON
 * text into its one folder and then runs the reader there, so every read replaces the config
 * before it. A bad member costs only that member and the read still returns 0, while a document
 * that cannot be used returns -1 and leaves the record alone. The last test applies the same split
 * to links and blocking files.
 */
#include "engine/model/FontEffectTemplate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "engine/model/Color.h"
#include "engine/model/ParseHexColor.h"
#include "engine/tools/tests/support/PackageTricks.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

// Failure has two values. A missing "#" or a wrong length gives 0, and so do bad digits among
// eight, while bad digits among six give opaque black. A result of 0 therefore also stands for the
// valid text "#00000000".
TEST(ParseHexColorTest, ColourTexts) {
    struct Case {
        const char* text;
        uint32_t expected;
    };
    const Case cases[] = {
        {"#FF0000", 0xFFFF0000u},    // opaque red
        {"#80FF0000", 0x80FF0000u},  // alpha digits 80
        {"#ff0000", 0xFFFF0000u},    // lower case
        {"#00000000", 0u},           // fully transparent black
        {"FF0000", 0u},              // no "#"
        {"#F00", 0u},                // four characters
        {"", 0u},
        {"#", 0u},
        {"#FF00000", 0u},          // eight characters
        {"#GG0000", 0xFF000000u},  // malformed six digits: opaque black
        {"#-12345", 0xFF000000u},  // a sign is not a digit
        {"# 12345", 0xFF000000u},
        {"#FF00GG00", 0u},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseHexColor(c.text), c.expected) << c.text;
    // "#FF", a NUL (octal escape \000), "000".
    EXPECT_EQ(ParseHexColor(std::string("#FF\000000", 7)), 0xFF000000u) << "embedded NUL";
}

TEST(ColorTest, WordsAndClamping) {
    Color c;
    // A top byte of zero is taken as alpha left out, so this word cannot produce a transparent
    // colour.
    c.set(0x00123456u);  // no alpha byte: opaque
    EXPECT_FLOAT_EQ(c.alpha, 1.0f);
    EXPECT_FLOAT_EQ(c.red, 0x12 / 255.0f);
    EXPECT_FLOAT_EQ(c.green, 0x34 / 255.0f);
    EXPECT_FLOAT_EQ(c.blue, 0x56 / 255.0f);
    c.set(0x80FF0000u);
    EXPECT_FLOAT_EQ(c.alpha, 128 / 255.0f);
    EXPECT_FLOAT_EQ(c.red, 1.0f);
    c.set(0x01000000u);  // smallest word with an alpha byte
    EXPECT_FLOAT_EQ(c.alpha, 1 / 255.0f);

    // The order is red, green, blue, alpha. NaN has a case of its own because it fails every
    // comparison, so a clamp can let it through depending on how it is written; it must become 0.
    c.set(-0.5f, 2.0f, NAN, 0.25f);
    EXPECT_EQ(c, Color(0, 1, 0, 0.25f));

    Color w(1.0f, 0.5f, 0.0f, 128 / 255.0f);
    // Red is in the top byte here, giving FF, 80, 00 and then alpha 80. toARGB moves the alpha
    // byte to the front.
    EXPECT_EQ(w.toRGBA(), 0xFF800080u);  // ceil(127.5) = 128
    EXPECT_EQ(w.toARGB(), 0x80FF8000u);
    const tolm::Vec4 v = w.toVec4();
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.w, 128 / 255.0f);
    // A word survives a round trip through the floats.
    for (uint32_t word : {0xFF000000u, 0x80FF0000u, 0x12345678u, 0xFFFFFFFFu}) {
        // Every word has a nonzero alpha byte, so set() does not replace it. As channels are
        // rounded up, a byte whose product with 255 landed just above itself would come back one
        // too high, which this loop would show.
        Color r;
        r.set(word);
        EXPECT_EQ(r.toARGB(), word) << std::hex << word;
    }
}

class FontEffectTemplateTest : public ::testing::Test {
  protected:
    // The write is checked with EXPECT because gtest's ASSERT macros return without a value and do
    // not compile in a function returning int.
    int Read(const std::string& json, FontEffectTemplate& out) {
        EXPECT_TRUE(testkit::WriteFileText(dir_.File("config.json"), json));
        return ReadFontEffectTemplate(out, dir_.path());
    }
    testkit::TempDir dir_{"font_effect"};
};

TEST_F(FontEffectTemplateTest, FullTemplate) {
    FontEffectTemplate t;
    ASSERT_EQ(Read(R"({"version":3,"color":"#8000FF00","texture":"fill.png",
        "outline1":{"data":[{"color":"#FFFFFF","width":12.5},{"color":"#FF0000FF","width":40}]},
        "outline2":{"data":[{"color":"#123456","width":300}]},"unknown":[1]})",
                   t),
              0);
    EXPECT_EQ(t.version, 3);
    EXPECT_EQ(t.color, 0x8000FF00u);
    // fill.png is never created, so the path is handed on without the file having to exist.
    EXPECT_EQ(t.texturePath, dir_.path() + "/fill.png");
    EXPECT_EQ(t.outline1.color[0], Color(1, 1, 1, 1));
    // Eight digits start with alpha: "#FF0000FF" is FF, 00, 00, FF, an opaque blue and not a red.
    EXPECT_EQ(t.outline1.color[1], Color(0, 0, 1, 1));
    EXPECT_EQ(t.outline1.color[2], Color());
    EXPECT_FLOAT_EQ(t.outline1.width[0], 12.5f);
    EXPECT_FLOAT_EQ(t.outline1.width[1], 40.0f);
    EXPECT_FLOAT_EQ(t.outline2.width[0], 300.0f);  // widths are kept in file units
}

TEST_F(FontEffectTemplateTest, OutlineEntriesAndWrongTypes) {
    struct Case {
        const char* name;
        const char* json;
        Outline outline1;  // expected
        std::string texture;
        uint32_t color;
    };
    Outline four;
    // Slot i expects the word 0xFF000001 + i and width i + 1, matching "#000001" with width 1 and
    // so on. The fifth and sixth entries have no slot and are dropped.
    for (int i = 0; i < 4; ++i) {
        four.color[i].set(0xFF000000u | static_cast<uint32_t>(i + 1));
        four.width[i] = static_cast<float>(i + 1);
    }
    // Entries keep their index: the one good entry is fourth in the array and lands in slot 3,
    // leaving slots 0 to 2 at their defaults. 1e300 is a valid double but lies beyond the range of
    // float.
    Outline skipped;  // entry 0 not an object, entry 1 wrong member types, entry 2 width too large
    skipped.color[3].set(0xFFFFFFFFu);
    skipped.width[3] = 9;
    const Case cases[] = {
        {"six entries: first four read",
         R"({"outline1":{"data":[{"color":"#000001","width":1},{"color":"#000002","width":2},
           {"color":"#000003","width":3},{"color":"#000004","width":4},
           {"color":"#000005","width":5},{"color":"#000006","width":6}]}})",
         four, "", 0},
        {"data not an array", R"({"outline1":{"data":{"color":"#FFFFFF","width":3}}})", Outline(),
         "", 0},
        {"outline not an object", R"({"outline1":[{"color":"#FFFFFF","width":3}]})", Outline(), "",
         0},
        {"bad entries skipped",
         R"({"outline1":{"data":[1,{"color":5,"width":"x"},{"width":1e300},
           {"color":"#FFFFFF","width":9}]}})",
         skipped, "", 0},
        {"wrong key types", R"({"color":7,"texture":3,"version":"2"})", Outline(), "", 0},
        {"texture with ..", R"({"texture":"../secret.png","color":"#FF0000"})", Outline(), "",
         0xFFFF0000u},
        {"absolute texture", R"({"texture":"/etc/passwd"})", Outline(), "", 0},
        {"empty texture", R"({"texture":""})", Outline(), "", 0},
        {"texture in a subfolder", R"({"texture":"img/fill.png"})", Outline(), "img/fill.png", 0},
    };
    for (const Case& c : cases) {
        testkit::UmbLogCapture log;
        FontEffectTemplate t;
        ASSERT_EQ(Read(c.json, t), 0) << c.name;
        EXPECT_EQ(t.outline1, c.outline1) << c.name;
        EXPECT_EQ(t.outline2, Outline()) << c.name;
        // An expected empty texture has to be handled apart, or the join would ask for the bare
        // folder path.
        EXPECT_EQ(t.texturePath, c.texture.empty() ? "" : dir_.path() + "/" + c.texture) << c.name;
        // Where the config gives no usable value, the colour stays 0 and the version stays 1.
        EXPECT_EQ(t.color, c.color) << c.name;
        EXPECT_EQ(t.version, 1) << c.name;
    }
    testkit::UmbLogCapture log;
    FontEffectTemplate t;
    Read(R"({"texture":"../x.png"})", t);
    EXPECT_TRUE(log.Contains("texture", "FontEffectTemplate"));
}

TEST_F(FontEffectTemplateTest, UnreadableKeepsRecord) {
    FontEffectTemplate t;
    // Values other than the defaults 1 and 0, so a reader that reset the record before failing
    // would be noticed.
    t.version = 7;
    t.color = 0x11223344u;
    // The first two are valid JSON whose root is not an object; the others are cut short, empty,
    // or followed by extra text.
    for (const char* json : {"[1,2]", "\"#FF0000\"", "{\"color\":", "", "{} trailing"}) {
        EXPECT_EQ(Read(json, t), -1) << json;
        EXPECT_EQ(t.version, 7);
        EXPECT_EQ(t.color, 0x11223344u);
    }
    EXPECT_EQ(ReadFontEffectTemplate(t, dir_.File("missing")), -1);
    EXPECT_EQ(ReadFontEffectTemplate(t, ""), -1);
}

TEST(FontEffectTemplateLinksTest, TextureAndConfigStayInsideTheFolder) {
    testkit::TempDir media("font_links");
    ASSERT_TRUE(testkit::WriteFileText(media.File("fill.png"), "texture bytes"));
    const packagetest::TrickFolders f(media.File("fill.png"), ".png",
                                      R"({"texture":"real1.png","color":"#FF00FF00"})");
    int index = 0;
    for (const auto& c : packagetest::AllTricks()) {
        SCOPED_TRACE(c.name);
        const std::string config =
            R"({"texture":")" + f.MemberName(c.trick) + R"(","color":"#FF00FF00"})";
        const std::string folder =
            f.Make(std::to_string(index++), c.trick, media.File("fill.png"), config);
        testkit::UmbLogCapture log;
        FontEffectTemplate t;
        // These two tricks spoil config.json itself, so nothing is read: -1, and the colour stays
        // 0. With the others the read succeeds and the colour arrives even when the texture is
        // refused.
        const bool config_trick = c.trick == packagetest::Trick::kConfigLinkedOut ||
                                  c.trick == packagetest::Trick::kConfigFifo;
        // A config.json that leaves or blocks is not read; a texture that does is skipped.
        EXPECT_EQ(ReadFontEffectTemplate(t, folder), config_trick ? -1 : 0);
        EXPECT_EQ(t.color, config_trick ? 0u : 0xFF00FF00u);
        // A texture reached through a link inside is handed on as the file the link leads to.
        EXPECT_EQ(t.texturePath,
                  c.loads ? std::filesystem::canonical(folder + "/real1.png").string() : "");
        // The message names the folder when the config was refused and the texture key when only
        // the texture was. The capture is new for each trick, so an earlier message cannot satisfy
        // the check.
        if (!c.loads)
            EXPECT_TRUE(log.Contains(config_trick ? folder : "texture", "FontEffectTemplate"));
    }
}

}  // namespace
}  // namespace zerivo::nerbo

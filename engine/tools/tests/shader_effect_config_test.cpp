/*
 * Checks how ParseShaderEffectConfig fills a caller's record from a config.json written to a
 * temporary folder. The parser works on a stream of events: a key makes a field wait, and the next
 * value of a fitting kind fills it. For ordinary documents this must equal a plain read of the
 * whole document; for odd ones the order of events decides, and a table pins those results. The
 * remaining cases must return false.
 */
#include "engine/tools/ShaderEffectConfig.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo {
namespace {

class ShaderEffectConfigTest : public ::testing::Test {
  protected:
    bool Parse(const std::string& json, ShaderEffectConfig& config,
               const std::string& suffix = "") {
        EXPECT_TRUE(testkit::WriteFileText(dir_.File("config.json"), json));
        return ParseShaderEffectConfig((dir_.path() + suffix).c_str(), config);
    }
    testkit::TempDir dir_{"shader_config"};
};

// Compares the image slots as a whole, so a leftover beyond imageCount shows too. lutPath and
// noisePath are left out: the parser fills them for type 2, but the record mapped by hand does
// not.
void ExpectSame(const ShaderEffectConfig& a, const ShaderEffectConfig& b, const std::string& what) {
    EXPECT_EQ(a.imageCount, b.imageCount) << what;
    EXPECT_EQ(a.vertex, b.vertex) << what;
    EXPECT_EQ(a.fragment, b.fragment) << what;
    EXPECT_EQ(a.images, b.images) << what;
    EXPECT_EQ(a.type, b.type) << what;
}

TEST_F(ShaderEffectConfigTest, StreamedRecordMatchesTheDocumentReadWhole) {
    const std::vector<std::string> docs = {
        R"({"vertex":"v.glsl","fragment":"f.glsl","images":["a.png","b.png"],"type":2})",
        R"({"type":7,"images":[],"fragment":"void main(){}","name":"x","extra":{"k":[1,2]}})",
        R"({"images":["1.png","2.png","3.png","4.png"],"vertex":"v"})",
        R"({"fragment":"f"})",
    };
    for (const std::string& json : docs) {
        ShaderEffectConfig streamed;
        ASSERT_TRUE(Parse(json, streamed)) << json;
        // The same file read whole as a document, mapped by hand to the record.
        rapidjson::Document doc;
        doc.Parse(json.c_str());
        ASSERT_TRUE(doc.IsObject());
        ShaderEffectConfig whole;
        // Each key is tested first, because RapidJSON's operator[] asserts on a missing member; an
        // absent key keeps the record's default.
        if (doc.HasMember("vertex")) whole.vertex = doc["vertex"].GetString();
        if (doc.HasMember("fragment")) whole.fragment = doc["fragment"].GetString();
        if (doc.HasMember("type")) whole.type = doc["type"].GetInt();
        if (doc.HasMember("images")) {
            for (const auto& image : doc["images"].GetArray())
                whole.images[whole.imageCount++] = dir_.path() + "/" + image.GetString();
        }
        ExpectSame(streamed, whole, json);
    }
    // The folder given with a trailing slash gives the same paths.
    ShaderEffectConfig slashed;
    ASSERT_TRUE(Parse(docs[0], slashed, "/"));
    EXPECT_EQ(slashed.images[0], dir_.path() + "/a.png");
    EXPECT_EQ(slashed.imageCount, 2);
}

TEST_F(ShaderEffectConfigTest, EventOrderRules) {
    struct Case {
        const char* json;
        int32_t type;
        const char* vertex;
        int32_t image_count;
    };
    // 2.0 is not an integer and -1 is not accepted, so type stays 0. After -1 the field still
    // waits, and the 3 under "x" lands in it. In the same way "vertex" passes over 5 or true and
    // takes the next string, whatever key that string belongs to.
    const Case cases[] = {
        {R"({"type":2.0})", 0, "", 0},
        {R"({"type":-1})", 0, "", 0},
        {R"({"type":4294967295})", 0, "", 0},  // above the field's range: left alone
        {R"({"type":-1,"x":3})", 3, "", 0},    // the pending type takes the next integer
        {R"({"vertex":5,"name":"late"})", 0, "late", 0},
        {R"({"vertex":true,"images":["a.png"]})", 0, "a.png", 1},
        {R"([{"type":9}])", 9, "", 0},  // nesting does not matter
    };
    for (const Case& k : cases) {
        ShaderEffectConfig c;
        ASSERT_TRUE(Parse(k.json, c)) << k.json;
        EXPECT_EQ(c.type, k.type) << k.json;
        EXPECT_EQ(c.vertex, k.vertex) << k.json;
        EXPECT_EQ(c.imageCount, k.image_count) << k.json;
    }
    // The table has no column for image paths, so this case is parsed again: the one string fills
    // vertex as written and also the first image, with the folder put in front.
    ShaderEffectConfig both;
    ASSERT_TRUE(Parse(R"({"vertex":true,"images":["a.png"]})", both));
    EXPECT_EQ(both.images[0], dir_.path() + "/a.png");
}

TEST_F(ShaderEffectConfigTest, BadInputIsRefusedWithALogLine) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not json", R"({"vertex":"v",)"},
        {"five images", R"({"images":["1","2","3","4","5"]})"},
        {"image climbs out", R"({"images":["../../etc/passwd"]})"},
        {"absolute image", R"({"images":["/etc/passwd"]})"},
        {"empty", ""},
        {"deep", std::string(100000, '[')},
    };
    for (const auto& [name, json] : cases) {
        testkit::UmbLogCapture log;
        ShaderEffectConfig c;
        EXPECT_FALSE(Parse(json, c)) << name;
        EXPECT_TRUE(log.Contains("config.json", "ShaderEffectConfig")) << name;
        // The count must stay within the array even after a refusal, notably when the fifth image
        // arrives.
        EXPECT_LE(c.imageCount, ShaderEffectConfig::kMaxImages);
    }
    ShaderEffectConfig c;
    // A value other than the default shows that a failed open leaves the caller's record
    // untouched.
    c.type = 5;
    EXPECT_FALSE(ParseShaderEffectConfig((dir_.path() + "/none").c_str(), c));
    EXPECT_EQ(c.type, 5);
    EXPECT_FALSE(ParseShaderEffectConfig(nullptr, c));
}

}  // namespace
}  // namespace zerivo

// The public shader package reader: value types and their getters and updates, "config.json" read
// as written (also bad files and members of the wrong kind), the parameter JSON written and
// applied, deep copies, and the package configuration of animated filters and custom transitions.
// The test package's fragment is checked by glslangValidator and compiled in Mesa's GLES 3; the
// parameter JSON is read back by python3.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <GLES3/gl3.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoEffectConfig.h"
#include "api/edit/objects/ZanfoEffectFilter.h"
#include "api/edit/objects/ZanfoTransitionEffect.h"
#include "api/edit/objects/tests/support/InvertingPackage.h"
#include "platform/gl/GLESContext.h"
#include "renderer/nodes/CustomizedEffectConfig.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

using effect_package_test::InvertingFragment;
using effect_package_test::WriteInvertingPackage;

// Answers null for text that does not parse, so callers assert the result before they index into
// it.
std::shared_ptr<KTPArray> EffectConfigArray(const std::string& text) {
    std::optional<KTPValue> value = KTPJSONParse(text);
    return value ? value->array() : nullptr;
}

// Builds a value from a type name and a JSON list of components. The parsed JSON stays in a local
// variable because initWithDictionary receives a raw pointer to it.
std::shared_ptr<ZanfoValue> EffectConfigValue(const char* type, const std::string& components) {
    std::optional<KTPValue> parsed = KTPJSONParse(components);
    return ZanfoValue::initWithDictionary(parsed ? &*parsed : nullptr, std::string(type));
}

// Compares components as text because that shows their kind too: the integer 1 is written as "1"
// and the float as "1.0". If writing fails, the "?" matches no expected text.
std::string EffectConfigText(const std::vector<KTPValue>& values) {
    return KTPJSONString(KTPValue(std::make_shared<KTPArray>(values)), false).value_or("?");
}

// Writes the text and reads it back through the package reader. Each call replaces the same
// "config.json" in the folder, so one test can load several packages in turn. The write is checked
// with EXPECT because ASSERT cannot be used in a function that returns a value.
std::shared_ptr<ZanfoEffectConfig> EffectConfigFromText(const testkit::TempDir& dir,
                                                        const std::string& text) {
    const std::string path = dir.File("config.json");
    EXPECT_TRUE(testkit::WriteFileText(path, text));
    return ZanfoEffectConfig::initWithPath(path);
}

// A type's number is its position in the list of names, so the order of the two arrays below is
// part of what is checked.
TEST(ZanfoEffectConfigTest, TypeNamesIgnoreCaseAndUnknownNamesAreInt) {
    const char* names[] = {"INT",   "FLOAT", "VEC1I", "VEC2I", "VEC3I", "VEC4I", "VEC1F",
                           "VEC2F", "VEC3F", "VEC4F", "SCA1I", "SCA2I", "SCA3I", "SCA4I",
                           "SCA1F", "SCA2F", "SCA3F", "SCA4F", "MAT3F", "MAT4F"};
    // These run in step with the names. The matrix types count 3 and 4 components, not 9 and 16:
    // MAT3F at position 18 has 3.
    const size_t counts[] = {1, 1, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 3, 4};
    for (int64_t i = 0; i < 20; ++i) {
        std::string lower = names[i];
        // tolower is undefined for negative values other than EOF, so the char goes through
        // unsigned char first.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(ZanfoValue::typeOf(names[i]), i);
        EXPECT_EQ(ZanfoValue::typeOf(lower), i) << lower;
        EXPECT_EQ(ZanfoValue::ComponentCount(i), counts[i]) << names[i];
    }
    EXPECT_EQ(ZanfoValue::typeOf("Float"), ZanfoValue::kFLOAT);
    // Near misses must not match: a name with a trailing blank is not trimmed, and a suffix or an
    // unlisted size makes the name unknown.
    for (const char* other : {"", "FLOAT32", "VEC5F", "mat2f", "FLOAT "}) {
        EXPECT_EQ(ZanfoValue::typeOf(other), ZanfoValue::kINT) << other;
    }
    // A parameter without a type name.
    EXPECT_EQ(ZanfoValue::initWithDictionary(nullptr, std::nullopt)->type(), ZanfoValue::kINT);
}

// A getter answers when the value has its own type or holds exactly one component; otherwise it
// answers -1.
TEST(ZanfoEffectConfigTest, GettersAnswerMinusOneForValuesThatDoNotFit) {
    struct Case {
        const char* type;
        const char* components;  // JSON
        int32_t asInt;
        float asFloat;
    };
    // For INT with [7, 8, 9] the type fits getINT, which takes the 7, while getFLOAT has neither
    // its type nor a single component and gives -1. VEC3I with [4] fits both through its count. An
    // empty INT fits by type only, so it reads 0 as an int and -1 as a float. Numbers beyond the
    // target type stop at its limits: 1e20 becomes the largest int32.
    const Case cases[] = {
        {"INT", "[7, 8, 9]", 7, -1.0f},  // INT reads the first of three
        {"FLOAT", "[2.9]", 2, 2.9f},     // truncated toward zero
        {"FLOAT", "[-2.9]", -2, -2.9f},
        {"FLOAT", "[1.5, 2]", -1, 1.5f},  // FLOAT reads the first of two
        {"INT", "[]", 0, -1.0f},          // none: 0 for its own type
        {"FLOAT", "[]", -1, 0.0f},
        {"VEC2F", "[1, 2]", -1, -1.0f},
        {"VEC3I", "[4]", 4, 4.0f},  // one component fits both getters
        {"INT", "[1e20]", std::numeric_limits<int32_t>::max(), 1e20f},
        {"INT", "[-9223372036854775808]", std::numeric_limits<int32_t>::min(),
         -9223372036854775808.0f},
        {"FLOAT", "[1e300]", std::numeric_limits<int32_t>::max(),
         std::numeric_limits<float>::max()},
        {"INT", "[true]", 1, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.components);
        std::shared_ptr<ZanfoValue> value = EffectConfigValue(c.type, c.components);
        EXPECT_EQ(value->getINT(), c.asInt);
        EXPECT_EQ(value->getFLOAT(), c.asFloat);
    }
}

// An update is taken when the type matches or when the number of components held equals the number
// given; otherwise the old components stay.
TEST(ZanfoEffectConfigTest, UpdatesWriteTheirComponentsWhenCountOrTypeFits) {
    struct Case {
        const char* what;
        const char* type;
        const char* before;  // JSON components
        std::function<void(ZanfoValue&)> update;
        const char* after;  // the components written as JSON text
    };
    // VEC2F on a VEC3F of three fails both conditions and changes nothing. SCA1F on an SCA1F of
    // three matches by type, so three components shrink to one. INT on a FLOAT of one matches by
    // count and leaves the integer 3 in a FLOAT value.
    const Case cases[] = {
        {"VEC2F on VEC2F without components", "VEC2F", "[]",
         [](ZanfoValue& v) { v.updateVEC2F(0.25f, 0.1f); }, "[0.25,0.1]"},
        {"VEC2F on VEC3F of three", "VEC3F", "[1, 2, 3]",
         [](ZanfoValue& v) { v.updateVEC2F(5, 6); }, "[1,2,3]"},
        {"VEC4F stores four floats", "INT", "[0, 0, 0, 0]",
         [](ZanfoValue& v) { v.updateVEC4F(1, 2, 3, 4); }, "[1.0,2.0,3.0,4.0]"},
        {"INT on a FLOAT of one: the count fits", "FLOAT", "[0.5]",
         [](ZanfoValue& v) { v.updateINT(3); }, "[3]"},
        {"FLOAT on an INT of two", "INT", "[1, 2]", [](ZanfoValue& v) { v.updateFLOAT(3); },
         "[1,2]"},
        {"VEC3I on VEC3I of one", "VEC3I", "[9]",
         [](ZanfoValue& v) { v.updateVEC3I(-1, 0, 2147483647); }, "[-1,0,2147483647]"},
        {"SCA4I of four", "FLOAT", "[0, 0, 0, 0]", [](ZanfoValue& v) { v.updateSCA4I(1, 2, 3, 4); },
         "[1,2,3,4]"},
        {"MAT3F on MAT3F", "MAT3F", "[]", [](ZanfoValue& v) { v.updateMAT3F(1, 0.5f, 0); },
         "[1.0,0.5,0.0]"},
        {"MAT4F on SCA2F of two", "SCA2F", "[1, 1]",
         [](ZanfoValue& v) { v.updateMAT4F(1, 2, 3, 4); }, "[1,1]"},
        {"SCA1F on SCA1F of three", "SCA1F", "[1, 2, 3]",
         [](ZanfoValue& v) { v.updateSCA1F(0.75f); }, "[0.75]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<ZanfoValue> value = EffectConfigValue(c.type, c.before);
        // Taken before the update, since even an accepted update of another type must leave the
        // value's own type alone.
        const int64_t type = value->type();
        c.update(*value);
        EXPECT_EQ(EffectConfigText(value->values()), c.after);
        EXPECT_EQ(value->type(), type);
    }
}

// Two nodes, numbers written in several forms, and the members that count as absent.
constexpr const char* kEffectConfigTwoNodes = R"({
  "name": "two", "module": "TESQO_GECF", "version": 3, "type": 1, "vertex": "ignored",
  "nodeTree": [
    {"nodeId": 4, "name": "first", "fragment": "void main() {}",
     "textures": [{"nodeId": 0, "name": "inputImageTexture", "srcType": "INPUT_NODE"},
                  {"nodeId": 5, "name": "second", "srcType": "CUSTOM_NODE"}],
     "params": [{"name": "mix", "type": "float", "value": [1], "minValue": [0.0],
                 "maxValue": [1.0]},
                {"nodeId": 99, "name": "offset", "type": "VEC2F", "value": [0.1, -2.5e-3]},
                {"name": "empty", "type": "VEC3I", "value": []},
                {"name": "count", "type": "INT", "value": [12345678901]}]},
    {"nodeId": 5, "name": "second",
     "params": [{"name": "mix", "type": "FLOAT", "value": [0.5]}]}]})";

// Checks first what reading keeps from the file, then what writing the parameters makes of it. The
// order matters, because writing changes the node ids of the parameters.
TEST(ZanfoEffectConfigTest, ReadsThePackageAsWritten) {
    testkit::TempDir dir("effect_config");
    std::shared_ptr<ZanfoEffectConfig> config = EffectConfigFromText(dir, kEffectConfigTwoNodes);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->name(), "two");
    EXPECT_EQ(config->module(), "TESQO_GECF");
    EXPECT_EQ(config->version(), 3);
    EXPECT_EQ(config->type(), 1);
    ASSERT_EQ(config->nodeTree().size(), 2u);
    const ZanfoNode& first = *config->nodeTree()[0];
    EXPECT_EQ(first.nodeId(), 4);
    EXPECT_EQ(first.name(), "first");
    EXPECT_EQ(first.fragment(), "void main() {}");
    ASSERT_EQ(first.textures().size(), 2u);
    EXPECT_EQ(first.textures()[1]->nodeId(), 5);
    EXPECT_EQ(first.textures()[1]->name(), "second");
    EXPECT_EQ(first.textures()[1]->srcType(), "CUSTOM_NODE");
    ASSERT_EQ(first.params().size(), 4u);
    const ZanfoParam& mix = *first.params()[0];
    EXPECT_EQ(mix.type(), "float");  // the name as written, the type number 1
    EXPECT_EQ(mix.value()->type(), ZanfoValue::kFLOAT);
    EXPECT_EQ(mix.maxValue()->type(), ZanfoValue::kFLOAT);
    // Integers stay integers and fractions fractions, whatever the type.
    EXPECT_EQ(EffectConfigText(mix.value()->values()), "[1]");
    // The bound was written as 0.0 and stays a fraction, while the value above was written as 1
    // and stays an integer.
    EXPECT_EQ(EffectConfigText(mix.minValue()->values()), "[0.0]");
    EXPECT_EQ(EffectConfigText(first.params()[1]->value()->values()), "[0.1,-0.0025]");
    // The id 99 comes from the file and differs from the owning node's id 4. It survives reading
    // but not the writing below.
    EXPECT_EQ(first.params()[1]->nodeId(), 99);
    EXPECT_TRUE(first.params()[2]->value()->values().empty());
    // 12345678901 does not fit an int32. The stored component keeps it in full, and only getINT
    // clamps it to 2147483647.
    EXPECT_EQ(EffectConfigText(first.params()[3]->value()->values()), "[12345678901]");
    EXPECT_EQ(first.params()[3]->value()->getINT(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(config->nodeTree()[1]->textures().size(), 0u);

    // The parameter JSON: every parameter of every node in order, with its node's id.
    std::optional<std::string> json = config->getParamsJsonString();
    ASSERT_TRUE(json);
    // Looks for the line break, indent and opening brace of an element, which the compact text
    // compared further down would not show.
    EXPECT_NE(json->find("\n    {\n        \""), std::string::npos) << *json;  // 4-space indent
    std::shared_ptr<KTPArray> written = EffectConfigArray(*json);
    ASSERT_NE(written, nullptr);
    // Four parameters from the first node and one from the second.
    ASSERT_EQ(written->size(), 5u);
    // Compact text with the members in alphabetical order. Lists without components are left out:
    // "empty" has no "value", and just the first "mix" was given bounds. "offset" carries its
    // node's id 4 instead of the 99 in the file.
    const std::string expected[] = {
        R"({"maxValue":[1.0],"minValue":[0.0],"name":"mix","nodeId":4,"type":"float","value":[1]})",
        R"({"name":"offset","nodeId":4,"type":"VEC2F","value":[0.1,-0.0025]})",
        R"({"name":"empty","nodeId":4,"type":"VEC3I"})",
        R"({"name":"count","nodeId":4,"type":"INT","value":[12345678901]})",
        R"({"name":"mix","nodeId":5,"type":"FLOAT","value":[0.5]})"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(KTPJSONString((*written)[i], false), expected[i]) << i;
    }
    // Writing has a lasting effect: the parameter object itself now holds 4, where it held 99
    // after reading.
    EXPECT_EQ(first.params()[1]->nodeId(), 4);

    // A negative node id is left out; a package with nodes but no parameters has no JSON.
    first.params()[1]->setNodeId(-1);
    EXPECT_EQ(first.params()[1]->toDictionary()->find("nodeId"), nullptr);
    // The second node has an empty parameter list and the first has none; both count as having no
    // parameters. This load replaces the file on disk, while `config` lives on in memory.
    std::shared_ptr<ZanfoEffectConfig> bare =
        EffectConfigFromText(dir, R"({"nodeTree": [{"nodeId": 1}, {"nodeId": 2, "params": []}]})");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->nodeTree().size(), 2u);
    EXPECT_EQ(bare->getParamsJsonString(), std::nullopt);
}

// Elements are matched by name across the nodes and applied in order, so one element can change
// both parameters called "mix".
TEST(ZanfoEffectConfigTest, ParameterJsonSetsValuesByNameTheLastOneWinning) {
    testkit::TempDir dir("effect_config");
    struct Case {
        const char* what;
        const char* paramString;
        const char* first;   // the first node's "mix" after applying, as JSON text
        const char* second;  // the second node's "mix"
        const char* offset;
        bool applied;
    };
    // Each row gives three values as they stand afterwards. In the first, "mix" becomes 0.25 and
    // then 0.75 in both nodes. In the mixed list, the last element names "mix" but its value is a
    // string, which counts as no value, so both are emptied. A rejected text leaves the package's
    // own 1, 0.5 and [0.1,-0.0025].
    const Case cases[] = {
        {"named twice: the last wins in both nodes",
         R"([{"name": "mix", "value": [0.25]}, {"name": "mix", "value": [0.75]}])", "[0.75]",
         "[0.75]", "[0.1,-0.0025]", true},
        {"node ids and types in the element are not read",
         R"([{"name": "offset", "nodeId": 77, "type": "INT", "value": [3, 4, 5]}])", "[1]", "[0.5]",
         "[3,4,5]", true},
        {"an element without a value empties it", R"([{"name": "mix"}])", "[]", "[]",
         "[0.1,-0.0025]", true},
        {"elements of other kinds and unknown names are skipped",
         R"([7, "mix", null, {"value": [9]}, {"name": 5, "value": [9]}, {"name": "nope"},
             {"name": "mix", "value": "abc"}])",
         "[]", "[]", "[0.1,-0.0025]", true},
        {"not an array", R"({"name": "mix", "value": [0.75]})", "[1]", "[0.5]", "[0.1,-0.0025]",
         false},
        {"not JSON", "[{", "[1]", "[0.5]", "[0.1,-0.0025]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read anew for each case, because applying changes the configuration and one case would
        // otherwise start from the result of the case before.
        std::shared_ptr<ZanfoEffectConfig> config =
            EffectConfigFromText(dir, kEffectConfigTwoNodes);
        ASSERT_NE(config, nullptr);
        testkit::UmbLogCapture log;
        EXPECT_EQ(config->applyParamsJsonString(c.paramString), c.applied);
        // Text that does not parse and JSON of another kind are reported with the same message.
        if (!c.applied) EXPECT_TRUE(log.Contains("not an array", "ZanfoEffectConfig"));
        const ZanfoNode& first = *config->nodeTree()[0];
        EXPECT_EQ(EffectConfigText(first.params()[0]->value()->values()), c.first);
        EXPECT_EQ(EffectConfigText(config->nodeTree()[1]->params()[0]->value()->values()),
                  c.second);
        EXPECT_EQ(EffectConfigText(first.params()[1]->value()->values()), c.offset);
        // The parameter keeps its own type and bounds; every parameter has its node's id.
        EXPECT_EQ(first.params()[1]->value()->type(), ZanfoValue::kVEC2F);
        EXPECT_EQ(EffectConfigText(first.params()[0]->maxValue()->values()), "[1.0]");
        // The file gives this parameter the id 99. It is 4 here even in the cases whose text was
        // rejected, so setting the ids does not depend on the text being an array.
        EXPECT_EQ(first.params()[1]->nodeId(), 4);
    }
}

// Two outcomes are kept apart: a file that cannot be read or is too large gives no configuration,
// while one that was read but is not as expected gives a configuration with the nodes that could
// be used.
TEST(ZanfoEffectConfigTest, BadFilesGiveNoneOrAnEmptyPackageWithALogLine) {
    testkit::TempDir dir("effect_config");
    const std::string path = dir.File("config.json");
    struct Case {
        const char* what;
        std::function<bool()> make;  // writes `path`
        bool none;                   // no configuration; else an empty one
        size_t nodes;
        const char* logged;
    };
    // Makes a function that writes the given text. The text is captured by value because it is a
    // parameter of the outer lambda and is gone when the inner one runs; the path belongs to the
    // test and can be referred to.
    const auto text = [&](std::string t) {
        return [&, t] { return testkit::WriteFileText(path, t); };
    };
    // The "missing" case writes nothing, since the loop has just cleared the path. A FIFO without
    // a writer would block a plain open for reading, so a reader that did not refuse it would hang
    // here. In "nodes of other kinds" four of the five elements are not objects, which leaves one
    // node and the 4 in the message.
    const Case cases[] = {
        {"missing", [&] { return true; }, true, 0, "cannot read"},
        {"a folder", [&] { return ::mkdir(path.c_str(), 0700) == 0; }, true, 0, "cannot read"},
        {"a FIFO", [&] { return ::mkfifo(path.c_str(), 0600) == 0; }, true, 0, "cannot read"},
        {"50 MB",
         [&] {
             // resize_file needs an existing file, so an empty one is created and closed first.
             // Growing it to 50 << 20 = 52428800 bytes avoids writing that much data.
             std::ofstream{path};
             std::filesystem::resize_file(path, 50u << 20);
             return true;
         },
         true, 0, "larger than"},
        {"not JSON", text("{\"nodeTree\": [}"), false, 0, "is not JSON"},
        {"NaN", text("{\"version\": NaN}"), false, 0, "is not JSON"},
        {"an array at the top", text("[{\"nodeTree\": []}]"), false, 0, "not an object"},
        {"a string at the top", text("\"config\""), false, 0, "not an object"},
        {"nodeTree an object", text(R"({"nodeTree": {"nodeId": 1}})"), false, 0,
         "\"nodeTree\" is not an array"},
        {"nodes of other kinds", text(R"({"nodeTree": [1, [], {"nodeId": 2}, "n", null]})"), false,
         1, "4 elements of \"nodeTree\" are not objects"},
        {"params a number", text(R"({"nodeTree": [{"params": 5, "textures": [{}, 3]}]})"), false, 1,
         "\"params\" is not an array"},
        {"value arrays of other things",
         text(R"({"nodeTree": [{"params": [{"name": "a", "value": [1, "2"]}]}]})"), false, 1,
         "holds something other than numbers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case may have left a folder or a FIFO at this path, and neither can be
        // overwritten with text. remove_all also accepts that nothing is there, as in the first
        // round.
        std::filesystem::remove_all(path);
        ASSERT_TRUE(c.make());
        // Capturing starts after the file is made and before the read under test, so the expected
        // line has to come from that read.
        testkit::UmbLogCapture log;
        std::shared_ptr<ZanfoEffectConfig> config = ZanfoEffectConfig::initWithPath(path);
        EXPECT_EQ(config == nullptr, c.none);
        // The node count has a meaning only when a configuration was returned; in the other cases
        // the column is just filled with 0.
        if (config) EXPECT_EQ(config->nodeTree().size(), c.nodes);
        EXPECT_TRUE(log.Contains(c.logged)) << log.Tail(3);
    }
    // Wrong kinds inside a node read as absent: no name, no fragment, id 0.
    std::shared_ptr<ZanfoEffectConfig> config = EffectConfigFromText(
        dir, R"({"name": 1, "version": "7", "nodeTree": [{"nodeId": "x", "name": [],
              "fragment": {}, "params": [{"name": 2, "type": 3, "value": 4}]}]})");
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->name(), std::nullopt);
    EXPECT_EQ(config->version(), 7);  // a number given as text, as the typed readers take it
    ASSERT_EQ(config->nodeTree().size(), 1u);
    const ZanfoNode& node = *config->nodeTree()[0];
    // "x" holds no number, so the id reads as 0, whereas the version given as "7" above is parsed.
    EXPECT_EQ(node.nodeId(), 0);
    EXPECT_EQ(node.name(), std::nullopt);
    EXPECT_EQ(node.fragment(), std::nullopt);
    ASSERT_EQ(node.params().size(), 1u);
    EXPECT_EQ(node.params()[0]->name(), std::nullopt);
    // The type was given as the number 3, not as a name. It is not used as a type number; the
    // parameter gets INT as if no type were there.
    EXPECT_EQ(node.params()[0]->value()->type(), ZanfoValue::kINT);
    // A bare 4 is not a list, so it is not taken as a single component.
    EXPECT_TRUE(node.params()[0]->value()->values().empty());
}

// Compares addresses level by level, then edits the copy and looks at the source, so both shared
// objects and shared contents would show.
TEST(ZanfoEffectConfigTest, CopiesShareNothing) {
    testkit::TempDir dir("effect_config");
    std::shared_ptr<ZanfoEffectConfig> config = EffectConfigFromText(dir, kEffectConfigTwoNodes);
    ASSERT_NE(config, nullptr);
    const std::optional<std::string> before = config->getParamsJsonString();
    std::shared_ptr<ZanfoEffectConfig> copy = config->copy();
    ASSERT_EQ(copy->nodeTree().size(), 2u);
    for (size_t n = 0; n < 2; ++n) {
        const ZanfoNode& a = *config->nodeTree()[n];
        const ZanfoNode& b = *copy->nodeTree()[n];
        EXPECT_NE(&a, &b);
        // Runs for the first node only in effect, as the second has no textures.
        for (size_t t = 0; t < a.textures().size(); ++t)
            EXPECT_NE(a.textures()[t], b.textures()[t]);
        for (size_t p = 0; p < a.params().size(); ++p) {
            EXPECT_NE(a.params()[p], b.params()[p]);
            EXPECT_NE(a.params()[p]->value(), b.params()[p]->value());
            // Two null pointers would be equal and fail here. So parameters without bounds in the
            // file, such as "offset", still hold bound objects, and the copy has its own.
            EXPECT_NE(a.params()[p]->minValue(), b.params()[p]->minValue());
            EXPECT_NE(a.params()[p]->maxValue(), b.params()[p]->maxValue());
        }
    }
    // One change each to a value, a parameter and a texture, the levels at which a shallow copy
    // would reach back into the source.
    copy->nodeTree()[0]->params()[0]->value()->updateFLOAT(0.5f);
    copy->nodeTree()[0]->params()[0]->setName("renamed");
    copy->nodeTree()[0]->textures()[0]->setName("renamed");
    EXPECT_EQ(config->getParamsJsonString(), before);
    // Textures do not appear in the parameter JSON, so the renamed one needs a check of its own.
    EXPECT_EQ(config->nodeTree()[0]->textures()[0]->name(), "inputImageTexture");
    EXPECT_NE(copy->getParamsJsonString(), before);
}

// Follows a configuration from its first reading, through reuse, to its removal, for both kinds of
// owner.
TEST(ZanfoEffectConfigTest, FilterAndCustomTransitionShareThePackageConfiguration) {
    testkit::TempDir dir("effect_config");
    const std::string folder = dir.File("invert");
    ASSERT_TRUE(WriteInvertingPackage(folder));
    // Names "mix" twice, so that 1.0 rather than 0.25 shows the last element winning here too.
    const std::string twice =
        R"([{"name": "mix", "value": [0.25]}, {"name": "mix", "value": [1.0]}])";

    auto filter = ZanfoEffect::initWithFile<ZanfoEffectFilter>(folder);
    // Set before effectConfig() is first called, because the package is read at that call and the
    // parameter string is applied to it.
    filter->setParamString(twice);
    std::shared_ptr<ZanfoEffectConfig> config = filter->effectConfig();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->nodeTree()[0]->params()[0]->value()->getFLOAT(), 1.0f);
    // The same object comes back, so changes made through one pointer are seen by later callers.
    EXPECT_EQ(filter->effectConfig(), config);  // read once
    const std::optional<std::string> text = filter->getFliterParamString();
    ASSERT_TRUE(text);
    // The getter also stores its answer: the filter's own parameter string is now the full JSON
    // and no longer the short text that was set.
    EXPECT_EQ(filter->paramString(), text);
    std::shared_ptr<KTPArray> written = EffectConfigArray(*text);
    ASSERT_TRUE(written && written->size() == 1);
    EXPECT_EQ(KTPJSONString((*written)[0], false),
              R"({"maxValue":[1.0],"minValue":[0.0],"name":"mix","nodeId":1,"type":"float",)"
              R"("value":[1.0]})");

    // The custom transition on the same package answers the same text.
    std::shared_ptr<ZanfoTransitionEffect> transition = ZanfoTransitionEffect::initWithPath(folder);
    transition->setParamString(twice);
    EXPECT_EQ(transition->getFliterParamString(), text);
    EXPECT_EQ(transition->paramString(), text);
    // setPath keeps the configuration read; a new one is read only when none is held.
    transition->setPath(std::nullopt);
    // The path is gone, yet the text is unchanged, because the answer comes from the configuration
    // already held.
    EXPECT_EQ(transition->getFliterParamString(), text);
    // With neither a configuration nor a path there is nothing to read from. Asking for the text
    // then also clears the stored parameter string, as the last check of this group shows.
    transition->setEffectConfig(nullptr);
    EXPECT_EQ(transition->effectConfig(), nullptr);
    EXPECT_EQ(transition->getFliterParamString(), std::nullopt);
    EXPECT_EQ(transition->paramString(), std::nullopt);

    // Without a parameter string (a filter restored from a dictionary that held null) the
    // package's own values stay.
    auto stored = std::make_shared<KTPDictionary>();
    stored->set("uri", KTPValue(folder));
    stored->set("paramString", KTPValue());
    // The raw pointer is good for the call because `stored` keeps the dictionary alive.
    std::shared_ptr<ZanfoEffectFilter> restored = ZanfoEffectFilter::initWithRestore(stored.get());
    ASSERT_NE(restored->effectConfig(), nullptr);
    // 0.0 is the value in the package; the 1.0 applied to the first filter belonged to that
    // filter's configuration and did not reach the files.
    EXPECT_EQ(restored->effectConfig()->nodeTree()[0]->params()[0]->value()->getFLOAT(), 0.0f);

    // No path, and a folder without "config.json": no configuration, and it is tried again.
    auto none = std::make_shared<ZanfoEffectFilter>();
    none->setParamString(twice);
    EXPECT_EQ(none->getFliterParamString(), std::nullopt);
    EXPECT_EQ(none->paramString(), std::nullopt);
    // The folder does not exist yet. The same filter is asked again after the package is written,
    // and finding it then shows that a failed read is not remembered.
    auto empty = ZanfoEffect::initWithFile<ZanfoEffectFilter>(dir.File("missing"));
    EXPECT_EQ(empty->effectConfig(), nullptr);
    ASSERT_TRUE(WriteInvertingPackage(dir.File("missing")));
    EXPECT_NE(empty->effectConfig(), nullptr);
}

// An independent JSON reader checks the output, so a mistake shared by this project's own writer
// and parser would not go unnoticed.
TEST(ZanfoEffectConfigTest, ParameterJsonReadsBackInPython) {
    testkit::TempDir dir("effect_config");
    std::shared_ptr<ZanfoEffectConfig> config = EffectConfigFromText(dir, kEffectConfigTwoNodes);
    ASSERT_NE(config, nullptr);
    const std::optional<std::string> json = config->getParamsJsonString();
    ASSERT_TRUE(json);
    ASSERT_TRUE(testkit::WriteFileText(dir.File("params.json"), *json));
    // Every parameter of the package, its values and their kinds (int or float) as the package
    // wrote them, and the node ids.
    const std::string script = R"PY(
import json, sys
config = json.load(open(sys.argv[1]))
params = json.load(open(sys.argv[2]))
expected = []
for node in config['nodeTree']:
    for p in node.get('params', []):
        q = {k: p[k] for k in ('name', 'type') if k in p}
        q['nodeId'] = node['nodeId']
        for k in ('value', 'minValue', 'maxValue'):
            if p.get(k):
                q[k] = p[k]
        expected.append(q)
def kinds(ps):
    return [[type(x).__name__ for k in ('value', 'minValue', 'maxValue') for x in p.get(k, [])]
            for p in ps]
print('same' if params == expected and kinds(params) == kinds(expected) else
      'differs %r %r' % (params, expected))
)PY";
    // The script builds the expected list from the package file itself. Empty lists are false in
    // Python, so they are dropped just as the writer drops them, and the node's id replaces the
    // parameter's. Python holds 1 and 1.0 to be equal, which is why the type names are compared
    // separately.
    ASSERT_TRUE(testkit::WriteFileText(dir.File("check.py"), script));
    const testkit::CommandResult run =
        testkit::RunCommand("python3 " + testkit::ShellQuote(dir.File("check.py")) + " " +
                                testkit::ShellQuote(dir.File("config.json")) + " " +
                                testkit::ShellQuote(dir.File("params.json")),
                            true);
    // An exact match, so a difference printed by the script or a failure before it prints does not
    // pass.
    EXPECT_EQ(run.output, "same\n");
}

// Takes the fragment as the reader delivers it, first through the external validator and then
// through a real compile and link.
TEST(ZanfoEffectConfigTest, TestPackageFragmentValidatesAndCompilesInGles3) {
    testkit::TempDir dir("effect_config");
    ASSERT_TRUE(WriteInvertingPackage(dir.File("invert")));
    std::shared_ptr<ZanfoEffectConfig> config =
        ZanfoEffectConfig::initWithPath(dir.File("invert/config.json"));
    // Asserted before the first node is indexed on the next line.
    ASSERT_TRUE(config && config->nodeTree().size() == 1);
    const std::optional<std::string> fragment = config->nodeTree()[0]->fragment();
    ASSERT_EQ(fragment, InvertingFragment());

    // The validator picks the shader stage from the file extension, so the name has to end in
    // ".frag".
    ASSERT_TRUE(testkit::WriteFileText(dir.File("node.frag"), *fragment));
    const testkit::CommandResult checked =
        testkit::RunCommand("glslangValidator " + testkit::ShellQuote(dir.File("node.frag")), true);
    EXPECT_TRUE(checked.ok()) << checked.output;
    // The check fails a broken program, so its pass above means something.
    ASSERT_TRUE(testkit::WriteFileText(dir.File("broken.frag"), *fragment + "mix = 1.0;\n"));
    // The added line is a statement outside any function, which GLSL does not allow.
    EXPECT_FALSE(testkit::RunCommand(
                     "glslangValidator " + testkit::ShellQuote(dir.File("broken.frag")), true)
                     .ok());

    // Compiled and linked with the engine's vertex program of custom nodes.
    std::shared_ptr<platform::GLESContext> context = platform::GLESContext::Create(3);
    ASSERT_NE(context, nullptr);
    // GL calls act on the context that is current on the thread, so this has to come before the
    // first shader is created.
    ASSERT_TRUE(platform::GLESContext::SetCurrent(context));
    // Answers the shader's name, or 0 if it does not compile. GL never uses 0 as a shader name, so
    // callers can test for it; the log is filled either way for the failure message.
    const auto compile = [](GLenum kind, const std::string& source, std::string& log) {
        const GLuint shader = glCreateShader(kind);
        const char* text = source.c_str();
        // The null length array tells GL that the text ends at its zero byte. GL copies the source
        // during the call, so the pointer is not needed afterwards.
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        GLint ok = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        // Zeroed, so the log is an empty string if GL writes nothing into it.
        char buffer[1024] = {0};
        glGetShaderInfoLog(shader, sizeof buffer, nullptr, buffer);
        log = buffer;
        return ok == GL_TRUE ? shader : 0u;
    };
    std::string log;
    const GLuint vertex = compile(GL_VERTEX_SHADER, tolm::CustomizedBuiltinVertexSource(), log);
    ASSERT_NE(vertex, 0u) << log;
    const GLuint shader = compile(GL_FRAGMENT_SHADER, *fragment, log);
    ASSERT_NE(shader, 0u) << log;
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, shader);
    // Linking also checks that the fragment's inputs match the outputs of the vertex program,
    // which compiling the two separately cannot show.
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    // A uniform that the linked program does not use has the location -1, so this also shows that
    // "mix" has an effect on the result.
    EXPECT_GE(glGetUniformLocation(program, "mix"), 0);
    // Deleting the program detaches its shaders, so the two deletions after it can take effect at
    // once. They come before the context is released because they need it to be current.
    glDeleteProgram(program);
    glDeleteShader(shader);
    glDeleteShader(vertex);
    platform::GLESContext::SetCurrent(nullptr);
}

}  // namespace
}  // namespace zanfo

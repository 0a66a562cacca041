// Customized effect packages read from real folders: load codes and refusals (with their log
// lines), value texts and types, node defaults, shader files, linking, and override parsing.

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/CustomizedEffectBuilder.h"
#include "renderer/nodes/CustomizedEffectLoader.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

namespace fs = std::filesystem;

// Builds effect packages as real folders in temporary directories, loads them through
// CustomizedEffectBuilder::LoadConfig and compares the returned code, the config tree and the
// captured log with a table of expectations. The path is the same in most tests: Package wraps a
// nodeTree in the outer JSON, LoadText writes it as config.json and loads it, and ParamOf narrows
// the result to a single param. The log is captured from before the load, since refusals are told
// apart by their lines as well as by code. Override parsing works on plain text and needs no
// folder.
void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file of `size` zero bytes that takes no disk space.
void Sparse(const std::string& path, uintmax_t size) {
    // The file must exist before resize_file can grow it. The braces make this a temporary that
    // closes at once; with parentheses the statement would declare a variable named path.
    std::ofstream{path};
    fs::resize_file(path, size);
}

// Both arguments are spliced in as raw JSON, so a string module must bring its own quotes. That
// lets a case pass 7 as the module to test a value of the wrong type.
std::string Package(const std::string& nodeTree, const std::string& module = "\"TESQO_GECF\"") {
    return "{\"module\": " + module + ", \"type\": 3, \"nodeTree\": " + nodeTree + "}";
}

// The shader is inline, so this node loads from a folder that holds nothing but config.json.
const char* kOneNode = "[{\"nodeId\": 1, \"fragment\": \"f\"}]";

// A load gives either a config with code 0 or a null config with a negative code; the tests check
// that the two agree.
struct Loaded {
    std::shared_ptr<CustomizedEffectConfig> config;
    int code = 0;
};

// Opening the stream truncates an earlier config.json, so tests can reuse one folder for case
// after case without old text showing through.
Loaded LoadText(const testkit::TempDir& dir, const std::string& text) {
    Write(dir.File("config.json"), text);
    Loaded l;
    l.config = CustomizedEffectBuilder::LoadConfig(dir.path(), l.code);
    return l;
}

// A param JSON object inside a one-node package.
std::shared_ptr<CustomizedParam> ParamOf(const testkit::TempDir& dir, const std::string& param) {
    // Null stands for a refused load as well as for a root without exactly one param, so callers
    // assert on the result before using it.
    Loaded l = LoadText(dir, Package("[{\"nodeId\": 1, \"params\": [" + param + "]}]"));
    if (!l.config || l.config->root->params.size() != 1) return nullptr;
    return l.config->root->params[0];
}

TEST(CustomizedEffectLoader, LoadCodesAndRefusals) {
    struct Case {
        const char* what;
        std::string text;  // empty: no config.json
        int code;
        // Whether a line containing "refused" is expected. Bad JSON and a wrong module fail
        // silently, while faults inside the tree are logged.
        bool logged;
    };
    // Chains whose every node names the next one twice: 2^7 components.
    std::string doubling = "[";
    // Node 1 stands once, node 2 twice, node 3 four times, up to 128 times for node 8. Eight short
    // entries would thus unfold to 255 components, so a limit on entries alone would not catch
    // this tree.
    for (int i = 1; i <= 7; ++i) {
        doubling += "{\"nodeId\": " + std::to_string(i) + ", \"textures\": [" +
                    "{\"srcType\": \"CUSTOM_NODE\", \"nodeId\": " + std::to_string(i + 1) +
                    "}, {\"srcType\": \"CUSTOM_NODE\", \"nodeId\": " + std::to_string(i + 1) +
                    "}]},";
    }
    // Node 8 names nobody, which ends the chain without a cycle, and it follows the comma left by
    // the last turn of the loop.
    doubling += "{\"nodeId\": 8}]";
    const std::string cn = "\"srcType\": \"CUSTOM_NODE\"";
    // The codes fall into groups: -1 when there is no config.json to read, -2 when the text is not
    // exactly one JSON document, -3 when it parses but the content is refused. The module is
    // compared without regard to case, yet a trailing blank counts as a mismatch. In "every node
    // named" no entry is left to be the root; in "cycle below the root" node 1 is a valid root,
    // but 2 and 3 name each other.
    const std::vector<Case> cases = {
        {"no config.json", "", -1, false},
        {"opening bracket only", "{", -2, false},
        {"empty text", " ", -2, false},
        {"two documents", "{} {}", -2, false},
        {"lower-case module", Package(kOneNode, "\"tesqo_gecf\""), 0, false},
        {"module with trailing blank", Package(kOneNode, "\"TESQO_GECF \""), -3, false},
        {"module a number", Package(kOneNode, "7"), -3, false},
        {"no module", "{\"nodeTree\": []}", -3, false},
        {"root an array", "[{\"module\": \"TESQO_GECF\"}]", -3, false},
        {"empty nodeTree", Package("[]"), -3, true},
        {"nodeTree not an array", Package("{}"), -3, true},
        {"nodeTree entry not an object", Package("[{\"nodeId\": 1}, 5]"), -3, true},
        {"texture entry not an object", Package("[{\"nodeId\": 1, \"textures\": [1]}]"), -3, true},
        {"attribute entry not an object", Package("[{\"nodeId\": 1, \"attributes\": [\"a\"]}]"), -3,
         true},
        {"every node named",
         Package("[{\"nodeId\": 1, \"textures\": [{" + cn +
                 ", \"nodeId\": 2}]}, {\"nodeId\": 2, \"textures\": [{" + cn +
                 ", \"nodeId\": 1}]}]"),
         -3, true},
        {"cycle below the root",
         Package("[{\"nodeId\": 1, \"textures\": [{" + cn + ", \"nodeId\": 2}]}, {\"nodeId\": 2, " +
                 "\"textures\": [{" + cn + ", \"nodeId\": 3}]}, {\"nodeId\": 3, \"textures\": [{" +
                 cn + ", \"nodeId\": 2}]}]"),
         -3, true},
        {"too many components", Package(doubling), -3, true},
        {"fragmentPath with ..", Package("[{\"nodeId\": 1, \"fragmentPath\": \"../x.glsl\"}]"), -3,
         true},
        {"absolute vertexPath", Package("[{\"nodeId\": 1, \"vertexPath\": \"/etc/hostname\"}]"), -3,
         true},
        {"image path with ..",
         Package("[{\"nodeId\": 1, \"textures\": [{\"srcType\": \"IMAGE\", \"path\": "
                 "\"a/../../b.png\"}]}]"),
         -3, true},
        {"link out of the folder", Package("[{\"nodeId\": 1, \"fragmentPath\": \"out/f.glsl\"}]"),
         -3, true},
        {".. that stays inside", Package("[{\"nodeId\": 1, \"fragmentPath\": \"sub/../f.glsl\"}]"),
         0, false},
        {"VEC2F with one part",
         Package("[{\"nodeId\": 1, \"params\": [{\"type\": \"VEC2F\", \"value\": [1]}]}]"), -3,
         true},
        {"VEC2F with a non-numeric part",
         Package("[{\"nodeId\": 1, \"params\": [{\"type\": \"VEC2F\", \"value\": [1, \"x\"]}]}]"),
         -3, true},
        {"INT out of 32 bits",
         Package("[{\"nodeId\": 1, \"params\": [{\"type\": \"INT\", \"value\": [3000000000]}]}]"),
         -3, true},
        {"FLOAT without value", Package("[{\"nodeId\": 1, \"params\": [{\"type\": \"FLOAT\"}]}]"),
         -3, true},
        {"param entry not an object", Package("[{\"nodeId\": 1, \"params\": [[1]]}]"), -3, true},
        {"untyped param without value",
         Package("[{\"nodeId\": 1, \"params\": [{\"name\": \"u\"}]}]"), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder per case keeps an earlier config.json from turning up in the case that
        // expects none.
        testkit::TempDir dir("customized_effect");
        fs::create_directories(dir.File("sub"));
        testkit::TempDir outside("customized_effect_outside");
        Write(outside.File("f.glsl"), "outside");
        // The path "out/f.glsl" contains no ".." and its file exists, so the escape shows only
        // once the link is resolved.
        fs::create_directory_symlink(outside.path(), dir.File("out"));
        testing::LogCapture log;
        Loaded l;
        // An empty text means that no file is written, which is why the "empty text" case holds a
        // single blank instead.
        if (c.text.empty()) {
            l.config = CustomizedEffectBuilder::LoadConfig(dir.path(), l.code);
        } else {
            l = LoadText(dir, c.text);
        }
        EXPECT_EQ(l.code, c.code);
        EXPECT_EQ(l.config != nullptr, c.code == 0);
        // Checked both ways: a logged refusal needs its line, and a silent failure or a successful
        // load must not produce one.
        EXPECT_EQ(log.CountContaining("refused") > 0, c.logged);
    }
}

TEST(CustomizedEffectLoader, ConfigJsonLinkedOutOfTheFolderIsRefused) {
    testkit::TempDir dir("customized_effect");
    testkit::TempDir outside("customized_effect_outside");
    Write(outside.File("config.json"), Package(kOneNode));
    // The linked file is a valid package that would load with code 0 if it lay in the folder
    // itself, so its location is the sole ground for refusal.
    fs::create_symlink(outside.File("config.json"), dir.File("config.json"));
    testing::LogCapture log;
    int code = 0;
    EXPECT_EQ(CustomizedEffectBuilder::LoadConfig(dir.path(), code), nullptr);
    EXPECT_EQ(code, -3);
    EXPECT_EQ(log.CountContaining("leaves the package folder"), 1u);
}

// A package of `count` entries {"nodeId": i}; the first one is the root.
std::string ManyNodes(size_t count) {
    // No entry names another, so the linked tree is just the root. The node cap is therefore
    // tested against the entries in nodeTree, not against the nodes that end up linked.
    std::string tree = "[";
    for (size_t i = 0; i < count; ++i) {
        tree += (i ? ",{\"nodeId\":" : "{\"nodeId\":") + std::to_string(i) + "}";
    }
    return Package(tree + "]");
}

// Files past the size cap are refused unread and trees past the node cap before any node is
// built, each with a log line; anything up to the caps loads.
TEST(CustomizedEffectLoader, SizeAndNodeCaps) {
    const auto cap = size_t(CustomizedEffectLoader::kMaxFileBytes);
    // `text` padded with blanks to `size` bytes.
    auto padded = [](std::string text, size_t size) {
        // Trailing blanks are JSON whitespace, so the padded text parses like the original and
        // only its size changes. A size below the text's length would cut the JSON short.
        text.resize(size, ' ');
        return text;
    };
    struct Case {
        const char* what;
        std::function<void(const testkit::TempDir&)> make;
        int code;
        const char* log;  // text of the refusal line, or null for none
    };
    const std::string shaderPackage = Package("[{\"nodeId\": 1, \"fragmentPath\": \"f.glsl\"}]");
    const std::vector<Case> cases = {
        {"64 MiB sparse config.json",
         [](const testkit::TempDir& dir) { Sparse(dir.File("config.json"), 64u << 20); }, -3,
         "config.json is larger than"},
        {"config.json one byte over the cap",
         [&](const testkit::TempDir& dir) {
             // Together with the next case this pins the boundary: exactly cap bytes load, cap + 1
             // are refused.
             Write(dir.File("config.json"), padded(Package(kOneNode), cap + 1));
         },
         -3, "config.json is larger than"},
        {"config.json at the cap",
         [&](const testkit::TempDir& dir) {
             Write(dir.File("config.json"), padded(Package(kOneNode), cap));
         },
         0, nullptr},
        {"shader file over the cap",
         [&](const testkit::TempDir& dir) {
             Write(dir.File("config.json"), shaderPackage);
             // The config.json here is small and valid, so the size refusal can only come from the
             // shader file.
             Sparse(dir.File("f.glsl"), cap + 1);
         },
         -3, "is larger than"},
        {"config.json a FIFO",
         [](const testkit::TempDir& dir) {
             // Opening a FIFO to read normally blocks until a writer appears, so a loader that
             // opened it that way would hang the test instead of failing it. The expected result
             // is that of a missing file. A failed ASSERT here leaves only the lambda; the load
             // after it still runs.
             ASSERT_EQ(mkfifo(dir.File("config.json").c_str(), 0600), 0);
         },
         -1, nullptr},
        {"nodes at the cap",
         [](const testkit::TempDir& dir) {
             // At about 17 bytes an entry the text comes to roughly 1.1 MB. It has to stay below
             // kMaxFileBytes, or the size cap would answer before the node cap.
             Write(dir.File("config.json"), ManyNodes(CustomizedEffectLoader::kMaxNodes));
         },
         0, nullptr},
        {"one node over the cap",
         [](const testkit::TempDir& dir) {
             // The expected log text spells the limit out as a number, so a change to kMaxNodes
             // needs that text changed too.
             Write(dir.File("config.json"), ManyNodes(CustomizedEffectLoader::kMaxNodes + 1));
         },
         -3, "more than 65536"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir dir("customized_effect");
        // The folder is filled before the capture starts, so the counts below cover the load
        // alone.
        c.make(dir);
        testing::LogCapture log;
        Loaded l;
        l.config = CustomizedEffectBuilder::LoadConfig(dir.path(), l.code);
        EXPECT_EQ(l.code, c.code);
        EXPECT_EQ(l.config != nullptr, c.code == 0);
        if (c.log) {
            EXPECT_EQ(log.CountContaining(c.log), 1u);
        } else {
            EXPECT_EQ(log.CountContaining("refused"), 0u);
        }
    }
}

TEST(CustomizedEffectLoader, ValueTextsTypesAndBytes) {
    struct Case {
        std::string param;
        // The parts joined by commas: integers as written, numbers with a fraction or exponent
        // with six decimals, and an empty part for anything unusable.
        std::string text;
        uint8_t type;
        std::vector<float> floats;  // expected bytes as floats (or ints below)
        std::vector<int32_t> ints;
    };
    // In the untyped [3000000000, 1, 1e39, true] the first part exceeds 32 bits, the third exceeds
    // a float and the last is no number, so the text is ",1,," and the commas still hold each
    // part's position. Type names ignore case, and an unknown one gives type 0 without bytes.
    // UINT8 keeps 2.75 in its text but converts it to the integer 2.
    const std::vector<Case> cases = {
        {"{\"value\": [1, 2.5, \"s\", 3]}", "1,2.500000,,3", 0, {}, {}},
        {"{\"type\": \"FLOAT\", \"value\": [0.25]}", "0.250000", 8, {0.25f}, {}},
        {"{\"type\": \"float32\", \"value\": [1e2]}", "100.000000", 8, {100.0f}, {}},
        {"{\"type\": \"vec2f\", \"value\": [0.5, -1]}", "0.500000,-1", 22, {0.5f, -1.0f}, {}},
        {"{\"type\": \"SCA2F\", \"value\": [0.5, 2]}", "0.500000,2", 22, {0.5f, 2.0f}, {}},
        {"{\"type\": \"INT\", \"value\": [7]}", "7", 5, {}, {7}},
        {"{\"type\": \"UINT8\", \"value\": [2.75]}", "2.750000", 2, {}, {2}},
        {"{\"type\": \"VEC3I\", \"value\": [1, 2, 3]}", "1,2,3", 19, {}, {1, 2, 3}},
        {"{\"type\": \"bogus\", \"value\": [1]}", "1", 0, {}, {}},
        {"{\"value\": [3000000000, 1, 1e39, true]}", ",1,,", 0, {}, {}},
        {"{\"type\": \"MAT3F\", \"value\": [1,0,0,0,1,0,0,0,1]}",
         "1,0,0,0,1,0,0,0,1",
         25,
         {1, 0, 0, 0, 1, 0, 0, 0, 1},
         {}},
    };
    testkit::TempDir dir("customized_effect");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        auto param = ParamOf(dir, c.param);
        ASSERT_NE(param, nullptr);
        EXPECT_EQ(param->value, c.text);
        EXPECT_EQ(param->GetValueType(), c.type);
        EXPECT_EQ(param->GetValueSize(), 0u);  // not converted yet
        // This call does the conversion and sets the size, so a caller has to ask for the data
        // first and the size afterwards.
        const void* data = param->GetValueData();
        const size_t count = c.floats.size() + c.ints.size();
        // Each component takes four bytes, UINT8 included; the nine parts of MAT3F give 36.
        ASSERT_EQ(param->GetValueSize(), count * 4);
        if (count == 0) {
            EXPECT_EQ(data, nullptr);
            continue;
        }
        EXPECT_EQ(param->GetValueData(), data);  // converted once
        if (!c.floats.empty()) {
            std::vector<float> got(count);
            // Copying out of the untyped pointer avoids any assumption about its alignment.
            std::memcpy(got.data(), data, count * 4);
            EXPECT_EQ(got, c.floats);
        } else {
            std::vector<int32_t> got(count);
            std::memcpy(got.data(), data, count * 4);
            EXPECT_EQ(got, c.ints);
        }
    }
}

TEST(CustomizedEffectLoader, NodeDefaultsShaderFilesAndRecords) {
    testkit::TempDir dir("customized_effect");
    Write(dir.File("empty.glsl"), "");
    Write(dir.File("shaders/v.glsl"), "vertex from file");
    // Entry 1 names entry 2 and is named by nobody, which makes it the root. Between them the
    // entries cover an empty file, a missing file, a file in a subfolder, and attributes that are
    // absent, empty or filled.
    Loaded l = LoadText(dir, R"({"module": "TESQO_GECF", "name": "pkg", "version": 1.5,
        "nodeTree": [
          {"nodeId": 1, "fragment": "inline", "fragmentPath": "empty.glsl",
           "vertexPath": "shaders/v.glsl",
           "textures": [{}, {"srcType": "image", "path": "shaders/../a.png", "name": "img"},
                        {"srcType": "weird", "nodeId": 4},
                        {"srcType": "CUSTOM_NODE", "nodeId": 2}]},
          {"nodeId": 2, "fragment": "kept", "fragmentPath": "missing.glsl", "attributes": []},
          {"nodeId": 3, "attributes": [{"name": "p"}, {"name": "t", "type": "texturecoord"},
                                       {"name": "x", "type": "COLOR"}]}]})");
    ASSERT_NE(l.config, nullptr) << l.code;
    // Shader and image paths come back resolved, and the temporary directory may itself sit behind
    // a link, so expected paths start from the canonical folder. The config's own folder stays as
    // it was passed in.
    const fs::path base = fs::canonical(dir.path());
    EXPECT_EQ(l.config->name, "pkg");
    EXPECT_EQ(l.config->version, 1u);  // a fraction counts as absent
    EXPECT_EQ(l.config->type, 0u);
    EXPECT_EQ(l.config->folder, dir.path());

    const auto& a = *l.config->root;
    EXPECT_EQ(a.nodeId, 1u);
    EXPECT_EQ(a.fragment, "");  // an existing empty file replaces the inline source
    EXPECT_EQ(a.fragmentPath, (base / "empty.glsl").string());
    EXPECT_EQ(a.vertex, "vertex from file");
    ASSERT_EQ(a.textures.size(), 4u);
    EXPECT_EQ(a.textures[0]->name, "inputImageTexture");
    EXPECT_EQ(a.textures[0]->sourceType, kCustomizedSourceInputNode);
    EXPECT_EQ(a.textures[0]->path, "");
    EXPECT_EQ(a.textures[1]->sourceType, kCustomizedSourceImage);
    // The ".." is folded away, and a.png need not exist: the load checks where the path leads, not
    // whether the image is there.
    EXPECT_EQ(a.textures[1]->path, (base / "a.png").string());
    // An unknown srcType gives 0 and does not refuse the package, whereas a missing one means the
    // input node.
    EXPECT_EQ(a.textures[2]->sourceType, 0u);
    // Without an "attributes" key a node gets these two defaults; the explicit empty list of node
    // 2 stays empty.
    ASSERT_EQ(a.attributes.size(), 2u);
    EXPECT_EQ(a.attributes[0]->name, "position");
    EXPECT_EQ(a.attributes[0]->type, kCustomizedAttributePosition);
    EXPECT_EQ(a.attributes[1]->name, "inputTextureCoordinate");
    EXPECT_EQ(a.attributes[1]->type, kCustomizedAttributeTexCoord);

    // Node 2 is A's child; node 3 is named by nobody but is not the first id left: dropped.
    ASSERT_EQ(a.children.size(), 1u);
    const auto& b = *a.children[0];
    // A missing file leaves the inline source in place, unlike the empty file above, though the
    // resolved path is still recorded.
    EXPECT_EQ(b.fragment, "kept");
    EXPECT_EQ(b.fragmentPath, (base / "missing.glsl").string());
    EXPECT_EQ(b.vertex, CustomizedBuiltinVertexSource());
    EXPECT_TRUE(b.attributes.empty());
}

TEST(CustomizedEffectLoader, LinkingPicksTheFirstUnnamedNode) {
    struct Case {
        const char* tree;
        uint32_t root;
        std::vector<uint32_t> children;
    };
    // In the fifth tree the second entry names 7, which takes the first entry off the candidates,
    // and the third names 5, which takes off the second. The third entry is left, so the root's id
    // is 7, but the node used is the first with that id, which has no children. In the third tree
    // id 9 matches nothing and is skipped without a refusal.
    const std::vector<Case> cases = {
        {R"([{"nodeId": 1, "textures": [{"srcType": "CUSTOM_NODE", "nodeId": 2}]}, {"nodeId": 2}])",
         1,
         {2}},
        {R"([{"nodeId": 1}, {"nodeId": 2}])", 1, {}},
        {R"([{"nodeId": 2}, {"nodeId": 1, "textures": [{"srcType": "CUSTOM_NODE", "nodeId": 2},
             {"srcType": "CUSTOM_NODE", "nodeId": 9}]}])",
         1,
         {2}},
        // Naming an id takes its earliest node off the root candidates; the root and every
        // child are the first node of their id.
        {R"([{"nodeId": 7}, {"nodeId": 5, "textures": [{"srcType": "CUSTOM_NODE", "nodeId": 7}]},
             {"nodeId": 7}])",
         5,
         {7}},
        {R"([{"nodeId": 7}, {"nodeId": 5, "textures": [{"srcType": "CUSTOM_NODE", "nodeId": 7}]},
             {"nodeId": 7, "textures": [{"srcType": "CUSTOM_NODE", "nodeId": 5}]}])",
         7,
         {}},
        // A node named twice is a child twice.
        {R"([{"nodeId": 1, "textures": [{"srcType": "CUSTOM_NODE", "nodeId": 2},
             {"srcType": "CUSTOM_NODE", "nodeId": 2}]}, {"nodeId": 2}])",
         1,
         {2, 2}},
    };
    testkit::TempDir dir("customized_effect");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        Loaded l = LoadText(dir, Package(c.tree));
        ASSERT_NE(l.config, nullptr) << l.code;
        EXPECT_EQ(l.config->root->nodeId, c.root);
        std::vector<uint32_t> children;
        for (const auto& child : l.config->root->children) children.push_back(child->nodeId);
        EXPECT_EQ(children, c.children);
    }
}

TEST(CustomizedEffectLoader, ParseConfigKeepsWellFormedOverridesOnly) {
    // None of these is a JSON array, including the last, a string whose content merely looks like
    // one. Each gives an empty list, never null.
    for (const char* text : {"", "{", "{\"name\": \"a\"}", "3", "\"[]\""}) {
        SCOPED_TRACE(text);
        auto list = CustomizedEffectBuilder::ParseConfig(text);
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->empty());
    }
    // Capturing starts after the malformed texts, so the count at the end covers this one list.
    testing::LogCapture log;
    // A bad entry costs only itself: the 7 and the one-part VEC2F go, and the others keep their
    // order. The same param inside a package would refuse the whole load with -3.
    auto list = CustomizedEffectBuilder::ParseConfig(
        R"([{"name": "u_a", "type": "VEC2F", "value": [0.5, 1.5], "nodeId": 3}, 7,
            {"name": "u_b", "type": "VEC2F", "value": [0.5], "nodeId": 3},
            {"name": "u_c", "type": "INT", "value": [4], "nodeId": -1}])");
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]->name, "u_a");
    EXPECT_EQ((*list)[0]->nodeId, 3u);
    EXPECT_EQ((*list)[0]->GetValueType(), 22);
    EXPECT_EQ((*list)[1]->name, "u_c");
    // The -1 wraps to the largest unsigned 32-bit value and does not get the override dropped.
    EXPECT_EQ((*list)[1]->nodeId, 0xFFFFFFFFu);
    EXPECT_EQ(log.CountContaining("override dropped"), 2u);
}

}  // namespace
}  // namespace tolm

/*
 * Reads a package folder's config.json into linked node records, and parses separate lists of
 * parameter overrides. LoadConfig finds and reads the file, LoadConfigText checks the module and
 * the node count, and a Parser turns each nodeTree entry into a record before Link picks the root
 * and joins the children. The Parser keeps the text of its last failure, and only while that text
 * is empty does loading go on to Link. Shader and image paths are resolved against the canonical
 * package folder.
 */
#include "renderer/nodes/CustomizedEffectLoader.h"

#include <rapidjson/document.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>

#include "engine/base/FileUtils.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {
namespace {

namespace fs = std::filesystem;
using Value = rapidjson::Value;

constexpr const char* kCustomizedEffectLoaderUnit = "customized_effect_loader";
// The iterative parser keeps its state on the heap, so deeply nested JSON does not use up the call
// stack.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag;

std::string Upper(std::string text) {
    // The cast is needed because toupper is undefined for negative values, which a plain char may
    // hold for non-ASCII bytes.
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Keys are upper case because lookups go through Upper. The VEC codes 9 to 16 are moved to 17 to
// 24 by SetValueType, so VEC2F and SCA2F end up as the same stored type.
const std::map<std::string, uint8_t>& ValueTypeTable() {
    static const std::map<std::string, uint8_t> table = {
        {"INT8", 1},   {"UINT8", 2},   {"INT16", 3},   {"UINT16", 4}, {"INT32", 5},  {"INT", 5},
        {"UINT32", 6}, {"FLOAT16", 7}, {"FLOAT32", 8}, {"FLOAT", 8},  {"VEC1I", 9},  {"VEC2I", 10},
        {"VEC3I", 11}, {"VEC4I", 12},  {"VEC1F", 13},  {"VEC2F", 14}, {"VEC3F", 15}, {"VEC4F", 16},
        {"SCA1I", 17}, {"SCA2I", 18},  {"SCA3I", 19},  {"SCA4I", 20}, {"SCA1F", 21}, {"SCA2F", 22},
        {"SCA3F", 23}, {"SCA4F", 24},  {"MAT3F", 25},  {"MAT4F", 26}};
    return table;
}

const std::map<std::string, uint32_t>& SourceTypeTable() {
    static const std::map<std::string, uint32_t> table = {
        {"INPUT_NODE", kCustomizedSourceInputNode},
        {"CUSTOM_NODE", kCustomizedSourceCustomNode},
        {"IMAGE", kCustomizedSourceImage},
        {"IMAGE_LIST", kCustomizedSourceImageList},
        {"VIDEO", kCustomizedSourceVideo}};
    return table;
}

const std::map<std::string, uint32_t>& AttributeTypeTable() {
    static const std::map<std::string, uint32_t> table = {
        {"POSITION", kCustomizedAttributePosition}, {"TEXTURECOORD", kCustomizedAttributeTexCoord}};
    return table;
}

const Value* Member(const Value& object, const char* key) {
    // FindMember requires an object, so callers check IsObject before they come here.
    const auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

std::string StringOr(const Value& object, const char* key, const std::string& fallback) {
    const Value* v = Member(object, key);
    // A member of another type counts as missing. Passing the length keeps NUL characters inside
    // the string, which ResolveInside looks for.
    return v && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : fallback;
}

// Integers only when written without fraction and within 32 bits.
int32_t IntOr(const Value& object, const char* key, int32_t fallback) {
    const Value* v = Member(object, key);
    return v && v->IsInt() ? v->GetInt() : fallback;
}

// The text of a number array: ints as decimals, numbers written with a fraction or exponent
// within the float range in "%f", anything else as nothing; "," between elements.
std::string NumberArrayText(const Value* array) {
    std::string text;
    if (!array || !array->IsArray()) return text;
    for (rapidjson::SizeType i = 0; i < array->Size(); ++i) {
        const Value& e = (*array)[i];
        // Zeroed so that an element matching neither branch adds no text. Its comma remains and
        // later parts keep their places: [1, "a", 2.5] gives "1,,2.500000".
        char buf[64] = {0};
        if (e.IsInt()) {
            std::snprintf(buf, sizeof(buf), "%d", e.GetInt());
        } else if (e.IsDouble() && std::fabs(e.GetDouble()) <= 3.4028234e38) {
            std::snprintf(buf, sizeof(buf), "%f", double(float(e.GetDouble())));
        }
        text += buf;
        if (i + 1 < array->Size()) text += ',';
    }
    return text;
}

// Resolves a package-relative path inside the canonical folder; false when it leaves it.
bool ResolveInside(const fs::path& folder, const std::string& relative, std::string& out) {
    // C file functions would stop at an embedded NUL and open a different path from the one
    // checked here.
    if (relative.find('\0') != std::string::npos) return false;
    const fs::path rel(relative);
    // Joining an absolute path to the folder would replace the folder altogether.
    if (rel.is_absolute()) return false;
    std::error_code ec;
    // Resolves symbolic links and ".." before the comparison, yet accepts a file that does not
    // exist, so a missing shader file can be handled by ReadShader.
    const fs::path resolved = fs::weakly_canonical(folder / rel, ec);
    if (ec) return false;
    const std::string base = folder.string();
    const std::string text = resolved.string();
    // The slash is part of the comparison so that a sibling sharing the prefix fails: with base
    // /a/pkg, /a/pkg/x passes and /a/pkg2/x does not.
    if (text != base && text.compare(0, base.size() + 1, base + "/") != 0) return false;
    out = text;
    return true;
}

using avbase::util::CappedRead;

class Parser {
  public:
    explicit Parser(fs::path folder) : folder_(std::move(folder)) {}

    const std::string& Error() const { return error_; }

    std::shared_ptr<CustomizedParam> ParseParam(const Value& v) {
        if (!v.IsObject()) return Fail("param entry is not an object");
        auto param = std::make_shared<CustomizedParam>();
        param->name = StringOr(v, "name", "");
        param->value = NumberArrayText(Member(v, "value"));
        param->maxValue = NumberArrayText(Member(v, "maxValue"));
        param->minValue = NumberArrayText(Member(v, "minValue"));
        // The type has to be stored before ValueTextIsValid runs, since that check takes the
        // number and kind of parts from it.
        param->SetValueType(
            CustomizedEffectLoader::ValueTypeOfName(StringOr(v, "type", std::string())));
        param->nodeId = uint32_t(IntOr(v, "nodeId", 0));
        if (!CustomizedEffectLoader::ValueTextIsValid(*param)) {
            return Fail("param \"" + param->name + "\" value \"" + param->value +
                        "\" does not fit its type");
        }
        return param;
    }

    // Fills everything but the children, which Link adds once the nodes of the package are known.
    // Wrongly typed simple members fall back to defaults, while an entry that is no object, a path
    // outside the folder, an oversized shader file or an unfit parameter value gives null.
    std::shared_ptr<CustomizedNodeConfig> ParseNode(const Value& v) {
        if (!v.IsObject()) return Fail("nodeTree entry is not an object");
        auto node = std::make_shared<CustomizedNodeConfig>();
        node->nodeId = uint32_t(IntOr(v, "nodeId", 0));
        node->name = StringOr(v, "name", "");
        node->fragment = StringOr(v, "fragment", "");
        // The inline source is stored first and acts as the fallback; a file that can be read
        // replaces it.
        if (!ReadShader(v, "fragmentPath", node->fragment, node->fragmentPath)) return nullptr;
        node->vertex = StringOr(v, "vertex", CustomizedBuiltinVertexSource());
        if (!ReadShader(v, "vertexPath", node->vertex, node->vertexPath)) return nullptr;

        if (const Value* list = Member(v, "textures"); list && list->IsArray()) {
            for (const Value& e : list->GetArray()) {
                if (!e.IsObject()) return Fail("texture entry is not an object");
                auto texture = std::make_shared<CustomizedTextureConfig>();
                texture->name = StringOr(e, "name", "inputImageTexture");
                texture->sourceType =
                    CustomizedEffectLoader::SourceTypeOfName(StringOr(e, "srcType", "INPUT_NODE"));
                texture->nodeId = uint32_t(IntOr(e, "nodeId", 0));
                if (const Value* path = Member(e, "path"); path && path->IsString()) {
                    if (!Resolve(path->GetString(), texture->path)) return nullptr;
                }
                node->textures.push_back(std::move(texture));
            }
        }
        if (const Value* list = Member(v, "params"); list && list->IsArray()) {
            for (const Value& e : list->GetArray()) {
                auto param = ParseParam(e);
                if (!param) return nullptr;
                node->params.push_back(std::move(param));
            }
        }
        const Value* attributes = Member(v, "attributes");
        // Only a missing or non-array member gets the defaults below, whose names match the
        // built-in vertex shader. An empty array leaves the node without attributes.
        if (attributes && attributes->IsArray()) {
            for (const Value& e : attributes->GetArray()) {
                if (!e.IsObject()) return Fail("attribute entry is not an object");
                auto attribute = std::make_shared<CustomizedAttribute>();
                attribute->name = StringOr(e, "name", "");
                attribute->type =
                    CustomizedEffectLoader::AttributeTypeOfName(StringOr(e, "type", "POSITION"));
                node->attributes.push_back(std::move(attribute));
            }
        } else {
            node->attributes.push_back(std::make_shared<CustomizedAttribute>(
                CustomizedAttribute{"position", kCustomizedAttributePosition}));
            node->attributes.push_back(std::make_shared<CustomizedAttribute>(
                CustomizedAttribute{"inputTextureCoordinate", kCustomizedAttributeTexCoord}));
        }
        return node;
    }

    // Root choice and children as the CUSTOM_NODE textures name them; null (with the reason in
    // Error) for no root, a cycle below the root or too many components. Linear in the nodes and
    // textures: each id is looked up in an index instead of the node list.
    std::shared_ptr<CustomizedNodeConfig> Link(
        const std::vector<std::shared_ptr<CustomizedNodeConfig>>& nodes) {
        // Each name of an id takes the earliest remaining node of that id off the root
        // candidates (in "nodeTree" order). The first candidate left gives the root's id; the
        // root, like every child, is the first node of its id.
        struct IdEntry {
            std::shared_ptr<CustomizedNodeConfig> first;  // the first node with the id
            size_t named = 0;                             // CUSTOM_NODE textures naming it
            size_t passed = 0;                            // its nodes seen by the root search
        };
        std::unordered_map<uint32_t, IdEntry> index;
        index.reserve(nodes.size());
        // try_emplace keeps the entry already present, so with duplicate ids the first node in the
        // list wins.
        for (const auto& n : nodes) index.try_emplace(n->nodeId, IdEntry{n});
        for (const auto& n : nodes) {
            for (const auto& t : n->textures) {
                if (t->sourceType != kCustomizedSourceCustomNode) continue;
                const auto it = index.find(t->nodeId);
                // A texture naming an unknown id adds no child and is not an error here.
                if (it == index.end()) continue;
                ++it->second.named;
                n->children.push_back(it->second.first);
            }
        }
        std::shared_ptr<CustomizedNodeConfig> root;
        for (const auto& n : nodes) {
            // The lookup cannot miss, because the first loop entered the id of each node in the
            // list.
            IdEntry& entry = index.find(n->nodeId)->second;
            // With nodes 1, 2, 3, where 3 names 1 and 1 names 2, nodes 1 and 2 are passed over (0
            // >= 1 fails) and 3 is the root (0 >= 0). With two nodes of id 5 named once, the
            // second passes (1 >= 1), and the first node of that id becomes the root.
            if (entry.passed++ >= entry.named) {
                root = entry.first;
                break;
            }
        }
        // An empty node list ends here too, as does a package in which each node is named by
        // another.
        if (!root) {
            // Children links of a refused package could hold its nodes alive in a cycle.
            for (const auto& n : nodes) n->children.clear();
            return Fail("package has no root node");
        }
        std::set<const CustomizedNodeConfig*> path;
        std::set<const CustomizedNodeConfig*> reached;
        size_t components = 0;
        const bool ok = Walk(root.get(), path, reached, components);
        // The same for the nodes a refused or linked package drops.
        for (const auto& n : nodes) {
            // Children are shared pointers, so a cycle among nodes the walk did not reach would
            // keep itself alive. Nodes reached by a successful walk keep their links.
            if (!ok || !reached.count(n.get())) n->children.clear();
        }
        return ok ? root : nullptr;
    }

  private:
    // Returning nullptr_t lets one helper serve functions that return different shared_ptr types.
    std::nullptr_t Fail(const std::string& reason) {
        error_ = reason;
        return nullptr;
    }

    bool Walk(const CustomizedNodeConfig* node, std::set<const CustomizedNodeConfig*>& path,
              std::set<const CustomizedNodeConfig*>& reached, size_t& components) {
        // Counted per visit and checked before going deeper, which bounds both time and recursion
        // depth. If each node names the next one twice, the visits double per level: 1, 2, 4, 8.
        if (++components > CustomizedEffectLoader::kMaxComponents) {
            error_ = "package expands to more than " +
                     std::to_string(CustomizedEffectLoader::kMaxComponents) + " components";
            return false;
        }
        reached.insert(node);
        if (!path.insert(node).second) {
            error_ = "node references form a cycle at node " + std::to_string(node->nodeId);
            return false;
        }
        for (const auto& child : node->children) {
            if (!Walk(child.get(), path, reached, components)) return false;
        }
        // The path holds only the ancestors of the current node, so two parents may share a child
        // without it counting as a cycle.
        path.erase(node);
        return true;
    }

    bool Resolve(const std::string& relative, std::string& out) {
        if (ResolveInside(folder_, relative, out)) return true;
        error_ = "path \"" + relative + "\" leaves the package folder";
        return false;
    }

    bool ReadShader(const Value& v, const char* key, std::string& source, std::string& path) {
        const Value* p = Member(v, key);
        // No path means the source already in place, inline or default, is kept.
        if (!p || !p->IsString()) return true;
        if (!Resolve(std::string(p->GetString(), p->GetStringLength()), path)) return false;
        CappedRead read = avbase::util::ReadFile(path, CustomizedEffectLoader::kMaxFileBytes);
        switch (read.status) {
            case CappedRead::Status::kOk:
                source = std::move(read.text);
                return true;
            case CappedRead::Status::kNotOpened:
                // A file that cannot be opened is no failure: the earlier source stays, although
                // path has already been set. Only a path outside the folder or a file over the
                // limit stops the package.
                return true;
            case CappedRead::Status::kTooLarge:
                break;
        }
        error_ = "shader file \"" + path + "\" is larger than " +
                 std::to_string(CustomizedEffectLoader::kMaxFileBytes) + " bytes";
        return false;
    }

    fs::path folder_;
    std::string error_;
};

}  // namespace

uint8_t CustomizedEffectLoader::ValueTypeOfName(const std::string& name) {
    const auto& table = ValueTypeTable();
    const auto it = table.find(Upper(name));
    // Unknown names give 0, a type without parts, so such a parameter passes ValueTextIsValid but
    // converts to no bytes.
    return it == table.end() ? 0 : it->second;
}

uint32_t CustomizedEffectLoader::SourceTypeOfName(const std::string& name) {
    const auto& table = SourceTypeTable();
    const auto it = table.find(Upper(name));
    // 0 matches none of the source kinds the builder looks for, so a texture with an unknown
    // source name gets no unit.
    return it == table.end() ? 0 : it->second;
}

uint32_t CustomizedEffectLoader::AttributeTypeOfName(const std::string& name) {
    const auto& table = AttributeTypeTable();
    const auto it = table.find(Upper(name));
    return it == table.end() ? 0 : it->second;
}

bool CustomizedEffectLoader::ValueTextIsValid(const CustomizedParam& param) {
    const uint8_t type = param.GetValueType();
    const uint32_t needed = CustomizedParam::PartsOfType(type);
    if (needed == 0) return true;
    const bool integer = CustomizedParam::IsIntegerType(type);
    const std::string& text = param.value;
    size_t begin = 0;
    for (uint32_t i = 0; i < needed; ++i) {
        // True only when the part before was the last one. "1,2" has length 3; after its second
        // part begin is 4, so a type that needs three parts is refused.
        if (begin > text.size()) return false;
        const size_t comma = text.find(',', begin);
        const std::string part =
            text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        const char* start = part.c_str();
        char* end = nullptr;
        // strtoll sets errno on a range error but does not clear it on success, so an old ERANGE
        // would refuse a good number.
        errno = 0;
        if (integer) {
            const long long v = std::strtoll(start, &end, 10);
            // end == start means no digits were found, as in an empty part. Text after the number
            // is accepted, so "12abc" reads as 12.
            if (end == start || errno == ERANGE || v > INT32_MAX || v < INT32_MIN) return false;
        } else {
            const float v = std::strtof(start, &end);
            // Refuses "inf" and "nan", and also numbers too large for a float, which strtof turns
            // into infinity.
            if (end == start || !std::isfinite(v)) return false;
        }
        if (needed == 1) return true;  // single values read the leading number of the text
        // Without a further comma, begin moves past the end of the text, which the check at the
        // top of the loop detects. After a trailing comma it equals the length, and the empty part
        // fails to convert instead.
        begin = comma == std::string::npos ? text.size() + 1 : comma + 1;
    }
    // Parts beyond the needed ones are not looked at: "1,2,3" is valid for a two-part type.
    return true;
}

std::shared_ptr<CustomizedEffectConfig> CustomizedEffectLoader::LoadConfig(
    const std::string& folder, int& code) {
    std::error_code ec;
    // canonical fails for a folder that does not exist, which is reported like a missing
    // config.json and not as a refusal.
    const fs::path base = fs::canonical(folder, ec);
    if (ec) {
        code = kNoConfigFile;
        return nullptr;
    }
    std::string path;
    // The fixed name is resolved as well, because config.json may be a symbolic link that points
    // out of the folder.
    if (!ResolveInside(base, "config.json", path)) {
        TOLM_LOG_AS(kCustomizedEffectLoaderUnit, kLogError)
        ("config.json of %s leaves the package folder", folder.c_str());
        code = kRefused;
        return nullptr;
    }
    const CappedRead read = avbase::util::ReadFile(path, kMaxFileBytes);
    switch (read.status) {
        case CappedRead::Status::kOk:
            // Passes the folder as the caller wrote it; LoadConfigText makes it canonical again
            // for the Parser and keeps the given spelling in the config.
            return LoadConfigText(folder, read.text, code);
        case CappedRead::Status::kNotOpened:
            code = kNoConfigFile;
            return nullptr;
        case CappedRead::Status::kTooLarge:
            break;
    }
    TOLM_LOG_AS(kCustomizedEffectLoaderUnit, kLogError)
    ("package %s refused: config.json is larger than %lld bytes", folder.c_str(),
     static_cast<long long>(kMaxFileBytes));
    code = kRefused;
    return nullptr;
}

std::shared_ptr<CustomizedEffectConfig> CustomizedEffectLoader::LoadConfigText(
    const std::string& folder, std::string_view text, int& code) {
    rapidjson::Document doc;
    // A string_view need not end in a NUL, so the length is passed along.
    doc.Parse<kParseFlags>(text.data(), text.size());
    if (doc.HasParseError()) {
        code = kBadJson;
        return nullptr;
    }
    // Member may be called only on an object, so a document that is an array or a plain value
    // takes the refusal below.
    const Value* module = doc.IsObject() ? Member(doc, "module") : nullptr;
    if (!module || !module->IsString() ||
        Upper(std::string(module->GetString(), module->GetStringLength())) != "TESQO_GECF") {
        code = kRefused;
        return nullptr;
    }
    const Value* tree = Member(doc, "nodeTree");
    // Checked before any entry is parsed, so an oversized list costs no shader file reads.
    if (tree && tree->IsArray() && tree->Size() > kMaxNodes) {
        TOLM_LOG_AS(kCustomizedEffectLoaderUnit, kLogError)
        ("package %s refused: %u nodes, more than %zu", folder.c_str(), tree->Size(), kMaxNodes);
        code = kRefused;
        return nullptr;
    }
    std::error_code ec;
    const fs::path base = fs::canonical(folder, ec);
    if (ec) {
        TOLM_LOG_AS(kCustomizedEffectLoaderUnit, kLogError)
        ("package folder %s does not resolve", folder.c_str());
        code = kRefused;
        return nullptr;
    }

    auto config = std::make_shared<CustomizedEffectConfig>();
    config->name = StringOr(doc, "name", "");
    config->module = std::string(module->GetString(), module->GetStringLength());
    config->version = uint32_t(IntOr(doc, "version", 1));
    config->type = uint32_t(IntOr(doc, "type", 0));
    config->folder = folder;

    Parser parser(base);
    std::vector<std::shared_ptr<CustomizedNodeConfig>> nodes;
    if (tree && tree->IsArray()) {
        nodes.reserve(tree->Size());
        for (const Value& entry : tree->GetArray()) {
            auto node = parser.ParseNode(entry);
            // One bad entry refuses the whole package: the error text is now set, so Link is
            // skipped, root stays null and the reason is logged below.
            if (!node) break;
            nodes.push_back(std::move(node));
        }
    }
    // A missing or non-array nodeTree leaves the list empty, and Link then refuses it for having
    // no root.
    if (parser.Error().empty()) config->root = parser.Link(nodes);
    if (!config->root) {
        TOLM_LOG_AS(kCustomizedEffectLoaderUnit, kLogError)
        ("package %s refused: %s", folder.c_str(), parser.Error().c_str());
        code = kRefused;
        return nullptr;
    }
    // code is written on the failure paths only; on success it still holds what the caller put
    // there.
    return config;
}

std::shared_ptr<CustomizedParamList> CustomizedEffectLoader::ParseConfig(std::string_view text) {
    auto list = std::make_shared<CustomizedParamList>();
    rapidjson::Document doc;
    doc.Parse<kParseFlags>(text.data(), text.size());
    // Unreadable text or a document that is no array gives an empty list, not null.
    if (doc.HasParseError() || !doc.IsArray()) return list;
    // An empty folder is enough here because ParseParam resolves no paths.
    Parser parser{fs::path()};
    for (const Value& entry : doc.GetArray()) {
        auto param = parser.ParseParam(entry);
        if (!param) {
            TOLM_LOG_AS(kCustomizedEffectLoaderUnit, kLogWarning)
            ("parameter override dropped: %s", parser.Error().c_str());
            // Only the bad override is dropped and the rest still apply, unlike in a package,
            // where one bad parameter refuses the whole.
            continue;
        }
        // Duplicates stay in document order, so when the list is applied in order, the later value
        // for the same node and name is set last.
        list->push_back(std::move(param));
    }
    return list;
}

}  // namespace tolm

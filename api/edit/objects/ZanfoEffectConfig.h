#pragma once
// The public reader of a shader effect package's "config.json" (animated filters and custom
// transitions): its name, module, version, type and node tree, with every value kept as the file
// writes it, and the parameter JSON through which an application reads and sets the package's
// uniforms. The engine's own reader of the same file is separate and unaffected.
//
// "config.json": "name" and "module" (strings), "version" and "type" (integers, missing 0),
// "nodeTree" (node objects, ZanfoNode.h). initWithPath answers none, with a log line, for a file
// that does not open, is no regular file or is larger than kMaxConfigBytes; an empty
// configuration, with a log line, for text that is not JSON or whose top level is not an object.
//
// The parameter JSON is a pretty-printed array of the parameter objects (ZanfoParam::toDictionary)
// of every node in order, each carrying its node's id. Applying one: every parameter takes its
// node's id, then the value of the last element that names it ("value" read with the parameter's
// type; an element without one gives no components); parameters of the same name in several nodes
// all take it; unnamed parameters keep theirs. Text that is not a JSON array sets nothing, with a
// log line.
//
// Copies are deep (copy()). Not thread-safe: one thread at a time per configuration.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/edit/objects/KTPDictionary.h"
#include "api/edit/objects/ZanfoNode.h"

namespace zanfo {

class ZanfoEffectConfig {
  public:
    // Larger configuration files are not read (the cap of the engine's package readers).
    static constexpr uint64_t kMaxConfigBytes = uint64_t{16} << 20;

    ZanfoEffectConfig() = default;

    // `path` names the "config.json" file itself.
    static std::shared_ptr<ZanfoEffectConfig> initWithPath(const std::string& path);
    // The configuration for no dictionary is empty.
    static std::shared_ptr<ZanfoEffectConfig> initWithDictionary(const KTPDictionary* dictionary);
    // What an animated filter or custom transition holds: folder + "/config.json" read, then
    // `paramString`, when present, applied. None for no folder, an empty one or a file that
    // initWithPath does not read.
    static std::shared_ptr<ZanfoEffectConfig> initWithPackage(
        const std::optional<std::string>& folder, const std::optional<std::string>& paramString);

    // The parameter JSON; none when the package has no parameters. Gives every parameter its
    // node's id.
    std::optional<std::string> getParamsJsonString();
    // False when the text is not a JSON array; the node ids are given either way.
    bool applyParamsJsonString(std::string_view text);
    // Pretty-printed UTF-8 JSON text; none for a tree that has no JSON form.
    static std::optional<std::string> string2json(const KTPValue& object);

    std::shared_ptr<ZanfoEffectConfig> copy() const;

    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }
    const std::optional<std::string>& module() const { return module_; }
    void setModule(std::optional<std::string> module) { module_ = std::move(module); }
    int64_t version() const { return version_; }
    void setVersion(int64_t version) { version_ = version; }
    int64_t type() const { return type_; }
    void setType(int64_t type) { type_ = type; }
    const std::vector<std::shared_ptr<ZanfoNode>>& nodeTree() const { return nodeTree_; }
    void setNodeTree(std::vector<std::shared_ptr<ZanfoNode>> nodes) {
        nodeTree_ = std::move(nodes);
    }

  private:
    void giveNodeIds();

    std::optional<std::string> name_;
    std::optional<std::string> module_;
    int64_t version_ = 0;
    int64_t type_ = 0;
    std::vector<std::shared_ptr<ZanfoNode>> nodeTree_;
};

}  // namespace zanfo

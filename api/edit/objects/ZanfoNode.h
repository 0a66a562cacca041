#pragma once
// One shader pass of a shader effect package, read from a node object of "config.json":
// "nodeId" (a 32-bit integer, missing 0), "name" and "fragment" (strings as written; another kind
// counts as missing), "textures" and "params" (arrays of objects, in file order; see
// ZanfoPackageObjects.h for members and elements of other kinds).
//
// Copies are deep (copy()): no texture, parameter or value is shared with the original.
// Not thread-safe: one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/KTPDictionary.h"
#include "api/edit/objects/ZanfoParam.h"
#include "api/edit/objects/ZanfoTexture.h"

namespace zanfo {

class ZanfoNode {
  public:
    ZanfoNode() = default;

    // A node with the defaults for no dictionary.
    static std::shared_ptr<ZanfoNode> initWithDictionary(const KTPDictionary* dictionary);

    std::shared_ptr<ZanfoNode> copy() const;

    int64_t nodeId() const { return nodeId_; }
    void setNodeId(int64_t nodeId) { nodeId_ = nodeId; }
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }
    const std::optional<std::string>& fragment() const { return fragment_; }
    void setFragment(std::optional<std::string> fragment) { fragment_ = std::move(fragment); }
    const std::vector<std::shared_ptr<ZanfoTexture>>& textures() const { return textures_; }
    void setTextures(std::vector<std::shared_ptr<ZanfoTexture>> textures) {
        textures_ = std::move(textures);
    }
    const std::vector<std::shared_ptr<ZanfoParam>>& params() const { return params_; }
    void setParams(std::vector<std::shared_ptr<ZanfoParam>> params) { params_ = std::move(params); }

  private:
    int64_t nodeId_ = 0;
    std::optional<std::string> name_;
    std::optional<std::string> fragment_;
    std::vector<std::shared_ptr<ZanfoTexture>> textures_;
    std::vector<std::shared_ptr<ZanfoParam>> params_;
};

}  // namespace zanfo

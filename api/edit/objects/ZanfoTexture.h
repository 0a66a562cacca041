#pragma once
// One input texture of a shader effect package node, read from a texture object of
// "config.json": "nodeId" (a 32-bit integer, missing 0), "name" and "srcType" (strings as
// written; another kind counts as missing). Copies are deep (copy()). Not thread-safe.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/edit/objects/KTPDictionary.h"

namespace zanfo {

class ZanfoTexture {
  public:
    ZanfoTexture() = default;

    // A texture with the defaults for no dictionary.
    static std::shared_ptr<ZanfoTexture> initWithDictionary(const KTPDictionary* dictionary);

    std::shared_ptr<ZanfoTexture> copy() const { return std::make_shared<ZanfoTexture>(*this); }

    int64_t nodeId() const { return nodeId_; }
    void setNodeId(int64_t nodeId) { nodeId_ = nodeId; }
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }
    const std::optional<std::string>& srcType() const { return srcType_; }
    void setSrcType(std::optional<std::string> srcType) { srcType_ = std::move(srcType); }

  private:
    int64_t nodeId_ = 0;
    std::optional<std::string> name_;
    std::optional<std::string> srcType_;
};

}  // namespace zanfo

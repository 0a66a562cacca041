#pragma once
// One tunable uniform of a shader effect package node, read from a parameter object of
// "config.json" or of the parameter JSON: "nodeId" (a 32-bit integer, missing 0), "name" and
// "type" (strings as written; another kind counts as missing), "value", "maxValue" and
// "minValue" (ZanfoValue of the parameter's type; a missing key, an empty array or anything but an
// array of numbers gives a value with no components). Parameters are matched by name.
//
// toDictionary is the parameter's object in the parameter JSON: "nodeId" when not negative,
// "name" and "type" when present, each value array when it has components.
//
// Copies are deep (copy()). Not thread-safe: one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/edit/objects/KTPDictionary.h"
#include "api/edit/objects/ZanfoValue.h"

namespace zanfo {

class ZanfoParam {
  public:
    ZanfoParam() = default;

    // A parameter with the defaults for no dictionary.
    static std::shared_ptr<ZanfoParam> initWithDictionary(const KTPDictionary* dictionary);

    std::shared_ptr<ZanfoParam> copy() const;
    std::shared_ptr<KTPDictionary> toDictionary() const;

    int64_t nodeId() const { return nodeId_; }
    void setNodeId(int64_t nodeId) { nodeId_ = nodeId; }
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }
    const std::optional<std::string>& type() const { return type_; }
    void setType(std::optional<std::string> type) { type_ = std::move(type); }
    const std::shared_ptr<ZanfoValue>& value() const { return value_; }
    void setValue(std::shared_ptr<ZanfoValue> value) { value_ = std::move(value); }
    const std::shared_ptr<ZanfoValue>& maxValue() const { return maxValue_; }
    void setMaxValue(std::shared_ptr<ZanfoValue> value) { maxValue_ = std::move(value); }
    const std::shared_ptr<ZanfoValue>& minValue() const { return minValue_; }
    void setMinValue(std::shared_ptr<ZanfoValue> value) { minValue_ = std::move(value); }

  private:
    int64_t nodeId_ = 0;
    std::optional<std::string> name_;
    std::optional<std::string> type_;
    std::shared_ptr<ZanfoValue> value_;
    std::shared_ptr<ZanfoValue> maxValue_;
    std::shared_ptr<ZanfoValue> minValue_;
};

}  // namespace zanfo

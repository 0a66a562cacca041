#pragma once
// A voice effect setting: its kind and strength, a plain reflective model whose JSON object is
// {"type", "weight"}. Both start at 0. Not thread-safe.

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoJSONModel.h"

namespace zanfo {

class ZanfoAudioEffect : public ZanfoJSONModel {
  public:
    int64_t type() const { return type_; }
    void setType(int64_t type) { type_ = type; }
    int32_t weight() const { return weight_; }
    void setWeight(int32_t weight) { weight_ = weight; }

    std::shared_ptr<ZanfoAudioEffect> copy() const {
        return std::make_shared<ZanfoAudioEffect>(*this);
    }

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  private:
    int64_t type_ = 0;
    int32_t weight_ = 0;
};

}  // namespace zanfo

#pragma once
// An audio fade without a direction: its curve and length in seconds, a plain reflective model
// whose JSON object is {"shape", "duration"}. Both start at 0. Not thread-safe.

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoJSONModel.h"

namespace zanfo {

class ZanfoAudioFade : public ZanfoJSONModel {
  public:
    uint64_t shape() const { return shape_; }
    void setShape(uint64_t shape) { shape_ = shape; }
    float duration() const { return duration_; }
    void setDuration(float duration) { duration_ = duration; }

    std::shared_ptr<ZanfoAudioFade> copy() const { return std::make_shared<ZanfoAudioFade>(*this); }

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  private:
    uint64_t shape_ = 0;
    float duration_ = 0.0f;
};

}  // namespace zanfo

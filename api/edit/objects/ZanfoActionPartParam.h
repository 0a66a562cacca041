#pragma once
// Per-part timing of an action that runs on the parts of a caption one after another: the order in
// which the parts start (0 in order, 1 reversed, 2 shuffled, 3 from the middle outwards) and the
// share of each part's run during which the next one already runs (0 to 1). Its dictionary is
// exactly {"partMode": integer, "partOverlayRadio": float}. Not thread-safe.

#include <cstdint>
#include <memory>

#include "api/edit/objects/KTPDictionary.h"

namespace zanfo {

class ZanfoActionPartParam {
  public:
    // Missing keys, or no dictionary, give 0.
    static std::shared_ptr<ZanfoActionPartParam> initWithDictionary(
        const KTPDictionary* dictionary);

    int64_t partMode() const { return partMode_; }
    void setPartMode(int64_t value) { partMode_ = value; }
    float partOverlayRadio() const { return partOverlayRadio_; }
    void setPartOverlayRadio(float value) { partOverlayRadio_ = value; }

    std::shared_ptr<KTPDictionary> toDictionary() const;
    std::shared_ptr<ZanfoActionPartParam> copy() const {
        return std::make_shared<ZanfoActionPartParam>(*this);
    }

  private:
    int64_t partMode_ = 0;
    float partOverlayRadio_ = 0.0f;
};

}  // namespace zanfo

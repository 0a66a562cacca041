#pragma once
// A still picture placed as a paster: ZanfoEffectPasterBase over one picture file, made with
// ZanfoEffect::initWithFile<ZanfoEffectStaticImage>(file). Not thread-safe: one thread at a time.

#include <memory>

#include "api/edit/objects/ZanfoEffectPasterBase.h"

namespace zanfo {

class ZanfoEffectStaticImage : public ZanfoEffectPasterBase {
  public:
    ZanfoEffectStaticImage() = default;

    // Dictionary form as the animated paster's with "pasterType" 4; restoring reads the fractions
    // in single precision and no "pasterType".
    static std::shared_ptr<ZanfoEffectStaticImage> initWithRestore(const KTPDictionary* dictionary);
    std::shared_ptr<KTPDictionary> toDictionary() const;
};

}  // namespace zanfo

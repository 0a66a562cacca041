#pragma once
// A still picture placed as a paster: ZanfoEffectPasterBase over one picture file, made with
// ZanfoEffect::initWithFile<ZanfoEffectStaticImage>(file). Not thread-safe: one thread at a time.

#include "api/edit/objects/ZanfoEffectPasterBase.h"

namespace zanfo {

class ZanfoEffectStaticImage : public ZanfoEffectPasterBase {
  public:
    ZanfoEffectStaticImage() = default;
};

}  // namespace zanfo

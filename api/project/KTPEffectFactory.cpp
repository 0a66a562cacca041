#include "api/project/KTPEffect.h"

namespace zanfo {

std::shared_ptr<KTPEffect> KTPEffect::effectWithDictionary(const KTPDictionary*) {
    return nullptr;  // the kinds register here as they land
}

}  // namespace zanfo

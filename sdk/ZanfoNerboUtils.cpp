#include "sdk/ZanfoNerboUtils.h"

#include "engine/base/TimeUtils.h"

namespace zanfo {

std::string ZanfoNerboUtils::generateUUID() {
    return avbase::util::CreateUuid();
}

}  // namespace zanfo

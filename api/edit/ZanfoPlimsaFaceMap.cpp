/*
 * Builds the stateless face map under shared ownership, leaving both size arguments unread.
 */
#include "api/edit/ZanfoPlimsaFaceMap.h"

namespace zanfo {

std::shared_ptr<ZanfoPlimsaFaceMap> ZanfoPlimsaFaceMap::initWithOutputWidth(int32_t /*width*/,
                                                                            int32_t /*height*/) {
    return std::make_shared<ZanfoPlimsaFaceMap>();
}

}  // namespace zanfo

/*
 * Binds the JSON names to their getters and setters in one table, built on first use and shared by
 * every instance.
 */
#include "api/edit/objects/ZanfoAudioEffect.h"

namespace zanfo {

const ZanfoJSONPropertyTable& ZanfoAudioEffect::PropertyTable() {
    static const ZanfoJSONPropertyTable kTable{
        nullptr,
        {MakeJSONProperty("type", &ZanfoAudioEffect::type, &ZanfoAudioEffect::setType),
         MakeJSONProperty("weight", &ZanfoAudioEffect::weight, &ZanfoAudioEffect::setWeight)}};
    return kTable;
}

}  // namespace zanfo

/*
 * Binds the fade's JSON names to its accessors in a static table without a parent, since the model
 * has no reflective base properties.
 */
#include "api/edit/objects/ZanfoAudioFade.h"

namespace zanfo {

const ZanfoJSONPropertyTable& ZanfoAudioFade::PropertyTable() {
    static const ZanfoJSONPropertyTable kTable{
        nullptr,
        {MakeJSONProperty("shape", &ZanfoAudioFade::shape, &ZanfoAudioFade::setShape),
         MakeJSONProperty("duration", &ZanfoAudioFade::duration, &ZanfoAudioFade::setDuration)}};
    return kTable;
}

}  // namespace zanfo

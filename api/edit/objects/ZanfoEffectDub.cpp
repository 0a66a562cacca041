#include "api/edit/objects/ZanfoEffectDub.h"

namespace zanfo {

const ZanfoJSONPropertyTable& ZanfoEffectDub::PropertyTable() {
    // The music's properties as the dub's own: the reflective writer lists only a class's own
    // table, and a dub without its times could not be restored.
    static const ZanfoJSONPropertyTable kTable{&ZanfoEffect::PropertyTable(),
                                               ZanfoEffectMusic::PropertyTable().own};
    return kTable;
}

}  // namespace zanfo

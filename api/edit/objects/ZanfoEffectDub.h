#pragma once
// A dub: a music (ZanfoEffectMusic.h) that the editor applies as a dub, whose two pairs of times
// swap roles: startTime and duration place it on the timeline, streamStartTime and streamDuration
// select the range of the file. Its dictionary holds exactly the keys of a music.
//
// Not thread-safe: one thread at a time per object.

#include <memory>

#include "api/edit/objects/ZanfoEffectMusic.h"

namespace zanfo {

class ZanfoEffectDub : public ZanfoEffectMusic {
  public:
    ZanfoEffectDub() = default;
    explicit ZanfoEffectDub(Plain plain) : ZanfoEffectMusic(plain) {}

    static std::shared_ptr<ZanfoEffectDub> initWithDictionary(const KTPDictionary* dictionary) {
        return Restore<ZanfoEffectDub>(dictionary);
    }

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }
};

}  // namespace zanfo

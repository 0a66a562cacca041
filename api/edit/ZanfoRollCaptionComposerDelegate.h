#pragma once
// What a roll-caption composer asks of its delegate (in the editor, the editor): the display size
// its lines are laid out against (required) and, after a show or a reset, the caption list it now
// holds (optional; the default does nothing; an empty list after a reset). Called synchronously on
// the composer's thread (the main queue); the composer holds its delegate weakly.

#include <memory>
#include <vector>

#include "api/edit/objects/ZanfoGeometry.h"
#include "api/edit/objects/ZanfoRollCaptionItemStyle.h"

namespace zanfo {

class ZanfoRollCaptionComposerDelegate {
  public:
    virtual ~ZanfoRollCaptionComposerDelegate() = default;
    // Points.
    virtual ZanfoSize rollCaptiongetDisplaySize() = 0;
    virtual void rollCaptionComposerDidUpdateData(
        const std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>>& /*captionList*/) {}
};

}  // namespace zanfo

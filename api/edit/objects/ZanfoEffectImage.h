#pragma once
// The image effect of the watermark, the tail watermark and the doodle picture: a picture file
// placed in a frame of its display (ZanfoEffectPasterBase) for a time range, with its frame
// animations.
//
// Dictionary form (nine keys, in display points, not fractions): "uri" (path, null when none),
// "width" and "height" (the frame's size), "xCoord" and "yCoord" (the frame's centre),
// "displaySize" (text form, ZanfoPasterDictionary.h), "startTime" and "endTime" (seconds) and
// "actions". Numbers are written as doubles; a value that is not finite is written as 0 with a log
// line. initWithRestore makes a new effect (a new vid): "uri" moved into the current container
// (ZanfoContainerPath.h), the display size, the frame centred on the point with the size (read in
// single precision, as are the times) and the actions. A missing key or one of the wrong kind
// keeps the default (0, none, an empty list).
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <memory>
#include <string>

#include "api/edit/objects/ZanfoEffectPasterBase.h"

namespace zanfo {

class ZanfoEffectImage : public ZanfoEffectPasterBase {
  public:
    ZanfoEffectImage() = default;

    // A new image effect (a new vid) whose path is the file; no icon and no name.
    static std::shared_ptr<ZanfoEffectImage> initWithFile(const std::string& path);
    // A new image effect: the frame centred on ("xCoord", "yCoord") with the size ("width",
    // "height"), single precision, and path "uri" as stored; times and display size stay 0.
    static std::shared_ptr<ZanfoEffectImage> initWithDictionary(const KTPDictionary* dictionary);
    static std::shared_ptr<ZanfoEffectImage> initWithRestore(const KTPDictionary* dictionary);
    std::shared_ptr<KTPDictionary> toDictionary() const;
};

}  // namespace zanfo

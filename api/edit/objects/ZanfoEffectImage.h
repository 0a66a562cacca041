#pragma once
// The image effect of the watermark, the tail watermark and the doodle picture: a picture file
// placed in a frame of its display (ZanfoEffectPasterBase) for a time range, with its frame
// animations. Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <memory>
#include <string>

#include "api/edit/objects/ZanfoEffectPasterBase.h"

namespace zanfo {

class ZanfoEffectImage : public ZanfoEffectPasterBase {
  public:
    ZanfoEffectImage() = default;

    // A new image effect (a new vid) whose path is the file; no icon and no name.
    static std::shared_ptr<ZanfoEffectImage> initWithFile(const std::string& path);
};

}  // namespace zanfo

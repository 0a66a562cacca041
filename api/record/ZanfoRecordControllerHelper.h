#pragma once
// ZanfoRecordControllerHelper: makes the record controller for a source. The class the source
// names (SourceSpecifyController) wins; otherwise audio (mediaType 2) gets an audio controller and
// video (mediaType 1) a video controller. Any other media type with no named class is refused with
// the assertion "Unknown record source!" and no controller. The chosen class's initWithSource may
// itself answer null (a file that cannot be read). A null source answers null.

#include <memory>

#include "api/record/ZanfoRecordSource.h"

namespace zanfo {

class ZanfoRecordControllerImpl;

class ZanfoRecordControllerHelper {
  public:
    // The class CreateControllerWithSource would use; empty when the source is refused.
    static ZanfoRecordControllerClass ControllerClassForSource(const ZanfoRecordSource& source);
    static std::shared_ptr<ZanfoRecordControllerImpl> CreateControllerWithSource(
        const std::shared_ptr<ZanfoRecordSource>& source);
};

}  // namespace zanfo

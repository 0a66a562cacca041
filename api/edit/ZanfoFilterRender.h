#pragma once
// The filter render: turns the whole-timeline filter of a controller into calls of the editor's
// flat functions on one native editor handle. A look-up-table controller becomes
// nerbo_apply_lut_filter on slot 1, a shader controller nerbo_apply_filter; both span the whole
// timeline (start 0, the engine's longest duration). Removal applies the empty table or package.
// Every operation answers -1 without a handle (0) or for a controller of neither kind, and calls
// nothing; an update is only made for a look-up table. Before an add or update the filter's files
// are checked (CheckFilter), so that a table the engine would take but not draw is refused.
//
// Thread contract: the thread that drives the editor (the main queue); each engine call waits for
// the native editor, so a result is final when it returns. Ownership: keeps the handle it was made
// with and never releases it; held by its editor.

#include <cstdint>
#include <memory>

#include "api/edit/ZanfoIFilterRender.h"
#include "api/edit/objects/ZanfoBaseFilterController.h"
#include "engine/editor/native/NerboEditorLimits.h"

namespace zanfo {

class ZanfoFilterRender : public ZanfoIFilterRender {
  public:
    // The filter's time range: the whole timeline, as long as the flat functions take (they
    // refuse longer durations; no edit is longer).
    static constexpr int64_t kWholeTimelineStart = 0;
    static constexpr int64_t kWholeTimelineDuration = zerivo::nerbo::kNerboMaxTimeUs;
    static constexpr int32_t kLutSlot = 1;
    // The side of a look-up table the engine reads (8 x 8 tiles of 64 x 64).
    static constexpr int32_t kLutSide = 512;

    explicit ZanfoFilterRender(int64_t editHandle) : editHandle_(editHandle) {}
    static std::unique_ptr<ZanfoFilterRender> initWithEditHandle(int64_t editHandle) {
        return std::make_unique<ZanfoFilterRender>(editHandle);
    }
    int64_t editHandle() const { return editHandle_; }

    int32_t render_addFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) override;
    int32_t render_removeFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) override;
    int32_t render_updateFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) override;

    // Whether the engine can show the controller's filter, read as the engine reads it: 0; -1
    // for no controller, no model or neither kind; the engine's -20011014 for a table file or
    // package folder that is missing (or no regular file, no folder); its -20011015 for a table
    // that is not a 512 x 512 picture that decodes whole, or a package whose "config.json" the
    // engine's reader refuses. Each refusal is logged.
    static int32_t CheckFilter(const std::shared_ptr<ZanfoBaseFilterController>& c);

  private:
    const int64_t editHandle_;
};

}  // namespace zanfo

// The editor's paint: the paint image as the engine's paint view (view type 0, one per edit),
// recorded with the canvas's lines in the project's paint track.

#include <cmath>
#include <memory>
#include <optional>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/objects/ZanfoEffectImage.h"

namespace zanfo {
namespace {

// The engine's view type of the paint.
constexpr int32_t kPaintViewType = 0;

// The strict > 0 refuses zero, which PlacePaint would otherwise divide by; infinity passes that
// comparison and is caught by isfinite alone.
bool UsableSize(const ZanfoSize& size) {
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0.0 &&
           size.height > 0.0;
}

// The paint's box and span as the engine takes them; none when a value would not reach it
// finite (a 32-bit float) or in range.
struct PaintPlacement {
    // Position and size are fractions of the display size, so a width of 1.0 spans it; rotate is
    // passed on in the paint's own unit.
    float x, y, width, height, rotate;
    // Engine time as SecondsToEngineTime gives it; duration is a length, not the end of the span.
    int64_t start, duration;
};

// Divides by the paint's display size without testing it, so the caller must have passed that size
// through UsableSize first. A paint 540 wide at x 270 on a display 1080 wide gives width 0.5 and x
// 0.25.
std::optional<PaintPlacement> PlacePaint(const ZanfoEffectImage& paint) {
    const ZanfoSize& display = paint.displaySize();
    const PaintPlacement p{static_cast<float>(paint.position().x / display.width),
                           static_cast<float>(paint.position().y / display.height),
                           static_cast<float>(paint.size().width / display.width),
                           static_cast<float>(paint.size().height / display.height),
                           static_cast<float>(paint.rotate()),
                           0,
                           0};
    // Tested after the narrowing to float, because a double such as 1e39 is finite and yet beyond
    // the largest float, about 3.4e38.
    for (float v : {p.x, p.y, p.width, p.height, p.rotate}) {
        if (!std::isfinite(v)) {
            ZANFO_EDITOR_LOGE(
                "applyPaint: box (%g, %g, %g x %g) rotate %g on display %g x %g is not finite",
                paint.position().x, paint.position().y, paint.size().width, paint.size().height,
                paint.rotate(), display.width, display.height);
            return std::nullopt;
        }
    }
    const std::optional<int64_t> start = ZanfoEditor::SecondsToEngineTime(paint.startTime());
    const std::optional<int64_t> duration =
        ZanfoEditor::SecondsToEngineTime(paint.endTime() - paint.startTime());
    // An end before the start shows up as a negative duration: 5 s .. 3 s gives -2 s and is
    // refused, while a span of zero length passes.
    if (!start || !duration || *start < 0 || *duration < 0) {
        ZANFO_EDITOR_LOGE("applyPaint: span %g s .. %g s refused", paint.startTime(),
                          paint.endTime());
        return std::nullopt;
    }
    PaintPlacement placed = p;
    placed.start = *start;
    placed.duration = *duration;
    return placed;
}

}  // namespace

// The arguments are checked in full before the old paint is touched, so a call refused for its
// arguments leaves the current paint on screen and in the project. Only then is the old paint
// removed, the new one given to the engine and, last, recorded.
int32_t ZanfoEditor::applyPaint(const std::shared_ptr<ZanfoEffectImage>& paint,
                                const KTPGlobalPaintTrack::LineList& linesData) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Global) applyPaint:linesData:]");
    if (!paint || paint->path().value_or("").empty()) {
        ZANFO_EDITOR_LOGE("applyPaint: %s", paint ? "the paint has no path" : "no paint");
        return -2;
    }
    // An empty list passes, as a paint needs no lines; one bad or missing line refuses the whole
    // call.
    for (size_t i = 0; i < linesData.size(); ++i) {
        const char* fault = linesData[i] ? linesData[i]->invalidReason() : "no line";
        if (fault) {
            ZANFO_EDITOR_LOGE("applyPaint: line %zu refused: %s", i, fault);
            return -2;
        }
    }
    // Only a size of exactly zero counts as not set and takes the fallback; a size such as -1 x 0
    // goes on to the check below and is refused.
    if (paint->displaySize() == ZanfoSize{}) {
        const ZanfoSize fallback =
            preview_ ? ZanfoSize{preview_->BoundsWidth(), preview_->BoundsHeight()} : outputSize_;
        if (!UsableSize(fallback)) {
            ZANFO_EDITOR_LOGE("applyPaint: no display size (the paint's is zero, the %s %g x %g)",
                              preview_ ? "preview's" : "output", fallback.width, fallback.height);
            return -2;
        }
        // Stored in the paint itself, since PlacePaint and the record below both read the size
        // from there.
        paint->setDisplaySize(fallback);
    }
    if (!UsableSize(paint->displaySize())) {
        ZANFO_EDITOR_LOGE("applyPaint: display size %g x %g refused", paint->displaySize().width,
                          paint->displaySize().height);
        return -2;
    }
    const std::optional<PaintPlacement> placed = PlacePaint(*paint);
    if (!placed) return -2;

    // The old paint goes before the new id is set: when the same object is applied again,
    // removePaint still needs its former id to delete the engine's view. A failed removal is only
    // logged, and the new paint is added all the same.
    if (projectManager_) {
        if (std::shared_ptr<KTPGlobalPaintTrack> current = projectManager_->findPaint()) {
            if (const std::shared_ptr<ZanfoEffectImage>& old = current->editorPaint()) {
                const int32_t removed = removePaint(old);
                if (removed != 0)
                    ZANFO_EDITOR_LOGW("applyPaint: the paint before could not be removed (%d)",
                                      removed);
            }
        }
    }
    const int64_t handle = editorHandle();
    if (handle != 0) {
        const int32_t id = nerbo_editor_add_img_view(
            handle, paint->path()->c_str(), placed->x, placed->y, placed->width, placed->height,
            placed->rotate, placed->start, placed->duration, kPaintViewType);
        // An id of 0 is valid. On a negative answer the paint is not recorded and keeps the id it
        // had.
        if (id < 0) {
            ZANFO_EDITOR_LOGE("applyPaint: the engine refused the paint (%d)", id);
            return id;
        }
        paint->setEffectVid(id);
    }
    // Comes after setEffectVid, so the paint already carries its engine id when it is recorded.
    // Without an engine this is the only step, and the call still answers 0.
    proj_addPaint(paint, paint->displaySize(), linesData);
    return 0;
}

// The engine is asked first and the record follows, so a refusal leaves the project still holding
// the paint that the engine shows. Without an engine only the record is deleted.
int32_t ZanfoEditor::removePaint(const std::shared_ptr<ZanfoEffectImage>& paint) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Global) removePaint:]");
    if (!paint) {
        ZANFO_EDITOR_LOGE("removePaint: no paint");
        return -2;
    }
    const int64_t handle = editorHandle();
    if (handle != 0) {
        const int32_t result = nerbo_editor_delete_view(handle, paint->effectVid(), kPaintViewType);
        if (result < 0) {
            ZANFO_EDITOR_LOGE("removePaint: the engine refused (%d)", result);
            return result;
        }
    }
    proj_deletePaint(paint);
    return 0;
}

}  // namespace zanfo

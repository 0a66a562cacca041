#pragma once
// The doodle as a global track ("paint"): the painted picture placed over the whole video, with
// the drawn lines (ZanfoICanvasLineData) kept so that the doodle can be edited again.
//
// Loading: "X" and "Y" both read 0.5 when either key is missing; "Width" and "Height" both read 1
// when either is 0 or less (or not finite). "CanvasInfo" holds "mSerPaths", one dictionary per
// line in drawing order, and "mCurrentInfo", a copy of the last one (written only, and only when
// there are lines). A line is "mColor" (0xAARRGGBB sign-extended, written only for a line with a
// colour; missing reads as transparent black), "mWidth" (normalizedLineWidth, single precision)
// and "mPoints" ({"x", "y"} in double precision, read back in single precision). A line or point
// element that is no object is skipped alone with a warning. The held editorPaint survives a load.
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/edit/objects/ZanfoICanvasLineData.h"
#include "api/project/KTPGlobalTrack.h"

namespace zanfo {

class KTPGlobalPaintTrack final : public KTPGlobalTrack {
  public:
    using LineList = std::vector<std::shared_ptr<ZanfoICanvasLineData>>;
    static constexpr std::string_view kType = "paint";

    KTPGlobalPaintTrack() = default;

    std::string type() const override { return std::string(kType); }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    // The live list.
    LineList& innerLinesData() { return innerLinesData_; }
    void setInnerLinesData(LineList lines) { innerLinesData_ = std::move(lines); }
    // A copy of the list (the same line objects).
    LineList linesData() const { return innerLinesData_; }

    // The held image effect; made with toEditorPaint on first read.
    const std::shared_ptr<ZanfoEffectImage>& editorPaint();
    void setEditorPaint(std::shared_ptr<ZanfoEffectImage> image) {
        editorPaint_ = std::move(image);
    }

    // Holds the image itself, takes its identifier, path and placement; the lines stay.
    void updateWithEditorPaint(const std::shared_ptr<ZanfoEffectImage>& image);
    // A new image effect from the stored fields.
    std::shared_ptr<ZanfoEffectImage> toEditorPaint();

  protected:
    const char* descriptionName() const override { return "Paint"; }
    void loadPlacement(const KTPDictionary& dictionary) override;

  private:
    LineList innerLinesData_;
    std::shared_ptr<ZanfoEffectImage> editorPaint_;
};

}  // namespace zanfo

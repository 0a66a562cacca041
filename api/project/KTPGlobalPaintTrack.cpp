/*
 * Saves the drawn lines of a doodle beside the common track fields, reads them back, and converts
 * the track to and from an image effect. Two local helpers turn one line into a dictionary and
 * back, and saving and loading run them over the list in drawing order. The base load calls
 * loadPlacement here, so the placement is settled before the lines are read. The held image is
 * separate state, and no line data is passed to it.
 */
#include "api/project/KTPGlobalPaintTrack.h"

#include <cmath>

#include "engine/core/log/UmbLog.h"
#include "sdk/ZanfoSDKColor.h"

namespace zanfo {
namespace {

constexpr const char* kPaintTrackTag = "KTPGlobalPaintTrack";

std::shared_ptr<KTPDictionary> PaintLineDictionary(const ZanfoICanvasLineData& line) {
    auto dictionary = std::make_shared<KTPDictionary>();
    if (line.lineColor())
        dictionary->pemrik_setLong(static_cast<int64_t>(pemrik_colorToDecimal(line.lineColor())),
                                   "mColor");
    dictionary->pemrik_setFloat(line.normalizedLineWidth(), "mWidth");
    auto points = std::make_shared<KTPArray>();
    for (const ZanfoPoint& p : line.normalizedPoints()) {
        auto point = std::make_shared<KTPDictionary>();
        point->set("x", KTPValue::Double(p.x));
        point->set("y", KTPValue::Double(p.y));
        points->pemrik_addObject(KTPValue(point));
    }
    dictionary->pemrik_setObject(KTPValue(points), "mPoints");
    return dictionary;
}

std::shared_ptr<ZanfoICanvasLineData> PaintLineWithDictionary(const KTPDictionary& dictionary) {
    auto line = std::make_shared<ZanfoICanvasLineData>();
    // The cast keeps all 64 bits: a stored -65536 is passed on as 0xFFFFFFFFFFFF0000, whose low 32
    // bits 0xFFFF0000 are opaque red.
    line->setLineColor(pemrik_colorWithDecimal(
        static_cast<uint64_t>(dictionary.pemrik_longValueForKey("mColor"))));
    line->setNormalizedLineWidth(dictionary.pemrik_floatValueForKey("mWidth"));
    if (const auto points = dictionary.pemrik_arrayValueForKey("mPoints")) {
        for (const KTPValue& element : points->items()) {
            const auto point = element.dictionary();
            if (!point) {
                UMB_LOGW(kPaintTrackTag, "a line point that is no object is skipped");
                continue;
            }
            line->addNormalizedPoint(
                {point->pemrik_floatValueForKey("x"), point->pemrik_floatValueForKey("y")});
        }
    }
    return line;
}

}  // namespace

std::shared_ptr<KTPDictionary> KTPGlobalPaintTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPGlobalTrack::saveToDictionary();
    if (innerLinesData_.empty()) return dictionary;
    auto paths = std::make_shared<KTPArray>();
    std::shared_ptr<KTPDictionary> last;
    for (const auto& line : innerLinesData_) {
        // Null entries are skipped; a list of nothing else writes an empty "mSerPaths" and no
        // "mCurrentInfo".
        if (!line) continue;
        last = PaintLineDictionary(*line);
        paths->pemrik_addObject(KTPValue(last));
    }
    auto canvas = std::make_shared<KTPDictionary>();
    canvas->pemrik_setObject(KTPValue(paths), "mSerPaths");
    // A copy of the last line, not the same object.
    if (last)
        canvas->pemrik_setObject(KTPValue(std::make_shared<KTPDictionary>(*last)), "mCurrentInfo");
    dictionary->pemrik_setObject(KTPValue(canvas), "CanvasInfo");
    return dictionary;
}

void KTPGlobalPaintTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPGlobalTrack::loadFromDictionary(dictionary);
    // Cleared before the early return, so that old lines do not stay when the dictionary has none.
    // "mCurrentInfo" is not read.
    innerLinesData_.clear();
    const auto canvas =
        KTPDictionary::OrNothing(dictionary).pemrik_dictionaryValueForKey("CanvasInfo");
    const auto paths = KTPDictionary::OrNothing(canvas.get()).pemrik_arrayValueForKey("mSerPaths");
    if (!paths) return;
    for (const KTPValue& element : paths->items()) {
        const auto line = element.dictionary();
        if (!line) {
            UMB_LOGW(kPaintTrackTag, "%s: a line that is no object is skipped",
                     description().c_str());
            continue;
        }
        innerLinesData_.push_back(PaintLineWithDictionary(*line));
    }
}

void KTPGlobalPaintTrack::loadPlacement(const KTPDictionary& dictionary) {
    // One coordinate alone is not used: "X" 0.2 without "Y" places the centre at 0.5, 0.5.
    if (dictionary.pemrik_fetchDataForKey("X") && dictionary.pemrik_fetchDataForKey("Y")) {
        setX(static_cast<float>(dictionary.pemrik_floatValueForKey("X")));
        setY(static_cast<float>(dictionary.pemrik_floatValueForKey("Y")));
    } else {
        setX(0.5f);
        setY(0.5f);
    }
    const float width = static_cast<float>(dictionary.pemrik_floatValueForKey("Width"));
    const float height = static_cast<float>(dictionary.pemrik_floatValueForKey("Height"));
    // A side that is not finite cannot be stored either: it is taken as none.
    if (!(width > 0.0f) || !(height > 0.0f) || !std::isfinite(width) || !std::isfinite(height)) {
        setWidth(1.0f);
        setHeight(1.0f);
    } else {
        setWidth(width);
        setHeight(height);
    }
}

const std::shared_ptr<ZanfoEffectImage>& KTPGlobalPaintTrack::editorPaint() {
    // Built from the fields and output size of this moment; later changes to them do not reach the
    // held image until setEditorPaint(nullptr) lets the next read build a new one.
    if (!editorPaint_) editorPaint_ = toEditorPaint();
    return editorPaint_;
}

void KTPGlobalPaintTrack::updateWithEditorPaint(const std::shared_ptr<ZanfoEffectImage>& image) {
    // False only for a null image, which leaves the held one in place. An image whose display
    // gives no fractions is still held.
    if (!takePlacementFromImage(image)) return;
    editorPaint_ = image;
}

std::shared_ptr<ZanfoEffectImage> KTPGlobalPaintTrack::toEditorPaint() {
    return makeImage();
}

}  // namespace zanfo

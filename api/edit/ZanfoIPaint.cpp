/*
 * Creates pens from the defaults and then overwrites width and colour with the values given,
 * unchecked; an empty colour replaces the white one too.
 */
#include "api/edit/ZanfoIPaint.h"

namespace zanfo {

ZanfoIPaint::ZanfoIPaint() : lineColor_(platform::PlatformColor::Grey(1.0, 1.0)) {}

std::shared_ptr<ZanfoIPaint> ZanfoIPaint::init() {
    return std::make_shared<ZanfoIPaint>();
}

std::shared_ptr<ZanfoIPaint> ZanfoIPaint::initWithLineWidth(
    double lineWidth, std::optional<platform::PlatformColor> lineColor) {
    auto paint = init();
    paint->setLineWidth(lineWidth);
    paint->setLineColor(std::move(lineColor));
    return paint;
}

}  // namespace zanfo

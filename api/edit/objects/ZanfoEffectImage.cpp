/*
 * Converts an image effect to and from its dictionary. The dictionary stores the centre of the
 * frame while the effect holds its top-left origin, so reading subtracts half the size and writing
 * adds it back. The two restores share the frame code and differ in the path handling and in how
 * many keys they read.
 */
#include "api/edit/objects/ZanfoEffectImage.h"

#include "api/edit/objects/ZanfoContainerPath.h"
#include "api/edit/objects/ZanfoPasterDictionary.h"

namespace zanfo {
namespace {

// The frame centred on ("xCoord", "yCoord") with the size ("width", "height"), single precision.
void ImageReadFrame(const KTPDictionary& d, ZanfoEffectPasterBase& image) {
    // Each number passes through a float before widening to double, so a stored 0.1 comes back as
    // about 0.1000000015.
    const double width = d.pemrik_floatValueForKey("width");
    const double height = d.pemrik_floatValueForKey("height");
    const double x = d.pemrik_floatValueForKey("xCoord");
    const double y = d.pemrik_floatValueForKey("yCoord");
    // A size of 100 by 40 centred on (200, 150) gives the origin (150, 130). Position and size are
    // set from the same values so that they agree with the frame.
    image.setFrame({{x - width / 2.0, y - height / 2.0}, {width, height}});
    image.setPosition({x, y});
    image.setSize({width, height});
}

}  // namespace

std::shared_ptr<ZanfoEffectImage> ZanfoEffectImage::initWithFile(const std::string& path) {
    auto image = std::make_shared<ZanfoEffectImage>();
    image->setPath(path);
    return image;
}

std::shared_ptr<ZanfoEffectImage> ZanfoEffectImage::initWithDictionary(
    const KTPDictionary* dictionary) {
    const KTPDictionary& d = KTPDictionary::OrNothing(dictionary);
    auto image = std::make_shared<ZanfoEffectImage>();
    // Taken as stored, with no move into the current container, unlike initWithRestore.
    image->setPath(d.pemrik_stringValueForKey("uri"));
    ImageReadFrame(d, *image);
    return image;
}

std::shared_ptr<ZanfoEffectImage> ZanfoEffectImage::initWithRestore(
    const KTPDictionary* dictionary) {
    const KTPDictionary& d = KTPDictionary::OrNothing(dictionary);
    auto image = std::make_shared<ZanfoEffectImage>();
    image->setPath(ZanfoCurrentContainerPath(d.pemrik_stringValueForKey("uri")));
    image->setDisplaySize(ZanfoSizeFromText(d, "displaySize"));
    ImageReadFrame(d, *image);
    image->setStartTime(d.pemrik_floatValueForKey("startTime"));
    image->setEndTime(d.pemrik_floatValueForKey("endTime"));
    // The temporary shared pointer keeps the array alive until the call returns. Storing the raw
    // pointer first and calling afterwards would lose that hold.
    image->convertFromJsonActions(d.pemrik_arrayValueForKey("actions").get());
    return image;
}

std::shared_ptr<KTPDictionary> ZanfoEffectImage::toDictionary() const {
    auto d = std::make_shared<KTPDictionary>();
    const std::optional<std::string> uri = path();
    // A missing path is written as an explicit null, so the key is present either way.
    d->pemrik_setObject(uri ? KTPValue(*uri) : KTPValue(), "uri");
    const ZanfoRect& box = frame();
    ZanfoSetFiniteDouble(*d, box.size.width, "width");
    ZanfoSetFiniteDouble(*d, box.size.height, "height");
    // The inverse of ImageReadFrame: origin 150 with width 100 gives the centre 200. A change to
    // one formula needs the same change in the other.
    ZanfoSetFiniteDouble(*d, box.origin.x + box.size.width / 2.0, "xCoord");
    ZanfoSetFiniteDouble(*d, box.origin.y + box.size.height / 2.0, "yCoord");
    d->pemrik_setObject(KTPValue(ZanfoSizeText(displaySize())), "displaySize");
    ZanfoSetFiniteDouble(*d, startTime(), "startTime");
    ZanfoSetFiniteDouble(*d, endTime(), "endTime");
    d->pemrik_setObject(KTPValue(convertActions()), "actions");
    return d;
}

}  // namespace zanfo

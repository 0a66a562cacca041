// The dictionary forms of the animated paster and the still picture.
#include "api/edit/objects/ZanfoContainerPath.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectStaticImage.h"
#include "api/edit/objects/ZanfoPasterDictionary.h"

namespace zanfo {
namespace {

// These numbers mark the kind in the stored form, so changing one would no longer agree with
// dictionaries already written.
constexpr int kPasterRestoreTypePaster = 2;
constexpr int kPasterRestoreTypeStaticImage = 4;

std::shared_ptr<KTPDictionary> PasterRestoreDictionary(const ZanfoEffectPasterBase& paster,
                                                       int pasterType) {
    auto d = std::make_shared<KTPDictionary>();
    const std::optional<std::string> uri = paster.path();
    // Without a path the key is still written, with an empty value, like the text keys below.
    d->pemrik_setObject(uri ? KTPValue(*uri) : KTPValue(), "uri");
    for (const char* key : {"text", "fontName", "textColor", "textLabelColor", "textStrokeColor"})
        d->pemrik_setObject(KTPValue(), key);
    // The mirror flag is passed beside the paster as an argument of its own.
    ZanfoWritePasterCommon(paster, pasterType, paster.mirror(), *d);
    return d;
}

// Path, times, mirror, rotation, geometry and actions, common to both kinds.
void PasterRestoreRead(const KTPDictionary& d, bool singleGeometry, ZanfoEffectPasterBase& paster) {
    // The stored path is not used as it stands, because it first has to be moved into the current
    // container.
    paster.setPath(ZanfoCurrentContainerPath(d.pemrik_stringValueForKey("uri")));
    paster.setStartTime(d.pemrik_floatValueForKey("startTime"));
    paster.setEndTime(d.pemrik_floatValueForKey("endTime"));
    paster.setMirror(d.pemrik_boolValueForKey("mirror"));
    // Taken without conversion, unlike the "a" of a package, which readBaseDict turns from degrees
    // into radians.
    paster.setRotate(d.pemrik_floatValueForKey("rotation"));
    ZanfoReadPasterGeometry(d, singleGeometry, false, paster);
    // The temporary array lives until the call returns, so the raw pointer stays valid for it. A
    // null one leaves the actions untouched.
    paster.convertFromJsonActions(d.pemrik_arrayValueForKey("actions").get());
}

}  // namespace

std::shared_ptr<ZanfoEffectPaster> ZanfoEffectPaster::initWithRestore(
    const KTPDictionary* dictionary) {
    const KTPDictionary& d = KTPDictionary::OrNothing(dictionary);
    auto paster = std::make_shared<ZanfoEffectPaster>();
    // toDictionary hands over the constant 2 and not type_, so a paster whose type was 7 comes
    // back from its own form with type 2.
    paster->setType(d.pemrik_longLongValueForKey("pasterType"));
    PasterRestoreRead(d, false, *paster);
    return paster;
}

std::shared_ptr<KTPDictionary> ZanfoEffectPaster::toDictionary() const {
    return PasterRestoreDictionary(*this, kPasterRestoreTypePaster);
}

std::shared_ptr<ZanfoEffectStaticImage> ZanfoEffectStaticImage::initWithRestore(
    const KTPDictionary* dictionary) {
    auto image = std::make_shared<ZanfoEffectStaticImage>();
    // The still picture asks for single geometry where the animated paster passes false; the rest
    // of the reading is shared.
    PasterRestoreRead(KTPDictionary::OrNothing(dictionary), true, *image);
    return image;
}

std::shared_ptr<KTPDictionary> ZanfoEffectStaticImage::toDictionary() const {
    return PasterRestoreDictionary(*this, kPasterRestoreTypeStaticImage);
}

}  // namespace zanfo

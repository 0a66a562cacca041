/*
 * Adds a shown time to the watermark track: it is saved and loaded as "Duration", taken from an
 * image's time span and given back as a span starting at 0.
 */
#include "api/project/KTPGlobalTailWatermarkTrack.h"

namespace zanfo {

std::shared_ptr<KTPDictionary> KTPGlobalTailWatermarkTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPGlobalWatermarkTrack::saveToDictionary();
    dictionary->pemrik_setFloat(duration_, "Duration");
    return dictionary;
}

void KTPGlobalTailWatermarkTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    duration_ = KTPDictionary::OrNothing(dictionary).pemrik_floatValueForKey("Duration");
    KTPGlobalWatermarkTrack::loadFromDictionary(dictionary);
}

void KTPGlobalTailWatermarkTrack::updateWithEditorWatermark(
    const std::shared_ptr<ZanfoEffectImage>& image) {
    KTPGlobalWatermarkTrack::updateWithEditorWatermark(image);
    // Only the length is kept: an image from 12 to 15 seconds gives 3, which toEditorWartermark
    // turns into 0 to 3. A null image leaves the duration as it was.
    if (image) duration_ = image->endTime() - image->startTime();
}

std::shared_ptr<ZanfoEffectImage> KTPGlobalTailWatermarkTrack::toEditorWartermark() {
    std::shared_ptr<ZanfoEffectImage> image = KTPGlobalWatermarkTrack::toEditorWartermark();
    image->setStartTime(0.0);
    image->setEndTime(duration_);
    return image;
}

}  // namespace zanfo

/*
 * Narrows a generated id to 32 bits as each track is constructed; the base save and load carry no
 * fields.
 */
#include "api/project/KTPTrack.h"

#include "api/project/KTPIDGenerator.h"

namespace zanfo {

KTPTrack::KTPTrack() : trackId_(static_cast<int32_t>(KTPIDGenerator::GenerateNextId())) {}

std::shared_ptr<KTPDictionary> KTPTrack::saveToDictionary() const {
    return std::make_shared<KTPDictionary>();
}

void KTPTrack::loadFromDictionary(const KTPDictionary*) {}

}  // namespace zanfo

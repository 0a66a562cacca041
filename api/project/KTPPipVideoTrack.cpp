/*
 * Fills a picture-in-picture track by giving the base's loader the clip class to build.
 */
#include "api/project/KTPPipVideoTrack.h"

#include "api/project/KTPPipVideoTrackClip.h"

namespace zanfo {

void KTPPipVideoTrack::loadClipsFromDictionaryArray(const KTPArray* array, ZanfoSize outputSize) {
    loadClipsOfClass<KTPPipVideoTrackClip>(array, outputSize);
}

}  // namespace zanfo

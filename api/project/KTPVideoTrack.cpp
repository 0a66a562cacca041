/*
 * Makes the shared clip loader build KTPVideoTrackClip objects for the main track.
 */
#include "api/project/KTPVideoTrack.h"

#include "api/project/KTPVideoTrackClip.h"

namespace zanfo {

void KTPVideoTrack::loadClipsFromDictionaryArray(const KTPArray* array, ZanfoSize outputSize) {
    loadClipsOfClass<KTPVideoTrackClip>(array, outputSize);
}

}  // namespace zanfo

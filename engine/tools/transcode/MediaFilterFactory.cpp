/*
 * Turns a type number into a newly built filter, held by a pointer whose deleter calls Release
 * instead of deleting it directly.
 */
#include "engine/tools/transcode/MediaFilterFactory.h"

#include "engine/tools/transcode/AudioFilterTranscode.h"
#include "engine/tools/transcode/CheckedCopyFilter.h"
#include "engine/tools/transcode/VideoFilterRenderEngine.h"

namespace Ob {

MediaFilterPtr CreateMediaFilter(int32_t type) {
    // Each filter is given back through its Release.
    switch (type) {
        case kMediaFilterVideo:
            return MediaFilterPtr(new VideoFilterRenderEngine());
        case kMediaFilterCopy:
            return MediaFilterPtr(new IMediaFilter());
        case kMediaFilterCheckedCopy:
            return MediaFilterPtr(new CheckedCopyFilter());
        case kMediaFilterAudioTranscode:
            return MediaFilterPtr(new AudioFilterTranscode());
        default:
            // An unknown type gives an empty pointer, so callers test the result before using it.
            return nullptr;
    }
}

}  // namespace Ob

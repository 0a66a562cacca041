#pragma once
// TranscodeFactory: makes transcoders (state 0) and destroys them. Release of a running
// transcoder stops it (on_exit comes first) and releases its components; Release of null does
// nothing. Thread contract: any thread but the transcoder's own callbacks.

#include "engine/tools/transcode/ITranscodeV2.h"

namespace Ob {

class TranscodeFactory {
  public:
    static ITranscodeV2* CreateV2();
    static void Release(ITranscodeV2* transcode);
};

}  // namespace Ob

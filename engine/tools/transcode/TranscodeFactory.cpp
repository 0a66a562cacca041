/*
 * Creates the concrete transcoder behind the interface and deletes it, except when asked from the
 * transcoder's own thread.
 */
#include "engine/tools/transcode/TranscodeFactory.h"

#include "engine/core/log/UmbLog.h"
#include "engine/tools/transcode/Transcode2.h"

namespace Ob {

ITranscodeV2* TranscodeFactory::CreateV2() {
    return new Transcode2();  // owned by the caller until Release
}

void TranscodeFactory::Release(ITranscodeV2* transcode) {
    if (!transcode) return;
    // The cast reaches OnOwnThread on the concrete class; another implementation goes straight to
    // the delete.
    if (auto* t = dynamic_cast<Transcode2*>(transcode); t && t->OnOwnThread()) {
        UMB_LOGE("transcode2",
                 "Release called from a transcode callback: refused (it would join "
                 "its own thread)");
        return;
    }
    delete transcode;
}

}  // namespace Ob

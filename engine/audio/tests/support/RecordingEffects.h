#pragma once
// A sound-effect table that records every preset set on its handles and passes audio unchanged,
// for tests of what callers ask of the effects. Installed for the object's lifetime (the default
// table is back afterwards); one at a time.
// Thread contract: the table's functions may run on any thread; the readers take a snapshot.

#include <vector>

#include "engine/audio/SoundEffectApi.h"

namespace audiotest {

class RecordingEffects {
  public:
    RecordingEffects();
    ~RecordingEffects();
    RecordingEffects(const RecordingEffects&) = delete;
    RecordingEffects& operator=(const RecordingEffects&) = delete;

    // The presets set on the first handle made, in order.
    std::vector<int> Presets() const;
    // The handles made so far.
    int Created() const;
    void Clear();  // forgets the presets set so far
};

}  // namespace audiotest

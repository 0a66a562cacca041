#include "engine/audio/tests/support/RecordingEffects.h"

#include <cstring>
#include <mutex>

namespace audiotest {
namespace recording_effects_detail {

using zerivo::nerbo::SoundEffect;

std::mutex g_lock;
int g_created = 0;
std::vector<int> g_presets;

// Handles are the numbers 1, 2, ... as pointers; never dereferenced.
SoundEffect* Create(int, int) {
    std::lock_guard<std::mutex> hold(g_lock);
    return reinterpret_cast<SoundEffect*>(static_cast<intptr_t>(++g_created));
}
void Destroy(SoundEffect*) {}
int Process(SoundEffect*, const int16_t* in, int count, int16_t* out, int* outCount) {
    // outCount comes in as the room in out and leaves as the number written: 480 samples into room
    // for 441 copy 441.
    const int n = count < *outCount ? count : *outCount;
    // memmove keeps the copy correct when in and out overlap.
    std::memmove(out, in, static_cast<size_t>(n) * sizeof(int16_t));
    *outCount = n;
    return 0;
}
int Pitch(SoundEffect*, int) {
    return 0;
}
int Change(SoundEffect*, float) {
    return 0;
}
int Preset(SoundEffect* handle, int preset) {
    std::lock_guard<std::mutex> hold(g_lock);
    // Only the first effect created since the last reset is recorded; presets of later ones are
    // accepted and dropped.
    if (reinterpret_cast<intptr_t>(handle) == 1) g_presets.push_back(preset);
    return 0;
}

constexpr zerivo::nerbo::SoundEffectApi kTable = {&Create, &Destroy, &Process, &Pitch,
                                                  &Change, &Change,  &Preset};

}  // namespace recording_effects_detail

RecordingEffects::RecordingEffects() {
    {
        std::lock_guard<std::mutex> hold(recording_effects_detail::g_lock);
        recording_effects_detail::g_created = 0;
        recording_effects_detail::g_presets.clear();
    }
    zerivo::nerbo::SetSoundEffectApi(&recording_effects_detail::kTable);
}

RecordingEffects::~RecordingEffects() {
    zerivo::nerbo::SetSoundEffectApi(nullptr);
}

std::vector<int> RecordingEffects::Presets() const {
    std::lock_guard<std::mutex> hold(recording_effects_detail::g_lock);
    return recording_effects_detail::g_presets;
}

int RecordingEffects::Created() const {
    std::lock_guard<std::mutex> hold(recording_effects_detail::g_lock);
    return recording_effects_detail::g_created;
}

void RecordingEffects::Clear() {
    std::lock_guard<std::mutex> hold(recording_effects_detail::g_lock);
    // g_created stays, so handle 1 still means the same effect and its later presets are recorded.
    recording_effects_detail::g_presets.clear();
}

}  // namespace audiotest

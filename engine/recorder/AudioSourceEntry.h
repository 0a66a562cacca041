#pragma once
// AudioSourceEntry: the multi-source recorder's record of one audio source, made from the
// application's RecorderAudioSourceModel and kept up to date from the model's modify flags. A file
// source carries a looping FileStreamTrack over its stretch of file, timed from the file's first
// audible sample (an encoder delay is skipped, as players and ffmpeg do); mix weight, denoise,
// voice effect and fades become audio process options on the entry's own stream id (span 0 to no
// end).
//
// Codes: 0; -2 for bad arguments (an effect kind without an option type, a tempo that is not a
// finite number above 0, a file source whose stretch is empty or negative); a demuxer error for a
// file that does not open or has no audio.
// Ownership: entries are held by shared pointer in the service's list; the model is borrowed.
// Thread contract: plain functions; all run on the owning service's queue, nothing is locked.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "engine/audio/AudioProcessOption.h"
#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/media/SoundFormat.h"

namespace zerivo::nerbo {

class RecorderAudioSourceModel;

struct AudioSourceEntry {
    static constexpr int32_t kKindBuffer = 0;
    static constexpr int32_t kKindFile = 1;

    int32_t stopped = 0;  // 1 when the model's state is not 0
    int32_t kind = kKindBuffer;
    bool fixedTempo = false;
    int32_t id = 0;
    int32_t channels = 1;
    int32_t sampleRate = 44100;
    int32_t format = kSoundFormatS16;        // SoundFormat
    std::shared_ptr<FileStreamTrack> track;  // file sources only
    bool needRender = false;
    bool needMix = true;
    bool tempoApplies = true;  // rewritten by BuildAudioTrackLists as !fixedTempo
    int32_t aecFarId = -1;
    bool usingVoiceProcessingIO = false;
    AudioProcessOptionList options;
};

using AudioSourceEntryPtr = std::shared_ptr<AudioSourceEntry>;
using AudioSourceList = std::vector<AudioSourceEntryPtr>;

// A recording tempo the entries accept: finite and above 0.
bool IsValidAudioSourceTempo(float tempo);

// The option types a voice effect can become: {9, 10, 11, 12, 16, 17, 18, 19, 20, 21}.
const std::set<uint32_t>& AudioEffectOptionTypeSet();

// The first entry with `id`, or null.
AudioSourceEntryPtr FindAudioSource(const AudioSourceList& list, int32_t id);

// A new entry with `id` built from the whole model, the model given `id` and the file track
// scaled to `tempo`; null (logged) without a model, for a bad tempo or when the model does not
// apply.
AudioSourceEntryPtr CreateAudioSource(RecorderAudioSourceModel* model, int32_t id, float tempo);

// Applies the model's flagged fields (every field when `all`) in a fixed order, clearing each
// flag once its field is applied. 0, or the first failing field's code (its flag stays set).
int32_t ApplyAudioSourceModel(AudioSourceEntry& entry, RecorderAudioSourceModel& model, bool all);

// Places a file source's track again on a timeline span for `tempo` (a fixed-tempo source's span
// grows by the tempo); other entries are left alone. 0, or -2 for a bad tempo.
int32_t RescaleFileTrack(AudioSourceEntry& entry, float tempo);
int32_t RescaleFileTracks(const AudioSourceList& list, float tempo);

// Removes every option `match` accepts, then appends `make()` when `add`.
void UpdateOption(AudioSourceEntry& entry,
                  const std::function<bool(const AudioProcessOption&)>& match,
                  const std::function<AudioProcessOption()>& make, bool add);

}  // namespace zerivo::nerbo

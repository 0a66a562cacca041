#pragma once
// The audio track lists of the multi-source recorder: from its list of AudioSourceEntry records,
// the echo-cancellation pairing and the recording tempo, BuildAudioTrackLists makes what the
// service hands its audio plugins: one stream record per source (for the multi audio source
// plugin), and the tracks and options of the mixed sources (for the audio process plugin).
// Tempo enters as time effects and type 8 options: a fixed-tempo source plays at 1 / tempo on the
// device and unchanged into the mix; any other source plays unchanged on the device and at the
// tempo into the mix.
//
// RecorderAudioSources holds the service's list with its next audio id and tempo, and runs the
// two list operations of the service: adding a source and pushing an application audio buffer.
// Thread contract: everything runs on the owning service's queue; nothing is locked.
// Ownership: the lists are values; option records are shared, never changed after creation.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/audio/AudioProcessOption.h"
#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/media/MemoryBlock.h"
#include "engine/recorder/AudioSourceEntry.h"

namespace zerivo::nerbo {

class AddAudioFrameData;
struct AudioAECConfig;
struct RecorderAddAudioSourceReq;

// The near-end source (whose echo is cancelled) and the far-end source (the reference).
struct AecSourcePair {
    AudioSourceEntryPtr nearEnd;
    AudioSourceEntryPtr farEnd;
};

struct AudioTrackLists {
    int64_t maxDuration = -1;  // set by the service before it sends the streams
    std::vector<AudioSourceEntry> streams;
    std::vector<FileStreamTrack> mixTracks;
    AudioProcessOptionList mixOptions;
};

// For every entry: drops its echo-cancellation options and, when `config` names the entry as near
// end with a different far end, adds one {far end, flag}. `config` may be null.
void UpdateAecOptions(const AudioSourceList& list, const AudioAECConfig* config);

// The entries named by `config` (the last of each id), when both exist, differ and the far end
// is rendered; none otherwise or without `config`.
std::optional<AecSourcePair> FindAecPair(const AudioSourceList& list, const AudioAECConfig* config);

// The lists for `tempo`, or null (logged) when no entry is mixed or the tempo is not a finite
// number above 0. Rewrites each entry's tempoApplies as !fixedTempo. `pair` may be null.
// A source's options act once: on its stream record when it is heard (or is the near end of a
// pair whose far end is not in the mix at its own speed), else in mixOptions.
std::shared_ptr<AudioTrackLists> BuildAudioTrackLists(const AudioSourceList& list,
                                                      const AecSourcePair* pair, float tempo);

class RecorderAudioSources {
  public:
    // Sends one pushed frame to the multi audio source plugin; 0 or the send error.
    using FrameSender = std::function<int32_t(const std::shared_ptr<AddAudioFrameData>&)>;

    // Service states that accept a new source: prepared (0x10) or previewing (0x100).
    static constexpr int32_t kAddSourceStates = 0x110;
    static constexpr int32_t kDefaultSourceId = 0;
    static constexpr int32_t kFirstAudioId = 1;

    // Empties the list; the next id starts at 1 again. The tempo stays.
    void Reset();

    // Adds the model's source, or applies its flagged changes to the entry it already has.
    // 0; -20008011 (logged) outside the accepted states; -2 without a valid model or when the
    // ids run out; -1 when no entry can be made (a file that does not open, say); an update
    // answers ApplyAudioSourceModel's code.
    int32_t AddSource(const RecorderAddAudioSourceReq& req, int32_t serviceState);

    // Wraps `size` bytes of PCM for source `sourceId` (negative: the default source) in a frame
    // of that entry's rate, channels and format and sends it. The bytes are taken whatever the
    // answer. 0; -4 for a source without an entry; -2 for an id above 2^31 - 1, no data, or a
    // size that is not a positive whole number of sample frames; -4 without a sender; else the
    // send error.
    int32_t AddAudioFrame(MallocBytes data, int32_t size, int64_t pts, int64_t sourceId,
                          const FrameSender& send);

    // 0, or -2 (nothing changed) for a tempo that is not a finite number above 0. Rescales the
    // file tracks.
    int32_t SetTempo(float tempo);
    float GetTempo() const { return mTempo; }
    int32_t GetNextAudioId() const { return mNextAudioId; }
    AudioSourceList& GetList() { return mList; }
    const AudioSourceList& GetList() const { return mList; }

  private:
    AudioSourceList mList;
    int32_t mNextAudioId = kFirstAudioId;
    float mTempo = 1.0f;
};

}  // namespace zerivo::nerbo

#pragma once
// MusicSpeakerTap: puts the classic recorder's music speaker under the test's control. While a
// tap lives, every speaker the music component makes is the engine's own speaker over a stepped
// VirtualAudioUnit, and each one writes what its unit renders to its own WAV file (one per
// recorded part: the component makes a new speaker at each Start). The test pulls the unit in
// step with its capture clock, so the music's progress never depends on the machine's speed.
//
// Thread contract: the tap belongs to the test thread; the speakers are made, used and destroyed
// on the audio render plugin's queue. One tap at a time in a process.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zerivo::nerbo {
class AudioUnitRender;
}  // namespace zerivo::nerbo

namespace music_speaker_tap {

class MusicSpeakerTap {
  public:
    // WAV files are written as `<prefix><n>.wav`, n counting from 0.
    explicit MusicSpeakerTap(std::string wavPrefix);
    ~MusicSpeakerTap();
    MusicSpeakerTap(const MusicSpeakerTap&) = delete;
    MusicSpeakerTap& operator=(const MusicSpeakerTap&) = delete;

    // Pulls `frames` sample frames from the live speaker's unit once the speaker plays and holds
    // at least `frames` of audio (waiting up to 10 s for that); the frames pulled, 0 when there
    // is no playing speaker or it stayed short of audio.
    uint32_t Pull(uint32_t frames);
    // The WAV files of the speakers made so far, finished for those already gone.
    std::vector<std::string> WavPaths() const;
    // Speakers made so far.
    size_t speakers() const;

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace music_speaker_tap

/*
 * Swaps the recorder's music speaker for one whose output unit the test pulls by hand and whose
 * sound is kept in WAV files. The factory set by the tap wraps an AudioUnitRender in a speaker
 * that forwards its calls and, after a successful Init, starts a recording and enters the render
 * as the live one. Pull finds that render through the shared block and draws frames from its unit.
 * The block's mutex also keeps a render from being destroyed in the middle of a Pull.
 */
#include "engine/recorder/tests/support/music_speaker_tap.h"

#include <chrono>
#include <thread>
#include <utility>

#include "engine/audio/AudioUnitRender.h"
#include "engine/audio/Speaker.h"
#include "engine/recorder/SingleRecorderService.h"
#include "platform/audio/VirtualAudioUnit.h"

namespace music_speaker_tap {

using zerivo::nerbo::AudioUnitRender;
using zerivo::nerbo::Speaker;
using zerivo::nerbo::SpeakerFormat;
using zerivo::nerbo::SpeakerPtr;

// Held jointly by the tap, the factory and each speaker, so a speaker that outlives the tap still
// has its mutex and its lists.
struct MusicSpeakerTap::Shared {
    std::mutex mutex;
    std::string prefix;
    AudioUnitRender* live = nullptr;  // the speaker in use, under mutex
    std::vector<std::string> wavs;
};

namespace music_speaker_tap_detail {

// The engine's speaker, recording its unit's output and known to the tap while it lives.
class TappedSpeaker : public Speaker {
  public:
    TappedSpeaker(std::shared_ptr<MusicSpeakerTap::Shared> shared,
                  std::unique_ptr<AudioUnitRender> inner)
        : shared_(std::move(shared)), inner_(std::move(inner)) {}
    ~TappedSpeaker() override {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // A newer speaker may already be live when an older one goes, so the entry is cleared only
        // if it is this speaker's own.
        if (shared_->live == inner_.get()) shared_->live = nullptr;
        if (platform::VirtualAudioUnit* unit = inner_->unit()) unit->StopRecording();
        // Destroyed while the mutex is held, because Pull uses the raw live pointer under the same
        // lock.
        inner_.reset();
    }
    void SetContext(uint64_t context) override { inner_->SetContext(context); }
    int32_t Init(const SpeakerFormat& format, uint8_t voiceProcessing) override {
        // The unit is made here: stepped, as the tap pulls it.
        platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
        const int32_t ret = inner_->Init(format, voiceProcessing);
        platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kRealTime);
        std::lock_guard<std::mutex> lock(shared_->mutex);
        platform::VirtualAudioUnit* unit = inner_->unit();
        // A repeated Init of the live speaker starts no second file.
        if (ret == 0 && unit && shared_->live != inner_.get()) {
            const std::string path =
                shared_->prefix + std::to_string(shared_->wavs.size()) + ".wav";
            // The number is the count of files begun: after a failed RecordTo the speaker still
            // goes live, and the next one tries the same name.
            if (unit->RecordTo(path)) shared_->wavs.push_back(path);
            shared_->live = inner_.get();
        }
        return ret;
    }
    void Uninit() override { inner_->Uninit(); }
    void Start() override { inner_->Start(); }
    void Pause() override { inner_->Pause(); }
    void Play() override { inner_->Play(); }
    void Stop() override { inner_->Stop(); }
    void Flush() override { inner_->Flush(); }
    void SetMute(bool mute) override { inner_->SetMute(mute); }
    void SetVolume(int32_t volume) override { inner_->SetVolume(volume); }
    uint32_t Write(const uint8_t* data, int32_t size) override { return inner_->Write(data, size); }
    int64_t GetPosition() const override { return inner_->GetPosition(); }
    bool IsEmpty() const override { return inner_->IsEmpty(); }
    int64_t QueuedUs() const override { return inner_->QueuedUs(); }
    int32_t ResetFormatId() override { return inner_->ResetFormatId(); }
    void OnInterruption(int32_t kind) override { inner_->OnInterruption(kind); }

  private:
    std::shared_ptr<MusicSpeakerTap::Shared> shared_;
    std::unique_ptr<AudioUnitRender> inner_;
};

}  // namespace music_speaker_tap_detail

MusicSpeakerTap::MusicSpeakerTap(std::string wavPrefix) : shared_(std::make_shared<Shared>()) {
    shared_->prefix = std::move(wavPrefix);
    // The factory holds the shared block and not the tap, so it never refers to a destroyed tap.
    std::shared_ptr<Shared> shared = shared_;
    zerivo::nerbo::SingleRecorderService::SetMusicSpeakerFactory([shared](int32_t) {
        return SpeakerPtr(std::make_unique<music_speaker_tap_detail::TappedSpeaker>(
                              shared, std::make_unique<AudioUnitRender>())
                              .release());
    });
}

MusicSpeakerTap::~MusicSpeakerTap() {
    zerivo::nerbo::SingleRecorderService::SetMusicSpeakerFactory(nullptr);
}

uint32_t MusicSpeakerTap::Pull(uint32_t frames) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            AudioUnitRender* speaker = shared_->live;
            // With no live speaker the answer is 0 at once; the wait is only for one that exists
            // but is not playing or is short of audio.
            if (!speaker) return 0;
            const platform::AudioStreamDescription d = speaker->description();
            // 441 frames at 44100 Hz need 10000 us of queued audio. Without a sample rate the need
            // is 0, and playing() alone decides.
            const int64_t wantUs =
                d.sampleRate > 0 ? static_cast<int64_t>(frames * 1e6 / d.sampleRate) : 0;
            if (speaker->playing() && speaker->QueuedUs() >= wantUs) {
                platform::VirtualAudioUnit* unit = speaker->unit();
                return unit ? unit->Pull(frames) : 0;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) return 0;
        // Sleeps without the lock, so the render queue can finish an Init or destroy the speaker
        // between two checks.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

std::vector<std::string> MusicSpeakerTap::WavPaths() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->wavs;
}

size_t MusicSpeakerTap::speakers() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Counts files begun, so a speaker whose Init or RecordTo failed is not included.
    return shared_->wavs.size();
}

}  // namespace music_speaker_tap

/*
 * Runs a conference: a mixer plus the decoder ports that feed it and the encoder ports it feeds,
 * all addressed by port id. A user requests a port, attaches a decoder or encoder to it and puts
 * records into the decoder. AudioConfPrepare then runs the echo step and readies each decoder's
 * input, and in mode 1 AudioConfHeartbeat ticks the mixer. Output can be fetched with
 * AudioConfGetEncoderData. The conference owns the ports while the mixer is only handed raw
 * pointers to them, so a port is detached before it is destroyed. Calls on a null or closed
 * conference are refused.
 */
#include "engine/audio/AudioConference.h"

#include <array>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/audio/AudioLog.h"
#include "engine/audio/AudioMixer.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

namespace {

// The heartbeat's device in mode 1: a silent source and a sink that drops.
class NullDevice : public MixSource, public MixSink {
  public:
    // Fills both planes with zeros, 882 samples in all, and reports success, so this source adds
    // nothing audible to the mix.
    MixSourceStatus GetFrame(int16_t* planar) override {
        std::memset(planar, 0, kAudioFramePlanar * sizeof(int16_t));
        return MixSourceStatus::kOk;
    }
    void PutFrame(const int16_t*) override {}
};

}  // namespace

struct AudioConference {
    uint32_t id = 0;
    // The echo pair is kept as port ids, with -1 for none, rather than as pointers.
    // AudioConfPrepare looks the decoders up again on each call, so destroying one of them leaves
    // no dangling reference here.
    int32_t nearPort = -1;
    int32_t farPort = -1;
    // Only remembered here; AudioConfPrepare passes it on to the far decoder each time it finds
    // one.
    uint32_t farSilenced = 0;
    uint32_t mode = 1;
    // Set as one of the last steps of AudioConfInit and cleared at the end of AudioConfDeinit. The
    // entry points test it before they touch the mixer, which exists only in between.
    uint32_t initialised = 0;
    std::unique_ptr<AudioMixer> mixer;
    // Indexed by port id; an empty slot means that the port has no decoder. One port may hold both
    // a decoder and an encoder.
    std::array<std::unique_ptr<AudioDecoderPort>, kAudioMaxPorts> decoders;
    std::array<std::unique_ptr<AudioEncoderPort>, kAudioMaxPorts> encoders;
    // Number of filled slots in the array above, raised on creation and lowered by DropDecoder, so
    // that a count needs no scan of 101 entries.
    uint32_t decoderCount = 0;
    uint32_t encoderCount = 0;
    // Heartbeat (mode 1).
    platform::Mutex heartbeatMutex;
    bool heartbeatRunning GUARDED_BY(heartbeatMutex) = false;
    // Port the conference reserves for itself in mode 1, otherwise -1. Users may not free it or
    // attach anything to it, and since -1 equals no valid id, the same comparison works in every
    // mode.
    int32_t heartbeatPort = -1;
    NullDevice nullDevice;
    uint64_t beats GUARDED_BY(heartbeatMutex) = 0;
    int16_t beatFrame[kAudioFramePlanar] GUARDED_BY(heartbeatMutex) = {};
};

// Closes the conference first, while its members are still whole, and then frees the memory when
// the local pointer goes out of scope. One already closed by hand passes through, as a second
// AudioConfDeinit returns at once.
void AudioConferenceDeleter::operator()(AudioConference* conference) const {
    std::unique_ptr<AudioConference> owned(conference);
    if (owned) AudioConfDeinit(owned.get());
}

namespace {

// Common gate of the calls that change something; it logs the refusal with the caller's wording.
// Plain queries such as AudioConfDecoderCount make the same test themselves and stay silent.
bool Usable(AudioConference* c, const char* what) {
    if (c && c->initialised) return true;
    AudioLog("[audio]:[sys] %s on a null or closed conference\n", what);
    return false;
}

// Decoder of a valid port id, or null (logged as the Part's decoder-less case by the callers).
AudioDecoderPort* DecoderOf(AudioConference* c, uint32_t port) {
    return port < kAudioMaxPorts ? c->decoders[port].get() : nullptr;
}

// The slot must be filled: the count is unsigned and would wrap below zero otherwise. Detaching
// comes first because the mixer was given the raw pointer that the reset makes invalid.
void DropDecoder(AudioConference* c, uint32_t port) {
    c->mixer->DetachSource(port, c->decoders[port].get());
    c->decoders[port].reset();
    --c->decoderCount;
}

void DropEncoder(AudioConference* c, uint32_t port) {
    c->mixer->DetachSink(port, c->encoders[port].get());
    c->encoders[port].reset();
    --c->encoderCount;
}

}  // namespace

// Builds the conference in a local pointer and hands it over only on success, so after a failure
// the caller's pointer is unchanged. Each failure answers 3. An early return finds initialised
// still 0, so the deleter skips the closing steps and simply frees what was built so far.
int AudioConfInit(uint32_t mode, AudioConferencePtr* out) {
    AudioLog("[audio]:[sys] conf init begin!\n");
    AudioLogInstallDefault();  // an output the user installed stays
    // The mode is used as an index into the four log lines below, so anything above 3 has to be
    // turned away here.
    if (!out || mode > 3) {
        AudioLog("[audio]:[sys] conf init refused: mode %u\n", mode);
        return 3;
    }
    AudioConferencePtr conference(new (std::nothrow) AudioConference());
    if (!conference) return 3;
    conference->mixer = AudioMixer::Create(kAudioMaxPorts);
    if (!conference->mixer) return 3;
    static const char* const kModeLines[4] = {
        "[audio]:[sys] conf mode have audio play and cap device!\n",
        "[audio]:[sys] conf mode have no audio device!\n",
        "[audio]:[sys] conf mode have audio play device only!\n",
        "[audio]:[sys] conf mode have audio cap device only!\n"};
    AudioLog("%s", kModeLines[mode]);
    // The device modes carry a live call, whose mix stays bounded to the loudest talkers; without
    // a device the user drives each step (an edit, a recording): every input is heard.
    conference->mixer->SetMixLimit(mode == 1 ? 0 : AudioMixer::kMaxLoudest);
    // Only mode 1 reserves a heartbeat port and sets the running flag. In the other modes
    // AudioConfHeartbeat therefore returns 0 without ticking the mixer.
    if (mode == 1) {
        const int port = conference->mixer->RequestPort();
        if (port < 0) return 3;
        conference->mixer->AttachSink(static_cast<uint32_t>(port), &conference->nullDevice);
        conference->mixer->AttachSource(static_cast<uint32_t>(port), &conference->nullDevice);
        conference->heartbeatPort = port;
        platform::MutexLock lock(conference->heartbeatMutex);
        conference->heartbeatRunning = true;
    }
    conference->initialised = 1;
    conference->mode = mode;
    AudioLog("[audio]:[sys] conf %u init end!\n", conference->id);
    *out = std::move(conference);
    return 0;
}

// Takes the conference apart in dependency order: heartbeat, null device, user ports, then the
// mixer that all of them were attached to. It answers 0 in every case and may be called again.
int AudioConfDeinit(AudioConference* c) {
    if (!c || !c->initialised) return 0;
    AudioLog("[audio]:[sys] conf %u deinit begin!\n", c->id);
    {
        // Taking the lock waits for a beat in progress, since AudioConfHeartbeat holds it for the
        // whole tick. Beats that get the lock afterwards see the cleared flag and leave the mixer
        // alone.
        platform::MutexLock lock(c->heartbeatMutex);
        c->heartbeatRunning = false;
    }
    if (c->heartbeatPort >= 0) {
        const auto port = static_cast<uint32_t>(c->heartbeatPort);
        c->mixer->DetachSink(port, &c->nullDevice);
        c->mixer->DetachSource(port, &c->nullDevice);
        c->mixer->FreePort(port);
        c->heartbeatPort = -1;
    }
    for (uint32_t p = 0; p < kAudioMaxPorts; ++p) {
        if (c->decoders[p]) DropDecoder(c, p);
        if (c->encoders[p]) DropEncoder(c, p);
    }
    // The mixer goes last because DropDecoder and DropEncoder above still call into it.
    c->mixer.reset();
    c->initialised = 0;
    AudioLog("[audio]:[sys] conf %u deinit end!\n", c->id);
    return 0;
}

int AudioConfRequestPort(AudioConference* c) {
    if (!Usable(c, "request port")) return -1;
    const int port = c->mixer->RequestPort();
    if (port < 0) {
        AudioLog("[audio]:[sys] conf %u request port failed \n", c->id);
        return -1;
    }
    AudioLog("[audio]:[sys] conf %u request port,%u\n", c->id, static_cast<unsigned>(port));
    return port;
}

// Answers 0 even when the id is refused, so only the log tells the cases apart. The heartbeat port
// counts as not existing for the user.
int AudioConfFreePort(AudioConference* c, uint32_t port) {
    if (!Usable(c, "free port")) return 0;
    AudioLog("[audio]:[sys] conf %u free port begin,%u\n", c->id, port);
    if (port >= kAudioMaxPorts || !c->mixer->IsAllocated(port) ||
        static_cast<int32_t>(port) == c->heartbeatPort) {
        AudioLog("[audio]:the portId is not exite !");
        return 0;
    }
    // A port's decoder and encoder go with it, so a later request of the id starts clean.
    if (c->decoders[port]) DropDecoder(c, port);
    if (c->encoders[port]) DropEncoder(c, port);
    c->mixer->FreePort(port);
    AudioLog("[audio]:[sys] conf %u free port end,%u\n", c->id, port);
    return 0;
}

// Answers 0 on success, 1 for an unusable conference, 4 for a port that is out of range, not
// requested or the heartbeat's, 8 for a port already taken and 2 for a configuration the encoder
// refuses.
int AudioConfCreateEncoder(AudioConference* c, const AudioEncoderConfig& config) {
    if (!Usable(c, "create encoder")) return 1;
    AudioLog("[audio]:[sys] conf %u create encoder id:%u type:%d channels %d\n", c->id,
             config.portId, static_cast<int>(config.rateIndex), static_cast<int>(config.channels));
    const uint32_t port = config.portId;
    // The range test must stand first, as the id goes on to index the encoder array.
    if (port >= kAudioMaxPorts || !c->mixer->IsAllocated(port) ||
        static_cast<int32_t>(port) == c->heartbeatPort) {
        AudioLog("[audio]:conf %d,portId%d,port is invalid !\n", static_cast<int>(c->id),
                 static_cast<int>(port));
        return 4;
    }
    if (c->encoders[port]) {
        AudioLog("[audio]:encPort[%d] is busy !", static_cast<int>(port));
        AudioLog("[audio]:[sys] conf %u add enc to mix failed \n", c->id);
        return 8;
    }
    auto encoder = AudioEncoderPort::Create(c->id, config);
    if (!encoder) {
        AudioLog("[audio]:[sys] conf %u create encoder refused: rate index %u channels %u\n", c->id,
                 config.rateIndex, config.channels);
        return 2;
    }
    // Until the mixer accepts it, the encoder belongs to the local pointer, so a refusal destroys
    // it and leaves slot and count as they were. Moving the pointer into the slot afterwards does
    // not move the object, and the address given to the mixer stays valid.
    if (!c->mixer->AttachSink(port, encoder.get())) {
        AudioLog("[audio]:encPort[%d] is busy !", static_cast<int>(port));
        AudioLog("[audio]:[sys] conf %u add enc to mix failed \n", c->id);
        return 8;
    }
    if (!config.callback)
        AudioLog("[audio]:[sys] conf %u create encoder do not callback mode %u\n", c->id, c->mode);
    c->encoders[port] = std::move(encoder);
    ++c->encoderCount;
    AudioLog("[audio]:[sys] conf %u create encoder end,%u\n", c->id, port);
    return 0;
}

int AudioConfDestroyEncoder(AudioConference* c, uint32_t port) {
    if (!Usable(c, "destroy encoder")) return 1;
    AudioLog("[audio]:[sys] conf %u destroy encoder begin,%u\n", c->id, port);
    if (port >= kAudioMaxPorts) {
        AudioLog("[audio]:[sys] conf %u the portId is not exist !", c->id);
        return 1;
    }
    if (!c->encoders[port]) {
        AudioLog("[audio]:[sys] conf %u the enc is aready delete !", c->id);
        return 1;
    }
    DropEncoder(c, port);
    AudioLog("[audio]:[sys] conf %u destroy encoder end,%u\n", c->id, port);
    return 0;
}

namespace {

// Shared body of the two volume setters, which differ in the log line and the mixer method they
// pass in. The line serves as a format string and must take exactly three unsigned values:
// conference id, port and value. Any refusal, the mixer's own included, answers 4.
int SetPortValue(AudioConference* c, uint32_t port, uint32_t value, const char* line,
                 bool (AudioMixer::*set)(uint32_t, uint32_t)) {
    if (!Usable(c, "port setting")) return 4;
    AudioLog(line, c->id, port, value);
    if (port >= kAudioMaxPorts || static_cast<int32_t>(port) == c->heartbeatPort ||
        !(c->mixer.get()->*set)(port, value)) {
        AudioLog("[audio]:conf %d,portId%d,port is invalid !\n", static_cast<int>(c->id),
                 static_cast<int>(port));
        return 4;
    }
    return 0;
}

bool SetInputMute(AudioMixer* m, uint32_t port, uint32_t mute) {
    return m->SetInputMute(port, mute != 0);
}

}  // namespace

int AudioConfSetDecoderVolume(AudioConference* c, uint32_t port, uint32_t index) {
    return SetPortValue(c, port, index, "[audio]:[sys] conf %u set decoder portId %u vol %u\n",
                        &AudioMixer::SetInputVolume);
}

int AudioConfSetEncoderVolume(AudioConference* c, uint32_t port, uint32_t index) {
    return SetPortValue(c, port, index, "[audio]:[sys] conf %u set encoder portId %u vol %u\n",
                        &AudioMixer::SetOutputVolume);
}

int AudioConfSetDecoderMute(AudioConference* c, uint32_t port, uint32_t mute) {
    if (!Usable(c, "decoder mute")) return 4;
    AudioLog("[audio]:[sys] conf %u set decoder portId %u mute %u\n", c->id, port, mute);
    if (port >= kAudioMaxPorts || !SetInputMute(c->mixer.get(), port, mute)) {
        AudioLog("[audio]:conf %d,portId%d,port is invalid !\n", static_cast<int>(c->id),
                 static_cast<int>(port));
        return 4;
    }
    return 0;
}

int AudioConfSetEncoderMute(AudioConference* c, uint32_t port, uint32_t mute) {
    if (!Usable(c, "encoder mute")) return 4;
    AudioLog("[audio]:[sys] conf %u set encoder portId %u mute %u\n", c->id, port, mute);
    // Any nonzero value mutes.
    if (port >= kAudioMaxPorts || !c->mixer->SetOutputMute(port, mute != 0)) {
        AudioLog("[audio]:conf %d,portId%d,port is invalid !\n", static_cast<int>(c->id),
                 static_cast<int>(port));
        return 4;
    }
    return 0;
}

// Replaces the limit that AudioConfInit chose from the mode. A limit above the mixer's maximum is
// refused with 2 rather than clamped, and the old one stays.
int AudioConfSetMixLimit(AudioConference* c, uint32_t limit) {
    if (!Usable(c, "mix limit")) return 1;
    if (limit > AudioMixer::kMaxLoudest) {
        AudioLog("[audio]:[sys] conf %u mix limit %u refused (at most %u)\n", c->id, limit,
                 AudioMixer::kMaxLoudest);
        return 2;
    }
    AudioLog("[audio]:[sys] conf %u mix limit %u\n", c->id, limit);
    c->mixer->SetMixLimit(limit);
    return 0;
}

uint32_t AudioConfMixLimit(AudioConference* c) {
    return c && c->initialised ? c->mixer->mixLimit() : 0;
}

bool AudioConfIsDecoderPort(AudioConference* c, uint32_t port) {
    return c && c->initialised && port < kAudioMaxPorts && c->decoders[port];
}

bool AudioConfIsEncoderPort(AudioConference* c, uint32_t port) {
    return c && c->initialised && port < kAudioMaxPorts && c->encoders[port];
}

uint32_t AudioConfDecoderCount(AudioConference* c) {
    return c && c->initialised ? c->decoderCount : 0;
}

uint32_t AudioConfEncoderCount(AudioConference* c) {
    return c && c->initialised ? c->encoderCount : 0;
}

// Gets the decoders' input ready for a mix step: the echo step runs first on the near and far
// pair, then the remaining preparation follows its result. The answer is true when each decoder
// holds at least 441 prepared samples, which is also the case when there are no decoders at all.
bool AudioConfPrepare(AudioConference* c) {
    if (!Usable(c, "prepare")) return false;
    AudioDecoderPort* nearPort = nullptr;
    AudioDecoderPort* farPort = nullptr;
    if (c->nearPort >= 0) {
        AudioDecoderPort* d = DecoderOf(c, static_cast<uint32_t>(c->nearPort));
        // The near end counts only while its own echo cancellation is on; otherwise it is prepared
        // like any other decoder.
        if (d && d->aecOn()) nearPort = d;
    }
    if (c->farPort >= 0) {
        farPort = DecoderOf(c, static_cast<uint32_t>(c->farPort));
        // The echo step reads the far end's queued records: a far end never stays retired.
        if (farPort && !farPort->Revive()) farPort = nullptr;
        if (farPort) farPort->SetFarSilenced(c->farSilenced != 0);
    }
    // The echo step answers -1 when it did not run (nothing to treat, no processor).
    int processed = -1;
    // Two different decoders are needed, so naming one port as both near and far end skips the
    // echo step.
    if (nearPort && farPort && nearPort != farPort) processed = nearPort->EchoStep(farPort);
    const bool ran = processed >= 0;
    bool full = true;
    for (auto& decoder : c->decoders) {
        if (!decoder) continue;
        const bool paired = decoder.get() == nearPort || decoder.get() == farPort;
        // If the echo step ran but answered 0, the pair is left out and the others get 0. With an
        // answer of 2, every decoder, the pair included, gets 2. If the step did not run,
        // processed is -1 and all of them get 0.
        if (!(ran && processed < 1 && paired)) decoder->PrepareInput(ran ? processed : 0);
        // The far end is exempt because it was revived above for the echo step to read.
        if (decoder.get() != farPort) decoder->RetireIfPlayedOut();
        if (decoder->PreparedSamples() < static_cast<size_t>(kAudioFrameSamples)) full = false;
    }
    return full;
}

// One mix step, made under the lock so that AudioConfDeinit cannot pull the mixer away in the
// middle of it. A closed conference or a stopped heartbeat answers 0, just like a successful beat.
int AudioConfHeartbeat(AudioConference* c) {
    if (!c || !c->initialised) return 0;
    platform::MutexLock lock(c->heartbeatMutex);
    if (!c->heartbeatRunning) return 0;
    if (!c->mixer->Tick(c->beatFrame)) return c->mode == 1 ? 14 : 5;
    // Only successful ticks are counted, so the line appears on the first beat and then on beat
    // 10001, 20001 and so on.
    if (c->beats % 10000 == 0)
        AudioLog("[audio]:conf %u master heart beat %u timdiff %d\n", c->id,
                 static_cast<unsigned>(c->beats + 1), 0);
    ++c->beats;
    return 0;
}

// False for a closed conference or a port without an encoder; otherwise the encoder's Take
// decides.
bool AudioConfGetEncoderData(AudioConference* c, uint32_t port, AudioOutputRecord* out) {
    if (!c || !c->initialised || port >= kAudioMaxPorts || !c->encoders[port]) return false;
    return c->encoders[port]->Take(out);
}

bool AudioConfPortState(AudioConference* c, uint32_t port, MixerRecord* out) {
    return c && c->initialised && c->mixer->Snapshot(port, out);
}

AudioDecoderPort* AudioConfDecoder(AudioConference* c, uint32_t port) {
    return c && c->initialised ? DecoderOf(c, port) : nullptr;
}

// Mirrors AudioConfCreateEncoder, with 10 instead of 8 for a port already taken. The decoder is
// attached as a source of the mixer, the encoder as a sink.
int AudioConfCreateDecoder(AudioConference* c, const AudioDecoderConfig& config) {
    if (!Usable(c, "create decoder")) return 1;
    AudioLog("[audio]:[sys] conf %u create decoder begin id:%d type:%d,channels:%d\n", c->id,
             static_cast<int>(config.portId), static_cast<int>(config.rateIndex),
             static_cast<int>(config.channels));
    const uint32_t port = config.portId;
    if (port >= kAudioMaxPorts || !c->mixer->IsAllocated(port) ||
        static_cast<int32_t>(port) == c->heartbeatPort) {
        AudioLog("[audio]:conf %d,portId%d,port is invalid !\n", static_cast<int>(c->id),
                 static_cast<int>(port));
        return 4;
    }
    if (c->decoders[port]) {
        AudioLog("[audio]:decPort[%d] is busy !", static_cast<int>(port));
        AudioLog("[audio]:[sys] conf %u add dec to mix failed \n", c->id);
        return 10;
    }
    auto decoder = AudioDecoderPort::Create(c->id, config);
    if (!decoder) {
        AudioLog("[audio]:[sys] conf %u create decoder refused: rate index %u channels %u\n", c->id,
                 config.rateIndex, config.channels);
        return 2;
    }
    if (!c->mixer->AttachSource(port, decoder.get())) {
        AudioLog("[audio]:decPort[%d] is busy !", static_cast<int>(port));
        AudioLog("[audio]:[sys] conf %u add dec to mix failed \n", c->id);
        return 10;
    }
    c->decoders[port] = std::move(decoder);
    ++c->decoderCount;
    AudioLog("[audio]:[sys] conf %u create decoder end,%u\n", c->id, port);
    return 0;
}

int AudioConfDestroyDecoder(AudioConference* c, uint32_t port) {
    if (!Usable(c, "destroy decoder")) return 1;
    AudioLog("[audio]:[sys] conf %u destroy decoder begin,%u\n", c->id, port);
    if (port >= kAudioMaxPorts) {
        AudioLog("[audio]:[sys] conf %u the portId is not exist !\n", c->id);
        return 1;
    }
    if (!c->decoders[port]) {
        AudioLog("[audio]:[sys] conf %u the dec is aready delete !\n", c->id);
        return 1;
    }
    DropDecoder(c, port);
    AudioLog("[audio]:[sys] conf %u destroy decoder end,%u\n", c->id, port);
    return 0;
}

namespace {

// Finds the decoder a setting is meant for and logs when there is none; an id out of range ends
// the same way as an empty slot. The conference must have passed Usable before.
AudioDecoderPort* SettingTarget(AudioConference* c, uint32_t port, const char* what) {
    AudioDecoderPort* d = DecoderOf(c, port);
    if (!d) AudioLog("[audio]:[sys] conf %u %s: portId %u has no decoder\n", c->id, what, port);
    return d;
}

}  // namespace

// Answers -1 for an unusable conference, -2 for a missing record and 0 when the port has no
// decoder; otherwise the result of the decoder's Put is passed through.
int AudioConfPutDecoderData(AudioConference* c, uint32_t port, const AudioInputRecord* record) {
    if (!Usable(c, "put decoder data")) return -1;
    if (!record) {
        AudioLog("[audio]:[sys] conf %u put decoder data without a record\n", c->id);
        return -2;
    }
    AudioDecoderPort* d = SettingTarget(c, port, "put decoder data");
    if (!d) return 0;
    return d->Put(*record);
}

int AudioConfEndDecoderInput(AudioConference* c, uint32_t port) {
    if (!Usable(c, "end decoder input")) return 1;
    AudioDecoderPort* d = SettingTarget(c, port, "end decoder input");
    if (!d) return 1;
    d->EndInput();
    return 0;
}

int AudioConfDecoderFreeSlots(AudioConference* c, uint32_t port) {
    if (!Usable(c, "decoder free slots")) return 1;
    AudioDecoderPort* d = SettingTarget(c, port, "decoder free slots");
    // The answer is also 1 when the port has no decoder.
    return d ? d->FreeSlots() : 1;
}

int AudioConfSetDecoderEffect(AudioConference* c, uint32_t port, uint32_t effect, float value) {
    if (!Usable(c, "decoder effect")) return 1;
    AudioLog("[audio]:[audio][sys] conf %u set dec effect portId %u cmd %u,value %f\n", c->id, port,
             effect, static_cast<double>(value));
    AudioDecoderPort* d = SettingTarget(c, port, "set effect");
    if (!d) return 1;
    d->SetEffect(effect, value);
    return 0;
}

int AudioConfSetDecoderVoiceChange(AudioConference* c, uint32_t port, uint32_t command,
                                   float value) {
    if (!Usable(c, "decoder voice change")) return 1;
    AudioLog("[audio]:[audio][sys] conf %u set dec voice change portId %u on %f\n", c->id, port,
             static_cast<double>(value));
    AudioDecoderPort* d = SettingTarget(c, port, "voice change");
    if (!d) return 1;
    d->SetVoiceChange(command, value);
    return 0;
}

int AudioConfSetDecoderAns(AudioConference* c, uint32_t port, float value) {
    if (!Usable(c, "decoder ans")) return 1;
    AudioLog("[audio]:[audio][sys] conf %u set dec ans portId %u value %f\n", c->id, port,
             static_cast<double>(value));
    AudioDecoderPort* d = SettingTarget(c, port, "ans");
    if (!d) return 1;
    d->SetNoiseSuppression(value);
    return 0;
}

int AudioConfSetDecoderFade(AudioConference* c, uint32_t port, uint32_t shape, int32_t durationMs) {
    if (!Usable(c, "decoder fade")) return 1;
    AudioLog("[audio]:[audio][sys] conf %u set dec fade in fade out portId %u on %d\n", c->id, port,
             static_cast<int>(durationMs));
    AudioDecoderPort* d = SettingTarget(c, port, "fade");
    if (!d) return 1;
    d->SetFade(shape, durationMs);
    return 0;
}

// Only the near port needs a decoder at this point. The far one may be created later, since
// AudioConfPrepare looks it up on each call.
int AudioConfSetAec(AudioConference* c, uint32_t nearPort, uint32_t farPort, uint32_t farSilenced) {
    if (!Usable(c, "set aec")) return 1;
    AudioDecoderPort* d = SettingTarget(c, nearPort, "set aec");
    if (!d) return 1;
    c->nearPort = static_cast<int32_t>(nearPort);
    // A far id of 101 or more is stored as -1, meaning no far end, and the echo step then does not
    // run.
    c->farPort = farPort < kAudioMaxPorts ? static_cast<int32_t>(farPort) : -1;
    c->farSilenced = farSilenced;
    // AudioConfPrepare checks this switch on the decoder, so storing the ids alone would not start
    // the echo step.
    d->SetEchoCancellation(true);
    return 0;
}

int AudioConfResetAec(AudioConference* c) {
    if (!Usable(c, "reset aec")) return 0;
    AudioDecoderPort* far =
        c->farPort >= 0 ? DecoderOf(c, static_cast<uint32_t>(c->farPort)) : nullptr;
    // The decoder keeps its own copy of the silenced state, so it is cleared there as well as in
    // the conference.
    if (far) far->SetFarSilenced(false);
    // Without a near port AudioConfPrepare has no pair, and this alone stops the echo step.
    c->nearPort = -1;
    c->farSilenced = 0;
    return 0;
}

}  // namespace zerivo::nerbo

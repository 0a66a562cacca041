#pragma once
// AudioConference: the in-house audio engine's conference: a mixer of up to 101 ports, on which a
// user creates decoders (inputs at any of twelve rates) and encoders (outputs at their own rate
// and channel count). In mode 1 (no audio device) the user drives each 10 ms step itself:
// AudioConfPrepare, then AudioConfHeartbeat, which mixes the other decoders into every encoder:
// all of them in mode 1 (edits and recordings: every sound is heard), the three loudest in the
// device modes (a live call); AudioConfSetMixLimit changes either.
// Plain functions over a handle that answer small codes (0 success) and log through AudioLog
// ("[audio]:" lines); a null handle, a port id of 101 or more, a freed port or a setting without
// a decoder answers the operation's failure code with a log line.
// Codes: 1 no such port or no decoder/encoder, 2 config out of range, 3 init failed, 4 port
// invalid, 8 encoder slot busy, 10 decoder slot busy, 14 tick refused (mode 1); PutDecoderData
// answers -1 (input ring full) and -2 (malformed record: over 10 ms, rate index >= 12, channels
// not 1..2, partial samples).
// Thread contract: the mixer lock guards ports, volumes, mutes and each tick; the heartbeat has its
// own lock. Decoders are not locked: put, prepare, settings and heartbeat come from one thread
// (the user's queue thread). Encoder callbacks run inside the heartbeat on that thread.

#include <cstdint>
#include <memory>

#include "engine/audio/AudioConfTypes.h"
#include "engine/audio/AudioDecoderPort.h"
#include "engine/audio/AudioEncoderPort.h"

namespace zerivo::nerbo {

struct AudioConference;
struct AudioConferenceDeleter {
    void operator()(AudioConference* conference) const;  // deinitialises, then frees
};
using AudioConferencePtr = std::unique_ptr<AudioConference, AudioConferenceDeleter>;

// Modes: 0 play and capture device, 1 no device (heartbeat driven by the user), 2 play only,
// 3 capture only. 0; 3 when the mixer cannot be made, the mode is unknown or `out` is null.
int AudioConfInit(uint32_t mode, AudioConferencePtr* out);
// Destroys every decoder, encoder and port; the handle stays valid until its pointer goes. 0.
int AudioConfDeinit(AudioConference* conference);

int AudioConfRequestPort(AudioConference* conference);              // 0..100; -1 none free
int AudioConfFreePort(AudioConference* conference, uint32_t port);  // also destroys its ports
int AudioConfCreateEncoder(AudioConference* conference, const AudioEncoderConfig& config);
int AudioConfDestroyEncoder(AudioConference* conference, uint32_t port);
int AudioConfSetDecoderVolume(AudioConference* conference, uint32_t port, uint32_t index);
int AudioConfSetEncoderVolume(AudioConference* conference, uint32_t port, uint32_t index);
int AudioConfSetDecoderMute(AudioConference* conference, uint32_t port, uint32_t mute);
int AudioConfSetEncoderMute(AudioConference* conference, uint32_t port, uint32_t mute);
// Decoders mixed into each encoder: 0 all, 1..3 the loudest by smoothed level. Init sets 0 in mode
// 1 and 3 in the device modes. 0; 1 no conference; 2 a limit above 3 (logged, nothing changed).
int AudioConfSetMixLimit(AudioConference* conference, uint32_t limit);
uint32_t AudioConfMixLimit(AudioConference* conference);
bool AudioConfIsDecoderPort(AudioConference* conference, uint32_t port);
bool AudioConfIsEncoderPort(AudioConference* conference, uint32_t port);
uint32_t AudioConfDecoderCount(AudioConference* conference);
uint32_t AudioConfEncoderCount(AudioConference* conference);
// True when every decoder holds a full 10 ms frame after preparing its queued records.
bool AudioConfPrepare(AudioConference* conference);
// 0 tick done or nothing to do; 14 (mode 1) or 5 when a source refused.
int AudioConfHeartbeat(AudioConference* conference);
// Oldest queued output of a callback-less encoder; false when none.
bool AudioConfGetEncoderData(AudioConference* conference, uint32_t port, AudioOutputRecord* out);
// Port record snapshot (levels, gains) for diagnostics; false when the port is not allocated.
bool AudioConfPortState(AudioConference* conference, uint32_t port, MixerRecord* out);

int AudioConfCreateDecoder(AudioConference* conference, const AudioDecoderConfig& config);
int AudioConfDestroyDecoder(AudioConference* conference, uint32_t port);
int AudioConfPutDecoderData(AudioConference* conference, uint32_t port,
                            const AudioInputRecord* record);
int AudioConfDecoderFreeSlots(AudioConference* conference, uint32_t port);
// The decoder's stream has ended: only silence records follow. Once it has played out what it
// holds, the decoder gives back its buffers and mixes silence until destroyed; real input takes
// them again. 0; 1 no such decoder.
int AudioConfEndDecoderInput(AudioConference* conference, uint32_t port);
// effect 0 pitch (semitones -12..12), 1 tempo, 2 rate (percent -50..100), 3 reserved.
int AudioConfSetDecoderEffect(AudioConference* conference, uint32_t port, uint32_t effect,
                              float value);
// Voice change on (value != 0) with command 1..9: presets 4, 3, 1, 9, 8, 7, 6, 5, 2 of the
// sound-effect handle; any other command, or value 0, preset 0 (every stage off).
int AudioConfSetDecoderVoiceChange(AudioConference* conference, uint32_t port, uint32_t command,
                                   float value);
int AudioConfSetDecoderAns(AudioConference* conference, uint32_t port, float value);
// shape 0 linear in, 1 linear out, 2 sine in, 3 sine out; a duration of 0 switches it off.
int AudioConfSetDecoderFade(AudioConference* conference, uint32_t port, uint32_t shape,
                            int32_t durationMs);
int AudioConfSetAec(AudioConference* conference, uint32_t nearPort, uint32_t farPort,
                    uint32_t farSilenced);
int AudioConfResetAec(AudioConference* conference);
// The decoder of a port (null when none), for inspection by tests and diagnostics.
AudioDecoderPort* AudioConfDecoder(AudioConference* conference, uint32_t port);

}  // namespace zerivo::nerbo

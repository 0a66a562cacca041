// The audio process plugin's control commands and time-ranged option list.

#include <cinttypes>
#include <string>

#include "engine/audio/AudioProcessPlugin.h"
#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {
namespace {
constexpr const char* kAudioProcessOptionsTag = "audio_process";
}  // namespace

// These commands go to the mixed output, so no stream id is involved. Volume and mute need a
// created conference and an encoder port, and pass back the conference's own return code. The two
// format commands take a different path: they call CreateEncoder and answer 0 whether or not the
// value was accepted, so a caller can't tell a rejected format from the result.
int32_t AudioProcessPlugin::DoControl(uint32_t type, int32_t value) {
    switch (type) {
        case SET_AUDIO_PLAY_VOL:
            UMB_LOGI(kAudioProcessOptionsTag, "SET_AUDIO_PLAY_VOL value = %d", value);
            if (!created_ || encoderPort_ < 0) {
                UMB_LOGE(kAudioProcessOptionsTag, "set stream vol ERROR, is not used!! ");
                return kAudioProcessNoEncoder;
            }
            // A negative volume becomes 0 before the cast; without that, -1 would turn into
            // 4294967295.
            return AudioConfSetEncoderVolume(conference_.get(), encoderPort_,
                                             static_cast<uint32_t>(value < 0 ? 0 : value));
        case SET_AUDIO_PLAY_MUTE:
            UMB_LOGI(kAudioProcessOptionsTag, "SET_AUDIO_PLAY_MUTE bMute = %d", value);
            if (!created_ || encoderPort_ < 0) {
                UMB_LOGE(kAudioProcessOptionsTag, "set stream vol ERROR, is not used!! ");
                return kAudioProcessNoEncoder;
            }
            // The mask keeps the low 16 bits, so any nonzero value in them is passed on as it is,
            // while 0x10000 arrives as 0 and -1 as 65535.
            return AudioConfSetEncoderMute(conference_.get(), encoderPort_,
                                           static_cast<uint32_t>(value) & 0xFFFFu);
        case SET_AUDIO_PLAY_CHANNEL:
            UMB_LOGI(kAudioProcessOptionsTag, "SET_AUDIO_PLAY_CHANNEL channel = %d", value);
            // One or two channels are accepted. Anything else leaves the present encoder
            // untouched, which is why the log names outChannels_.
            if (value <= 0 || value > 2) {
                UMB_LOGW(kAudioProcessOptionsTag, "unsupport channel %d, use %u instread.", value,
                         outChannels_);
                return 0;
            }
            // The current rate is handed over along with the new channel count, so changing one
            // half of the format keeps the other.
            CreateEncoder(static_cast<uint32_t>(value), outRate_);
            return 0;
        case SET_AUDIO_PLAY_SAMPLERATE: {
            UMB_LOGI(kAudioProcessOptionsTag, "SET_AUDIO_PLAY_CHANNEL sampleRate = %d", value);
            // Converting the rate to its table index and back yields the same number for a rate
            // the table holds; a different result marks the value as unsupported.
            const uint32_t normal =
                AudioConfIndexToRate(AudioConfRateToIndex(static_cast<uint32_t>(value)));
            // The sign is tested separately because the round trip works on the unsigned cast,
            // where a negative value looks like a very large rate.
            if (value <= 0 || normal != static_cast<uint32_t>(value)) {
                UMB_LOGW(kAudioProcessOptionsTag, "unsupport sampleRate %d, use %u instread.",
                         value, normal);
                return 0;
            }
            CreateEncoder(outChannels_, normal);
            return 0;
        }
        default:
            UMB_LOGE(kAudioProcessOptionsTag, "AudioProcessControlReq unknown type = %u", type);
            return kAudioProcessBadControl;
    }
}

// Applies one setting now, using the value given rather than option.mParam, so the same path
// serves both for setting a parameter and for restoring its default. True means the conference
// call returned 0. ApplyOptions relies on that: on false it leaves the option's flags alone and
// tries again on its next call.
bool AudioProcessPlugin::SetOption(uint32_t streamId, uint32_t type,
                                   const AudioProcessOption& option, float value) {
    auto it = infos_.find(streamId);
    if (it == infos_.end() || !created_) return false;
    const int32_t port = it->second.decoderPort;
    // A stream may sit on the encoder's own port, and such a port skips the PortLive test. The
    // port >= 0 part matters when both numbers are -1, since two unset ports would otherwise count
    // as a match.
    const bool encoderPort = port >= 0 && port == encoderPort_;
    if (!encoderPort && !PortLive(port)) return false;
    AudioConference* conf = conference_.get();
    const auto p = static_cast<uint32_t>(port);
    // The conversion drops the fraction: 0.9 becomes 0 for the volume and mute cases that use iv.
    // Cases that need the fraction pass value itself.
    const auto iv = static_cast<int32_t>(value);
    // The decoder port maps the voice-change command to its preset.
    auto voice = [&](uint32_t command) {
        return AudioConfSetDecoderVoiceChange(conf, p, command, value) == 0;
    };
    switch (type) {
        case SET_AUDIO_PLAY_VOL:
            UMB_LOGD(kAudioProcessOptionsTag, "SET_AUDIO_PLAY_VOL value=%d", iv);
            // This acts on the encoder, so it changes the whole mix, not just streamId. The stream
            // must still be known, because the lookup above comes first.
            return encoderPort_ >= 0 &&
                   AudioConfSetEncoderVolume(conf, encoderPort_, iv < 0 ? 0 : iv) == 0;
        case SET_AUDIO_CAPTUE_VOL:
            UMB_LOGD(kAudioProcessOptionsTag, "SET_AUDIO_CAPTUE_VOL value=%d ", iv);
            UMB_LOGW(kAudioProcessOptionsTag, "SET_AUDIO_CAPTUE_VOL not support.");
            return false;
        case SET_AUDIO_STREAM_VOL:
            UMB_LOGD(kAudioProcessOptionsTag, "SET_AUDIO_STREAM_VOL streamId=%u,value=%d ",
                     streamId, iv);
            return AudioConfSetDecoderVolume(conf, p, iv < 0 ? 0 : iv) == 0;
        case SET_AUDIO_PLAY_MUTE:
            UMB_LOGD(kAudioProcessOptionsTag, "SET_AUDIO_PLAY_MUTE bMute = %d", iv);
            return encoderPort_ >= 0 &&
                   AudioConfSetEncoderMute(conf, encoderPort_,
                                           static_cast<uint32_t>(iv) & 0xFFFFu) == 0;
        case SET_AUDIO_CAPTUE_MUTE:
            UMB_LOGD(kAudioProcessOptionsTag, "SET_AUDIO_CAPTUE_MUTE ");
            UMB_LOGW(kAudioProcessOptionsTag, "SET_AUDIO_CAPTUE_MUTE not support.");
            return false;
        case SET_AUDIO_STREAM_MUTE:
            UMB_LOGD(kAudioProcessOptionsTag, "SET_AUDIO_STREAM_MUTE streamId=%u,value=%d ",
                     streamId, iv);
            return AudioConfSetDecoderMute(conf, p, static_cast<uint32_t>(iv) & 0xFFFFu) == 0;
        case SET_AUDIO_SPEED_RATE:
            UMB_LOGD(kAudioProcessOptionsTag, "SET_AUDIO_SPEED_RATE streamId=%u,value=%d ",
                     streamId, iv);
            // The factor becomes a percentage change: 1.0 gives 0, 1.5 gives 50 and 0.5 gives -50.
            // The tempo case below uses the same formula with another effect number.
            return AudioConfSetDecoderEffect(conf, p, 2, value * 100.0f - 100.0f) == 0;
        case SET_AUDIO_TEMPO:
            UMB_LOGD(kAudioProcessOptionsTag, "SET_AUDIO_TEMPO streamId=%u,value=%d ", streamId,
                     iv);
            return AudioConfSetDecoderEffect(conf, p, 1, value * 100.0f - 100.0f) == 0;
        case SET_AUDIO_REVERB:
            UMB_LOGD(kAudioProcessOptionsTag, "SET_AUDIO_REVERB streamId=%u,value=%f ", streamId,
                     value * 8.0);
            // The multiplied value above is for the log; voice() hands over the unscaled value.
            // The same holds for the pitch case.
            return voice(7);
        case SET_AUDIO_ECHO:
            UMB_LOGD(kAudioProcessOptionsTag, "SET_AUDIO_ECHO streamId=%u,value=%f ", streamId,
                     double{value});
            return voice(6);
        case SET_AUDIO_PHASER:
            UMB_LOGD(kAudioProcessOptionsTag, "SET_AUDIO_PHASER streamId=%u,value=%f ", streamId,
                     double{value});
            return voice(1);
        case SET_AUDIO_TREMOLO:
            UMB_LOGD(kAudioProcessOptionsTag, "SET_AUDIO_TREMOLO streamId=%u,value=%f ", streamId,
                     double{value});
            return voice(8);
        case SET_AUDIO_ANS:
            UMB_LOGD(kAudioProcessOptionsTag, "SET_AUDIO_ANS streamId=%u,value=%d ", streamId, iv);
            return AudioConfSetDecoderAns(conf, p, value) == 0;
        case SET_AUDIO_PITCH:
            UMB_LOGD(kAudioProcessOptionsTag, "SET_AUDIO_PITCH streamId=%u,value=%f ", streamId,
                     value * 12.0);
            return voice(9);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            UMB_LOGD(kAudioProcessOptionsTag, "SET_AUDIO_VOICECHANGE_ROBOT streamId:%u,value=%d ",
                     streamId, iv);
            // Subtracting 16 turns the option type into the command number: 17 gives 1 and 21
            // gives 5. Renumbering these types would break the mapping.
            return voice(type - 16);
        case SET_AUDIO_FADE_IN:
        case SET_AUDIO_FADE_OUT: {
            const char* name =
                type == SET_AUDIO_FADE_IN ? "SET_AUDIO_FADE_IN" : "SET_AUDIO_FADE_OUT";
            UMB_LOGD(kAudioProcessOptionsTag, "%s streamId=%u", name, streamId);
            // Shape and duration live in the record, so a fade without one is refused before it is
            // read.
            if (!option.record) return false;
            const int64_t ms = option.record->durationMs;
            UMB_LOGD(kAudioProcessOptionsTag, "%s streamId=%u, shape=%u, duration = %lld", name,
                     streamId, option.record->shape, static_cast<long long>(ms));
            // The 64-bit duration is clamped to what the int32_t parameter can hold: -5 becomes 0,
            // and 3000000000 becomes 2147483647 instead of wrapping to a negative number.
            const auto duration =
                static_cast<int32_t>(ms < 0 ? 0 : (ms > INT32_MAX ? INT32_MAX : ms));
            return AudioConfSetDecoderFade(conf, p, option.record->shape, duration) == 0;
        }
        case SET_AUDIO_ZANFOAEC: {
            UMB_LOGD(kAudioProcessOptionsTag, "SET_AUDIO_ZANFOAEC streamId=%u,value=%f ", streamId,
                     double{value});
            if (!option.record) return false;
            // Echo cancellation joins two streams: p is the port being processed, and the far
            // stream supplies the reference. The far stream must be registered and have a port.
            // Until then the call fails, and ApplyOptions will try again.
            auto far = infos_.find(option.record->farStreamId);
            if (far == infos_.end()) {
                UMB_LOGE(kAudioProcessOptionsTag,
                         "[%d] Cant not found AECFarStreamId: %u; mAudioProcessInfoMap.size(%zu)",
                         dispatchStreamId_.load(), option.record->farStreamId, infos_.size());
                return false;
            }
            if (far->second.decoderPort < 0) {
                UMB_LOGE(kAudioProcessOptionsTag, "[%d] Can not found farPortId For AEC: %u",
                         dispatchStreamId_.load(), option.record->farStreamId);
                return false;
            }
            // The flag is inverted on the way in: keepFarAudible set gives 0, and clear gives 1.
            return AudioConfSetAec(conf, p, static_cast<uint32_t>(far->second.decoderPort),
                                   option.record->keepFarAudible ? 0 : 1) == 0;
        }
        default:
            UMB_LOGE(kAudioProcessOptionsTag, "unknown type to do option. streamId=%u,value=%d ",
                     streamId, iv);
            return false;
    }
}

// Replaces the whole list. Settings that the new list no longer mentions are put back to their
// defaults first, while the old entries and their flags are still there to consult.
int32_t AudioProcessPlugin::DoSetOptionList(const AudioProcessOptionList& list) {
    std::string detail;
    for (const AudioProcessOption& o : list) {
        detail += "option.mId=" + std::to_string(o.mId) +
                  ";option.mType=" + std::to_string(o.mType) +
                  ";option.mStartTime=" + std::to_string(o.mStartTime) +
                  ";option.mEndTime=" + std::to_string(o.mEndTime) +
                  ";option.mParam=" + std::to_string(o.mParam);
    }
    UMB_LOGI(kAudioProcessOptionsTag, "AudioProcessOptionList，size is %zd, detail %s",
             options_.size(), detail.c_str());
    if (created_) AudioConfResetAec(conference_.get());
    for (const AudioProcessOption& old : options_) {
        bool kept = false;
        for (const AudioProcessOption& o : list) {
            // Stream and type alone decide a match; times and value are ignored. If the volume of
            // stream 3 goes from 0.5 to 0.8 between lists, the entry counts as kept, and no
            // default is set in between.
            if (o.mId == old.mId && o.mType == old.mType) kept = true;
        }
        // An option that was not applied, or whose end already restored the default, has nothing
        // to undo. The old entry is passed along because fades and echo cancellation read its
        // record.
        if (!kept && old.applied && !old.resetDone)
            SetOption(old.mId, old.mType, old, AudioProcessOptionDefault(old.mType));
    }
    // The applied and resetDone flags now come from the incoming entries; progress recorded in the
    // old list is not carried over.
    options_ = list;
    return 0;
}

// Tells how far a stream's converted audio runs ahead, in microseconds. An unknown stream, a port
// that isn't live or a missing decoder counts as zero, so its options are judged without that
// lead.
int64_t AudioProcessPlugin::ConvertedAheadUs(uint32_t streamId) const {
    auto it = infos_.find(streamId);
    if (it == infos_.end() || !PortLive(it->second.decoderPort)) return 0;
    const AudioDecoderPort* decoder =
        AudioConfDecoder(conference_.get(), static_cast<uint32_t>(it->second.decoderPort));
    const size_t prepared = decoder ? decoder->PreparedSamples() : 0;
    // Widening to 64 bits and multiplying before dividing keeps the precision: 4410 samples give
    // 100000 us, whereas dividing first would give 0.
    return static_cast<int64_t>(prepared) * 1000000 / 44100;
}

// Moves each option through its two transitions: set mParam once the start is reached, and restore
// the default once the end is reached. With start 1000000 and end 3000000, t = 500000 does
// nothing, t = 1000000 sets the value and t = 3000000 restores the default. Nothing here clears
// the flags, so a transition that succeeded isn't repeated for the same entry.
void AudioProcessPlugin::ApplyOptions(int64_t clockTime) {
    for (AudioProcessOption& o : options_) {
        if (o.mType >= kAudioProcessOptionTypes) continue;
        // Stream settings act on audio the port converts next: audio already converted lies
        // ahead of the clock, and records enter whole, so judge by the nearest record boundary.
        const bool mixSide = o.mType == SET_AUDIO_PLAY_VOL || o.mType == SET_AUDIO_PLAY_MUTE ||
                             o.mType == SET_AUDIO_STREAM_VOL || o.mType == SET_AUDIO_STREAM_MUTE;
        // With the clock at 1000000 and 4410 samples converted, t is 1100000 plus half a step, so
        // a tempo change starting at 1090000 is already due. A volume change with the same start
        // waits for the clock itself.
        const int64_t t = mixSide ? clockTime : clockTime + ConvertedAheadUs(o.mId) + kStepUs / 2;
        // An end of -1 means open-ended. Otherwise the end is exclusive: at t == mEndTime the
        // option no longer holds.
        const bool holds = o.mEndTime == -1 || o.mEndTime > t;
        if (holds && (o.mStartTime > t || o.applied)) continue;
        // An option whose whole range has passed without being applied still gets one reset to the
        // default, since only resetDone is tested here.
        if (!holds && o.resetDone) continue;
        const float value = holds ? o.mParam : AudioProcessOptionDefault(o.mType);
        if (!SetOption(o.mId, o.mType, o, value)) continue;
        if (o.mEndTime != -1 && o.mEndTime <= t) {
            o.resetDone = 1;
        } else if (o.mStartTime <= t) {
            o.applied = 1;
        }
    }
}

}  // namespace zerivo::nerbo

#pragma once
// TesqoNativeAudioSourceInfo: the sound of an audio source (format, channel count, sample rate,
// interleaving) over the engine's AudioSourceInfo, shared with the engine; it keeps no value of
// its own. `format` numbers sample types as applications do, the engine's SoundFormat folds in
// the interleaving:
//
//   format | sample type | engine interleaved | engine planar
//   0      | unknown     | -1                 | -1
//   1      | float 32    | 3                  | 7
//   2      | float 64    | -1                 | -1
//   3      | int 16      | 1                  | 5
//   4      | int 32      | 2                  | 6
//   other  |             | -1                 | -1
//
// Reading maps back (engine 1, 5 give 3; 2, 6 give 4; 3, 7 give 1; anything else 0). The engine
// format -1 counts as interleaved. Once the source has an id the engine refuses the single-field
// setters (setFormat, setChannel, setSampleRate, setIsInterleaved change nothing, silently); the
// reset calls still apply.
//
// Stream descriptions (platform::AudioStreamDescription, the platform's basic description of
// linear PCM): ConvertToASBD describes an engine info as linear PCM (all channels counted
// in bytesPerFrame, planar formats too); FormatFromFlags reads the sample type from the
// flags and bit depth (the float flag is not examined). Counts and rates that do not fit the
// engine's signed 32-bit fields are refused with a log line.
// Thread contract: no lock of its own (the engine info locks each access).

#include <cstdint>
#include <memory>

#include "engine/core/media/SoundFormat.h"
#include "engine/model/media_source/AudioSourceInfo.h"
#include "platform/audio/VirtualAudioUnit.h"

namespace zanfo {

class TesqoNativeAudioSourceInfo {
    struct Token {
        explicit Token() = default;
    };

  public:
    using NativeInfo = zerivo::nerbo::media_source::AudioSourceInfo;

    // The description flag of planar sound (the platform's non-interleaved flag).
    static constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;

    enum Format : uint64_t {
        kFormatUnknown = 0,
        kFormatFloat32 = 1,
        kFormatFloat64 = 2,
        kFormatInt16 = 3,
        kFormatInt32 = 4,
    };

    // Wraps an existing engine info (shared, not copied); null, with a log line, for null.
    static std::shared_ptr<TesqoNativeAudioSourceInfo> initWithAudioInfo(
        std::shared_ptr<NativeInfo> info);
    // A new engine info with format (from format and interleaving), channel count and rate set in
    // that order.
    static std::shared_ptr<TesqoNativeAudioSourceInfo> initWithFormat(uint64_t format,
                                                                      uint32_t channel,
                                                                      int32_t sampleRate,
                                                                      bool isInterleaved);
    // From a stream description: FormatFromFlags, channelsPerFrame, sampleRate truncated,
    // interleaved unless the non-interleaved flag is set. Null, with a log line, for null.
    static std::shared_ptr<TesqoNativeAudioSourceInfo> initWithASBD(
        const platform::AudioStreamDescription* asbd);

    TesqoNativeAudioSourceInfo(Token, std::shared_ptr<NativeInfo> info);

    // One engine reset from the description: its channels, truncated rate, and the format from
    // its flags with its own interleaving. Null is ignored with a log line.
    void resetWithASBD(const platform::AudioStreamDescription* asbd);
    // One engine reset; the format takes the current interleaving.
    void resetWithChannel(uint32_t channel, int32_t sampleRate, uint64_t format);

    uint64_t format() const;
    void setFormat(uint64_t format);
    uint32_t channel() const;
    void setChannel(uint32_t channel);
    int32_t sampleRate() const;
    void setSampleRate(int32_t sampleRate);
    bool isInterleaved() const;
    // Swaps the engine format for its counterpart (1-5, 2-6, 3-7) when the value changes.
    void setIsInterleaved(bool interleaved);
    // Channels not 0, rate at least 1, format not 0.
    bool isValid() const;

    // Equal format, channel, sample rate and interleaving.
    bool isEqual(const TesqoNativeAudioSourceInfo* other) const;
    // A fresh engine info (bound to no source) with the four current values.
    std::shared_ptr<TesqoNativeAudioSourceInfo> copy() const;

    const std::shared_ptr<NativeInfo>& nativeInfo() const { return nativeInfo_; }

    // A zero description, with a log line, for null.
    static platform::AudioStreamDescription ConvertToASBD(const NativeInfo* info);
    static uint64_t FormatFromFlags(uint32_t flags, uint32_t bitsPerChannel);

    // The table above and its inverse, and the engine's planar test and counterpart swap.
    static zerivo::nerbo::SoundFormat EngineFormat(uint64_t format, bool interleaved);
    static uint64_t FormatOfEngine(int32_t engineFormat);
    static bool IsInterleavedEngine(int32_t engineFormat);
    static int32_t SwapInterleaving(int32_t engineFormat);

  private:
    const std::shared_ptr<NativeInfo> nativeInfo_;
};

}  // namespace zanfo

/*
 * Describes PCM sound in three forms and converts between them: the application's format number
 * with a separate interleaving flag, the engine's single format value that includes the layout,
 * and the platform's stream description. The wrapper keeps no copy of the values; its accessors
 * read and write the shared engine info, so changes made through either side are seen by both.
 * Interleaving is therefore derived from the engine format each time. Factories and resets accept
 * unusable input with a substitute value, and isValid tells whether the result can be used.
 */
#include "api/record/TesqoNativeAudioSourceInfo.h"

#include <cmath>
#include <limits>

#include "api/record/ZanfoRecordLog.h"

namespace zanfo {
namespace tesqo_audio_info_detail {

using zerivo::nerbo::SoundFormat;

// Channel counts above the engine's signed range are refused.
bool FitsChannel(uint32_t channel) {
    // Converting a larger count would give a negative number of channels. The callers choose what
    // a refusal means: setChannel keeps the old count, ChannelOrZero takes 0.
    if (channel <= uint32_t(std::numeric_limits<int32_t>::max())) return true;
    ZANFO_RECORD_LOGE("channel count %u does not fit the engine; unchanged", channel);
    return false;
}

// A description's rate truncated to an int; 0, with a log line, when it is not finite or does
// not fit.
int32_t TruncatedRate(double rate) {
    // The limits lie one beyond the int range and are exclusive because the cast drops the
    // fraction: 2147483647.5 still fits as 2147483647, and 44100.9 becomes 44100. The check must
    // come first, as an out-of-range cast is undefined.
    if (std::isfinite(rate) && rate > -2147483649.0 && rate < 2147483648.0)
        return static_cast<int32_t>(rate);
    ZANFO_RECORD_LOGE("sample rate %g does not fit the engine; 0 taken", rate);
    return 0;
}

// For the resets, which replace all values at once: a refused count becomes 0, which isValid
// rejects, instead of leaving a stale count beside a new rate and format.
int32_t ChannelOrZero(uint32_t channel) {
    return FitsChannel(channel) ? static_cast<int32_t>(channel) : 0;
}

// bytes is the size of one sample of one channel; ConvertToASBD multiplies it by the channel
// count.
struct PcmLayout {
    uint32_t bits;
    uint32_t flags;
    uint32_t bytes;
};

// Engine format to bits, flags and bytes per sample; unsigned 8-bit is packed without the
// signed flag, anything unknown describes 16-bit integers.
PcmLayout LayoutOfEngine(int32_t format) {
    using namespace platform;
    constexpr uint32_t kInt = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    constexpr uint32_t kFloat = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    constexpr uint32_t kPlanar = TesqoNativeAudioSourceInfo::kAudioFormatFlagIsNonInterleaved;
    switch (format) {
        case zerivo::nerbo::kSoundFormatU8:
            return {8, kAudioFormatFlagIsPacked, 1};
        case zerivo::nerbo::kSoundFormatS32:
            return {32, kInt, 4};
        case zerivo::nerbo::kSoundFormatFloat:
            return {32, kFloat, 4};
        case zerivo::nerbo::kSoundFormatU8Planar:
            return {8, kAudioFormatFlagIsPacked | kPlanar, 1};
        case zerivo::nerbo::kSoundFormatS16Planar:
            return {16, kInt | kPlanar, 2};
        case zerivo::nerbo::kSoundFormatS32Planar:
            return {32, kInt | kPlanar, 4};
        case zerivo::nerbo::kSoundFormatFloatPlanar:
            return {32, kFloat | kPlanar, 4};
        default:
            // kSoundFormatS16 has no case of its own and is answered here as well.
            return {16, kInt, 2};
    }
}

}  // namespace tesqo_audio_info_detail

using zerivo::nerbo::SoundFormat;

// Chooses the interleaved or planar member of each pair. Formats without an engine counterpart,
// kFormatFloat64 among them, become kSoundFormatNone whatever the flag says.
SoundFormat TesqoNativeAudioSourceInfo::EngineFormat(uint64_t format, bool interleaved) {
    switch (format) {
        case kFormatFloat32:
            return interleaved ? zerivo::nerbo::kSoundFormatFloat
                               : zerivo::nerbo::kSoundFormatFloatPlanar;
        case kFormatInt16:
            return interleaved ? zerivo::nerbo::kSoundFormatS16
                               : zerivo::nerbo::kSoundFormatS16Planar;
        case kFormatInt32:
            return interleaved ? zerivo::nerbo::kSoundFormatS32
                               : zerivo::nerbo::kSoundFormatS32Planar;
        default:
            return zerivo::nerbo::kSoundFormatNone;
    }
}

// Drops the layout, so callers that need it ask IsInterleavedEngine too. Unsigned 8-bit has no
// application format and reads as kFormatUnknown.
uint64_t TesqoNativeAudioSourceInfo::FormatOfEngine(int32_t engineFormat) {
    switch (engineFormat) {
        case zerivo::nerbo::kSoundFormatS16:
        case zerivo::nerbo::kSoundFormatS16Planar:
            return kFormatInt16;
        case zerivo::nerbo::kSoundFormatS32:
        case zerivo::nerbo::kSoundFormatS32Planar:
            return kFormatInt32;
        case zerivo::nerbo::kSoundFormatFloat:
        case zerivo::nerbo::kSoundFormatFloatPlanar:
            return kFormatFloat32;
        default:
            return kFormatUnknown;
    }
}

bool TesqoNativeAudioSourceInfo::IsInterleavedEngine(int32_t engineFormat) {
    // Formats 4 to 7 are planar; -1 has other high bits and counts as interleaved.
    return (engineFormat & ~3) != 4;
}

// The two layouts of a sample type lie 4 apart: 2 becomes 6 and 6 becomes 2. Values outside the
// two ranges come back unchanged, so 0 and 4 keep their layout.
int32_t TesqoNativeAudioSourceInfo::SwapInterleaving(int32_t engineFormat) {
    if (engineFormat >= 1 && engineFormat <= 3) return engineFormat + 4;
    if (engineFormat >= 5 && engineFormat <= 7) return engineFormat - 4;
    return engineFormat;
}

// The signed flag is looked at first and the width then decides: 32 bits give kFormatInt32 with
// the flag and kFormatFloat32 without it. Other widths give kFormatUnknown, apart from signed 16
// and unsigned-flag-free 64.
uint64_t TesqoNativeAudioSourceInfo::FormatFromFlags(uint32_t flags, uint32_t bitsPerChannel) {
    if (flags & platform::kAudioFormatFlagIsSignedInteger) {
        if (bitsPerChannel == 32) return kFormatInt32;
        if (bitsPerChannel == 16) return kFormatInt16;
        return kFormatUnknown;
    }
    if (bitsPerChannel == 32) return kFormatFloat32;
    if (bitsPerChannel == 64) return kFormatFloat64;
    return kFormatUnknown;
}

platform::AudioStreamDescription TesqoNativeAudioSourceInfo::ConvertToASBD(const NativeInfo* info) {
    platform::AudioStreamDescription asbd;
    if (!info) {
        ZANFO_RECORD_LOGE("no engine audio info to describe");
        return asbd;
    }
    const int32_t channels = info->getChannel();
    const tesqo_audio_info_detail::PcmLayout layout =
        tesqo_audio_info_detail::LayoutOfEngine(info->getFormat());
    asbd.sampleRate = static_cast<double>(info->getSampleRate());
    asbd.formatId = platform::kAudioFormatLinearPcm;
    // Uncompressed sound has one frame per packet, so the packet size below equals the frame size:
    // interleaved 16-bit stereo has 2 * 2 = 4 bytes for both.
    asbd.framesPerPacket = 1;
    asbd.channelsPerFrame = static_cast<uint32_t>(channels);
    asbd.reserved = 0;
    asbd.bitsPerChannel = layout.bits;
    asbd.formatFlags = layout.flags;
    // Wraps like the platform's unsigned fields for counts no stream has.
    asbd.bytesPerFrame = layout.bytes * static_cast<uint32_t>(channels);
    asbd.bytesPerPacket = asbd.bytesPerFrame * asbd.framesPerPacket;
    return asbd;
}

std::shared_ptr<TesqoNativeAudioSourceInfo> TesqoNativeAudioSourceInfo::initWithAudioInfo(
    std::shared_ptr<NativeInfo> info) {
    if (!info) {
        ZANFO_RECORD_LOGE("no engine audio info to wrap");
        return nullptr;
    }
    return std::make_shared<TesqoNativeAudioSourceInfo>(Token{}, std::move(info));
}

std::shared_ptr<TesqoNativeAudioSourceInfo> TesqoNativeAudioSourceInfo::initWithFormat(
    uint64_t format, uint32_t channel, int32_t sampleRate, bool isInterleaved) {
    auto info = std::make_shared<NativeInfo>();
    info->setFormat(EngineFormat(format, isInterleaved));
    // A refused count leaves the new engine info at its default channel count; the object is still
    // returned.
    if (tesqo_audio_info_detail::FitsChannel(channel))
        info->setChannel(static_cast<int32_t>(channel));
    info->setSampleRate(sampleRate);
    return std::make_shared<TesqoNativeAudioSourceInfo>(Token{}, std::move(info));
}

std::shared_ptr<TesqoNativeAudioSourceInfo> TesqoNativeAudioSourceInfo::initWithASBD(
    const platform::AudioStreamDescription* asbd) {
    if (!asbd) {
        ZANFO_RECORD_LOGE("no stream description");
        return nullptr;
    }
    // For example, a description with the float and packed flags, 32 bits, 2 channels and rate
    // 48000.0 gives kFormatFloat32, interleaved, and so the engine format kSoundFormatFloat.
    return initWithFormat(
        FormatFromFlags(asbd->formatFlags, asbd->bitsPerChannel), asbd->channelsPerFrame,
        tesqo_audio_info_detail::TruncatedRate(asbd->sampleRate),
        !(asbd->formatFlags & TesqoNativeAudioSourceInfo::kAudioFormatFlagIsNonInterleaved));
}

TesqoNativeAudioSourceInfo::TesqoNativeAudioSourceInfo(Token, std::shared_ptr<NativeInfo> info)
    : nativeInfo_(std::move(info)) {}

void TesqoNativeAudioSourceInfo::resetWithASBD(const platform::AudioStreamDescription* asbd) {
    if (!asbd) {
        ZANFO_RECORD_LOGE("no stream description; unchanged");
        return;
    }
    const bool interleaved =
        !(asbd->formatFlags & TesqoNativeAudioSourceInfo::kAudioFormatFlagIsNonInterleaved);
    setIsInterleaved(interleaved);
    // The format takes the description's interleaving even when the bound info refused the
    // swap above.
    nativeInfo_->reset(
        tesqo_audio_info_detail::ChannelOrZero(asbd->channelsPerFrame),
        tesqo_audio_info_detail::TruncatedRate(asbd->sampleRate),
        EngineFormat(FormatFromFlags(asbd->formatFlags, asbd->bitsPerChannel), interleaved));
}

void TesqoNativeAudioSourceInfo::resetWithChannel(uint32_t channel, int32_t sampleRate,
                                                  uint64_t format) {
    // The current layout is read before reset replaces the format, so it carries over: a planar
    // 16-bit info reset to kFormatFloat32 becomes kSoundFormatFloatPlanar.
    nativeInfo_->reset(tesqo_audio_info_detail::ChannelOrZero(channel), sampleRate,
                       EngineFormat(format, isInterleaved()));
}

uint64_t TesqoNativeAudioSourceInfo::format() const {
    return FormatOfEngine(nativeInfo_->getFormat());
}

void TesqoNativeAudioSourceInfo::setFormat(uint64_t format) {
    // The layout lives only in the engine format, so it has to be read from the old value and
    // built into the new one.
    nativeInfo_->setFormat(EngineFormat(format, isInterleaved()));
}

uint32_t TesqoNativeAudioSourceInfo::channel() const {
    return static_cast<uint32_t>(nativeInfo_->getChannel());
}

void TesqoNativeAudioSourceInfo::setChannel(uint32_t channel) {
    if (tesqo_audio_info_detail::FitsChannel(channel))
        nativeInfo_->setChannel(static_cast<int32_t>(channel));
}

int32_t TesqoNativeAudioSourceInfo::sampleRate() const {
    return nativeInfo_->getSampleRate();
}

void TesqoNativeAudioSourceInfo::setSampleRate(int32_t sampleRate) {
    nativeInfo_->setSampleRate(sampleRate);
}

bool TesqoNativeAudioSourceInfo::isInterleaved() const {
    return IsInterleavedEngine(nativeInfo_->getFormat());
}

void TesqoNativeAudioSourceInfo::setIsInterleaved(bool interleaved) {
    const int32_t current = nativeInfo_->getFormat();
    // Returning early is needed for correctness, not just speed: SwapInterleaving toggles, so
    // calling it with the layout already right would reverse it.
    if (IsInterleavedEngine(current) == interleaved) return;
    nativeInfo_->setFormat(static_cast<SoundFormat>(SwapInterleaving(current)));
}

bool TesqoNativeAudioSourceInfo::isValid() const {
    // An engine info in unsigned 8-bit is not valid here, because FormatOfEngine has no format for
    // it.
    return channel() != 0 && sampleRate() >= 1 && format() != kFormatUnknown;
}

bool TesqoNativeAudioSourceInfo::isEqual(const TesqoNativeAudioSourceInfo* other) const {
    // Compares values, not engine objects, so separate infos with the same settings are equal;
    // null is never equal.
    return other && format() == other->format() && channel() == other->channel() &&
           sampleRate() == other->sampleRate() && isInterleaved() == other->isInterleaved();
}

std::shared_ptr<TesqoNativeAudioSourceInfo> TesqoNativeAudioSourceInfo::copy() const {
    // The copy gets an engine info of its own, so changing it does not touch the one the engine
    // shares with this wrapper.
    return initWithFormat(format(), channel(), sampleRate(), isInterleaved());
}

}  // namespace zanfo

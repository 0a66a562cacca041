/*
 * Translates sound settings between the application's units and the engine controller's. Volume,
 * mute and denoise are also stored here, so their getters answer from this object, while effect,
 * fades, far-end id and the need flags are read back from the engine. Volume and mute meet in
 * updateVolume, which computes the one engine volume from both. Unset engine values appear as null
 * objects or, for the far-end id, as 0.
 */
#include "api/record/TesqoNativeAudioSourceController.h"

#include <algorithm>
#include <cmath>

#include "api/record/ZanfoRecordAssert.h"
#include "api/record/ZanfoRecordLog.h"
#include "engine/core/plugin/RTTI.h"

namespace zanfo {
namespace tesqo_audio_controller_detail {

using zerivo::nerbo::AudioFade;
using zerivo::nerbo::Optional;

// A fade in the engine's unit (microseconds, nearest); none, with a log line, for a length that
// is not a finite number of seconds >= 0.
bool ToEngineFade(const char* which, const ZanfoAudioFade& fade, AudioFade* out) {
    // Widened to double before scaling so that the product is not rounded to float precision: 1.5
    // s becomes 1500000.
    const double us = std::round(static_cast<double>(fade.duration()) * 1e6);
    // The upper bound is 2^63, the first double that no longer fits int64_t; converting it or
    // anything larger would be undefined. out is written only after this check, so a refused fade
    // leaves it untouched.
    if (!std::isfinite(us) || us < 0.0 || us >= 9223372036854775808.0) {
        ZANFO_RECORD_LOGE("%s: unusable fade duration %g s; unchanged", which,
                          static_cast<double>(fade.duration()));
        return false;
    }
    out->shape = static_cast<int32_t>(fade.shape());
    out->duration = static_cast<int64_t>(us);
    return true;
}

// The inverse of ToEngineFade: an engine duration of 2500000 reads as 2.5 s, and an unset fade
// reads as null.
std::shared_ptr<ZanfoAudioFade> FromEngineFade(const Optional<AudioFade>& fade) {
    if (!fade.hasValue()) return nullptr;
    auto out = std::make_shared<ZanfoAudioFade>();
    // Going through uint32_t keeps a negative shape to its 32-bit pattern: -1 becomes 4294967295
    // instead of being sign-extended to 64 bits.
    out->setShape(static_cast<uint64_t>(static_cast<uint32_t>(fade->shape)));
    out->setDuration(static_cast<float>(static_cast<double>(fade->duration) / 1e6));
    return out;
}

}  // namespace tesqo_audio_controller_detail

std::shared_ptr<TesqoNativeAudioSourceController>
TesqoNativeAudioSourceController::initWithController(std::shared_ptr<NativeController> controller) {
    // The constructor dereferences the controller at once, so null has to stop here.
    if (!controller) {
        ZANFO_RECORD_LOGE("no engine audio controller to wrap");
        return nullptr;
    }
    return std::make_shared<TesqoNativeAudioSourceController>(Token{}, std::move(controller));
}

std::shared_ptr<TesqoNativeAudioSourceController> TesqoNativeAudioSourceController::init() {
    ZANFO_RECORD_ASSERT_FAILURE("please use initWithController:");
    return nullptr;
}

TesqoNativeAudioSourceController::TesqoNativeAudioSourceController(
    Token, std::shared_ptr<NativeController> controller)
    : nativeController_(std::move(controller)) {
    // info_ stays null when the cast fails. The wrapper still works for the other settings, but
    // users of info() have to check it.
    auto audio = avbase::RTTI::DynamicPointerCast<TesqoNativeAudioSourceInfo::NativeInfo>(
        nativeController_->getAudioInfo());
    if (audio)
        info_ = TesqoNativeAudioSourceInfo::initWithAudioInfo(std::move(audio));
    else
        ZANFO_RECORD_LOGE("the engine controller's audio info is not an AudioSourceInfo");
    // These calls write to the engine, so wrapping a controller that is already in use replaces
    // its volume and output setting.
    setVolume(50);
    setNeedOutput(true);
}

bool TesqoNativeAudioSourceController::needOutput() const {
    return nativeController_->getNeedOutput();
}

void TesqoNativeAudioSourceController::setNeedOutput(bool needOutput) {
    nativeController_->setNeedOutput(needOutput);
}

bool TesqoNativeAudioSourceController::needRender() const {
    return nativeController_->getNeedRender();
}

void TesqoNativeAudioSourceController::setNeedRender(bool needRender) {
    nativeController_->setNeedRender(needRender);
}

void TesqoNativeAudioSourceController::setIsMute(bool mute) {
    // Muting leaves volume_ alone, so unmuting restores the last volume, including one set while
    // muted.
    isMute_ = mute;
    updateVolume();
}

void TesqoNativeAudioSourceController::setVolume(int32_t volume) {
    volume_ = std::clamp(volume, 0, 100);
    updateVolume();
}

void TesqoNativeAudioSourceController::updateVolume() {
    // Dividing by 100.0 rather than 100 avoids integer division, which would turn each volume
    // below 100 into 0; 35 gives 0.35.
    nativeController_->setVolume(isMute_ ? 0.0f : static_cast<float>(volume_ / 100.0));
}

void TesqoNativeAudioSourceController::setDenoise(int32_t denoise) {
    if (denoise < 0) {
        nativeController_->setDenoiseWeight({});
        return;
    }
    // Negative values have returned above, so only the upper limit is left to apply: 130 is stored
    // as 100.
    denoise_ = std::min(denoise, 100);
    // The engine gets the clamped weight, never more than 100.
    nativeController_->setDenoiseWeight(static_cast<float>(denoise_));
}

bool TesqoNativeAudioSourceController::usingVoiceProcessingIO() const {
    return nativeController_->getUsingVPIO();
}

void TesqoNativeAudioSourceController::setUsingVoiceProcessingIO(bool on) {
    nativeController_->setUsingVPIO(on);
}

uint64_t TesqoNativeAudioSourceController::aecFarSourceId() const {
    const auto id = nativeController_->getAECFarSourceId();
    // 0 stands for no far end in both directions, so it cannot be used as the id of a real source.
    return id.hasValue() ? *id : 0;
}

void TesqoNativeAudioSourceController::setAecFarSourceId(uint64_t sourceId) {
    if (sourceId == 0)
        nativeController_->setAECFarSourceId({});
    else
        nativeController_->setAECFarSourceId(sourceId);
}

std::shared_ptr<ZanfoAudioEffect> TesqoNativeAudioSourceController::effect() const {
    const auto effect = nativeController_->getEffect();
    if (!effect.hasValue()) return nullptr;
    auto out = std::make_shared<ZanfoAudioEffect>();
    out->setType(effect->type);
    // Rounded: a weight of 53 is 0.53f, which is just below 0.53.
    const double percent = std::round(static_cast<double>(effect->weight) * 100.0);
    // The range check comes before the cast because converting NaN or an oversized double to
    // int32_t is undefined; such a weight reads as 0.
    out->setWeight(std::isfinite(percent) && std::fabs(percent) < 2147483647.0
                       ? static_cast<int32_t>(percent)
                       : 0);
    return out;
}

void TesqoNativeAudioSourceController::setEffect(
    const std::shared_ptr<const ZanfoAudioEffect>& effect) {
    if (!effect) {
        nativeController_->setEffect({});
        return;
    }
    zerivo::nerbo::AudioEffect engine;
    engine.type = static_cast<int32_t>(effect->type());
    // The weight is scaled but not limited here, unlike volume: 53 becomes 0.53f.
    engine.weight = static_cast<float>(effect->weight() / 100.0);
    nativeController_->setEffect(engine);
}

std::shared_ptr<ZanfoAudioFade> TesqoNativeAudioSourceController::fadeIn() const {
    return tesqo_audio_controller_detail::FromEngineFade(nativeController_->getFadeIn());
}

// Null clears the engine's fade, a usable fade replaces it, and an unusable one leaves the
// previous fade in place.
void TesqoNativeAudioSourceController::setFadeIn(
    const std::shared_ptr<const ZanfoAudioFade>& fade) {
    zerivo::nerbo::AudioFade engine;
    if (!fade)
        nativeController_->setFadeIn({});
    else if (tesqo_audio_controller_detail::ToEngineFade("fadeIn", *fade, &engine))
        nativeController_->setFadeIn(engine);
}

std::shared_ptr<ZanfoAudioFade> TesqoNativeAudioSourceController::fadeOut() const {
    return tesqo_audio_controller_detail::FromEngineFade(nativeController_->getFadeOut());
}

// Follows the same three cases as setFadeIn, applied to the engine's fade-out.
void TesqoNativeAudioSourceController::setFadeOut(
    const std::shared_ptr<const ZanfoAudioFade>& fade) {
    zerivo::nerbo::AudioFade engine;
    if (!fade)
        nativeController_->setFadeOut({});
    else if (tesqo_audio_controller_detail::ToEngineFade("fadeOut", *fade, &engine))
        nativeController_->setFadeOut(engine);
}

}  // namespace zanfo

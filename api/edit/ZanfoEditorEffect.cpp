// Effects of the editor over spans of the timeline or of one clip: animated filters, time effects
// (speed, repeat, reverse), the background colour, a blurred background and the running display
// mode. Spans are checked here, before the engine or the project sees them.

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/ZanfoEditorValues.h"
#include "sdk/ZanfoSDKColor.h"

namespace zanfo {
namespace {

// A span as the engine takes it, in microseconds.
struct EffectSpanUs {
    int64_t start = 0;
    int64_t duration = 0;
};

// Whether `seconds` is a start the engine can take: finite, not negative, within its microseconds.
bool EffectStartConverts(double seconds) {
    // The comparison is false for NaN, so NaN is refused without relying on the conversion.
    return seconds >= 0.0 && ZanfoEditor::SecondsToEngineTime(seconds).has_value();
}

// start and |end - start| (an animated filter's span); none, logged, for a start or end that does
// not convert or a negative start.
std::optional<EffectSpanUs> AbsoluteEffectSpan(const char* operation, double start, double end) {
    const auto startUs = ZanfoEditor::SecondsToEngineTime(start);
    const auto durationUs = ZanfoEditor::SecondsToEngineTime(std::fabs(end - start));
    if (!EffectStartConverts(start) || !ZanfoEditor::SecondsToEngineTime(end) || !durationUs) {
        ZANFO_EDITOR_LOGE("%s: unusable span %f .. %f s", operation, start, end);
        return std::nullopt;
    }
    // startUs holds a value here because EffectStartConverts has run the same conversion on the
    // same number.
    return EffectSpanUs{*startUs, *durationUs};
}

// start and end x TimeScale - start x TimeScale (a clip effect's span); none, logged, also for an
// end before the start.
std::optional<EffectSpanUs> ClipEffectSpan(const char* operation, double start, double end) {
    const auto startUs = ZanfoEditor::SecondsToEngineTime(start);
    const auto endUs = ZanfoEditor::SecondsToEngineTime(end);
    if (!EffectStartConverts(start) || !endUs || *endUs < *startUs) {
        ZANFO_EDITOR_LOGE("%s: unusable span %f .. %f s", operation, start, end);
        return std::nullopt;
    }
    // Both are within 0 .. INT64_MAX and end >= start: the difference cannot overflow.
    return EffectSpanUs{*startUs, *endUs - *startUs};
}

// Treats a missing path like an empty one. The filter must not be null, so callers test the
// pointer first.
bool EffectPathEmpty(const std::shared_ptr<ZanfoEffectFilter>& filter) {
    return filter->path().value_or("").empty();
}

}  // namespace

// ---- Animated filters ----

int32_t ZanfoEditor::applyAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter) {
    return impl_applyAnimationFilter(filter, nullptr);
}

// Checks the filter and its span, then hands impl_editThenRecord two steps: the engine call and
// the project's record. `packages` may be null; when given, it is used only to build the parameter
// string. The references captured by the steps are to locals of this call, so neither step may be
// kept for later.
int32_t ZanfoEditor::impl_applyAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter,
                                               ZanfoEffectConfigCache* packages) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Effect) applyAnimationFilter:]");
    if (!filter || EffectPathEmpty(filter)) {
        ZANFO_EDITOR_LOGE("applyAnimationFilter: %s",
                          filter ? "the filter has no path" : "no filter");
        return -2;
    }
    const auto span = AbsoluteEffectSpan("applyAnimationFilter", filter->streamStartTime(),
                                         filter->streamEndTime());
    if (!span) return -2;
    const std::optional<std::string> parameters =
        packages ? filter->getFliterParamString(*packages) : filter->getFliterParamString();
    const int32_t result = impl_editThenRecord(
        [&](int64_t handle) {
            // The C strings point into the filter's path and the local `parameters`, and are lent
            // for this call. A filter without parameters passes null and not an empty string.
            const int32_t id = nerbo_apply_animation_filter(
                handle, filter->path()->c_str(), span->start, span->duration,
                parameters ? parameters->c_str() : nullptr);
            if (id < 0) {
                ZANFO_EDITOR_LOGE("applyAnimationFilter: the engine refused %s (%d)",
                                  filter->path()->c_str(), id);
            } else {
                // The id is kept in the filter because the caller only gets 0 back;
                // updateAnimationFilter and removeAnimationFilter find the track and the engine's
                // effect by it.
                filter->setEffectVid(id);
            }
            return id;
        },
        [&] { proj_addAnimationFilter(filter); });
    return result < 0 ? result : 0;
}

// Sends a new span and new parameters for a filter already in the project, found by its effect id.
// The path is neither checked nor sent, so this call does not switch the filter to another effect
// package.
int32_t ZanfoEditor::updateAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Effect) updateAnimationFilter:]");
    if (!filter || !projectManager_->animationFliterTrackWithId(filter->effectVid())) {
        ZANFO_EDITOR_LOGE("updateAnimationFilter: %s",
                          filter ? "no animated filter track has its id" : "no filter");
        return -2;
    }
    const auto span = AbsoluteEffectSpan("updateAnimationFilter", filter->streamStartTime(),
                                         filter->streamEndTime());
    if (!span) return -2;
    // Without a native editor the engine step is skipped and only the project changes. With one,
    // the engine goes first, and its refusal returns before the project is touched, so the two
    // stay in step. The removals below follow the same order.
    if (const int64_t handle = editorHandle_; handle != 0) {
        const std::optional<std::string> parameters = filter->getFliterParamString();
        const int32_t result =
            nerbo_update_animation_filter(handle, filter->effectVid(), span->start, span->duration,
                                          parameters ? parameters->c_str() : nullptr);
        // Here the engine returns a status, where any value but 0 is a failure;
        // nerbo_apply_animation_filter returns an id, where only a negative value is.
        if (result != 0) {
            ZANFO_EDITOR_LOGE("updateAnimationFilter: the engine refused %d (%d)",
                              filter->effectVid(), result);
            return result;
        }
    }
    proj_updateAnimationFilter(filter);
    return 0;
}

int32_t ZanfoEditor::removeAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Effect) removeAnimationFilter:]");
    // The null test has to stay first, as the two tests after it dereference the filter.
    if (!filter || EffectPathEmpty(filter) ||
        !projectManager_->animationFliterTrackWithId(filter->effectVid())) {
        ZANFO_EDITOR_LOGE("removeAnimationFilter: %s", !filter ? "no filter"
                                                       : EffectPathEmpty(filter)
                                                           ? "the filter has no path"
                                                           : "no animated filter track has its id");
        return -2;
    }
    if (const int64_t handle = editorHandle_; handle != 0) {
        const int32_t result = nerbo_delete_animation_filter(handle, filter->effectVid());
        if (result != 0) {
            ZANFO_EDITOR_LOGE("removeAnimationFilter: the engine refused %d (%d)",
                              filter->effectVid(), result);
            return result;
        }
    }
    proj_deleteAnimationFilter(filter->effectVid());
    return 0;
}

// ---- Time effects ----

int32_t ZanfoEditor::applyTimeFilter(const std::shared_ptr<ZanfoEffectTimeFilter>& filter) {
    mirdle_sendCommonInterfaceParams("-[ZanfoEditor(Effect) applyTimeFilter:]",
                                     {{"type", filter ? filter->type() : 0}});
    if (!filter) {
        ZANFO_EDITOR_LOGE("applyTimeFilter: no time filter");
        return -2;
    }
    const int64_t type = filter->type();
    if (type != ZanfoEffectTimeFilter::kTypeRate && type != ZanfoEffectTimeFilter::kTypeRepeat &&
        type != ZanfoEffectTimeFilter::kTypeInvert) {
        ZANFO_EDITOR_LOGE("applyTimeFilter: unknown type %lld", static_cast<long long>(type));
        return -2;
    }
    const double start = filter->startTime();
    const double end = filter->endTime();
    // The end only has to convert; it may lie before the start, which the duration below deals
    // with.
    if (!EffectStartConverts(start) || !SecondsToEngineTime(end)) {
        ZANFO_EDITOR_LOGE("applyTimeFilter: unusable span %f .. %f s", start, end);
        return -2;
    }
    const double param = filter->param();
    // Written as a negated condition so that NaN is refused together with zero, negative and
    // infinite rates.
    if (type == ZanfoEffectTimeFilter::kTypeRate && !(std::isfinite(param) && param > 0.0)) {
        ZANFO_EDITOR_LOGE("applyTimeFilter: unusable rate %f", param);
        return -2;
    }
    // The count is the parameter's whole part: it must fit the engine's integer.
    const double times = std::trunc(param);
    // The range is tested on the double, before the cast to int32_t below, because converting an
    // out-of-range value is undefined. A parameter of 2.9 repeats twice; 0.9 becomes 0 and is
    // refused, as is NaN.
    if (type == ZanfoEffectTimeFilter::kTypeRepeat &&
        !(times >= 1.0 && times <= static_cast<double>(std::numeric_limits<int32_t>::max()))) {
        ZANFO_EDITOR_LOGE("applyTimeFilter: unusable repeat count %f", param);
        return -2;
    }
    double duration = end - start;
    // An empty or reversed span stands for the stream's whole duration: 2.0 to 5.0 s gives 3.0 s,
    // while 0.0 to 0.0 s takes getStreamDuration().
    if (!(duration > 0.0)) duration = getStreamDuration();

    if (type == ZanfoEffectTimeFilter::kTypeRate) {
        // The rate call returns an id, which removeTimeFilter needs later to delete this effect
        // alone. Without a native editor the id stored is 0.
        const int32_t id = rate(static_cast<float>(param), static_cast<float>(start),
                                static_cast<float>(duration), filter->originDuration());
        if (id < 0) return id;
        filter->setEffectVid(id);
    } else {
        // These two return a status and no id, so the filter's effect id stays as it was. invert()
        // takes no arguments: the filter's span and parameter are not passed to the engine for it.
        const int32_t result = type == ZanfoEffectTimeFilter::kTypeRepeat
                                   ? repeat(static_cast<int32_t>(times), static_cast<float>(start),
                                            static_cast<float>(duration), filter->originDuration())
                                   : invert();
        if (result != 0) return result;
    }
    proj_addTimeFilter(filter);
    return 0;
}

// Returns the engine's effect id, or a negative code. The 0 returned without a native editor is
// not a failure: it lets applyTimeFilter go on to record the effect.
int32_t ZanfoEditor::rate(float speed, float startTime, float duration, bool originDuration) {
    const int64_t handle = editorHandle_;
    if (handle == 0) return 0;
    const auto start = SecondsToEngineTime(startTime);
    const auto length = SecondsToEngineTime(duration);
    // Checked here as well because applyTimeFilter tests the start and the end, but not the length
    // it derives from them or takes from the stream.
    if (!start || !length) {
        ZANFO_EDITOR_LOGE("rate: unusable span %f + %f s", static_cast<double>(startTime),
                          static_cast<double>(duration));
        return -2;
    }
    // Pauses only once the span has been accepted, so a call refused above leaves playback alone.
    impl_pause();
    const int32_t result = nerbo_editor_rate(handle, speed, *start, *length, originDuration);
    if (result < 0)
        ZANFO_EDITOR_LOGE("rate: the engine refused rate %f (%d)", double(speed), result);
    return result;
}

// Follows the same steps as rate(), but the engine's answer is a status: 0 is success and any
// other value is passed on as a failure.
int32_t ZanfoEditor::repeat(int32_t times, float startTime, float duration, bool originDuration) {
    const int64_t handle = editorHandle_;
    if (handle == 0) return 0;
    const auto start = SecondsToEngineTime(startTime);
    const auto length = SecondsToEngineTime(duration);
    if (!start || !length) {
        ZANFO_EDITOR_LOGE("repeat: unusable span %f + %f s", static_cast<double>(startTime),
                          static_cast<double>(duration));
        return -2;
    }
    impl_pause();
    const int32_t result = nerbo_editor_repeat(handle, times, *start, *length, originDuration);
    if (result != 0) ZANFO_EDITOR_LOGE("repeat: the engine refused %d times (%d)", times, result);
    return result;
}

// Takes no span, so there is nothing to check before the pause. Returns 0 without a native editor,
// as rate() and repeat() do.
int32_t ZanfoEditor::invert() {
    const int64_t handle = editorHandle_;
    if (handle == 0) return 0;
    impl_pause();
    const int32_t result = nerbo_editor_invert(handle);
    if (result != 0) ZANFO_EDITOR_LOGE("invert: the engine refused (%d)", result);
    return result;
}

// Only a speed effect can be removed by itself, since applyTimeFilter stores an engine id for that
// type alone. Repeat and reverse are taken back through the overload without arguments.
int32_t ZanfoEditor::removeTimeFilter(const std::shared_ptr<ZanfoEffectTimeFilter>& filter) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Effect) removeTimeFilter:]");
    if (!filter || filter->type() != ZanfoEffectTimeFilter::kTypeRate) {
        ZANFO_EDITOR_LOGE("removeTimeFilter: %s",
                          filter ? "only a speed effect is removed alone" : "no time filter");
        return -2;
    }
    if (const int64_t handle = editorHandle_; handle != 0) {
        impl_pause();
        const int32_t result = nerbo_editor_delete_time_effect(handle, filter->effectVid());
        if (result != 0) {
            ZANFO_EDITOR_LOGE("removeTimeFilter: the engine refused %d (%d)", filter->effectVid(),
                              result);
            return result;
        }
    }
    proj_deleteTimeFilter(filter);
    return 0;
}

// Resets the engine's time effects as a whole and then clears the project's list of them. If the
// engine refuses the reset, that list is kept.
int32_t ZanfoEditor::removeTimeFilter() {
    mirdle_sendCommonInterface("-[ZanfoEditor(Effect) removeTimeFilter]");
    if (const int64_t handle = editorHandle_; handle != 0) {
        impl_pause();
        const int32_t result = nerbo_editor_reset_time_effect(handle);
        if (result != 0) {
            ZANFO_EDITOR_LOGE("removeTimeFilter: the engine refused the reset (%d)", result);
            return result;
        }
    }
    proj_deleteAllTimeFilters();
    return 0;
}

int64_t ZanfoEditor::getTimeFilter() {
    // 0 is returned without a native editor; otherwise the engine's value is passed on as it is.
    const int64_t handle = editorHandle_;
    return handle == 0 ? 0 : nerbo_editor_get_time_effect(handle);
}

// ---- Background colour, blurred background, running display mode ----

int32_t ZanfoEditor::setRenderBackgroundColor(const std::optional<platform::PlatformColor>& color) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Global) setRenderBackgroundColor:]");
    // No colour would reach the engine as transparent black and the project as none.
    if (!color) {
        ZANFO_EDITOR_LOGE("setRenderBackgroundColor: no colour");
        return -2;
    }
    // The colour reaches the engine first, so a refused one is not recorded; without a native
    // editor it is only recorded.
    if (const int64_t handle = editorHandle_; handle != 0) {
        const int32_t result = nerbo_editor_background_color(handle, pemrik_colorToDecimal(color));
        if (result != 0) {
            ZANFO_EDITOR_LOGE("setRenderBackgroundColor: the engine refused (%d)", result);
            return result;
        }
    }
    proj_setBgColor(color);
    return 0;
}

// Applies the blur to one clip of the main track, named by its stream id. The clip is looked up
// before anything else because the record step needs it as well as the effect. On success the
// caller gets 0 and finds the engine's id in `blur`.
int32_t ZanfoEditor::applyBlurBackgroundPlay(
    const std::shared_ptr<ZanfoEffectBlurBackground>& blur) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Global) applyBlurBackgroundPlay:]");
    // A null effect and an unknown stream id both end up as a null clip, so one test covers the
    // two and only the log tells them apart.
    const auto clip =
        blur ? projectManager_->mainVideoTrackClipWithId(blur->targetStreamId()) : nullptr;
    if (!clip) {
        if (blur)
            ZANFO_EDITOR_LOGE("applyBlurBackgroundPlay: no main clip of stream %d",
                              blur->targetStreamId());
        else
            ZANFO_EDITOR_LOGE("applyBlurBackgroundPlay: no effect");
        return -2;
    }
    const float radius = blur->blurRadius();
    // A radius of 0 is accepted; NaN, infinity and negative values are refused before the engine
    // sees them.
    if (!(std::isfinite(radius) && radius >= 0.0f)) {
        ZANFO_EDITOR_LOGE("applyBlurBackgroundPlay: unusable radius %f",
                          static_cast<double>(radius));
        return -2;
    }
    const auto span =
        ClipEffectSpan("applyBlurBackgroundPlay", blur->streamStartTime(), blur->streamEndTime());
    if (!span) return -2;
    const int32_t result = impl_editThenRecord(
        [&](int64_t handle) {
            const int32_t id = nerbo_apply_blur_background_display(
                handle, blur->targetStreamId(), radius, span->start, span->duration);
            if (id < 0) {
                ZANFO_EDITOR_LOGE("applyBlurBackgroundPlay: the engine refused stream %d (%d)",
                                  blur->targetStreamId(), id);
            } else {
                blur->setEffectVid(id);
            }
            return id;
        },
        [&] { proj_addBlurBackground(blur, clip); });
    return result < 0 ? result : 0;
}

// The clip must still be on the main track: an effect whose stream id no longer matches one gives
// -2, and neither engine nor project is changed. Both the engine and the project identify the
// effect by its stream id together with its effect id.
int32_t ZanfoEditor::removeBlurBackgroundPlay(
    const std::shared_ptr<ZanfoEffectBlurBackground>& blur) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Global) removeBlurBackgroundPlay:]");
    if (!blur || !projectManager_->mainVideoTrackClipWithId(blur->targetStreamId())) {
        if (blur)
            ZANFO_EDITOR_LOGE("removeBlurBackgroundPlay: no main clip of stream %d",
                              blur->targetStreamId());
        else
            ZANFO_EDITOR_LOGE("removeBlurBackgroundPlay: no effect");
        return -2;
    }
    if (const int64_t handle = editorHandle_; handle != 0) {
        const int32_t result =
            nerbo_delete_blur_background_display(handle, blur->effectVid(), blur->targetStreamId());
        if (result != 0) {
            ZANFO_EDITOR_LOGE("removeBlurBackgroundPlay: the engine refused %d (%d)",
                              blur->effectVid(), result);
            return result;
        }
    }
    proj_deleteBlurBackground(blur->targetStreamId(), blur->effectVid());
    return 0;
}

// Takes the same path as applyBlurBackgroundPlay, but returns nothing: a caller learns of a
// refusal from the log, or from the mode's effect id not having been set by this call. The result
// of impl_editThenRecord is dropped for the same reason.
void ZanfoEditor::applyRunningDisplayMode(
    const std::shared_ptr<ZanfoEffectRunningDisplayMode>& mode) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Deprecated) applyRunningDisplayMode:]");
    const auto clip =
        mode ? projectManager_->mainVideoTrackClipWithId(mode->targetStreamId()) : nullptr;
    if (!clip) {
        if (mode)
            ZANFO_EDITOR_LOGE("applyRunningDisplayMode: no main clip of stream %d",
                              mode->targetStreamId());
        else
            ZANFO_EDITOR_LOGE("applyRunningDisplayMode: no effect");
        return;
    }
    const auto span =
        ClipEffectSpan("applyRunningDisplayMode", mode->streamStartTime(), mode->streamEndTime());
    if (!span) return;
    impl_editThenRecord(
        [&](int64_t handle) {
            const int32_t id =
                nerbo_apply_running_displaymode(handle, mode->targetStreamId(), span->start,
                                                span->duration, detail::ClampToInt32(mode->mode()));
            if (id < 0) {
                ZANFO_EDITOR_LOGE("applyRunningDisplayMode: the engine refused stream %d (%d)",
                                  mode->targetStreamId(), id);
            } else {
                mode->setEffectVid(id);
            }
            return id;
        },
        [&] { proj_addRunningDisplayMode(mode, clip); });
}

// A refusal by the engine returns before the project is touched, so the mode stays recorded and
// the removal can be tried again. The engine needs only the effect id; the project also takes the
// stream id.
void ZanfoEditor::removeRunningDisplayMode(
    const std::shared_ptr<ZanfoEffectRunningDisplayMode>& mode) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Deprecated) removeRunningDisplayMode:]");
    if (!mode || !projectManager_->mainVideoTrackClipWithId(mode->targetStreamId())) {
        if (mode)
            ZANFO_EDITOR_LOGE("removeRunningDisplayMode: no main clip of stream %d",
                              mode->targetStreamId());
        else
            ZANFO_EDITOR_LOGE("removeRunningDisplayMode: no effect");
        return;
    }
    if (const int64_t handle = editorHandle_; handle != 0) {
        const int32_t result = nerbo_delete_running_displaymode(handle, mode->effectVid());
        if (result != 0) {
            ZANFO_EDITOR_LOGE("removeRunningDisplayMode: the engine refused %d (%d)",
                              mode->effectVid(), result);
            return;
        }
    }
    proj_deleteRunningDisplayMode(mode->targetStreamId(), mode->effectVid());
}

}  // namespace zanfo

// NativeEditor operations: clips, picture-in-picture, output, getters, time effects, audio,
// playback and display. Each checks, runs one named task, logs a failure, reports its usage event
// and answers the task's code.

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorCacheEstimate.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/native/NativeEditor.h"
#include "engine/editor/native/NativeEditorSupport.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/model/Pip.h"

namespace zerivo::nerbo {
namespace {
// Turns editor calls into named tasks for the service that Live returns. Before a task runs, a
// missing service or wrong state is answered with kNativeEditorNotReady and a bad value with
// kNativeEditorBadArgument; getters read the service directly instead. The state values here fix
// the order of calls: SetMode and Prepare want the initialised state, Play, Draw and UnPrepare the
// prepared one, and Seek and the play-time queries any state above initialised. SetDisplaySize and
// DrawToBuffer share the stored display size, which sets the dimensions of the requested image.
constexpr uint32_t kStateInitialised = 1, kStatePrepared = 2, kStatePlaying = 4;

// Not negative, and start + duration does not overflow.
bool Span(int64_t start, int64_t duration) {
    // The sign tests come first, so the subtraction cannot overflow. For a start 10 below the
    // maximum, a duration of 10 passes and 11 is refused.
    return start >= 0 && duration >= 0 && duration <= std::numeric_limits<int64_t>::max() - start;
}

}  // namespace

// Checks its arguments before asking for the service, so a bad path or span is answered as a bad
// argument even when the editor is not live.
int32_t NativeEditor::AddVideoElement(const char* path, int64_t start, int64_t duration,
                                      const TransitionInfo& transition) {
    UMB_LOGD(kNativeEditorTag,
             "native editor AddVideoElement, filePathPtr [%s] startTime [%lld] duration[%lld]",
             path ? path : "", LL(start), LL(duration));
    // This must precede the later log line and the report, which use the path without a null
    // check.
    if (Empty(path)) {
        UMB_LOGE(kNativeEditorTag, "Add video element failed, filepath is null or empty");
        return kNativeEditorBadArgument;
    }
    // A zero duration passes here, unlike in AddImageElement. The finite test keeps a NaN or
    // infinite line width from reaching the service.
    if (!Span(start, duration) || transition.overlapDuration < 0 ||
        !std::isfinite(transition.lineWidth)) {
        UMB_LOGE(kNativeEditorTag, "input param invalid, startTime is %lld, duration is %lld",
                 LL(start), LL(duration));
        return kNativeEditorBadArgument;
    }
    UMB_LOGD(kNativeEditorTag,
             "add video path is %s, startTime is %lld,duration is %lld,overlapDuration is %lld, "
             "animationType is %d",
             path, LL(start), LL(duration), LL(transition.overlapDuration), transition.type);
    auto service = Live("AddVideoElement");
    if (!service) return kNativeEditorNotReady;
    AddVideoArgs args;
    args.path = path;
    args.start = start;
    args.duration = duration;
    args.transition = transition;
    const int32_t rc = RunTask(service, "AddVideo", args);
    // Just a negative answer counts as failure, so a positive one is returned as a normal result.
    if (rc < 0) UMB_LOGE(kNativeEditorTag, "send AddVideoElement failed, ret is %d", rc);
    // The report carries the file's base name, not the full path. It is sent whether or not the
    // task succeeded.
    Report(3002, "file=%s&startTime=%lli&duration=%lli&overlapDuration=%lli&animationType=%d",
           BaseName(path).c_str(), LL(start), LL(duration), LL(transition.overlapDuration),
           transition.type);
    return rc;
}

// Asks for the service first, so an editor that is not live answers not ready whatever the
// arguments are.
int32_t NativeEditor::AddImageElement(const char* path, int64_t duration,
                                      const TransitionInfo& transition) {
    UMB_LOGD(kNativeEditorTag, "native editor AddImageElement, filePathPtr [%s] duration[%lld]",
             path ? path : "", LL(duration));
    auto service = Live("AddImageElement");
    if (!service) return kNativeEditorNotReady;
    if (Empty(path)) {
        UMB_LOGE(kNativeEditorTag, "Add image element failed, filepath is null or empty");
        return kNativeEditorBadArgument;
    }
    // A duration of at least 1 is required, and no start is taken, so the overflow test of Span
    // has no use here.
    if (duration < 1 || transition.overlapDuration < 0 || !std::isfinite(transition.lineWidth)) {
        UMB_LOGE(kNativeEditorTag, "input param invalid,duration is %lld", LL(duration));
        return kNativeEditorBadArgument;
    }
    AddImageArgs args;
    args.path = path;
    args.duration = duration;
    args.transition = transition;
    const int32_t rc = RunTask(service, "AddImage", args);
    if (rc < 0) UMB_LOGE(kNativeEditorTag, "send AddImageElement failed, ret is %d", rc);
    Report(3003, "file=%s&duration=%lli&overlapDuration=%lli&animationType=%d",
           BaseName(path).c_str(), LL(duration), LL(transition.overlapDuration), transition.type);
    return rc;
}

// Changes the start and duration of the stream with the given id. The id itself is not checked
// here; an unknown one is left to the service to answer.
int32_t NativeEditor::UpdateStreamElement(int32_t streamId, int64_t start, int64_t duration) {
    UMB_LOGD(kNativeEditorTag,
             "native editor UpdateStreamElement, id [%d] startTime [%lld] duration[%lld]", streamId,
             LL(start), LL(duration));
    auto service = Live("UpdateStreamElement");
    if (!service) return kNativeEditorNotReady;
    if (!Span(start, duration)) {
        UMB_LOGE(kNativeEditorTag, "input param invalid, startTime is %lld, duration is %lld",
                 LL(start), LL(duration));
        return kNativeEditorBadArgument;
    }
    const int32_t rc =
        RunTask(service, "UpdateStream", UpdateStreamArgs{streamId, start, duration});
    // Zero is the one success code here, in contrast to the add calls, where a positive answer is
    // also normal.
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send UpdateStreamElement failed, ret is %d", rc);
    Report(3004, "id=%d&startTime=%lli&duration=%lli&result=%d", streamId, LL(start), LL(duration),
           rc);
    return rc;
}

// Hands the transition text on unparsed. An empty text passes; null is refused, since the text
// goes straight into the argument record. No usage event is reported.
int32_t NativeEditor::UpdateTransition(int32_t clipId, const char* text) {
    UMB_LOGD(kNativeEditorTag, "native editor UpdateTransition, id [%d]", clipId);
    auto service = Live("UpdateTransition");
    if (!service) return kNativeEditorNotReady;
    if (!text) {
        UMB_LOGE(kNativeEditorTag, "UpdateTransition failed, param is invalid");
        return kNativeEditorBadArgument;
    }
    const int32_t rc = RunTask(service, "UpdateTransition", UpdateTransitionArgs{clipId, text});
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send updateTransitionReq failed, ret is %d", rc);
    return rc;
}

namespace {
// A clip may start at 0 but must last at least 1. Shared by AddPicInPicView and UpdatePicInPic so
// both apply the same limits.
bool PipTimesValid(const Pip& pip) {
    return pip.getClipStartTime() >= 0 && pip.getDuration() >= 1;
}
}  // namespace

// The object and its times are checked before the service is asked for, so a null or badly timed
// pip is a bad argument even when the editor is not live.
int32_t NativeEditor::AddPicInPicView(const std::shared_ptr<Pip>& pip) {
    UMB_LOGD(kNativeEditorTag, "native editor AddPicInPicView");
    if (!pip) return kNativeEditorBadArgument;
    if (!PipTimesValid(*pip)) {
        UMB_LOGE(kNativeEditorTag, "input param invalid, startTime is %lld, duration is %lld",
                 LL(pip->getClipStartTime()), LL(pip->getDuration()));
        return kNativeEditorBadArgument;
    }
    auto service = Live("AddPicInPicView");
    if (!service) return kNativeEditorNotReady;
    const int32_t rc = RunTask(service, "AddPip", pip);
    if (rc < 0) UMB_LOGE(kNativeEditorTag, "send AddPicInPicView failed, ret is %d", rc);
    // Times and path are read from the pip again after the task, so the report shows the values it
    // holds at that point.
    Report(3055, "file=%s&duration=%lli", BaseName(pip->getFilePath()).c_str(),
           LL(pip->getDuration()));
    return rc;
}

// Applies the same checks in the same order as AddPicInPicView, so a pip changed to a zero
// duration is refused before the service sees it.
int32_t NativeEditor::UpdatePicInPic(const std::shared_ptr<Pip>& pip) {
    UMB_LOGD(kNativeEditorTag, "native editor UpdatePicInPic");
    if (!pip) return kNativeEditorBadArgument;
    if (!PipTimesValid(*pip)) {
        UMB_LOGE(kNativeEditorTag, "input param invalid, startTime is %lld, duration is %lld",
                 LL(pip->getClipStartTime()), LL(pip->getDuration()));
        return kNativeEditorBadArgument;
    }
    auto service = Live("UpdatePicInPic");
    if (!service) return kNativeEditorNotReady;
    const int32_t rc = RunTask(service, "UpdatePip", pip);
    if (rc < 0) UMB_LOGE(kNativeEditorTag, "send UpdatePicInPic failed, ret is %d", rc);
    Report(3056, "duration=%lli", LL(pip->getDuration()));
    return rc;
}

// Takes the stream id without a range check and leaves unknown ids to the service. The event is
// reported for a failed removal too, without the result code.
int32_t NativeEditor::RemovePipView(int32_t streamId) {
    UMB_LOGD(kNativeEditorTag, "native editor RemovePipView, id [%d]", streamId);
    auto service = Live("RemovePipView");
    if (!service) return kNativeEditorNotReady;
    const int32_t rc = RunTask(service, "RemovePip", streamId);
    if (rc < 0) UMB_LOGE(kNativeEditorTag, "send RemovePipView failed, ret is %d", rc);
    Report(3057, "streamId=%d", streamId);
    return rc;
}

int32_t NativeEditor::SetOutputPath(const char* path) {
    UMB_LOGD(kNativeEditorTag, "native editor SetOutputPath [%s]", path ? path : "");
    auto service = Live("SetOutputPath");
    if (!service) return kNativeEditorNotReady;
    if (Empty(path)) {
        UMB_LOGE(kNativeEditorTag, "set output path failed, path is null or empty");
        return kNativeEditorBadArgument;
    }
    // The task gets its own string, so it does not depend on the caller's buffer.
    const int32_t rc = RunTask(service, "SetOutputPath", std::string(path));
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send SetOutputPath failed, ret is %d", rc);
    Report(3005, "outputPath=%s&result=%d", BaseName(path).c_str(), rc);
    return rc;
}

// The frame rate must be positive, while the other checked numbers may be 0. Quality and codec are
// passed on unchecked.
int32_t NativeEditor::SetVideoEncodeParam(const NativeEncodeParams& p) {
    UMB_LOGD(kNativeEditorTag, "native editor SetVideoEncodeParam, fps [%d] bitrate [%d] gop [%d]",
             p.fps, p.bitrate, p.gop);
    auto service = Live("SetVideoEncodeParam");
    if (!service) return kNativeEditorNotReady;
    // A bitrate below 1000, negative ones included, stands for the quality's default.
    if (p.fps <= 0 || p.gop < 0 || p.crf < 0 || p.width < 0 || p.height < 0 || p.sampleRate < 0 ||
        p.channels < 0) {
        UMB_LOGE(kNativeEditorTag, "SetVideoEncodeParam failed, param is invalid");
        return kNativeEditorBadArgument;
    }
    // The service's record has the group of pictures before the bitrate.
    EncodeParams record;
    // The fields are assigned by name because the two records order them differently; a positional
    // initialiser in the caller's order would swap the bitrate and the group of pictures.
    record.fps = p.fps;
    record.gop = p.gop;
    record.bitrate = p.bitrate;
    record.crf = p.crf;
    record.width = p.width;
    record.height = p.height;
    record.sampleRate = p.sampleRate;
    record.channels = p.channels;
    record.quality = p.quality;
    record.codec = p.codec;
    const int32_t rc = RunTask(service, "SetVideoEncodeParam", record);
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send SetVideoEncodeParam failed, ret is %d", rc);
    // The sample rate and channel count are sent to the service but are not part of this event.
    Report(3006,
           "fps=%d&gop=%d&quality=%d&bitrate=%d&crf=%d&codecType=%d&width=%d&height=%d&result=%d",
           p.fps, p.gop, p.quality, p.bitrate, p.crf, p.codec, p.width, p.height, rc);
    return rc;
}

// A size of 0 is refused along with negative ones, so this call cannot be used to turn the cache
// off. No event is reported.
int32_t NativeEditor::SetMaxCacheSize(int32_t size) {
    auto service = Live("SetMaxCacheSize");
    if (!service) return kNativeEditorNotReady;
    if (size <= 0) return kNativeEditorBadArgument;
    const int32_t rc = RunTask(service, "CacheSize", size);
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send EditorCacheSizeReq failed, ret is %d", rc);
    return rc;
}

// Works from the path alone and needs no service, so it can be called while the editor is not
// live.
int64_t NativeEditor::GetMaxEstimatedCacheSize(const char* path) {
    UMB_LOGD(kNativeEditorTag, "native editor GetMaxEstimatedCacheSize [%s]", path ? path : "");
    if (Empty(path)) return kNativeEditorBadArgument;
    return EstimateCacheSize(path);
}

// Getters: the service's atomic queries on the caller's thread.
int64_t NativeEditor::GetDuration() {
    auto service = Live("GetDuration");
    // The error code shares the return value with the duration, so callers must test for it before
    // using the number as a time.
    return service ? service->TotalDuration() : kNativeEditorNotReady;
}

// Needs a state above initialised; in state 0 or 1 the answer is not ready instead of a time.
int64_t NativeEditor::GetPlayTime() {
    auto service = Live("GetPlayTime");
    if (!service) return kNativeEditorNotReady;
    // The state is read once into a local, so the value tested and the value logged are the same
    // even if another thread changes it.
    const uint32_t state = service->State();
    if (state <= kStateInitialised) {
        UMB_LOGE(kNativeEditorTag, "editor state[%d] error", int32_t(state));
        return kNativeEditorNotReady;
    }
    return service->PlayTime();
}

// Has the same state rule as GetPlayTime but asks the service for the stream time.
int64_t NativeEditor::GetStreamPlayTime() {
    auto service = Live("GetStreamPlayTime");
    if (!service) return kNativeEditorNotReady;
    const uint32_t state = service->State();
    if (state <= kStateInitialised) {
        UMB_LOGE(kNativeEditorTag, "editor state[%d] error", int32_t(state));
        return kNativeEditorNotReady;
    }
    return service->StreamPlayTime();
}

int64_t NativeEditor::GetClipStartTimeAtIndex(int32_t index) {
    auto service = Live("GetClipStartTimeAtIndex");
    if (!service) return kNativeEditorNotReady;
    const uint32_t state = service->State();
    if (state <= kStateInitialised) {
        UMB_LOGE(kNativeEditorTag, "editor state[%d] error", int32_t(state));
        return kNativeEditorNotReady;
    }
    // The state test comes before this one, so a negative index on an editor that is only
    // initialised answers not ready, not bad argument.
    if (index < 0) return kNativeEditorBadArgument;
    return service->ClipStartAt(index);
}

// Like GetDuration, this has no state test beyond a live service.
int64_t NativeEditor::GetStreamDuration() {
    auto service = Live("GetStreamDuration");
    return service ? service->StreamDuration() : kNativeEditorNotReady;
}

int32_t NativeEditor::GetMvAudioStreamId() {
    auto service = Live("GetMvAudioStreamId");
    return service ? int32_t(service->MvAudioStreamId()) : kNativeEditorNotReady;
}

// Answers the raw state number that the other methods compare with the constants above, or the
// not-ready code without a service.
int32_t NativeEditor::GetState() {
    auto service = Live("GetState");
    return service ? int32_t(service->State()) : kNativeEditorNotReady;
}

int32_t NativeEditor::GetTimeEffect() {
    auto service = Live("GetTimeEffect");
    return service ? service->TimeEffectType() : kNativeEditorNotReady;
}

// Time effects.
int32_t NativeEditor::Rate(float rate, int64_t start, int64_t duration, bool needOriginDuration) {
    auto service = Live("Rate");
    if (!service) return kNativeEditorNotReady;
    // Written as a negated comparison because NaN fails every comparison and is refused this way;
    // rate <= 0 would let it through. The finite test then stops infinity.
    if (!(rate > 0.0f) || !std::isfinite(rate) || !Span(start, duration) || duration == 0)
        return kNativeEditorBadArgument;
    const int32_t rc =
        RunTask(service, "Rate", RateArgs{rate, start, duration, uint8_t(needOriginDuration)});
    if (rc < 0) UMB_LOGE(kNativeEditorTag, "send Rate failed, ret is %d", rc);
    // The event is reported for failures too, with the code in its result field.
    Report(3007, "rate=%f&startTime=%lli&duration=%lli&needOriginDuration=%d&result=%d",
           double(rate), LL(start), LL(duration), int(needOriginDuration), rc);
    return rc;
}

// Repeats the given range. Times must be at least 1 and the range must not be empty; with times 3,
// start 0 and duration 0 the call is refused.
int32_t NativeEditor::Repeat(int32_t times, int64_t start, int64_t duration,
                             bool needOriginDuration) {
    UMB_LOGD(kNativeEditorTag,
             "native editor Repeat, times [%d] startTime[%lld] duration[%lld] "
             "needOriginDuration [%d] ",
             times, LL(start), LL(duration), int(needOriginDuration));
    auto service = Live("Repeat");
    if (!service) return kNativeEditorNotReady;
    if (times <= 0 || !Span(start, duration) || duration == 0) return kNativeEditorBadArgument;
    const int32_t rc =
        RunTask(service, "Repeat", RepeatArgs{times, start, duration, uint8_t(needOriginDuration)});
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send Repeat failed, ret is %d", rc);
    Report(3008, "times=%d&startTime=%lli&duration=%lli&needOriginDuration=%d&result=%d", times,
           LL(start), LL(duration), int(needOriginDuration), rc);
    return rc;
}

// Takes no range and has no state test beyond a live service, so the service decides whether it
// can be done.
int32_t NativeEditor::Invert() {
    UMB_LOGD(kNativeEditorTag, "native editor Invert");
    auto service = Live("Invert");
    if (!service) return kNativeEditorNotReady;
    const int32_t rc = RunTask(service, "Invert");
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send Invert failed, ret is %d", rc);
    Report(3009, "result=%d", rc);
    return rc;
}

// The effect id is passed on as given, and an unknown one is answered by the service's code.
int32_t NativeEditor::DeleteTimeEffect(int32_t id) {
    UMB_LOGD(kNativeEditorTag, "native editor DeleteTimeEffect, id [%d]", id);
    auto service = Live("DeleteTimeEffect");
    if (!service) return kNativeEditorNotReady;
    const int32_t rc = RunTask(service, "DeleteTimeEffect", id);
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send DeleteTimeEffect failed, ret is %d", rc);
    Report(3010, "id=%d&result=%d", id, rc);
    return rc;
}

int32_t NativeEditor::ResetEffect(int32_t kind) {
    UMB_LOGD(kNativeEditorTag, "native editor ResetEffect, type [%d]", kind);
    auto service = Live("ResetEffect");
    if (!service) return kNativeEditorNotReady;
    // Kinds 0 to 3 are accepted; -1 and 4 are refused before a task is run or an event reported.
    if (kind < 0 || kind > 3) return kNativeEditorBadArgument;
    const int32_t rc = RunTask(service, "ResetEffect", kind);
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send reset effect request failed. ret[%d]", rc);
    Report(3012, "effectType=%d&result=%d", kind, rc);
    return rc;
}

// Audio.
namespace {
// The type that AnsAudioById sends. AudioEffect and RemoveAudioEffect refuse it from callers, so
// denoising is switched on by that one method.
constexpr int32_t kDenoiseEffect = 8;
constexpr int32_t kEffectSentAs10 = 1;
// Maps the caller's effect number to the service's: 1 becomes 10, while 3 stays 3. AudioEffect and
// RemoveAudioEffect must both use it, or a removal would name a different type from the one that
// was added.
int32_t ServiceEffectType(int32_t type) {
    return type == kEffectSentAs10 ? 10 : type;
}
}  // namespace

// A stricter form of Live for adding and removing audio tracks: a service still in state 0 also
// gives null. Callers therefore need a single null check for both cases.
std::shared_ptr<EditorService> NativeEditor::Started(const char* op) {
    auto service = Live(op);
    if (service && service->State() == 0) {
        UMB_LOGE(kNativeEditorTag, "editor state[%d] error", 0);
        return nullptr;
    }
    return service;
}

// The common body of Mix and Dub. The task name picks the service's operation and also labels the
// log lines, so it must be a name the service knows; eventId keeps the two apart in the usage
// events.
int32_t NativeEditor::AddAudioTrack(const char* task, uint32_t eventId, const char* path,
                                    int32_t weight, int64_t start, int64_t duration,
                                    int64_t streamStart, int64_t streamDuration) {
    UMB_LOGD(kNativeEditorTag,
             "native editor %s, path [%s] weight [%d] startTime [%lld] duration [%lld]", task,
             path ? path : "", weight, LL(start), LL(duration));
    auto service = Started(task);
    if (!service) return kNativeEditorNotReady;
    // Null must stop here because the path is used for the task's arguments and for the base name
    // in the report.
    if (!path) {
        UMB_LOGE(kNativeEditorTag, "file path is null");
        return kNativeEditorBadArgument;
    }
    // The two spans are checked separately, and each may have a zero duration. One bad span
    // refuses the whole call.
    if (!Span(start, duration) || !Span(streamStart, streamDuration)) {
        UMB_LOGE(kNativeEditorTag, "input param invalid, startTime is %lld, duration is %lld",
                 LL(start), LL(duration));
        return kNativeEditorBadArgument;
    }
    const int32_t rc =
        RunTask(service, task, MixArgs{path, weight, start, duration, streamStart, streamDuration});
    // A negative answer is an error code; otherwise the answer is the new track's id, which goes
    // back to the caller.
    if (rc < 0)
        UMB_LOGE(kNativeEditorTag, "%s message send failed. ret[%d]", task, rc);
    else
        UMB_LOGD(kNativeEditorTag, "%s return id [%d]", task, rc);
    Report(eventId,
           "filePath=%s&weight=%d&startTime=%lli&duration=%lli&streamStartTime =%lli&"
           "streamDuration=%lli&result=%d",
           BaseName(path).c_str(), weight, LL(start), LL(duration), LL(streamStart),
           LL(streamDuration), rc);
    return rc;
}

// The common body of RemoveMix and RemoveDub. The task name selects the operation, while kind only
// words the failure log.
int32_t NativeEditor::RemoveAudioTrack(const char* task, const char* kind, uint32_t eventId,
                                       int32_t streamId) {
    UMB_LOGD(kNativeEditorTag, "native editor %s, id [%d]", task, streamId);
    auto service = Started(task);
    if (!service) return kNativeEditorNotReady;
    const int32_t rc = RunTask(service, task, streamId);
    if (rc < 0) UMB_LOGE(kNativeEditorTag, "remove %s message send failed. ret[%d]", kind, rc);
    Report(eventId, "id=%d&result=%d", streamId, rc);
    return rc;
}

// Differs from Dub in the task name and event number alone; the checks and the meaning of the
// answer come from AddAudioTrack.
int32_t NativeEditor::Mix(const char* path, int32_t weight, int64_t start, int64_t duration,
                          int64_t streamStart, int64_t streamDuration) {
    return AddAudioTrack("Mix", 3022, path, weight, start, duration, streamStart, streamDuration);
}

int32_t NativeEditor::Dub(const char* path, int32_t weight, int64_t start, int64_t duration,
                          int64_t streamStart, int64_t streamDuration) {
    return AddAudioTrack("Dub", 3023, path, weight, start, duration, streamStart, streamDuration);
}

int32_t NativeEditor::RemoveMix(int32_t streamId) {
    return RemoveAudioTrack("RemoveMix", "mix", 3024, streamId);
}

// Goes through the same path as RemoveMix under its own task name, so an editor in state 0 is
// refused here as well.
int32_t NativeEditor::RemoveDub(int32_t streamId) {
    return RemoveAudioTrack("RemoveDub", "dub", 3025, streamId);
}

// Uses Live and not Started, so state 0 is no obstacle here. The whole-number weight becomes a
// float because the task's record holds one, and no range is applied to it.
int32_t NativeEditor::MixAlpha(int32_t streamId, int32_t weight) {
    UMB_LOGD(kNativeEditorTag, "native editor MixAlpha, id [%d] weight [%d]", streamId, weight);
    auto service = Live("MixAlpha");
    if (!service) return kNativeEditorNotReady;
    const int32_t rc = RunTask(service, "MixAlpha", MixAlphaArgs{streamId, float(weight)});
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "MixAlpha message send failed. ret[%d]", rc);
    Report(3026, "id=%d&weight=%d&result=%d", streamId, weight, rc);
    return rc;
}

// Refuses the denoise type, which has its own entry in AnsAudioById, and translates the rest
// through ServiceEffectType.
int32_t NativeEditor::AudioEffect(int32_t streamId, int32_t type, float param) {
    UMB_LOGD(kNativeEditorTag, "native editor AudioEffect, id [%d] type [%d] param [%f]", streamId,
             type, double(param));
    auto service = Live("AudioEffect");
    if (!service) return kNativeEditorNotReady;
    // The negated comparison refuses NaN as well as negative values, while 0 is allowed. A
    // negative stream id must not get past this point: the cast to unsigned would turn -1 into
    // 4294967295.
    if (!(param >= 0.0f) || !std::isfinite(param) || type == kDenoiseEffect || streamId < 0)
        return kNativeEditorBadArgument;
    const int32_t rc = RunTask(service, "AudioEffect",
                               AudioEffectArgs{uint32_t(streamId), ServiceEffectType(type), param});
    Report(3011, "id=%d&rate=%f&result=%d", streamId, double(param), rc);
    return rc;
}

// Starts denoising through the same service task as AudioEffect, with the type fixed. The constant
// is sent as it is, without ServiceEffectType.
int32_t NativeEditor::AnsAudioById(int32_t streamId, float param) {
    UMB_LOGD(kNativeEditorTag, "native editor AnsAudioById, id [%d] param [%f]", streamId,
             double(param));
    auto service = Live("AnsAudioById");
    if (!service) return kNativeEditorNotReady;
    if (!(param >= 0.0f) || !std::isfinite(param) || streamId < 0) return kNativeEditorBadArgument;
    const int32_t rc =
        RunTask(service, "AudioEffect", AudioEffectArgs{uint32_t(streamId), kDenoiseEffect, param});
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "AnsAudioById message send failed. ret[%d]", rc);
    Report(3027, "id=%d&param=%f&result=%d", streamId, double(param), rc);
    return rc;
}

// Names the effect by stream and type. The type goes through the same translation as in
// AudioEffect, so an effect added as type 1 is also removed as 10.
int32_t NativeEditor::RemoveAudioEffect(int32_t streamId, int32_t type) {
    UMB_LOGD(kNativeEditorTag, "native editor RemoveAudioEffect, id [%d] type [%d]", streamId,
             type);
    auto service = Live("RemoveAudioEffect");
    if (!service) return kNativeEditorNotReady;
    if (type == kDenoiseEffect || streamId < 0) return kNativeEditorBadArgument;
    // The record is shared with adding an effect, so its parameter has to be filled; a removal
    // passes 0.
    const int32_t rc = RunTask(service, "RemoveAudioEffect",
                               AudioEffectArgs{uint32_t(streamId), ServiceEffectType(type), 0.0f});
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send removeAudioEffect request failed. ret[%d]", rc);
    return rc;
}

// Zero is accepted and there is no upper limit here; larger values are left to the service.
int32_t NativeEditor::Volume(int32_t volume) {
    UMB_LOGD(kNativeEditorTag, "native editor Volume [%d]", volume);
    auto service = Live("Volume");
    if (!service) return kNativeEditorNotReady;
    if (volume < 0) return kNativeEditorBadArgument;
    const int32_t rc = RunTask(service, "Volume", volume);
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "Volume message send failed. ret[%d]", rc);
    Report(3028, "volume=%d&result=%d", volume, rc);
    return rc;
}

int32_t NativeEditor::AudioFadeInFadeOut(int32_t streamId, int32_t kind, int64_t duration,
                                         bool flag) {
    auto service = Live("AudioFadeInFadeOut");
    if (!service) return kNativeEditorNotReady;
    // Both the stream id and the kind are cast to unsigned below, so negative values have to be
    // refused first. A zero duration is allowed.
    if (streamId < 0 || kind < 0 || duration < 0) return kNativeEditorBadArgument;
    // The record wants the duration before the kind, the reverse of this method's parameters. Both
    // are integers, so swapping them is easily missed.
    const int32_t rc =
        RunTask(service, "Fade", FadeArgs{uint32_t(streamId), duration, uint32_t(kind), flag});
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "AudioFadeInFadeOut message send failed. ret[%d]", rc);
    return rc;
}

// Playback and display.
int32_t NativeEditor::SetMode(int32_t mode) {
    auto service = Live("SetMode");
    if (!service) return kNativeEditorNotReady;
    // The state must be exactly initialised. Once the editor is prepared or playing the mode can
    // no longer be set through this call.
    if (service->State() != kStateInitialised) {
        UMB_LOGE(kNativeEditorTag, "editor is not inited");
        return kNativeEditorNotReady;
    }
    UMB_LOGD(kNativeEditorTag, "native editor SetMode [%d]", mode);
    const int32_t rc = RunTask(service, "SetMode", mode);
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send SetMode failed. ret[%d]", rc);
    Report(3013, "mode=%d&result=%d", mode, rc);
    return rc;
}

int32_t NativeEditor::SetFps(double fps) {
    UMB_LOGD(kNativeEditorTag, "native editor SetFps [%f]", fps);
    auto service = Live("SetFps");
    if (!service) return kNativeEditorNotReady;
    // NaN, zero, negative and infinite rates are refused; a fraction such as 29.97 passes.
    if (!(fps > 0.0) || !std::isfinite(fps)) return kNativeEditorBadArgument;
    const int32_t rc = RunTask(service, "SetFps", fps);
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send SetFps failed. ret[%d]", rc);
    Report(3014, "fps=%f&result=%d", fps, rc);
    return rc;
}

// Wants exactly the initialised state, so a second call on an editor that is already prepared
// answers not ready and runs no task.
int32_t NativeEditor::Prepare() {
    auto service = Live("Prepare");
    if (!service) return kNativeEditorNotReady;
    if (service->State() != kStateInitialised) {
        UMB_LOGE(kNativeEditorTag, "editor is not inited");
        return kNativeEditorNotReady;
    }
    UMB_LOGD(kNativeEditorTag, "native editor[%p] Prepare", static_cast<void*>(this));
    const int32_t rc = RunTask(service, "Prepare");
    // Counts the attempts that passed the state test, whatever the task answered. The counter is
    // atomic, so no lock is needed.
    prepareCount_.fetch_add(1);
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send Prepare failed. ret[%d]", rc);
    return rc;
}

// Accepts just the prepared state. A call while already playing is answered with not ready, not
// treated as a success.
int32_t NativeEditor::Play() {
    UMB_LOGD(kNativeEditorTag, "native editor[%p] Play ", static_cast<void*>(this));
    auto service = Live("Play");
    if (!service) return kNativeEditorNotReady;
    const uint32_t state = service->State();
    if (state != kStatePrepared) {
        UMB_LOGE(kNativeEditorTag, "editor state[%d] error", int32_t(state));
        return kNativeEditorNotReady;
    }
    const int32_t rc = RunTask(service, "Play");
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send Play failed. ret[%d]", rc);
    return rc;
}

// Can be repeated: in the prepared state it answers 0 without running a task. States other than
// prepared and playing are refused.
int32_t NativeEditor::Pause() {
    UMB_LOGD(kNativeEditorTag, "native editor[%p] Pause ", static_cast<void*>(this));
    auto service = Live("Pause");
    if (!service) return kNativeEditorNotReady;
    const uint32_t state = service->State();
    if (state == kStatePrepared) return 0;  // prepared counts as paused
    if (state != kStatePlaying) {
        UMB_LOGE(kNativeEditorTag, "editor state[%d] error", int32_t(state));
        return kNativeEditorNotReady;
    }
    const int32_t rc = RunTask(service, "Pause", int32_t{0});
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send Pause failed. ret[%d]", rc);
    return rc;
}

// Has no state test, so it can be called whenever the service is live; whether there is anything
// to stop is for the service to decide.
int32_t NativeEditor::Stop() {
    UMB_LOGD(kNativeEditorTag, "native editor[%p] Stop ", static_cast<void*>(this));
    auto service = Live("Stop");
    if (!service) return kNativeEditorNotReady;
    const int32_t rc = RunTask(service, "Stop");
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send stop request failed. ret[%d]", rc);
    return rc;
}

// Tests the time before the state, so -1 is a bad argument even on an editor that is not prepared.
int32_t NativeEditor::Seek(int64_t time) {
    UMB_LOGD(kNativeEditorTag, "native editor Seek timeStamp [%lld]", LL(time));
    auto service = Live("Seek");
    if (!service) return kNativeEditorNotReady;
    if (time < 0) return kNativeEditorBadArgument;
    const uint32_t state = service->State();
    // Both prepared and playing pass, so seeking does not require a pause first.
    if (state <= kStateInitialised) {
        UMB_LOGE(kNativeEditorTag, "editor state[%d] error", int32_t(state));
        return kNativeEditorNotReady;
    }
    const int32_t rc = RunTask(service, "Seek", time);
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send seek request failed. ret[%d]", rc);
    return rc;
}

// Refused while playing, so a playing editor has to return to the prepared state before this call.
int32_t NativeEditor::UnPrepare() {
    UMB_LOGD(kNativeEditorTag, "native editor[%p] UnPrepare ", static_cast<void*>(this));
    auto service = Live("UnPrepare");
    if (!service) return kNativeEditorNotReady;
    const uint32_t state = service->State();
    if (state != kStatePrepared) {
        UMB_LOGE(kNativeEditorTag, "editor state[%d] error", int32_t(state));
        return kNativeEditorNotReady;
    }
    const int32_t rc = RunTask(service, "UnPrepare");
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send UnPrepare failed. ret[%d]", rc);
    Report(3020, "result=%d", rc);
    return rc;
}

int32_t NativeEditor::Draw(int64_t time) {
    auto service = Live("Draw");
    if (!service) return kNativeEditorNotReady;
    // Playing is refused as well, so a single frame can be drawn only while playback is not
    // running.
    if (service->State() != kStatePrepared) {
        UMB_LOGE(kNativeEditorTag, "editor is not prepare");
        return kNativeEditorNotReady;
    }
    if (time < 0) return kNativeEditorBadArgument;
    UMB_LOGD(kNativeEditorTag, "native editor Draw [%lld]", LL(time));
    const int32_t rc = RunTask(service, "Draw", time);
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send Draw failed. ret[%d]", rc);
    return rc;
}

// Renders into an intermediate target and copies the result to a new buffer for the caller. The
// three outputs are written at the very end, so on failure they keep their old values.
int32_t NativeEditor::DrawToBuffer(int64_t time, std::shared_ptr<uint8_t[]>* buffer,
                                   uint32_t* width, uint32_t* height) {
    auto service = Live("DrawToBuffer");
    if (!service) return kNativeEditorNotReady;
    if (!buffer || !width || !height) return kNativeEditorBadArgument;
    UMB_LOGD(kNativeEditorTag, "native editor DrawToBuffer [%lld]", LL(time));
    // Held by shared pointer because the task's arguments refer to the same target, and its pixels
    // are read back here after the task has returned.
    auto target = std::make_shared<RenderBufferTarget>();
    // At least 1 in each direction, so the target is never empty even if no display size has been
    // stored.
    target->width = uint32_t(std::max(1, displayWidth_.load()));
    target->height = uint32_t(std::max(1, displayHeight_.load()));
    // Four bytes for each pixel, zeroed beforehand: 1280 by 720 gives 3686400 bytes. Widening to
    // size_t before multiplying keeps large sizes from wrapping in 32 bits.
    target->pixels.assign(size_t(target->width) * target->height * 4, 0);
    const int32_t rc = RunTask(service, "DrawToBuffer", DrawToBufferArgs{time, target});
    if (rc != 0) {
        UMB_LOGE(kNativeEditorTag, "send draw failed. ret[%d]", rc);
        return rc;
    }
    // Computed again from the target, not reused, because the task has access to its width and
    // height and may have changed them.
    const size_t bytes = size_t(target->width) * target->height * 4;
    // Stops the copy from reading past the pixels if the dimensions now describe more than the
    // vector holds.
    if (bytes > target->pixels.size()) {
        UMB_LOGE(kNativeEditorTag, "send draw failed. ret[%d]", kNativeEditorBadArgument);
        return kNativeEditorBadArgument;
    }
    // At least one byte is allocated, so the caller gets a non-null buffer even for an image of
    // zero size.
    std::shared_ptr<uint8_t[]> out(new uint8_t[bytes > 0 ? bytes : 1]);
    if (bytes > 0) std::memcpy(out.get(), target->pixels.data(), bytes);
    *buffer = std::move(out);
    *width = target->width;
    *height = target->height;
    return 0;
}

// The answer is only the task's code; the capture itself is delivered through done, which is why
// an empty callback is refused.
int32_t NativeEditor::AsyncScreenCapture(int64_t time, int64_t tolerance, CaptureDone done) {
    auto service = Live("AsyncScreenCapture");
    if (!service) return kNativeEditorNotReady;
    if (!done) return kNativeEditorBadArgument;
    UMB_LOGD(kNativeEditorTag, "native editor AsyncScreenCapture [%lld]", LL(time));
    // The callback is moved into the arguments, so done must not be used after this statement.
    const int32_t rc =
        RunTask(service, "AsyncScreenCapture", ScreenCaptureArgs{time, tolerance, std::move(done)});
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "send async screen capture fail. ret[%d]", rc);
    return rc;
}

// A null view is passed on without complaint and is logged and reported as a null pointer.
int32_t NativeEditor::SetDisplay(const std::shared_ptr<platform::OffscreenView>& view) {
    UMB_LOGD(kNativeEditorTag, "native editor SetDisplay [%p]", static_cast<void*>(view.get()));
    auto service = Live("SetDisplay");
    if (!service) return kNativeEditorNotReady;
    const int32_t rc = RunTask(service, "SetDisplay", view);
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "SetDisplay message send failed. ret[%d]", rc);
    Report(3030, "display=%p&result=%d", static_cast<void*>(view.get()), rc);
    return rc;
}

int32_t NativeEditor::SetDisplaySize(int32_t width, int32_t height) {
    UMB_LOGD(kNativeEditorTag, "native editor SetDisplaySize [%d x %d]", width, height);
    auto service = Live("SetDisplaySize");
    if (!service) return kNativeEditorNotReady;
    // Checked before the stores, so a refused size leaves the previous one in place.
    if (width < 1 || height < 1) return kNativeEditorBadArgument;
    // The size is stored before the task runs, so whatever reads it during the task already sees
    // the new values. Width and height are two separate atomics, not one unit.
    displayWidth_.store(width);
    displayHeight_.store(height);
    const int32_t rc = RunTask(service, "SetDisplaySize", DisplaySizeArgs{width, height});
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "SetDisplaySize message send failed. ret[%d]", rc);
    Report(3031, "width=%d&height=%d&result=%d", width, height, rc);
    return rc;
}

// The mode number is not checked here; the service's answer shows whether it was accepted.
int32_t NativeEditor::SetDisplayMode(int32_t mode) {
    UMB_LOGD(kNativeEditorTag, "native editor SetDisplayMode [%d]", mode);
    auto service = Live("SetDisplayMode");
    if (!service) return kNativeEditorNotReady;
    const int32_t rc = RunTask(service, "SetDisplayMode", mode);
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "SetDisplayMode message send failed. ret[%d]", rc);
    Report(3032, "mode=%d&result=%d", mode, rc);
    return rc;
}

int32_t NativeEditor::SetBackgroundColor(uint64_t rgb) {
    UMB_LOGD(kNativeEditorTag, "native editor SetBackgroundColor [%llu]",
             static_cast<unsigned long long>(rgb));
    auto service = Live("SetBackgroundColor");
    if (!service) return kNativeEditorNotReady;
    // The task's name is shorter than the method's. The colour goes through as the full 64-bit
    // value, without masking or range check.
    const int32_t rc = RunTask(service, "SetBGColor", rgb);
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "SetBackgroundColor message send failed. ret[%d]", rc);
    Report(3033, "rgbColor=%lu&result=%d", static_cast<unsigned long>(rgb), rc);
    return rc;
}

// Begin and end share one task and differ in its argument, 1 here and 0 in EndBatchOperation. The
// editor keeps no count of its own, so pairing the calls is up to the caller.
int32_t NativeEditor::BeginBatchOperation() {
    auto service = Live("BeginBatchOperation");
    if (!service) return kNativeEditorNotReady;
    const int32_t rc = RunTask(service, "BatchOperationReq", int32_t{1});
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "BeginBatchOperation message send failed. ret[%d]", rc);
    return rc;
}

// Sends the closing 0 even if no batch was begun, since nothing here remembers that; the service's
// code is the answer.
int32_t NativeEditor::EndBatchOperation() {
    auto service = Live("EndBatchOperation");
    if (!service) return kNativeEditorNotReady;
    const int32_t rc = RunTask(service, "BatchOperationReq", int32_t{0});
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "EndBatchOperation message send failed. ret[%d]", rc);
    return rc;
}

}  // namespace zerivo::nerbo

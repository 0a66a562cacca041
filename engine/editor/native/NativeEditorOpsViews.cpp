// NativeEditor operations: views, frame animations, filters, colour adjustments and display
// effects. Each checks, runs one named task, logs a failure, reports its usage event and answers
// the task's code (or the new object's id).

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/native/NativeEditor.h"
#include "engine/editor/native/NativeEditorSupport.h"

namespace zerivo::nerbo {
namespace {

// The fold joins one test per argument with &&, so a single NaN or infinity makes the whole answer
// false. Each value is widened to double first, which keeps a float's NaN and infinity as they
// are.
template <typename... F>
bool Finite(F... values) {
    return (std::isfinite(double(values)) && ...);
}

// A view rectangle: finite, size not negative, no value beyond what a layout can place.
bool RectValid(float x, float y, float width, float height, float rotation) {
    // The limit is exclusive and applies to both signs of x and y: 999999 passes, 1000000 and
    // -1000000 do not. A width or height of 0 is accepted. Rotation has no range of its own, so
    // Finite is the only thing that keeps a NaN angle out.
    constexpr float kLimit = 1.0e6f;
    return Finite(x, y, width, height, rotation) && width >= 0 && height >= 0 &&
           std::fabs(x) < kLimit && std::fabs(y) < kLimit && width < kLimit && height < kLimit;
}

// Not negative, and start + duration does not overflow.
bool TimesValid(int64_t start, int64_t duration) {
    // The sum is never formed, because signed overflow is undefined; the room left above start is
    // compared instead. With start 10 below the int64 maximum, duration 10 passes and 11 is
    // refused. The start >= 0 test has to run first, since subtracting a negative start from the
    // maximum would itself overflow.
    return start >= 0 && duration >= 0 && duration <= std::numeric_limits<int64_t>::max() - start;
}
}  // namespace

// Adds an animated picture as a view and answers the new view's id, or a negative code. The steps
// and their order are the pattern for the operations below: fetch the service, check the
// arguments, run the task, log, report, return the task's code.
int32_t NativeEditor::AddGifView(const char* path, float x, float y, float width, float height,
                                 float rotation, bool flip, int64_t start, int64_t duration,
                                 bool isFont) {
    // This runs before the arguments are checked, so a null path is still possible here and is
    // replaced by an empty string; %s with a null pointer is undefined.
    UMB_LOGD(kNativeEditorTag,
             "native editor AddGifView, path [%s] x [%f] y [%f] width [%f] height [%f] rotate [%f] "
             "flip [%d] startTime [%lld] duration [%lld] isFont [%d]",
             path ? path : "", double(x), double(y), double(width), double(height),
             double(rotation), int(flip), LL(start), LL(duration), int(isFont));
    auto service = Live("AddGifView");
    // Readiness is tested before the arguments, so a call with bad arguments on an editor that is
    // not ready answers kNativeEditorNotReady, not kNativeEditorBadArgument.
    if (!service) return kNativeEditorNotReady;
    // The path test must stay ahead of the record built below: the record's path is a string
    // object, and constructing one from a null pointer is undefined.
    if (Empty(path) || !RectValid(x, y, width, height, rotation) || !TimesValid(start, duration)) {
        UMB_LOGE(kNativeEditorTag, "AddGifView failed, param is invalid");
        return kNativeEditorBadArgument;
    }
    // The record is filled by position, so this order must follow the order of its fields. Four
    // neighbouring floats would swap without a compile error. The flip flag travels as a byte
    // holding 0 or 1.
    GifViewArgs args{path, x, y, width, height, rotation, uint8_t(flip ? 1 : 0), start, duration};
    const int32_t rc = RunTask(service, "AddGifView", args);
    // The task answers an id on success, so a positive code is a good result and only a negative
    // one counts as failure. Operations that create nothing often test for non-zero instead.
    if (rc < 0)
        UMB_LOGE(kNativeEditorTag, "AddGifView message send failed. ret[%d]", rc);
    else
        UMB_LOGD(kNativeEditorTag, "AddGifView success!vid[%d]", rc);
    // Failed tasks are reported too, with the negative code in the vid field. Calls turned away
    // earlier, as not ready or badly argued, return before this point and send no event.
    Report(3034,
           "filePath=%s&x=%f&y=%f&width=%f&height=%f&rotate=%f&flip=%d&startTime=%lli&"
           "duration=%lli &vid=%d",
           BaseName(path).c_str(), double(x), double(y), double(width), double(height),
           double(rotation), int(flip), LL(start), LL(duration), rc);
    return rc;
}

namespace {
// Checks the geometry and times of a text record, not its strings. The box is read as x, y, width,
// height, rotation, so whoever fills it must keep that order.
bool TextViewValid(const TextViewArgs& t) {
    return RectValid(t.box[0], t.box[1], t.box[2], t.box[3], t.box[4]) &&
           TimesValid(t.start, t.duration);
}
}  // namespace

// Adds a picture and a text as one view with one id. Both halves come as ready records and must
// pass separately; their time ranges are not compared with each other, so a text may lie outside
// the picture's time.
int32_t NativeEditor::AddGifTextView(const GifViewArgs& gif, bool isFont,
                                     const TextViewArgs& text) {
    UMB_LOGD(kNativeEditorTag, "native editor AddGifTextView, path [%s] isFont [%d]",
             gif.path.c_str(), int(isFont));
    auto service = Live("AddGifTextView");
    if (!service) return kNativeEditorNotReady;
    if (gif.path.empty() || !RectValid(gif.x, gif.y, gif.width, gif.height, gif.rotation) ||
        !TimesValid(gif.start, gif.duration) || !TextViewValid(text)) {
        UMB_LOGE(kNativeEditorTag, "AddGifTextView failed, param is invalid");
        return kNativeEditorBadArgument;
    }
    GifTextViewArgs args{gif, text};
    // The caller's record is const and may carry any non-zero flip value, so the flag is reduced
    // to 0 or 1 in the local copy: 7 becomes 1. The event below prints the caller's value as it
    // came.
    args.gif.flip = gif.flip ? 1 : 0;
    const int32_t rc = RunTask(service, "AddGifTextView", args);
    if (rc < 0)
        UMB_LOGE(kNativeEditorTag, "AddGifTextView message send failed. ret[%d]", rc);
    else
        UMB_LOGD(kNativeEditorTag, "AddGifTextView success!vid[%d]", rc);
    // Uses the same event number and fields as AddGifView, so the two kinds of call look alike in
    // the usage data. No field describes the text half.
    Report(3034,
           "filePath=%s&x=%f&y=%f&width=%f&height=%f&rotate=%f&flip=%d&startTime=%lli&"
           "duration=%lli &vid=%d",
           BaseName(gif.path.c_str()).c_str(), double(gif.x), double(gif.y), double(gif.width),
           double(gif.height), double(gif.rotation), int(gif.flip), LL(gif.start), LL(gif.duration),
           rc);
    return rc;
}

// Adds a picture from a file as a view. The answer is the new image's id, or a negative code, and
// the event carries it as imageId. The view type is handed on without a check here.
int32_t NativeEditor::AddImageView(const char* path, int64_t start, int64_t duration, bool isText,
                                   int64_t relativeStart, int32_t viewType, float x, float y,
                                   float width, float height, float rotation) {
    UMB_LOGD(kNativeEditorTag,
             "native editor AddImageView, path [%s] startTime [%lld] duration [%lld]",
             path ? path : "", LL(start), LL(duration));
    auto service = Live("AddImageView");
    if (!service) return kNativeEditorNotReady;
    if (Empty(path) || !RectValid(x, y, width, height, rotation) || !TimesValid(start, duration)) {
        UMB_LOGE(kNativeEditorTag, "AddImageView failed, param is invalid");
        return kNativeEditorBadArgument;
    }
    // Positional again, and this record places the geometry before the times, whereas the
    // parameters of this method have the times first. Follow the record's order when changing
    // either side.
    ImageViewArgs args{path, x, y, width, height, rotation, start, duration, isText, 0, viewType};
    const int32_t rc = RunTask(service, "AddImageView", args);
    if (rc < 0) UMB_LOGE(kNativeEditorTag, "AddImageView message send failed. ret[%d]", rc);
    Report(3037,
           "filePath=%s&x=%f&y=%f&width=%f&heihgt=%f&rotate=%f&startTime=%lli&duration=%lli&"
           "isText=%d&relativeStartTime=%lli&viewType=%d&imageId=%d",
           BaseName(path).c_str(), double(x), double(y), double(width), double(height),
           double(rotation), LL(start), LL(duration), int(isText), LL(relativeStart), viewType, rc);
    return rc;
}

// Like AddImageView, but the picture is a block of pixels in memory. No block length is passed, so
// the caller must guarantee that stride * dataHeight bytes are readable, and must keep them so
// until the call returns.
int32_t NativeEditor::AddImageViewWithData(const uint8_t* data, int32_t dataWidth,
                                           int32_t dataHeight, int32_t stride, int64_t start,
                                           int64_t duration, bool isText, int64_t relativeStart,
                                           int32_t viewType, float x, float y, float width,
                                           float height, float rotation) {
    UMB_LOGD(kNativeEditorTag, "native editor AddImageViewWithData, data [%p] %d x %d stride %d",
             static_cast<const void*>(data), dataWidth, dataHeight, stride);
    auto service = Live("AddImageViewWithData");
    if (!service) return kNativeEditorNotReady;
    // The pixel block must be addressable: stride covers a row of RGBA and the size fits.
    const bool sizes = data && dataWidth > 0 && dataHeight > 0 &&
                       int64_t(stride) >= int64_t(dataWidth) * 4 &&
                       int64_t(stride) * dataHeight <= std::numeric_limits<int32_t>::max();
    // Example for the size test above: 1920 x 1080 with stride 7680 passes, as 1920 * 4 is 7680
    // and the block has 8294400 bytes. Stride 65536 with 32768 rows gives 2147483648, one more
    // than the int32 maximum, and is refused. The products are formed in 64 bits, since in 32 bits
    // they could overflow before being compared.
    if (!sizes || !RectValid(x, y, width, height, rotation) || !TimesValid(start, duration)) {
        UMB_LOGE(kNativeEditorTag, "AddImageViewWithData failed, param is invalid");
        return kNativeEditorBadArgument;
    }
    ImageDataViewArgs args{data,   dataWidth, dataHeight, stride,   x,      y, width,
                           height, rotation,  start,      duration, isText, 0, viewType};
    const int32_t rc = RunTask(service, "AddImageViewWithData", args);
    if (rc < 0)
        UMB_LOGE(kNativeEditorTag, "AddImageView message send failed. ret[%d]", rc);
    else
        UMB_LOGD(kNativeEditorTag, "AddImageView return id is %d", rc);
    // Shares its event number with AddImageView. Having no file name, it sends the block's
    // address, dimensions and row width in place of filePath.
    Report(3037,
           "data=%p&dataWidth=%d&dataHeight=%d&widthStep=%d&x=%f&y=%f&width=%f&heihgt=%f&rotate=%"
           "f&startTime=%lli&duration=%lli&isText=%d&relativeStartTime=%lli&viewType=%d&imageId=%"
           "d",
           static_cast<const void*>(data), dataWidth, dataHeight, stride, double(x), double(y),
           double(width), double(height), double(rotation), LL(start), LL(duration), int(isText),
           LL(relativeStart), viewType, rc);
    return rc;
}

// Adds a text as a view and answers its id or a negative code. Checking takes two stages: the
// pointers first, then geometry and times once the record is filled. It writes no entry log and
// sends no usage event.
int32_t NativeEditor::AddTextView(const char* text, const char* font, bool stroke,
                                  uint64_t textColor, uint64_t strokeColor, uint64_t labelColor,
                                  const float box[5], int64_t start, int64_t duration,
                                  int64_t extra) {
    auto service = Live("AddTextView");
    if (!service) return kNativeEditorNotReady;
    // Null is refused here because the next steps build strings from text and font and copy from
    // box. Empty strings are accepted, since just the pointers are tested.
    if (!text || !font || !box) {
        UMB_LOGE(kNativeEditorTag, "AddTextView failed, param is invalid");
        return kNativeEditorBadArgument;
    }
    TextViewArgs args;
    args.text = text;
    args.font = font;
    args.stroke = stroke;
    args.textColor = textColor;
    args.strokeColor = strokeColor;
    args.labelColor = labelColor;
    // The size comes from the record's array. As a parameter, box is a plain pointer despite its
    // [5], so sizeof box would give the size of a pointer. The caller must supply x, y, width,
    // height and rotation, five floats in that order.
    std::memcpy(args.box, box, sizeof args.box);
    args.start = start;
    args.duration = duration;
    args.extra = extra;
    // TextViewValid takes a record, so this check can run only after the fields are filled.
    // Nothing has reached the service yet, and a refusal simply drops the local record.
    if (!TextViewValid(args)) {
        UMB_LOGE(kNativeEditorTag, "AddTextView failed, param is invalid");
        return kNativeEditorBadArgument;
    }
    const int32_t rc = RunTask(service, "AddTextView", args);
    if (rc < 0) UMB_LOGE(kNativeEditorTag, "AddTextView message send failed. ret[%d]", rc);
    return rc;
}

int32_t NativeEditor::DeleteView(int32_t viewId, int32_t viewType, int32_t flag) {
    UMB_LOGD(kNativeEditorTag, "native editor DeleteView, id [%d] type [%d]", viewId, viewType);
    auto service = Live("DeleteView");
    if (!service) return kNativeEditorNotReady;
    // The record takes the flag before the view type, the reverse of this method's parameters.
    // Both are int32_t, so swapping them would compile without complaint. The ids are not checked
    // here; the task's code tells whether the deletion worked, with 0 as success.
    const int32_t rc = RunTask(service, "DeleteView", DeleteViewArgs{viewId, flag, viewType});
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "DeleteView message send failed. ret[%d]", rc);
    Report(3048, "vid=%d&viewType=%d&result=%d", viewId, viewType, rc);
    return rc;
}

// Kept as an entry point that does no work: it logs and answers 0 without asking for the service.
// A caller must not take the 0 as a sign that the view has moved.
int32_t NativeEditor::SetViewPosition(int32_t viewId, float x, float y) {
    (void)viewId, (void)x, (void)y;
    UMB_LOGE(kNativeEditorTag, "editor SetViewPosition is deprecated!!!");
    return 0;
}

// Like SetViewPosition, it leaves the view as it is and answers 0 even when the editor is not
// ready.
int32_t NativeEditor::SetViewSize(int32_t viewId, float width, float height) {
    (void)viewId, (void)width, (void)height;
    UMB_LOGE(kNativeEditorTag, "editor SetViewSize is deprecated!!!");
    return 0;
}

// Sets a closing picture. There is no start time, so the duration is tested alone instead of
// through TimesValid, and there is no rotation, so RectValid is given 0.
int32_t NativeEditor::SetTailBmp(const char* path, int64_t duration, float x, float y, float width,
                                 float height) {
    UMB_LOGD(kNativeEditorTag, "native editor SetTailBmp, path [%s] duration [%lld]",
             path ? path : "", LL(duration));
    auto service = Live("SetTailBmp");
    if (!service) return kNativeEditorNotReady;
    if (Empty(path) || duration < 0 || !RectValid(x, y, width, height, 0.0f)) {
        UMB_LOGE(kNativeEditorTag, "SetTailBmp failed, param is invalid");
        return kNativeEditorBadArgument;
    }
    // The task's name is "SetTail", not the method's name. Method names go to Live and the logs,
    // task names to RunTask, and the two must not be unified blindly.
    const int32_t rc = RunTask(service, "SetTail", TailArgs{path, x, y, width, height, duration});
    if (rc < 0) UMB_LOGE(kNativeEditorTag, "SetTailBmp message send failed. ret[%d]", rc);
    Report(3047, "filePath=%s&x=%f&y=%f&width=%f&height=%f&duration=%lli&result=%d",
           BaseName(path).c_str(), double(x), double(y), double(width), double(height),
           LL(duration), rc);
    return rc;
}

int32_t NativeEditor::AddFrameAnimation(int32_t nodeId, int32_t type,
                                        const FrameAnimationParam& animation) {
    UMB_LOGD(kNativeEditorTag, "native editor AddFrameAnimation, id [%d] type [%d]", nodeId, type);
    auto service = Live("AddFrameAnimation");
    if (!service) return kNativeEditorNotReady;
    // An animation without an action is refused before the service sees it. The node id and type
    // are passed on unchecked, so a wrong one shows only in the task's code.
    if (!animation.action) {
        UMB_LOGE(kNativeEditorTag, "AddFrameAnimation failed, no action");
        return kNativeEditorBadArgument;
    }
    const int32_t rc =
        RunTask(service, "AddFrameAnimation", FrameAnimationArgs{nodeId, type, animation});
    if (rc < 0) UMB_LOGE(kNativeEditorTag, "AddFrameAnimation message send failed. ret[%d]", rc);
    Report(3036, "id=%d&type=%d&result=%d", nodeId, type, rc);
    return rc;
}

// Hands the whole list to one task, so a single code answers for all entries together. An empty
// list counts as a bad argument, not as a call with nothing to do.
int32_t NativeEditor::AddFrameAnimationList(int32_t nodeId,
                                            const std::vector<FrameAnimationParam>& list) {
    UMB_LOGD(kNativeEditorTag, "native editor AddFrameAnimationList, id [%d] count [%zu]", nodeId,
             list.size());
    auto service = Live("AddFrameAnimationList");
    if (!service) return kNativeEditorNotReady;
    if (list.empty()) {
        UMB_LOGE(kNativeEditorTag, "animationParamList is empty");
        return kNativeEditorBadArgument;
    }
    const int32_t rc =
        RunTask(service, "AddFrameAnimationList", FrameAnimationListArgs{nodeId, 0, list});
    if (rc < 0)
        UMB_LOGE(kNativeEditorTag, "AddFrameAnimationList message send failed. ret[%d]", rc);
    // Same event number as AddFrameAnimation, but without a type field, because this call takes no
    // type.
    Report(3036, "id=%d&result=%d", nodeId, rc);
    return rc;
}

int32_t NativeEditor::RemoveFrameAnimation(int32_t nodeId, int32_t actionId, int32_t scope,
                                           bool isStream) {
    UMB_LOGD(kNativeEditorTag, "native editor RemoveFrameAnimation, node [%d] action [%d]", nodeId,
             actionId);
    auto service = Live("RemoveFrameAnimation");
    if (!service) return kNativeEditorNotReady;
    // In the record isStream comes before scope, while the parameters have scope first. The scope
    // goes to the task but not into the event.
    const int32_t rc = RunTask(service, "RemoveFrameAnimation",
                               RemoveFrameAnimationArgs{nodeId, actionId, isStream, scope});
    if (rc < 0) UMB_LOGE(kNativeEditorTag, "RemoveFrameAnimation message send failed. ret[%d]", rc);
    Report(3035, "nodeId=%d&actionId=%d&isStream=%d&result=%d", nodeId, actionId, int(isStream),
           rc);
    return rc;
}

int32_t NativeEditor::ClearFrameAnimations(int32_t nodeId, bool isStream) {
    UMB_LOGD(kNativeEditorTag, "native editor ClearFrameAnimations, node [%d]", nodeId);
    auto service = Live("ClearFrameAnimations");
    if (!service) return kNativeEditorNotReady;
    // The task name is singular here although the method's is plural; the string is what selects
    // the task, so it must stay as it is. The event number is shared with RemoveFrameAnimation,
    // and the missing actionId field tells the two apart.
    const int32_t rc = RunTask(service, "ClearFrameAnimation",
                               ClearFrameAnimationArgs{nodeId, uint8_t(isStream ? 1 : 0)});
    if (rc < 0) UMB_LOGE(kNativeEditorTag, "ClearFrameAnimations message send failed. ret[%d]", rc);
    Report(3035, "nodeId=%d&isStream=%d&result=%d", nodeId, int(isStream), rc);
    return rc;
}

// Unlike ApplyAnimationFilter, this accepts a null or empty path and passes it to the task as an
// empty string. The code is a plain result, not an id, so whatever is not 0 is logged as failure.
int32_t NativeEditor::ApplyFilter(const char* path, int64_t start, int64_t duration, int32_t kind) {
    UMB_LOGD(kNativeEditorTag,
             "native editor ApplyFilter, path [%s] startTime [%lld] duration [%lld]",
             path ? path : "", LL(start), LL(duration));
    auto service = Live("ApplyFilter");
    if (!service) return kNativeEditorNotReady;
    if (!TimesValid(start, duration)) return kNativeEditorBadArgument;
    const int32_t rc =
        RunTask(service, "ApplyFilter", ApplyFilterArgs{path ? path : "", start, duration, kind});
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "ApplyFilter message send failed. ret[%d]", rc);
    Report(3038, "filePath=%s&startTime=%lli&duration=%lli&result=%d", BaseName(path).c_str(),
           LL(start), LL(duration), rc);
    return rc;
}

// Runs the "SetFilter" task and returns its code directly, without a log or a usage event. The
// path may be empty but not null, and the intensity must be finite; its range is not limited here.
int32_t NativeEditor::ApplyLutFilter(int32_t id, const char* path, int64_t start, int64_t duration,
                                     float intensity) {
    auto service = Live("ApplyLutFilter");
    if (!service) return kNativeEditorNotReady;
    if (!path || !TimesValid(start, duration) || !Finite(intensity))
        return kNativeEditorBadArgument;
    return RunTask(service, "SetFilter", LutFilterArgs{id, path, intensity, start, duration});
}

namespace {
// Holds what differs between the colour adjustments: the task's name and the failure log's format.
// The format must contain exactly one %d, since the code is the sole argument passed with it.
struct ColorAdjust {
    const char* task;
    const char* failure;
};
constexpr ColorAdjust kBrightness{"Brightness", "setBrightness message send failed. ret[%d]"};
constexpr ColorAdjust kContrast{"Contrast", "setContrast message send failed. ret[%d]"};
constexpr ColorAdjust kSaturation{"Saturation", "setSaturation message send failed. ret[%d]"};
constexpr ColorAdjust kSharpness{"Sharpness", "setSharpness message send failed. ret[%d]"};
constexpr ColorAdjust kVignette{"Vignette", "setVignette message send failed. ret[%d]"};
}  // namespace

// Defines one setter per use. #Method turns the method's name into the string for Live, while the
// task name comes from the constant. SetBrightness(3, 0.5f) runs "Brightness" with {0.5, 3}: the
// record takes the value first, then the stream. NaN and infinities are refused, but no range is
// applied to finite values.
#define NATIVE_EDITOR_COLOR_ADJUST(Method, Adjust)                                           \
    int32_t NativeEditor::Method(int32_t streamId, float value) {                            \
        auto service = Live(#Method);                                                        \
        if (!service) return kNativeEditorNotReady;                                          \
        if (!Finite(value)) return kNativeEditorBadArgument;                                 \
        const int32_t rc = RunTask(service, Adjust.task, ColourAdjustArgs{value, streamId}); \
        if (rc != 0) UMB_LOGE(kNativeEditorTag, Adjust.failure, rc);                         \
        return rc;                                                                           \
    }
// A further adjustment needs its own ColorAdjust constant, a line here and a declaration in the
// class. The macro is undefined after the last use, so new lines must go before that.
NATIVE_EDITOR_COLOR_ADJUST(SetBrightness, kBrightness)
NATIVE_EDITOR_COLOR_ADJUST(SetContrast, kContrast)
NATIVE_EDITOR_COLOR_ADJUST(SetSaturation, kSaturation)
NATIVE_EDITOR_COLOR_ADJUST(SetSharpness, kSharpness)
NATIVE_EDITOR_COLOR_ADJUST(SetVignette, kVignette)
#undef NATIVE_EDITOR_COLOR_ADJUST

int32_t NativeEditor::SetHorizontalFlip(int32_t streamId, bool flip) {
    auto service = Live("SetHorizontalFlip");
    if (!service) return kNativeEditorNotReady;
    // Kind 1 (horizontal flip) in the low, the stream id in the high 32 bits.
    const uint64_t key = (uint64_t(uint32_t(streamId)) << 32) | 1u;
    const int32_t rc =
        RunTask(service, "SetCommonConfig", CommonConfigArgs{key, uint8_t(flip ? 1 : 0)});
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "setHorizontalFlip message send failed. ret[%d]", rc);
    return rc;
}

// Adds a filter that needs a file and answers its id, which the event carries as filterId. A
// negative code means failure. The optional params may be null and then go to the task as an empty
// string.
int32_t NativeEditor::ApplyAnimationFilter(const char* path, int64_t start, int64_t duration,
                                           const char* params) {
    UMB_LOGD(kNativeEditorTag,
             "native editor ApplyAnimationFilter, path [%s] startTime [%lld] duration [%lld]",
             path ? path : "", LL(start), LL(duration));
    auto service = Live("ApplyAnimationFilter");
    if (!service) return kNativeEditorNotReady;
    if (Empty(path) || !TimesValid(start, duration)) {
        UMB_LOGE(kNativeEditorTag, "ApplyAnimationFilter failed, param is invalid");
        return kNativeEditorBadArgument;
    }
    // The same record type serves adding and updating. Here the path is filled and the id slot is
    // 0, as the id comes back as the result; UpdateAnimationFilter fills the id and leaves the
    // path empty.
    const int32_t rc = RunTask(service, "ApplyAnimationFilter",
                               AnimationFilterArgs{path, 0, start, duration, params ? params : ""});
    if (rc < 0) UMB_LOGE(kNativeEditorTag, "ApplyAnimationFilter message send failed. ret[%d]", rc);
    Report(3039, "filePath=%s&startTime=%lli&duration=%lli&filterId=%d", BaseName(path).c_str(),
           LL(start), LL(duration), rc);
    return rc;
}

// Changes the times and params of an existing filter, chosen by id; its file cannot be exchanged
// through this call. Both times are sent on every call, so a caller that wants to change one must
// pass the other as well. Success is 0.
int32_t NativeEditor::UpdateAnimationFilter(int32_t id, int64_t start, int64_t duration,
                                            const char* params) {
    UMB_LOGD(kNativeEditorTag,
             "native editor UpdateAnimationFilter, id [%d] startTime [%lld] duration [%lld]", id,
             LL(start), LL(duration));
    auto service = Live("UpdateAnimationFilter");
    if (!service) return kNativeEditorNotReady;
    if (!TimesValid(start, duration)) return kNativeEditorBadArgument;
    const int32_t rc = RunTask(service, "UpdateAnimationFilter",
                               AnimationFilterArgs{"", id, start, duration, params ? params : ""});
    if (rc != 0)
        UMB_LOGE(kNativeEditorTag, "UpdateAnimationFilter message send failed. ret[%d]", rc);
    Report(3040, "eid=%d&startTime=%lli&duration=%lli&result=%d", id, LL(start), LL(duration), rc);
    return rc;
}

int32_t NativeEditor::DeleteAnimationFilter(int32_t id) {
    UMB_LOGD(kNativeEditorTag, "native editor DeleteAnimationFilter, id [%d]", id);
    auto service = Live("DeleteAnimationFilter");
    if (!service) return kNativeEditorNotReady;
    const int32_t rc = RunTask(service, "DeleteAnimationFilter", id);
    // Non-zero is failure here, whereas the delete calls for blur and running display mode further
    // down log negative codes only. Adjust such a test only together with what the task answers.
    if (rc != 0)
        UMB_LOGE(kNativeEditorTag, "DeleteAnimationFilter message send failed. ret[%d]", rc);
    Report(3041, "vid=%d&result=%d", id, rc);
    return rc;
}

int32_t NativeEditor::ApplyBlurBackgroundDisplay(int64_t start, int64_t duration, int32_t streamId,
                                                 float radius) {
    UMB_LOGD(kNativeEditorTag, "native editor ApplyBlurBackgroundDisplay, stream [%d] radius [%f]",
             streamId, double(radius));
    auto service = Live("ApplyBlurBackgroundDisplay");
    if (!service) return kNativeEditorNotReady;
    // Finite is needed beside the sign test, because NaN < 0 is false and would let a NaN radius
    // through. A radius of 0 is accepted.
    if (!TimesValid(start, duration) || !Finite(radius) || radius < 0)
        return kNativeEditorBadArgument;
    const int32_t rc = RunTask(service, "ApplyBlurBackgroundDisplay",
                               BlurBackgroundArgs{start, duration, streamId, radius});
    if (rc < 0)
        UMB_LOGE(kNativeEditorTag, "blurBackgroundDisplayReq message send failed. ret[%d]", rc);
    Report(3042, "startTime=%lli&duration=%lli&streamId=%d&blurRadius=%f&result=%d", LL(start),
           LL(duration), streamId, double(radius), rc);
    return rc;
}

int32_t NativeEditor::DeleteBlurBackgroundDisplay(int32_t effectId, int32_t streamId) {
    UMB_LOGD(kNativeEditorTag, "native editor DeleteBlurBackgroundDisplay, id [%d] stream [%d]",
             effectId, streamId);
    auto service = Live("DeleteBlurBackgroundDisplay");
    if (!service) return kNativeEditorNotReady;
    // Both ids go to the task: the effect to remove and the stream it belongs to. Neither is
    // checked here.
    const int32_t rc =
        RunTask(service, "DeleteBlurBackgroundDisplay", DeleteBlurArgs{effectId, streamId});
    if (rc < 0)
        UMB_LOGE(kNativeEditorTag, "deleteBlurBackgroundDisplayReq message send failed. ret[%d]",
                 rc);
    Report(3043, "vid=%d&streamId=%d&result=%d", effectId, streamId, rc);
    return rc;
}

int32_t NativeEditor::ApplyRunningDisplayMode(int32_t streamId, int64_t start, int64_t duration,
                                              int32_t choice) {
    UMB_LOGD(kNativeEditorTag, "native editor ApplyRunningDisplayMode, stream [%d] choice [%d]",
             streamId, choice);
    auto service = Live("ApplyRunningDisplayMode");
    if (!service) return kNativeEditorNotReady;
    if (!TimesValid(start, duration)) return kNativeEditorBadArgument;
    // Translates the caller's choice to the task's mode: 0 becomes 1, 1 becomes 2, and whatever
    // else, such as 2 or -1, becomes 0. An unknown choice is therefore not an error. The entry log
    // shows the choice before this translation.
    const int32_t mode = choice == 0 ? 1 : choice == 1 ? 2 : 0;
    const int32_t rc = RunTask(service, "ApplyRunningDisplayMode",
                               RunningDisplayModeArgs{start, duration, streamId, mode});
    if (rc < 0)
        UMB_LOGE(kNativeEditorTag, "runningDisplayModeReq message send failed. ret[%d]", rc);
    // The event holds just the code; stream, times and mode are not part of it, so they can be
    // found only in the log or by the caller.
    Report(3044, "result=%d", rc);
    return rc;
}

int32_t NativeEditor::DeleteRunningDisplayMode(int32_t id) {
    UMB_LOGD(kNativeEditorTag, "native editor DeleteRunningDisplayMode, id [%d]", id);
    auto service = Live("DeleteRunningDisplayMode");
    if (!service) return kNativeEditorNotReady;
    // The id is passed as a bare integer, with no record around it, as in DeleteAnimationFilter.
    const int32_t rc = RunTask(service, "DeleteRunningDisplayMode", id);
    if (rc < 0)
        UMB_LOGE(kNativeEditorTag, "deleteRunningDisplayModeReq message send failed. ret[%d]", rc);
    Report(3045, "result=%d", rc);
    return rc;
}

int32_t NativeEditor::ApplyMV(const char* path, int64_t start, int64_t duration) {
    UMB_LOGD(kNativeEditorTag, "native editor ApplyMV, path [%s] startTime [%lld] duration [%lld]",
             path ? path : "", LL(start), LL(duration));
    auto service = Live("ApplyMV");
    if (!service) return kNativeEditorNotReady;
    if (!TimesValid(start, duration)) return kNativeEditorBadArgument;
    // A null path becomes an empty string and is not refused. The explicit std::string makes the
    // task's argument a string object; without it the expression would be a char pointer, a
    // different argument type.
    const int32_t rc = RunTask(service, "ApplyMV", std::string(path ? path : ""));
    if (rc != 0) UMB_LOGE(kNativeEditorTag, "ApplyMV message send failed. ret[%d]", rc);
    Report(3046, "filePath=%s&startTime=%lli&duration=%lli&result=%d", BaseName(path).c_str(),
           LL(start), LL(duration), rc);
    return rc;
}

}  // namespace zerivo::nerbo

// The editor service's views (GIF, GIF text, image, pixel-data and text views, graffiti, the
// tail) and the frame animations of views and streams.
//
// Input is checked before anything is built: a missing file or folder answers -20011014, an
// unreadable package -20011015, an unsupported view type -20011016, and geometry that is not
// finite or beyond kMaxViewExtent, spans that are negative or overflow, and pixel data whose
// pointer, sizes or stride do not hold together answer -2; each with a log line.

#include <cinttypes>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorLogTag.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorServiceTaskArgs.h"
#include "engine/editor/EditorViewArgs.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/model/GifStickerInfo.h"
#include "engine/model/PartAnimationSequencer.h"
#include "renderer/options/CompositeImageOption.h"
#include "renderer/options/GifContainerOption.h"
#include "renderer/options/GifOption.h"
#include "renderer/options/ImageBufferOption.h"
#include "renderer/options/ImageFileOption.h"
#include "renderer/options/TextImageOption.h"
#include "renderer/options/TextNodeOption.h"

namespace zerivo::nerbo {
namespace {

// Geometry is normalised to the display; anything beyond this is refused.
constexpr float kMaxViewExtent = 1000.0f;
// Largest pixel copy a view may take (bytes).
constexpr uint64_t kMaxViewPixelBytes = uint64_t(1) << 30;

using editor_task::With;

// All five values share one bound, the rotation included: 1000 and -1000 pass, 1000.5 does not.
// The finite test is not covered by the bound, since a NaN compares false with it.
bool GoodGeometry(const char* task, float x, float y, float width, float height, float rotation) {
    for (float v : {x, y, width, height, rotation}) {
        if (!std::isfinite(v) || std::fabs(v) > kMaxViewExtent) {
            UMB_LOGE(kEditorServiceTag, "%s refused: rectangle %f %f %f %f rotation %f", task, x, y,
                     width, height, rotation);
            return false;
        }
    }
    return true;
}

// Written as a subtraction so that start + duration is never formed and cannot overflow; the
// subtraction itself is fine because start is known to be 0 or more by then. A duration of 0 is
// accepted here, unlike in the time effects' SpanOk.
bool GoodSpan(const char* task, int64_t start, int64_t duration) {
    if (start >= 0 && duration >= 0 && duration <= std::numeric_limits<int64_t>::max() - start) {
        return true;
    }
    UMB_LOGE(kEditorServiceTag, "%s refused: span start %" PRId64 " duration %" PRId64, task, start,
             duration);
    return false;
}

// The span a view's option carries: image, GIF and text nodes draw through the last microsecond
// of their range, so the range ends one microsecond before the view's end (a frame at the end
// belongs to what follows).
void SpanToOption(const RetimedSpan& span, Option& option) {
    // A view from 1000 for 2000 gets start 1000 and duration 1999, so its last drawn microsecond
    // is 2999 and the one at 3000 is left to what follows. A duration of 0 stays 0 and does not
    // become -1.
    option.start = span.start;
    option.duration = span.duration > 0 ? span.duration - 1 : 0;
    option.timeMap = span.entries;
}

// The view's spans in force into its option: the view's own and, for a GIF text view, its text
// part's (kept as given when no effect moved it).
void SpansToView(EditorViewEntry& entry) {
    // Copies spans into the option and never the other way, so the entry's spans remain the source
    // and this can be run after each retiming.
    SpanToOption(entry.span, *entry.option);
    if (entry.kind != EditorViewKind::kGifText) return;
    if (auto* text = dynamic_cast<TextNodeOption*>(entry.option.get())) {
        text->text.start = entry.textSpan.start;
        // The text part keeps its full duration; the microsecond is taken off only for the view's
        // own span, in SpanToOption.
        text->text.duration = entry.textSpan.duration;
        text->text.timeMap = entry.textSpan.entries;
    }
}

// The spans of a view that follow the time effect in force.
RetimeGroup SpansOf(EditorViewEntry& entry) {
    // The pointers lead into `entry` itself, so the group may be used only while the entry stays
    // where it is.
    RetimeGroup group{&entry.span};
    if (entry.kind == EditorViewKind::kGifText) group.push_back(&entry.textSpan);
    return group;
}

// The centre, size and rotation of an image view (`a` an ImageViewArgs or ImageDataViewArgs).
template <typename A>
void PlaceSticker(ImageStickerOption& image, const A& a) {
    image.centerX = a.x;
    image.centerY = a.y;
    image.stickerWidth = a.width;
    image.stickerHeight = a.height;
    image.rotation = a.rotation;
}

// The error_code overload reports a missing or unreadable path as false instead of throwing.
// IsFile below works the same way for regular files.
bool IsFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

bool IsFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// The GIF part of a view from its package: frames, duration, placement and span.
std::shared_ptr<GifOption> MakeGif(const GifViewArgs& a, uint32_t width, uint32_t height,
                                   std::shared_ptr<PasterConfig>* package) {
    // The placement and span go into the sticker description, which parses the package and then
    // yields the drawing option. The parsed package is handed out through `package`, and the
    // callers keep it in the view's entry.
    GifStickerInfo info;
    info.resourcePath = a.path;
    info.centerX = a.x;
    info.centerY = a.y;
    info.width = a.width;
    info.height = a.height;
    info.rotation = a.rotation;
    info.mirror = a.flip != 0;
    info.startTime = a.start;
    info.duration = a.duration;
    info.displayWidth = float(width);
    info.displayHeight = float(height);
    *package = info.parse();
    // Null has two causes, a package that does not parse and an option that is not a GifOption.
    // The callers answer kEditorViewBadPackage for both.
    if (!*package) return nullptr;
    auto option =
        std::dynamic_pointer_cast<GifOption>(info.updateOption(nullptr, width, height, nullptr));
    if (option) option->visible = 1;
    return option;
}

// `box` holds centre x, centre y, width, height and rotation in that order, the same order in
// which the callers pass it to GoodGeometry. Nothing is checked here, so that check must come
// first. Colours are cut to their low 32 bits.
void FillText(TextImageOption& text, const TextViewArgs& a, uint32_t width, uint32_t height) {
    text.text = a.text;
    text.fontName = a.font;
    text.stroke = a.stroke ? 1 : 0;
    text.textColor = uint32_t(a.textColor);
    text.strokeColor = uint32_t(a.strokeColor);
    text.backgroundColor = uint32_t(a.labelColor);
    text.centerX = a.box[0];
    text.centerY = a.box[1];
    text.widthFraction = a.box[2];
    text.heightFraction = a.box[3];
    text.rotation = a.box[4];
    text.start = a.start;
    text.duration = a.duration;
    text.width = width;
    text.height = height;
}

}  // namespace

void EditorService::AddViewTasks(TaskTable& table) {
    table["AddGifView"] =
        With<GifViewArgs>([](EditorService& s, const GifViewArgs& a) { return s.AddGifView(a); });
    table["AddGifTextView"] = With<GifTextViewArgs>(
        [](EditorService& s, const GifTextViewArgs& a) { return s.AddGifTextView(a); });
    table["AddImageView"] = With<ImageViewArgs>(
        [](EditorService& s, const ImageViewArgs& a) { return s.AddImageView(a); });
    table["AddImageViewWithData"] = With<ImageDataViewArgs>(
        [](EditorService& s, const ImageDataViewArgs& a) { return s.AddImageDataView(a); });
    table["AddTextView"] = With<TextViewArgs>(
        [](EditorService& s, const TextViewArgs& a) { return s.AddTextView(a); });
    table["SetTail"] =
        With<TailArgs>([](EditorService& s, const TailArgs& a) { return s.SetTail(a); });
    table["DeleteView"] = With<DeleteViewArgs>(
        [](EditorService& s, const DeleteViewArgs& a) { return s.DeleteView(a); });
    table["AddFrameAnimation"] =
        With<FrameAnimationArgs>([](EditorService& s, const FrameAnimationArgs& a) {
            // A single animation is sent as a list of one, so it takes the same path as
            // AddFrameAnimationList. A non-zero `type` means that the node id names a stream and
            // not a view.
            const int32_t rc =
                s.SendFrameAnimations(uint32_t(a.nodeId), a.type != 0, {a.animation},
                                      "send renderRequestAnimationReq failed,ret is %d");
            // On success the answer is the id counter, which SendFrameAnimations has just raised
            // if the animation came without an id. The list task below answers only 0 or an error
            // code.
            return rc != 0 ? rc : int32_t(s.views_.lastAnimationId);
        });
    table["AddFrameAnimationList"] =
        With<FrameAnimationListArgs>([](EditorService& s, const FrameAnimationListArgs& a) {
            return s.SendFrameAnimations(uint32_t(a.nodeId), a.flag != 0, a.list,
                                         "send RenderRequestAddFrameAnimationReq failed,ret is %d");
        });
    table["RemoveFrameAnimation"] =
        With<RemoveFrameAnimationArgs>([](EditorService& s, const RemoveFrameAnimationArgs& a) {
            return s.RemoveFrameAnimation(a);
        });
    table["ClearFrameAnimation"] =
        With<ClearFrameAnimationArgs>([](EditorService& s, const ClearFrameAnimationArgs& a) {
            return s.ClearFrameAnimation(a);
        });
}

// Looks up the layout's current action for a view. The two numbers start out equal but can part
// when ReapplyViewArea lays the view out again. 0 stands for an unknown view; KeepView does not
// keep a view whose action is 0.
uint32_t EditorService::ViewActionId(uint32_t viewId) const {
    const auto found = views_.views.find(viewId);
    return found == views_.views.end() ? 0 : found->second.actionId;
}

// Null for an unknown id. The caller shares ownership of the option and does not get a copy, so
// changes made to it reach the kept view.
std::shared_ptr<Option> EditorService::ViewOption(uint32_t viewId) const {
    const auto found = views_.views.find(viewId);
    return found == views_.views.end() ? nullptr : found->second.option;
}

// Checks the input, builds the option from the package and leaves the rest to KeepView. Nothing is
// registered before that last step, so each refusal leaves the service as it was. The answer is
// the view's id or a negative code.
int32_t EditorService::AddGifView(const GifViewArgs& a) {
    if (!IsFolder(a.path)) {
        UMB_LOGE(kEditorServiceTag, "gif folder not found: %s", a.path.c_str());
        return kEditorViewMissingFile;
    }
    if (!GoodGeometry("AddGifView", a.x, a.y, a.width, a.height, a.rotation) ||
        !GoodSpan("AddGifView", a.start, a.duration)) {
        return kEditorBadArgument;
    }
    const uint32_t width = CanvasWidth();
    const uint32_t height = CanvasHeight();
    EditorViewEntry entry;
    auto gif = MakeGif(a, width, height, &entry.package);
    if (!gif) {
        UMB_LOGE(kEditorServiceTag, "parse paster failed");
        return kEditorViewBadPackage;
    }
    gif->start = a.start;
    gif->duration = a.duration;
    entry.kind = EditorViewKind::kGif;
    entry.group = EditorViewGroup::kGif;
    // The span is recorded as the caller gave it; KeepView then moves it if a time effect is in
    // force and writes the result into the option.
    entry.span = RetimedSpan::Given(gif->tag, a.start, a.duration);
    entry.option = gif;
    const int32_t id = KeepView(std::move(entry));
    UMB_LOGD(kEditorServiceTag, "render add gif %d", id);
    return id;
}

// Builds one node from a GIF and a text, each with its own geometry and span. Both halves are
// checked before the package is read, so a bad text box is refused without parsing anything.
int32_t EditorService::AddGifTextView(const GifTextViewArgs& a) {
    const GifViewArgs& g = a.gif;
    if (!IsFolder(g.path)) {
        UMB_LOGE(kEditorServiceTag, "gif folder not found: %s", g.path.c_str());
        return kEditorViewMissingFile;
    }
    if (!GoodGeometry("AddGifTextView", g.x, g.y, g.width, g.height, g.rotation) ||
        !GoodGeometry("AddGifTextView", a.text.box[0], a.text.box[1], a.text.box[2], a.text.box[3],
                      a.text.box[4]) ||
        !GoodSpan("AddGifTextView", g.start, g.duration) ||
        !GoodSpan("AddGifTextView", a.text.start, a.text.duration)) {
        return kEditorBadArgument;
    }
    const uint32_t width = CanvasWidth();
    const uint32_t height = CanvasHeight();
    EditorViewEntry entry;
    auto gif = MakeGif(g, width, height, &entry.package);
    if (!gif) {
        UMB_LOGE(kEditorServiceTag, "parse paster failed");
        return kEditorViewBadPackage;
    }
    auto option = std::make_shared<TextNodeOption>();
    option->start = g.start;
    option->duration = g.duration;
    option->width = width;
    option->height = height;
    // The GIF option is copied into the node by value, and the one MakeGif returned is not used
    // after this.
    option->gif = *gif;
    option->gif.start = g.start;
    option->gif.duration = g.duration;
    option->gif.width = option->gif.height = 0;
    option->textKind = kTagOfTextImage;
    FillText(option->text, a.text, width, height);
    entry.kind = EditorViewKind::kGifText;
    entry.group = EditorViewGroup::kGif;
    entry.span = RetimedSpan::Given(option->tag, g.start, g.duration);
    // The text gets a span of its own because it may cover only part of the view, such as 1000 to
    // 3000 of a GIF lasting from 0 to 4000. A time effect has to move both ranges.
    entry.textSpan = RetimedSpan::Given(option->text.tag, a.text.start, a.text.duration);
    entry.option = option;
    const int32_t id = KeepView(std::move(entry));
    UMB_LOGD(kEditorServiceTag, "render add gif text %d", id);
    return id;
}

// View type 1 is a timed picture, and type 0 goes to the graffiti layer, where the span has no
// effect. The type is checked before the geometry, so an unsupported type is reported even when
// the rectangle is bad too.
int32_t EditorService::AddImageView(const ImageViewArgs& a) {
    if (!IsFile(a.path)) {
        UMB_LOGE(kEditorServiceTag, "image file not found: %s", a.path.c_str());
        return kEditorViewMissingFile;
    }
    if (a.viewType != 0 && a.viewType != 1) {
        UMB_LOGE(kEditorServiceTag, "not support view type %d", a.viewType);
        return kEditorViewUnsupportedType;
    }
    if (!GoodGeometry("AddImageView", a.x, a.y, a.width, a.height, a.rotation) ||
        !GoodSpan("AddImageView", a.start, a.duration)) {
        return kEditorBadArgument;
    }
    // The tag is chosen when the option is created: kTagOfImageFile for a timed picture,
    // kTagOfLayoutImageFile for the graffiti layer.
    auto image = std::make_shared<ImageFileOption>(a.viewType == 1 ? kTagOfImageFile
                                                                   : kTagOfLayoutImageFile);
    image->path = a.path;
    PlaceSticker(*image, a);
    return KeepPictureView(image, a.viewType, a.isText, EditorViewKind::kImage, a.start,
                           a.duration);
}

// Shared by the image file and pixel-data views once their option is built. It adds the canvas
// size and then either sets the graffiti layer or keeps an ordinary timed view.
int32_t EditorService::KeepPictureView(std::shared_ptr<Option> image, int32_t viewType, bool isText,
                                       EditorViewKind kind, int64_t start, int64_t duration) {
    image->width = CanvasWidth();
    image->height = CanvasHeight();
    // There is one graffiti layer, so a new picture takes the place of the old. It gets no entry
    // among the views and no span, is not moved by time effects, and start and duration are
    // ignored.
    if (viewType == 0) {
        views_.graffiti = image;
        layout_.ApplyGraffiti(&views_.graffitiId, image);
        UpdateSceneLayout(true, false);
        RequestRefreshForce();
        return int32_t(views_.graffitiId);
    }
    image->start = start;
    image->duration = duration;
    EditorViewEntry entry;
    entry.kind = kind;
    // Only a picture that stands for text follows time effects. Other pictures belong to no group,
    // which makes ViewSpans and ApplyViewSpans pass over them, so they keep the times they were
    // given.
    entry.group = isText ? EditorViewGroup::kFollowing : EditorViewGroup::kNone;
    // The tag has to be read here, since `image` is moved from on the next line.
    entry.span = RetimedSpan::Given(image->tag, start, duration);
    entry.option = std::move(image);
    return KeepView(std::move(entry));
}

int32_t EditorService::AddImageDataView(const ImageDataViewArgs& a) {
    // Four bytes per pixel, computed in 64 bits because a large width times 4 would overflow an
    // int. A width of 100 needs a stride of at least 400.
    const int64_t row = int64_t(a.dataWidth) * 4;
    // Negative sizes are raised to 0 before the cast, which would otherwise make them huge. Two
    // non-negative 32-bit factors cannot overflow the 64-bit product. A stride of 512 and a height
    // of 50 give 25600 bytes.
    const uint64_t bytes = uint64_t(std::max(a.stride, 0)) * uint64_t(std::max(a.dataHeight, 0));
    if (!a.data || a.dataWidth <= 0 || a.dataHeight <= 0 || int64_t(a.stride) < row ||
        bytes > kMaxViewPixelBytes) {
        UMB_LOGE(kEditorServiceTag, "AddImageViewWithData refused: data %p size %d x %d stride %d",
                 static_cast<const void*>(a.data), a.dataWidth, a.dataHeight, a.stride);
        return kEditorBadArgument;
    }
    if (!GoodGeometry("AddImageViewWithData", a.x, a.y, a.width, a.height, a.rotation) ||
        !GoodSpan("AddImageViewWithData", a.start, a.duration)) {
        return kEditorBadArgument;
    }
    auto image = std::make_shared<ImageBufferOption>();
    // The pixels are copied, so the caller's buffer is needed only during the call. It must hold
    // stride * height bytes, which includes the padding of the last row.
    image->pixels.assign(a.data, a.data + bytes);
    image->pixelWidth = uint32_t(a.dataWidth);
    image->pixelHeight = uint32_t(a.dataHeight);
    image->bytesPerRow = uint32_t(a.stride);
    // The function interface hands premultiplied RGBA; view type 0 is the paint layer.
    image->pixelFlag = 1;
    image->graffiti = a.viewType == 0 ? 1 : 0;
    PlaceSticker(*image, a);
    return KeepPictureView(image, a.viewType, a.isText, EditorViewKind::kImageData, a.start,
                           a.duration);
}

// Text has no file or package to check, only its box and span. It always belongs to the following
// group, so time effects move it.
int32_t EditorService::AddTextView(const TextViewArgs& a) {
    if (!GoodGeometry("AddTextView", a.box[0], a.box[1], a.box[2], a.box[3], a.box[4]) ||
        !GoodSpan("AddTextView", a.start, a.duration)) {
        return kEditorBadArgument;
    }
    auto text = std::make_shared<TextImageOption>();
    FillText(*text, a, CanvasWidth(), CanvasHeight());
    EditorViewEntry entry;
    entry.kind = EditorViewKind::kText;
    entry.group = EditorViewGroup::kFollowing;
    entry.span = RetimedSpan::Given(text->tag, a.start, a.duration);
    entry.option = text;
    return KeepView(std::move(entry));
}

// The last step for every view except graffiti and tail. The order matters: the span is moved to
// the effect in force, copied into the option, and only then does the layout receive the option.
// The view is stored after the layout has accepted it. The answer is the id under which the view
// is kept.
int32_t EditorService::KeepView(EditorViewEntry entry) {
    // Repeated for each view because ClearTimeEffects drops the registrations; registering the
    // same names again just replaces them. The new entry is not among the views yet, so it is
    // retimed on its own below.
    RegisterViewGroups();
    if (entry.group != EditorViewGroup::kNone) {
        // Added under a time effect: the span follows it like the spans already kept.
        RemapThroughTimeEffect(SpansOf(entry), entry.group == EditorViewGroup::kGif
                                                   ? RetimeGroupKind::kGifViews
                                                   : RetimeGroupKind::kViews);
    }
    SpansToView(entry);
    LayOutView(entry);
    // An action id of 0 means the layout took nothing. Leaving here keeps the entry out of the
    // list of views, where it would have no action to draw or delete.
    if (entry.actionId == 0) {
        UMB_LOGE(kEditorServiceTag, "the layout refused the view");
        return kEditorBadArgument;
    }
    // Read before the entry is moved into the map. The view's first action id becomes its lasting
    // id for the caller.
    const uint32_t id = entry.actionId;
    views_.views[id] = std::move(entry);
    PlaceTail();  // the tail stays on top
    UpdateSceneLayout(true, false);
    RequestRefreshForce();
    return int32_t(id);
}

// Hands the option to the layout call for its kind and records the action id it writes. The
// entry's old id is overwritten, and it becomes 0 when the call sets none, which KeepView takes as
// a refusal.
void EditorService::LayOutView(EditorViewEntry& entry) {
    uint32_t id = 0;
    if (auto* text = dynamic_cast<TextNodeOption*>(entry.option.get())) {
        // The GIF inside a text node has a range of its own, which is brought in line with the
        // node's, since the node's range may just have been retimed.
        text->gif.start = text->start;
        text->gif.duration = text->duration;
    }
    switch (entry.kind) {
        case EditorViewKind::kGif:
            layout_.AddGifView(&id, entry.option);
            break;
        case EditorViewKind::kGifText:
            layout_.AddGifTextView(&id, entry.option);
            break;
        case EditorViewKind::kImage:
            layout_.AddImageView(&id, entry.option);
            break;
        case EditorViewKind::kImageData:
            layout_.AddImageDataView(&id, entry.option);
            break;
        case EditorViewKind::kText:
            layout_.AddTextView(&id, entry.option);
            break;
    }
    entry.actionId = id;
}

// Gives the kept views the current canvas size and lays them out again. A view may get a new
// action id in the process, but its key in the map stays, so the ids callers hold remain valid.
void EditorService::ReapplyViewArea() {
    const uint32_t width = CanvasWidth();
    const uint32_t height = CanvasHeight();
    for (auto& [id, entry] : views_.views) {
        // With no canvas size yet the options keep the size they had, while the views are still
        // laid out.
        if (width > 0 && height > 0) {
            entry.option->width = width;
            entry.option->height = height;
        }
        LayOutView(entry);
    }
    if (views_.graffiti) layout_.ApplyGraffiti(&views_.graffitiId, views_.graffiti);
    // Comes after the views and the graffiti, since the tail has to be the topmost.
    PlaceTail();
}

// Sets the picture shown at the end of the edit, replacing an earlier one. Only its duration is
// given, and PlaceTail works out the start, so the span is checked with a start of 0. The rotation
// passed to the check is 0 because a tail has none.
int32_t EditorService::SetTail(const TailArgs& a) {
    if (!IsFile(a.path)) {
        UMB_LOGE(kEditorServiceTag, "tail file not found: %s", a.path.c_str());
        return kEditorViewMissingFile;
    }
    if (!GoodGeometry("SetTail", a.x, a.y, a.width, a.height, 0) ||
        !GoodSpan("SetTail", 0, a.duration)) {
        return kEditorBadArgument;
    }
    auto tail = std::make_shared<ImageFileOption>(kTagOfImageFile);
    tail->path = a.path;
    tail->centerX = a.x;
    tail->centerY = a.y;
    tail->stickerWidth = a.width;
    tail->stickerHeight = a.height;
    views_.tail = tail;
    views_.tailDuration = a.duration;
    PlaceTail();
    UpdateSceneLayout(true, false);
    RequestRefreshForce();
    return int32_t(views_.tailActionId);
}

// Puts the tail at the end of the main track and on top of the views. It has to run again whenever
// that end moves or another view is added; KeepView, ReapplyViewArea and ApplyViewSpans call it
// for that reason.
void EditorService::PlaceTail() {
    if (!views_.tail) return;
    // The end of the main track in force (with a time effect, its effect version).
    const auto main = MainVideoInForce();
    const int64_t end = main.empty() ? 0 : main.back().mEndTime;
    // The tail ends with the track: an end of 10000 and a tail of 2000 give a start of 8000. When
    // the track is shorter than the tail, or empty, the start is 0 and the tail keeps its full
    // duration.
    const int64_t start = std::max<int64_t>(0, end - views_.tailDuration);
    SpanToOption(RetimedSpan::Given(kTagOfImageFile, start, views_.tailDuration), *views_.tail);
    views_.tail->width = CanvasWidth();
    views_.tail->height = CanvasHeight();
    // Drawn as the topmost view: the renderer has no end-card node that would take the picture
    // below as its input (a consuming image node would replace the picture).
    if (views_.tailActionId != 0) layout_.DeleteView(views_.tailActionId);
    // Cleared before the tail is added again, so that the id of the deleted action is not kept if
    // the layout sets no new one.
    views_.tailActionId = 0;
    layout_.AddImageView(&views_.tailActionId, views_.tail);
}

// A non-zero type deletes a view or, failing that, a caption of that id; type 0 clears the
// graffiti layer and ignores the id. With `flag` 0 the scene is not updated, so a caller can
// delete several views and have the scene rebuilt once. An unknown id is logged and still answers
// 0.
int32_t EditorService::DeleteView(const DeleteViewArgs& a) {
    UMB_LOGD(kEditorServiceTag, "gif delete %d type %d", a.viewId, a.viewType);
    if (a.viewType != 0) {
        const uint32_t id = uint32_t(a.viewId);
        if (auto found = views_.views.find(id); found != views_.views.end()) {
            // The layout knows the view by its current action id, which may differ from the id the
            // caller holds.
            layout_.DeleteView(found->second.actionId);
            views_.views.erase(found);
            // The animations kept for the view go with it; otherwise ResendFrameAnimations would
            // go on looking for their target after each rebuild.
            views_.animations.erase({false, id});
        } else if (!DeleteCaptionView(id)) {
            UMB_LOGW(kEditorServiceTag, "DeleteView: no view %d", a.viewId);
        }
        if (a.flag != 0) {
            UpdateSceneLayout(true, false);
            RequestRefreshForce();
        }
        UMB_LOGD(kEditorServiceTag, "render delete gif %d", a.viewId);
        return 0;
    }
    layout_.ApplyGraffiti(nullptr, nullptr);
    // Dropping the option matters as much as clearing the layout, since ReapplyViewArea would put
    // a kept graffiti back.
    views_.graffiti.reset();
    views_.graffitiId = 0;
    if (a.flag != 0) {
        UpdateSceneLayout(true, false);
        RequestRefreshForce();
    }
    return 0;
}

// Two groups, because GIF views and following views are retimed as different kinds. The spans are
// collected when the functions are called, not now, so views added or deleted later are covered
// without registering again.
void EditorService::RegisterViewGroups() {
    SetRetimeGroup("views.gif",
                   {RetimeGroupKind::kGifViews, [this] { return ViewSpans(EditorViewGroup::kGif); },
                    [this] { ApplyViewSpans(); }});
    SetRetimeGroup("views.following", {RetimeGroupKind::kViews,
                                       [this] { return ViewSpans(EditorViewGroup::kFollowing); },
                                       [this] { ApplyViewSpans(); }});
}

// The result points into the kept entries and must be used before any of them is deleted. A GIF
// text view contributes two spans, its own and its text part's.
RetimeGroup EditorService::ViewSpans(EditorViewGroup group) {
    RetimeGroup spans;
    for (auto& [id, entry] : views_.views) {
        if (entry.group != group) continue;
        for (RetimedSpan* span : SpansOf(entry)) spans.push_back(span);
    }
    return spans;
}

// Covers both view groups, so it does the same work whichever of them was retimed; since it only
// copies spans, running it twice changes nothing.
void EditorService::ApplyViewSpans() {
    for (auto& [id, entry] : views_.views) {
        if (entry.group != EditorViewGroup::kNone) SpansToView(entry);
    }
    // An effect also moves the end of the main track, and the tail has to move with it.
    PlaceTail();
}

// Turns the caller's stream, view or caption id into the layout's current action id. Views are
// looked up before captions. An id found nowhere is passed through and used as an action id
// itself.
uint32_t EditorService::AnimationTarget(bool isStream, uint32_t target) const {
    if (isStream) {
        const auto found = streamActions_.find(int32_t(target));
        return found == streamActions_.end() ? target : found->second;
    }
    if (const auto found = views_.views.find(target); found != views_.views.end()) {
        return found->second.actionId;
    }
    if (const auto found = filterState_.captions.find(target);
        found != filterState_.captions.end() && found->second.actionId != 0) {
        return found->second.actionId;
    }
    return target;
}

namespace {

// The action whose attachments are the parts of `action`: a caption's text box.
Action* PartsHolder(Action* action) {
    // Any action other than a GIF container holds its parts itself. For a container the first
    // composite image among its attachments is the holder, and null means that it has none. A null
    // action comes back as null.
    if (!action || !action->getOption() || action->getOption()->tag != kTagOfGifContainer) {
        return action;
    }
    for (Action* inner : action->getAttachments()) {
        if (inner && inner->getOption() && inner->getOption()->tag == kTagOfCompositeImage) {
            return inner;
        }
    }
    return nullptr;
}

}  // namespace

// Adds one animation to `map`, which lists animations by the action they run on. False means that
// the parts to animate could not be found; the map is then left as it was.
bool EditorService::FileFrameAnimation(uint32_t actionId, const FrameAnimationParam& entry,
                                       FrameAnimationMap& map) {
    if (!entry.part) {
        map[actionId].push_back(entry.action);
        return true;
    }
    Action* holder = PartsHolder(layout_.FindAction(actionId));
    // Null when the layout has no such action, or when it is a GIF container without a text box.
    if (!holder) {
        UMB_LOGE(kEditorServiceTag, "buildPartFrameAnimation can not find action");
        return false;
    }
    const auto& parts = holder->getAttachments();
    // With no parts to spread over, the animation runs on the holder as a whole.
    // RemoveFrameAnimation falls back to the holder in the same way.
    if (parts.empty()) {
        map[holder->getId()].push_back(entry.action);
        return true;
    }
    // The sequencer is told the number of parts and then adjusts one clone for each position.
    // Clones are needed because the parts differ and because the caller's action is kept for
    // sending again after a rebuild.
    const PartAnimationSequencer sequencer(entry.action, &entry, int32_t(parts.size()));
    for (size_t i = 0; i < parts.size(); ++i) {
        auto clone = entry.action->clone();
        // A part that is null, or an action that cannot be cloned, is passed over; the other parts
        // keep their own positions in the sequence.
        if (!clone || !parts[i]) continue;
        sequencer.applyToPart(clone, int32_t(i));
        map[parts[i]->getId()].push_back(clone);
    }
    return true;
}

// Sends the animations for one target in a single message and remembers them for
// ResendFrameAnimations. All entries have to find their target: if one fails, nothing is sent.
// `failLog` is a format string that takes the error code as its single %d.
int32_t EditorService::SendFrameAnimations(uint32_t target, bool isStream,
                                           const std::vector<FrameAnimationParam>& list,
                                           const char* failLog) {
    std::vector<FrameAnimationParam> entries;
    for (const FrameAnimationParam& entry : list) {
        // Entries without an action are dropped silently; the call is refused only when none is
        // left. Code further on can therefore use entry.action unchecked.
        if (entry.action) entries.push_back(entry);
    }
    if (entries.empty()) {
        UMB_LOGE(kEditorServiceTag, "send addFrameAnimationList AnimationList is empty : %d",
                 kEditorBadArgument);
        return kEditorBadArgument;
    }
    if (!render_) {
        UMB_LOGE(kEditorServiceTag, "frame animation before the render plugin exists");
        return kEditorWrongState;
    }
    // A rebuild still pending (export, open batch) runs now, so the target's action exists.
    if (scenePending_ || (batch_ && (deferred_ & 2u))) UpdateSceneLayout(false, true);
    // Looked up after the pending rebuild, which may have given the target a new action.
    const uint32_t actionId = AnimationTarget(isStream, target);
    RenderRequestAddFrameAnimationReq::AnimationMap map;
    for (const auto& entry : entries) {
        if (!FileFrameAnimation(actionId, entry, map)) return -1;  // nothing sent, no id used
    }
    for (const auto& entry : entries) {
        // 0 means that no id was given yet; an action that already has one keeps it.
        if (entry.action->getId() == 0) entry.action->setId(++views_.lastAnimationId);
    }
    const int32_t rc = core_->SendMsg(
        render_->id(), std::make_shared<RenderRequestAddFrameAnimationReq>(uint8_t(0), map));
    if (rc != 0) {
        UMB_LOGE(kEditorServiceTag, failLog, rc);
        return rc;
    }
    // Kept under the caller's id and not the action id, because a rebuild can change the latter.
    // The entries are stored only after the message was accepted, so a failed animation is not
    // sent again later.
    auto& kept = views_.animations[{isStream, target}];
    kept.insert(kept.end(), entries.begin(), entries.end());
    return 0;
}

// Scope 0 takes the animation off the target itself, any other scope off each of its parts. The
// render plugin is told first, and the kept list changes only when it has accepted.
int32_t EditorService::RemoveFrameAnimation(const RemoveFrameAnimationArgs& a) {
    if (!render_) return kEditorWrongState;
    const uint32_t target = AnimationTarget(a.isStream, uint32_t(a.nodeId));
    const uint32_t animationId = uint32_t(a.actionId);
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    if (a.scope == 0) {
        pairs.emplace_back(target, animationId);
    } else {
        Action* action = PartsHolder(layout_.FindAction(target));
        if (!action) {
            UMB_LOGE(kEditorServiceTag, "RemoveFrameAnimation: no action %u", target);
            return -1;
        }
        for (Action* inner : action->getAttachments()) {
            if (inner) pairs.emplace_back(inner->getId(), animationId);
        }
        // An action without parts had the animation placed on itself, so it is removed from there.
        if (pairs.empty()) pairs.emplace_back(action->getId(), animationId);
    }
    const int32_t rc = core_->SendMsg(
        render_->id(), std::make_shared<RenderRequestRemoveAnimationReq>(std::move(pairs)));
    if (rc != 0) {
        UMB_LOGE(kEditorServiceTag, "send renderRequestAnimationReq failed,ret is %d", rc);
        return rc;
    }
    if (auto found = views_.animations.find({a.isStream, uint32_t(a.nodeId)});
        found != views_.animations.end()) {
        auto& kept = found->second;
        // Removed from the kept list too, or the next resend would bring the animation back. The
        // kept entries always have an action, since SendFrameAnimations drops the others.
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [animationId](const FrameAnimationParam& entry) {
                                      return entry.action->getId() == animationId;
                                  }),
                   kept.end());
    }
    // A forced refresh is requested only outside export mode; ClearFrameAnimation follows the same
    // rule.
    if (mode_.load() != kEditorModeExport) RequestRefreshForce();
    return 0;
}

// Clears a target's animations with one message that names its action. The kept list is erased
// only after the message was accepted; on failure it stays and would still be sent again.
int32_t EditorService::ClearFrameAnimation(const ClearFrameAnimationArgs& a) {
    if (!render_) return kEditorWrongState;
    const uint32_t target = AnimationTarget(a.isStream != 0, uint32_t(a.nodeId));
    const int32_t rc = core_->SendMsg(
        render_->id(), std::make_shared<RenderRequestClearAnimationReq>(std::vector{target}));
    if (rc != 0) {
        UMB_LOGE(kEditorServiceTag, "send renderRequestAnimationReq failed,ret is %d", rc);
        return rc;
    }
    views_.animations.erase({a.isStream != 0, uint32_t(a.nodeId)});
    if (mode_.load() != kEditorModeExport) RequestRefreshForce();
    return 0;
}

// Sends the kept animations again, for use once the layout's actions were made anew. Each target
// is looked up afresh and part animations are spread over the parts it has now. An entry whose
// parts cannot be found is left out while the others still go, all in one message.
void EditorService::ResendFrameAnimations() {
    if (views_.animations.empty() || !render_) return;
    RenderRequestAddFrameAnimationReq::AnimationMap map;
    for (const auto& [key, list] : views_.animations) {
        const uint32_t actionId = AnimationTarget(key.first, key.second);
        // A target gone from the layout (a removed stream) is skipped: its number may now
        // name an unrelated action.
        if (!layout_.FindAction(actionId)) continue;
        for (const FrameAnimationParam& entry : list) FileFrameAnimation(actionId, entry, map);
    }
    // Empty when no kept target is in the layout any more; no message is sent then.
    if (map.empty()) return;
    const int32_t rc = core_->SendMsg(
        render_->id(), std::make_shared<RenderRequestAddFrameAnimationReq>(uint8_t(1), map));
    if (rc != 0)
        UMB_LOGE(kEditorServiceTag, "send RenderRequestAddFrameAnimationReq failed,ret is %d", rc);
}

}  // namespace zerivo::nerbo

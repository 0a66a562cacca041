// The editor service's filters, look-up tables, colour adjustments, blurred backgrounds, animation
// filters and effect resets, with the task rows of this area (MV and captions included).

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorLogTag.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorServiceTaskArgs.h"
#include "engine/layout/OptionCast.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/model/ActionId.h"
#include "engine/model/Caption.h"
#include "engine/tools/ShaderEffectConfig.h"
#include "renderer/nodes/CustomizedEffectBuilder.h"
#include "renderer/options/LutGlitchOption.h"

namespace zerivo::nerbo {
namespace {

// Animation filter tags by shader package type.
constexpr int32_t kTagOfCustomEffect = 44;

using editor_task::With;

// An empty path is refused before stat is asked. stat follows symbolic links, so a link to a
// folder counts as a folder; a path that cannot be read counts as missing.
bool IsFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The counterpart of IsFolder for single files: devices, sockets and folders are refused, and a
// link to a regular file is accepted.
bool IsFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Tests that start + duration fits without computing the sum, which could itself overflow. With
// start INT64_MAX - 5 and duration 10 the limit is INT64_MAX - 10, which start exceeds, so the
// span is refused. The duration must be known to be non-negative first, or the subtraction could
// overflow. A zero duration passes.
bool ValidSpan(int64_t start, int64_t duration) {
    return start >= 0 && duration >= 0 && start <= INT64_MAX - duration;
}

// Maps the type number read from a shader package to the tag of its animation filter. Types not
// listed, 1 included, fall back to the soul filter. Packages that CustomizedEffectBuilder loads do
// not come through here; they get kTagOfCustomEffect.
int32_t AnimationTag(int32_t type) {
    switch (type) {
        case 2:
            return kTagOfLutGlitch;
        case 3:
            return 45;
        case 4:
            return kTagOfShake;
        case 5:
            return 43;
        default:
            return kTagOfSoul;
    }
}

// A copy of the option as its own class (the look-up glitch keeps its pictures).
std::shared_ptr<AnimationFilterOption> CopyOf(const AnimationFilterOption& option) {
    // The derived class has to be tested first: copying a LutGlitchOption as its base would slice
    // off the picture paths. The const_cast is there only for the cast helper; the source is read,
    // not changed.
    if (auto* lut = OptionAs<LutGlitchOption>(const_cast<AnimationFilterOption*>(&option))) {
        return std::make_shared<LutGlitchOption>(*lut);
    }
    return std::make_shared<AnimationFilterOption>(option);
}

// The position in this list is the index passed to AdjustColour. It must match the order of
// kSetters there and of the values read in ReapplyFilterArea, or a task would change the wrong
// property.
const char* const kAdjustmentTasks[] = {"Brightness", "Contrast", "Saturation", "Sharpness",
                                        "Vignette"};

}  // namespace

// Binds task names to the methods that carry them out. The With<T> rows name the argument type a
// task's method takes, so a caller has to pack exactly that type under the name.
void EditorService::AddFilterTasks(TaskTable& table) {
    table["ApplyFilter"] = With<ApplyFilterArgs>(
        [](EditorService& s, const ApplyFilterArgs& a) { return s.ApplyFilter(a); });
    table["ApplyAnimationFilter"] = With<AnimationFilterArgs>(
        [](EditorService& s, const AnimationFilterArgs& a) { return s.ApplyAnimationFilter(a); });
    table["UpdateAnimationFilter"] = With<AnimationFilterArgs>(
        [](EditorService& s, const AnimationFilterArgs& a) { return s.UpdateAnimationFilter(a); });
    table["DeleteAnimationFilter"] =
        With<int32_t>([](EditorService& s, int32_t id) { return s.DeleteAnimationFilter(id); });
    table["ApplyBlurBackgroundDisplay"] = With<BlurBackgroundArgs>(
        [](EditorService& s, const BlurBackgroundArgs& a) { return s.ApplyBlurBackground(a); });
    table["DeleteBlurBackgroundDisplay"] = With<DeleteBlurArgs>(
        [](EditorService& s, const DeleteBlurArgs& a) { return s.DeleteBlurBackground(a); });
    table["SetFilter"] = With<LutFilterArgs>(
        [](EditorService& s, const LutFilterArgs& a) { return s.SetLutFilter(a); });
    // One row for each adjustment name. The lambda takes i by value, since it is called long after
    // this loop has ended.
    for (size_t i = 0; i < 5; ++i) {
        table[kAdjustmentTasks[i]] = With<ColourAdjustArgs>(
            [i](EditorService& s, const ColourAdjustArgs& a) { return s.AdjustColour(i, a); });
    }
    table["ResetEffect"] =
        With<int32_t>([](EditorService& s, int32_t kind) { return s.ResetEffect(kind); });
    table["ApplyRunningDisplayMode"] = [](EditorService&, const std::any&) { return 0; };
    table["DeleteRunningDisplayMode"] = [](EditorService&, const std::any&) { return 0; };
    table["ApplyMV"] = With<std::string>(
        [](EditorService& s, const std::string& folder) { return s.ApplyMv(folder); });
    table["AddCaption"] = With<std::shared_ptr<Caption>>(
        [](EditorService& s, const std::shared_ptr<Caption>& c) { return s.AddCaption(c); });
    table["UpdateCaption"] = With<std::shared_ptr<Caption>>(
        [](EditorService& s, const std::shared_ptr<Caption>& c) { return s.UpdateCaption(c); });
    table["FindCaption"] = [](EditorService&, const std::any&) { return 0; };
    // Answers -1 while there is no render plugin to ask.
    table["CheckFragDepthCallback"] = [](EditorService& s, const std::any&) {
        return s.render_ ? s.render_->RenderCheckFragDepthCallback() : -1;
    };
}

// The layout treats the main track as one target: the id of a main-track clip becomes kMainTarget,
// and another id is passed through as it is. A look-up table set on one main clip therefore
// applies to the whole main track.
int32_t EditorService::LayoutTarget(int32_t streamId) const {
    const bool main =
        std::any_of(mainVideo_.begin(), mainVideo_.end(),
                    [streamId](const FileStreamTrack& t) { return t.mid == streamId; });
    return main ? NerboEditorLayout::kMainTarget : streamId;
}

// Sets, replaces or removes the shader filter of a slot; an empty folder means removal. Span,
// folder and package are checked before filterState_ changes, so a refused request leaves the
// slot's present filter in place. The filter is recorded even while no layout is live, and
// ReapplyFilterArea then puts it in.
int32_t EditorService::ApplyFilter(const ApplyFilterArgs& args) {
    auto& filters = filterState_.filters;
    if (args.folder.empty()) {
        if (LayoutLive()) layout_.ApplyFilter(nullptr, nullptr, args.slot);
        filters.erase(args.slot);
        UpdateSceneLayout(true, false);
        RequestRefreshForce();
        return 0;
    }
    if (!ValidSpan(args.start, args.duration)) {
        UMB_LOGE(kEditorServiceTag, "ApplyFilter bad span %lld %lld",
                 static_cast<long long>(args.start), static_cast<long long>(args.duration));
        return kEditorBadArgument;
    }
    if (!IsFolder(args.folder)) {
        UMB_LOGE(kEditorServiceTag, "filter folder %s missing", args.folder.c_str());
        return kEditorPathMissing;
    }
    zerivo::ShaderEffectConfig config;
    if (!zerivo::ParseShaderEffectConfig(args.folder.c_str(), config)) {
        UMB_LOGE(kEditorServiceTag, "filter package %s unreadable", args.folder.c_str());
        return kEditorPackageUnreadable;
    }
    // A fresh option each time: the render side may still read the one it holds.
    auto option = std::make_shared<ShaderFilterOption>();
    option->vertexText = config.vertex;
    option->fragmentText = config.fragment;
    for (const std::string& image : config.images) {
        // The reader prefixes the folder: an empty name comes back as the folder itself.
        if (!image.empty() && image.back() != '/') option->lookupPaths.push_back(image);
    }
    option->start = args.start;
    option->duration = args.duration;
    // Has to be read before the new option is stored in the slot, after which the count would be 1
    // in either case.
    const bool present = filters.count(args.slot) != 0;
    filters[args.slot] = option;
    if (LayoutLive()) {
        // A slot that was already filled is updated in place. If the layout refuses that, for
        // instance because it does not hold the slot's filter, the option is applied as a new
        // filter instead.
        if (present && layout_.UpdateFilter(option, args.slot)) {
            UpdateSceneLayout(true, false);
        } else {
            layout_.ApplyFilter(nullptr, option, args.slot);
            UpdateSceneLayout(true, false);
        }
    }
    RequestRefreshForce();
    return 0;
}

// Creates an animation filter from a package folder and returns the id for later updates and
// deletion. The requested span is first sent through the time effect in force, and the option
// carries the mapped times. Errors come back as codes before anything is recorded.
int32_t EditorService::ApplyAnimationFilter(const AnimationFilterArgs& args) {
    if (!ValidSpan(args.start, args.duration)) {
        UMB_LOGE(kEditorServiceTag, "ApplyAnimationFilter bad span");
        return kEditorBadArgument;
    }
    if (!IsFolder(args.folder)) {
        UMB_LOGE(kEditorServiceTag, "animation filter folder %s missing", args.folder.c_str());
        return kEditorPathMissing;
    }
    std::shared_ptr<AnimationFilterOption> option;
    int code = 0;
    // Two package formats are accepted. The customized effect is tried first, and only it takes
    // the parameter text; if it does not load, the folder is read as a plain shader package, and
    // the request fails when that cannot be read either.
    if (auto package = tolm::CustomizedEffectBuilder::LoadConfig(args.folder, code)) {
        option = std::make_shared<AnimationFilterOption>(kTagOfCustomEffect);
        option->package = std::move(package);
        option->params = tolm::CustomizedEffectBuilder::ParseConfig(args.parameterText);
    } else {
        zerivo::ShaderEffectConfig config;
        if (!zerivo::ParseShaderEffectConfig(args.folder.c_str(), config)) {
            UMB_LOGE(kEditorServiceTag, "animation filter package %s unreadable",
                     args.folder.c_str());
            return kEditorPackageUnreadable;
        }
        // Type 2 needs the class that also carries the look-up and noise pictures; the other types
        // differ only by tag.
        if (config.type == 2) {
            auto lut = std::make_shared<LutGlitchOption>();
            lut->lutPath = config.lutPath;
            lut->noisePath = config.noisePath;
            option = std::move(lut);
        } else {
            option = std::make_shared<AnimationFilterOption>(AnimationTag(config.type));
        }
    }
    option->extraText = args.folder;
    option->width = displayWidth_;
    option->height = displayHeight_;
    EditorFilterState::AnimationFilter entry;
    // The span keeps the requested times beside the mapped ones, so a later change of the time
    // effect can map again from the request instead of from an already mapped result.
    entry.span = RetimedSpan::Given(option->tag, args.start, args.duration);
    // Applied while the track plays inverted: the filter is marked reversed for good.
    entry.span.reverse = timeEffectType_.load() == kTimeEffectInvert;
    option->reverse = entry.span.reverse ? 1 : 0;
    // Must run before start, duration and timeMap are copied into the option, since it fills in
    // the mapped values they are taken from.
    RemapThroughTimeEffect({&entry.span}, RetimeGroupKind::kAnimationFilters);
    option->start = entry.span.start;
    option->duration = entry.span.duration;
    option->timeMap = entry.span.entries;
    entry.option = option;
    // Makes sure later time effects also reach the filters in animationFilters.
    RegisterFilterRetiming();
    int32_t id = 0;
    if (LayoutLive()) {
        layout_.ApplyAnimationEffect(&entry.actionId, option);
        id = int32_t(entry.actionId);
    }
    // Without a live layout, or when the layout gave no action id, the id comes from the service's
    // own counter. The returned id is the key of the record; actionId stays 0 then and marks the
    // filter as not laid out.
    if (id == 0) id = int32_t(nextActionId());
    filterState_.animationFilters[id] = entry;
    UpdateSceneLayout(true, false);
    return id;
}

// Changes the span and, for a customized effect, the parameters of an existing filter. The folder
// in the arguments is not read: the package stays the one given at creation. An unknown id or a
// bad span answers 0 and changes nothing.
int32_t EditorService::UpdateAnimationFilter(const AnimationFilterArgs& args) {
    auto found = filterState_.animationFilters.find(args.effectId);
    if (found == filterState_.animationFilters.end()) return 0;
    if (!ValidSpan(args.start, args.duration)) {
        UMB_LOGE(kEditorServiceTag, "UpdateAnimationFilter bad span");
        return 0;
    }
    EditorFilterState::AnimationFilter& entry = found->second;
    // A copy, so the render side never sees the option change under it.
    auto option = CopyOf(*entry.option);
    // Compared with the requested times, not the mapped ones, and before the span is overwritten
    // below. Otherwise a filter under a time effect would look moved although the caller gave the
    // same span.
    const bool sameSpan =
        entry.span.sourceStart == args.start && entry.span.sourceDuration == args.duration;
    entry.span = RetimedSpan::Given(option->tag, args.start, args.duration);
    // The new span starts without the mark set at creation, so it is taken over from the option.
    // The direction thus stays the same whatever time effect is in force now.
    entry.span.reverse = option->reverse != 0;
    RemapThroughTimeEffect({&entry.span}, RetimeGroupKind::kAnimationFilters);
    option->start = entry.span.start;
    option->duration = entry.span.duration;
    option->timeMap = entry.span.entries;
    if (option->package) {
        option->params = tolm::CustomizedEffectBuilder::ParseConfig(args.parameterText);
    }
    entry.option = option;
    // The record is up to date at this point. A filter that is not laid out has no action to
    // change and is picked up by ReapplyFilterArea.
    if (!LayoutLive() || entry.actionId == 0) return 0;
    if (Action* action = layout_.FindAction(entry.actionId)) action->setOption(option);
    UMB_LOGD(kEditorServiceTag, "update animation effect path:%s", option->extraText.c_str());
    // With an unchanged span only the parameters differ, and sending the one option is enough. A
    // moved filter, or one without a linked render plugin, goes through the scene layout.
    if (sameSpan && render_ && renderLinked_) {
        render_->RenderReqOption(entry.actionId, option);
    } else {
        UpdateSceneLayout(true, false);
    }
    return 0;
}

// Takes the filter out of the layout and then drops its record; the action id needed for the first
// step is in that record, so the order matters. An unknown id changes no filter and still answers
// 0.
int32_t EditorService::DeleteAnimationFilter(int32_t effectId) {
    auto found = filterState_.animationFilters.find(effectId);
    if (found != filterState_.animationFilters.end()) {
        if (LayoutLive() && found->second.actionId != 0) {
            layout_.RemoveAnimationEffect(found->second.actionId);
        }
        filterState_.animationFilters.erase(found);
    }
    UpdateSceneLayout(true, false);
    RequestRefreshForce();
    return 0;
}

// Adds a blurred background to a main-track stream. The requested start counts from the stream's
// own start, while the option holds times of the whole track after the time effect. A stream may
// have several blurs; the returned id is counted per stream, so deletion needs both the stream and
// the id.
int32_t EditorService::ApplyBlurBackground(const BlurBackgroundArgs& args) {
    if (!ValidSpan(args.start, args.duration) || !std::isfinite(args.radius) || args.radius < 0) {
        UMB_LOGE(kEditorServiceTag, "ApplyBlurBackgroundDisplay bad request");
        return kEditorBadArgument;
    }
    // B less O is the stream's start on the main track.
    const auto stream =
        std::find_if(mainVideo_.begin(), mainVideo_.end(),
                     [&](const FileStreamTrack& t) { return t.mid == args.streamId; });
    if (stream == mainVideo_.end()) {
        UMB_LOGE(kEditorServiceTag, "ApplyBlurBackgroundDisplay stream %d is not on the main track",
                 args.streamId);
        return kEditorUnknownStream;
    }
    const int64_t base = stream->mStartTime;
    // ValidSpan has already shown that start + duration fits, so the subtraction on the right
    // cannot go below zero. This check adds the stream's start to the sum.
    if (base > INT64_MAX - args.start - args.duration) return kEditorBadArgument;
    // Both ends through the effect in force; an inversion reverses them, so they are ordered.
    int64_t begin = MapToEffectTime(base + args.start);
    int64_t end = MapToEffectTime(base + args.start + args.duration);
    // For a stream at 2000000 with start 500000 and duration 1000000, the ends before mapping are
    // 2500000 and 3500000. If the effect returns 7500000 and 6500000 for them, the swap gives
    // start 6500000 and duration 1000000; without it the duration would be negative.
    if (end < begin) std::swap(begin, end);
    auto option = std::make_shared<BlurBackgroundOption>();
    option->targetStreamId = args.streamId;
    option->blurRadius = args.radius;
    option->start = begin;
    option->duration = end - begin;
    auto& blurs = filterState_.blurs[args.streamId];
    EditorFilterState::Blur blur;
    // One more than the last id in the list, which is the highest because entries are appended and
    // erased in order. With 0, 1 and 2 present, deleting 1 makes the next id 3, while deleting 2
    // gives 2 out again.
    blur.id = blurs.empty() ? 0 : blurs.back().id + 1;
    blur.option = option;
    // The layout's index is kept apart from the returned id, since it changes when the blur is
    // laid out again.
    if (LayoutLive()) blur.layoutIndex = layout_.AddBlurBackgroundDisplay(option);
    blurs.push_back(blur);
    UpdateSceneLayout(true, false);
    return blur.id;
}

// Removes one blur by stream and id. An unknown pair is no error, and the scene is updated all the
// same. The stream's list stays in the map when it becomes empty, and its ids then start again
// from 0.
int32_t EditorService::DeleteBlurBackground(const DeleteBlurArgs& args) {
    auto found = filterState_.blurs.find(args.streamId);
    if (found != filterState_.blurs.end()) {
        auto& list = found->second;
        auto blur = std::find_if(list.begin(), list.end(), [&](const EditorFilterState::Blur& b) {
            return b.id == args.blurId;
        });
        if (blur != list.end()) {
            if (LayoutLive() && blur->layoutIndex >= 0) {
                layout_.DeleteBlurBackgroundDisplay(blur->layoutIndex, args.streamId);
            }
            list.erase(blur);
        }
    }
    UpdateSceneLayout(true, false);
    return 0;
}

// Sets the look-up table of a target, or removes it when the path is empty or the intensity is
// exactly 0. The target holds one table, so a new one replaces the old. The file is checked only
// when a table is to be set, so removal works after the file is gone.
int32_t EditorService::SetLutFilter(const LutFilterArgs& args) {
    const int32_t target = LayoutTarget(args.streamId);
    if (!std::isfinite(args.intensity) || !ValidSpan(args.start, args.duration)) {
        UMB_LOGE(kEditorServiceTag, "SetFilter bad request");
        return kEditorBadArgument;
    }
    if (!args.path.empty() && args.intensity != 0.0f) {
        if (!IsFile(args.path)) {
            UMB_LOGE(kEditorServiceTag, "look-up table %s missing", args.path.c_str());
            return kEditorPathMissing;
        }
        auto option = std::make_shared<LutOption>();
        option->lutPath = args.path;
        // Kept within 0 to 1: a request of 1.5 is stored as 1. NaN and infinity were refused
        // above, as NaN would pass through the clamp unchanged.
        option->intensity = std::clamp(args.intensity, 0.0f, 1.0f);
        option->start = args.start;
        option->duration = args.duration;
        filterState_.luts[target] = option;
        if (LayoutLive()) layout_.SetFilter(target, option);
    } else {
        filterState_.luts.erase(target);
        if (LayoutLive()) layout_.SetFilter(target, nullptr);
    }
    UpdateSceneLayout(true, false);
    RequestRefreshForce();
    return 0;
}

// Stores one of five colour values for a stream and hands it to the matching layout setter. The
// value is not limited to a range here, only required to be finite. Unlike a look-up table, the
// adjustment keeps the caller's stream id and does not go through LayoutTarget.
int32_t EditorService::AdjustColour(size_t which, const ColourAdjustArgs& args) {
    if (which >= 5 || !std::isfinite(args.value)) {
        UMB_LOGE(kEditorServiceTag, "colour adjustment bad value");
        return kEditorBadArgument;
    }
    filterState_.adjustments[args.streamId][which] = args.value;
    if (LayoutLive()) {
        using Setter = void (NerboEditorLayout::*)(int32_t, float);
        // Indexed by which, so the order has to stay that of kAdjustmentTasks. The bound of 5
        // checked at the top keeps the index inside this table.
        static constexpr Setter kSetters[] = {
            &NerboEditorLayout::SetBrightness, &NerboEditorLayout::SetContrast,
            &NerboEditorLayout::SetSaturation, &NerboEditorLayout::SetSharpness,
            &NerboEditorLayout::SetVignette};
        (layout_.*kSetters[which])(args.streamId, args.value);
    }
    UpdateSceneLayout(true, false);
    RequestRefreshForce();
    return 0;
}

// Undoes one group of effects, chosen by kind. An unknown kind answers 0 and changes nothing.
int32_t EditorService::ResetEffect(int32_t kind) {
    switch (kind) {
        case kResetMusic:
            return ResetMusic();
        case kResetMv: {
            ClearMv();
            UpdateSceneLayout(true, false);
            return UpdateAllStreams();
        }
        // Takes away only the sound of the MV; the picture side stays. The streams are updated
        // first, and the audio options follow only if that succeeded.
        case kResetMvAudio: {
            mvAudio_.clear();
            filterState_.mvAudioPath.clear();
            int32_t rc = UpdateAllStreams();
            if (rc != 0) {
                UMB_LOGE(kEditorServiceTag, "update all stream failed,result is %d", rc);
                return rc;
            }
            return UpdateAudioOptionList();
        }
        case kResetTimeEffects:
            return ResetTimeEffects();
        default:
            return 0;
    }
}

void EditorService::RegisterFilterRetiming() {
    // Registers two functions for the animation filters: one collects the spans to map again, the
    // other carries the mapped spans into the options and updates the scene once for them all.
    SetRetimeGroup("animation filters",
                   RetimeSource{RetimeGroupKind::kAnimationFilters,
                                [this] {
                                    // The group holds pointers into the records, so it is
                                    // collected anew on each call and must not be kept across an
                                    // insertion or deletion of filters.
                                    RetimeGroup group;
                                    for (auto& [id, entry] : filterState_.animationFilters) {
                                        group.push_back(&entry.span);
                                    }
                                    return group;
                                },
                                [this] {
                                    for (auto& [id, entry] : filterState_.animationFilters) {
                                        ApplyAnimationFilterSpans(entry);
                                    }
                                    UpdateSceneLayout(true, false);
                                }});
    // The same pair for captions. One caption contributes several spans: its group, its box and
    // each of its glyphs.
    SetRetimeGroup("captions", RetimeSource{RetimeGroupKind::kCaptions,
                                            [this] {
                                                RetimeGroup group;
                                                for (auto& [id, entry] : filterState_.captions) {
                                                    group.push_back(&entry.groupSpan);
                                                    group.push_back(&entry.boxSpan);
                                                    // By reference, because the address of the stored
                                                    // span is needed; a copy would be gone at the end of
                                                    // the pass.
                                                    for (auto& span : entry.glyphSpans) {
                                                        group.push_back(&span);
                                                    }
                                                }
                                                return group;
                                            },
                                            [this] {
                                                for (auto& [id, entry] : filterState_.captions) {
                                                    ApplyCaptionSpans(entry);
                                                }
                                                UpdateSceneLayout(true, false);
                                            }});
}

// Carries a record's mapped span into its option. The option is replaced by a changed copy, so a
// reader of the old one never sees it half updated. The scene update is left to the caller, which
// runs it once after all entries.
void EditorService::ApplyAnimationFilterSpans(EditorFilterState::AnimationFilter& entry) {
    auto option = CopyOf(*entry.option);
    option->start = entry.span.start;
    option->duration = entry.span.duration;
    option->timeMap = entry.span.entries;
    entry.option = option;
    if (!LayoutLive() || entry.actionId == 0) return;
    if (Action* action = layout_.FindAction(entry.actionId)) action->setOption(option);
}

// Fills a layout again from filterState_, the service's own record of this area. The layout is
// used without a LayoutLive check, so the caller must have it ready. Requests are not checked
// again: the stored options passed their checks when they were made.
void EditorService::ReapplyFilterArea() {
    for (auto& [slot, option] : filterState_.filters) layout_.ApplyFilter(nullptr, option, slot);
    for (auto& [target, option] : filterState_.luts) layout_.SetFilter(target, option);
    for (auto& [streamId, values] : filterState_.adjustments) {
        // Tests whether a value was ever set, not whether it differs from zero: an adjustment set
        // to 0 is applied again, while one that was never set is left at the layout's default.
        if (values[0]) layout_.SetBrightness(streamId, *values[0]);
        if (values[1]) layout_.SetContrast(streamId, *values[1]);
        if (values[2]) layout_.SetSaturation(streamId, *values[2]);
        if (values[3]) layout_.SetSharpness(streamId, *values[3]);
        if (values[4]) layout_.SetVignette(streamId, *values[4]);
    }
    for (auto& [streamId, list] : filterState_.blurs) {
        // Stores the new index, because DeleteBlurBackground would otherwise address the layout
        // with the old one.
        for (auto& blur : list) blur.layoutIndex = layout_.AddBlurBackgroundDisplay(blur.option);
    }
    for (auto& [id, entry] : filterState_.animationFilters) {
        // The size is taken from the layout as it is now, which may differ from the one at
        // creation. A negative size becomes 0 first, as the unsigned cast would turn it into a
        // huge number.
        entry.option->width = uint32_t(std::max(layout_.width(), 0));
        entry.option->height = uint32_t(std::max(layout_.height(), 0));
        // The old action id does not belong to this layout and is cleared before a new one is
        // assigned. The map key stays, so the id the caller holds remains valid although the
        // action behind it has changed.
        entry.actionId = 0;
        layout_.ApplyAnimationEffect(&entry.actionId, entry.option);
    }
    LayOutMv();
    for (auto& [id, entry] : filterState_.captions) LayOutCaption(entry);
}

}  // namespace zerivo::nerbo

// The named tasks of the editor service: each runs one operation on the service's queue with the
// caller's argument record. A record of the wrong type is refused with -2.

#include <any>

#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorCallback.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorServiceTaskArgs.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/model/Pip.h"

namespace zerivo::nerbo {
namespace {
using editor_task::With;
}  // namespace

// Builds the table on the first call and returns the same one from then on; a function-local
// static is initialised once even when several threads arrive together. CoreTasks gives the base
// map and each Add...Tasks call then writes its names into it. Entries set through operator[], as
// the time-effect and view tasks are, replace an earlier entry of the same name, so task names
// must stay distinct across the groups.
const EditorService::TaskTable& EditorService::Handlers() {
    static const TaskTable table = [] {
        TaskTable all = CoreTasks();
        AddTimeEffectTasks(all);
        AddMusicTasks(all);
        AddViewTasks(all);
        AddFilterTasks(all);
        AddDisplayTasks(all);
        return all;
    }();
    return table;
}

// Two shapes of handler live here. With<T> unpacks the argument record and passes it on as a T,
// while the tasks without arguments take the raw std::any and ignore it, so Play or Release run
// whatever the caller hands over.
EditorService::TaskTable EditorService::CoreTasks() {
    return {
        {"Init", With<EditorInitParams>(
                     [](EditorService& s, const EditorInitParams& p) { return s.InitService(p); })},
        {"CustomRender", With<EditorCallback*>([](EditorService& s, EditorCallback* callback) {
             return s.SetCallback(callback);
         })},
        {"Release",
         [](EditorService& s, const std::any&) {
             // Answers 0 in every case; the release reports no result through this task.
             s.ReleaseService();
             return 0;
         }},
        {"Prepare", [](EditorService& s, const std::any&) { return s.Transition(kStepPrepare); }},
        {"Play", [](EditorService& s, const std::any&) { return s.Transition(kStepPlay); }},
        {"Stop", [](EditorService& s, const std::any&) { return s.Transition(kStepStop); }},
        {"UnPrepare",
         [](EditorService& s, const std::any&) { return s.Transition(kStepUnPrepare); }},
        {"Pause", [](EditorService& s, const std::any&) { return s.Pause(); }},
        {"AddVideo",
         With<AddVideoArgs>([](EditorService& s, const AddVideoArgs& a) { return s.AddVideo(a); })},
        {"UpdateStream", With<UpdateStreamArgs>([](EditorService& s, const UpdateStreamArgs& a) {
             return s.UpdateStream(a);
         })},
        {"AddPip", With<std::shared_ptr<Pip>>([](EditorService& s, const std::shared_ptr<Pip>& p) {
             return s.AddPip(p);
         })},
        {"updateFadeInFadeOut", With<FadeArgs>([](EditorService& s, const FadeArgs& f) {
             // The fade is applied first and the audio option list updated after it; the task's
             // answer is that of the list update alone.
             s.UpdateFadeInFadeOut(f.streamId, f.durationMs, f.shape, f.fadeIn);
             return s.UpdateAudioOptionList();
         })},
        {"SetDisplay", With<std::shared_ptr<platform::OffscreenView>>(
                           [](EditorService& s, const std::shared_ptr<platform::OffscreenView>& v) {
                               return s.SetDisplay(v);
                           })},
        {"DrawToBuffer", With<DrawToBufferArgs>([](EditorService& s, const DrawToBufferArgs& a) {
             return s.DrawToBuffer(a);
         })},
        {"AudioEffect", With<AudioEffectArgs>([](EditorService& s, const AudioEffectArgs& a) {
             // The option list is updated only when AudioEffect returns true, and the caller gets
             // 0 either way. RemoveAudioEffect below differs: after a removal it answers with the
             // result of the list update.
             if (s.AudioEffect(a.streamId, uint32_t(a.type), a.value)) s.UpdateAudioOptionList();
             return 0;
         })},
        {"RemoveAudioEffect", With<AudioEffectArgs>([](EditorService& s, const AudioEffectArgs& a) {
             return s.RemoveAudioEffect(a.type, a.streamId) ? s.UpdateAudioOptionList() : 0;
         })},
        {"RemovePip", With<int32_t>([](EditorService& s, int32_t id) { return s.RemovePip(id); })},
        {"UpdatePip",
         With<std::shared_ptr<Pip>>(
             [](EditorService& s, const std::shared_ptr<Pip>& p) { return s.UpdatePip(p); })},
        {"Draw", With<int64_t>([](EditorService& s, int64_t time) {
             // There may be no render plugin yet, and its id is needed to address the message. The
             // answer is the result of SendMsg for the request.
             if (!s.render_) return kEditorWrongState;
             return s.core_->SendMsg(s.render_->id(), std::make_shared<RenderRequestDrawReq>(time));
         })},
        {"AsyncScreenCapture",
         With<ScreenCaptureArgs>([](EditorService& s, const ScreenCaptureArgs& a) {
             // Two refusals share this line, and the missing render plugin wins: with neither a
             // plugin nor a callback the answer is kEditorWrongState, with only the callback
             // missing it is kEditorBadArgument.
             if (!s.render_ || !a.done) return !s.render_ ? kEditorWrongState : kEditorBadArgument;
             return s.core_->SendMsg(s.render_->id(), std::make_shared<RenderAsyncScreenCaptureReq>(
                                                          a.time, a.tolerance, a.done));
         })},
        {"CacheSize", With<int32_t>([](EditorService& s, int32_t size) {
             // Checked before the cast below, which would turn -1 into 4294967295.
             if (size <= 0) return kEditorBadArgument;
             s.cacheSize_ = uint32_t(size);
             return 0;
         })},
        {"SetOutputPath", With<std::string>([](EditorService& s, const std::string& path) {
             // An empty path is refused and the path set earlier stays in force.
             if (path.empty()) return kEditorBadArgument;
             s.outputPath_ = path;
             return 0;
         })},
        {"SetFps", With<double>([](EditorService& s, double fps) {
             // NaN, rates at or below 0 and rates the render's 32-bit frame rate cannot hold
             // are refused.
             if (!(fps > 0.0) || fps > kEditorMaxFps) return kEditorBadArgument;
             // Infinity fails the upper bound above, so the rate passed on is finite, above 0 and
             // at most kEditorMaxFps.
             return s.UpdateSceneParam(fps);
         })},
        {"BatchOperationReq",
         With<int32_t>([](EditorService& s, int32_t flag) { return s.SetBatch(flag ? 1 : 0); })},
        {"SetBGColor", With<uint64_t>([](EditorService& s, uint64_t colour) {
             // Only the low 32 bits count: 0x1FF000000 is used as 0xFF000000. The layout holds the
             // colour, so the scene is updated right after.
             s.layout_.SetBackgroundColor(uint32_t(colour));
             s.UpdateSceneLayout(true, false);
             return 0;
         })},
        {"Seek", With<int64_t>([](EditorService& s, int64_t t) { return s.Seek(t); })},
        {"SetMode", With<int32_t>([](EditorService& s, int32_t mode) { return s.SetMode(mode); })},
        {"SetVideoEncodeParam", With<EncodeParams>([](EditorService& s, const EncodeParams& p) {
             return s.SetEncodeParams(p);
         })},
        {"RequestLayout",
         [](EditorService& s, const std::any&) {
             // The scene layout is updated before the refresh is requested, so that the forced
             // refresh comes after the new layout.
             s.UpdateSceneLayout(true, false);
             s.RequestRefreshForce();
             return 0;
         }},
    };
}

}  // namespace zerivo::nerbo

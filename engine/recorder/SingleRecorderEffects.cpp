// The picture effects of SingleRecorderService: beauty, filter and animation filter. Each request
// changes the layout's effect chain and hands the new scene to the render plugin; a service
// without a layout (before Init, after UnInit) refuses them with kRecorderErrWrongState.

#include <memory>
#include <string>

#include "engine/layout/RecordLayout.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/recorder/RecorderEffectOptions.h"
#include "engine/recorder/RecorderService.h"
#include "engine/recorder/RecorderViewOptions.h"
#include "engine/recorder/SingleRecorderLog.h"
#include "engine/recorder/SingleRecorderService.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/ShaderFilterOption.h"

namespace zerivo::nerbo {

namespace single_recorder_effects_detail {

// Edits the layout's effect chain first and then has updateSceneLayout send the resulting scene,
// so the layout holds the effect state and the render plugin follows it. What that hand-over
// returns is passed to LogSceneResult and never changes the caller's answer. New parameters for
// the animation filter in place go another way: they are stored in the layout and sent straight to
// its node, with no new scene. The tasks capture the request by reference, so it must stay alive
// until RunTask has run them.
constexpr const char* kUnit = "single_recorder_service";

}  // namespace single_recorder_effects_detail

namespace sred = single_recorder_effects_detail;
namespace reo = recorder_effect_options;
namespace rvo = recorder_view_options;

// The level goes to the layout as it came, with no range test here. It is also reported when the
// scene hand-over failed.
int32_t SingleRecorderService::SetBeautyLevel(const RecorderBeautyLevelReq& req) {
    return RunTask("SetBeautyLevel", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderBeautyLevelReq level %d", req.level);
        if (!mLayout) return rvo::NoLayout(sred::kUnit);
        mLayout->setBeautyLevel(req.level);
        rvo::LogSceneResult(sred::kUnit, updateSceneLayout());
        Report(2011, "beauty_level=%d", req.level);
        return 0;
    });
}

int32_t SingleRecorderService::ApplyFilter(const RecorderFilterReq& req) {
    return RunTask("ApplyFilter", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderFilterReq filepath %s", req.path.c_str());
        if (!mLayout) return rvo::NoLayout(sred::kUnit);
        std::shared_ptr<ShaderFilterOption> option;
        // The option is built before the layout is touched, so a failed build leaves the former
        // filter in place.
        const int32_t made = reo::MakeFilterOption(sred::kUnit, req.path, option);
        // A result of 0 without an option also ends here: the caller gets 0 and the chain stays as
        // it was.
        if (made != 0 || !option) return made;
        uint32_t id = 0;
        mLayout->applyFilter(&id, option);
        rvo::LogSceneResult(sred::kUnit, updateSceneLayout());
        Report(2009, "path=%s", rvo::BaseName(req.path).c_str());
        return 0;
    });
}

int32_t SingleRecorderService::RemoveFilter() {
    return RunTask("RemoveFilter", [this] {
        SRS_LOG(kSrsDebug, "RecorderRemoveFilterReq");
        if (!mLayout) return rvo::NoLayout(sred::kUnit);
        // A null option takes the filter out, and with no node to name the id pointer is null too.
        mLayout->applyFilter(nullptr, nullptr);
        rvo::LogSceneResult(sred::kUnit, updateSceneLayout());
        return 0;
    });
}

int32_t SingleRecorderService::ApplyAnimationFilter(const RecorderAnimationFilterReq& req) {
    return RunTask("ApplyAnimationFilter", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderAnimationFilterReq filepath %s ", req.path.c_str());
        if (!mLayout) return rvo::NoLayout(sred::kUnit);
        std::shared_ptr<AnimationFilterOption> option;
        const int32_t made = reo::MakeAnimationFilterOption(sred::kUnit, req, option);
        if (made != 0) return made;
        uint32_t id = 0;
        mLayout->applyAnimationFilter(&id, option);
        SRS_LOG(kSrsDebug, "RecorderAnimationFilterReq kind %d id %u", option->tag, id);
        rvo::LogSceneResult(sred::kUnit, updateSceneLayout());
        // The node's id is the answer: the caller passes it back as index to
        // UpdateAnimationFilter.
        return static_cast<int32_t>(id);
    });
}

int32_t SingleRecorderService::UpdateAnimationFilter(const RecorderUpdateAnimationFilterReq& req) {
    return RunTask("UpdateAnimationFilter", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderUpdateAnimationFilterReq");
        if (!mLayout) return rvo::NoLayout(sred::kUnit);
        // Only the animation filter in place takes parameters: another id could name a node of
        // any kind.
        const Action* current = mLayout->getAnimationFilterAction();
        // The sign is tested before the cast, since -1 would turn into 4294967295. With node 7 in
        // place only index 7 goes on; index 8 is logged and answered with 0.
        if (!current || req.index < 0 || current->getId() != static_cast<uint32_t>(req.index)) {
            SRS_LOG(kSrsWarning, "RecorderUpdateAnimationFilterReq id %d not found", req.index);
            return 0;
        }
        std::shared_ptr<AnimationFilterOption> option = reo::MakeAnimationParamsOption(req.value);
        // The layout keeps the parameters as well, so that its own copy agrees with what the
        // message below gives the running node.
        mLayout->setAnimationFilterParams(option->params);
        const auto msg = std::make_shared<RenderRequestOptionReq>(current->getId(), option, 1);
        const int32_t ret = SendToComponent(mVideoRenderPlugin, msg);
        // A failed send is only logged: the layout already holds the new parameters and the caller
        // still gets 0.
        if (ret != 0) LogSendFailed(RenderRequestOptionReq::s_type_id, ret);
        return 0;
    });
}

int32_t SingleRecorderService::RemoveAnimationFilter() {
    return RunTask("RemoveAnimationFilter", [this] {
        SRS_LOG(kSrsDebug, "RecorderRemoveAnimationFilterReq");
        if (!mLayout) return rvo::NoLayout(sred::kUnit);
        mLayout->applyAnimationFilter(nullptr, nullptr);
        rvo::LogSceneResult(sred::kUnit, updateSceneLayout());
        return 0;
    });
}

}  // namespace zerivo::nerbo

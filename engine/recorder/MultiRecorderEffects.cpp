// The picture effects of MultiRecorderService: beauty, filter and animation filter, built as the
// classic service builds them (RecorderEffectOptions) and applied to the effect display
// (mEffectDisplayId) of the BaseLayout. A service without a layout (before Init, after UnInit)
// refuses them with kRecorderErrWrongState.

#include <memory>
#include <string>

#include "engine/layout/AnimationEffect.h"
#include "engine/layout/BaseLayout.h"
#include "engine/layout/Beauty.h"
#include "engine/layout/Effect.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/recorder/MultiRecorderLog.h"
#include "engine/recorder/MultiRecorderService.h"
#include "engine/recorder/RecorderEffectOptions.h"
#include "engine/recorder/RecorderViewOptions.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/ShaderFilterOption.h"

namespace zerivo::nerbo {

namespace multi_recorder_effects_detail {

// Sets, swaps and removes picture effects as edits of mLayout, run through RunTask. The usual path
// is to refuse without a layout, build an option from the request, put it into the layout and call
// updateSceneLayout, whose result is only logged, so a failed rebuild does not change the answer.
// mAnimationFilterId links the animation requests: 0 stands for no animation filter, any other
// value is the id ApplyAnimationFilter stored. UpdateAnimationFilter does without the rebuild and
// sends a message to mVideoRenderPlugin instead.
constexpr const char* kUnit = "multi_recorder_service";

}  // namespace multi_recorder_effects_detail

namespace mred = multi_recorder_effects_detail;
namespace reo = recorder_effect_options;
namespace rvo = recorder_view_options;

// The lambda holds req by reference, so RunTask has to be done with it before it returns. The same
// goes for the requests below that take a req.
int32_t MultiRecorderService::SetBeautyLevel(const RecorderBeautyLevelReq& req) {
    return RunTask("SetBeautyLevel", [this, &req] {
        MRS_LOG(kMrsDebug, "RecorderBeautyLevelReq level %d", req.level);
        if (!mLayout) return rvo::NoLayout(mred::kUnit);
        // A negative level counts as 0. Cast directly, -3 would become 4294967293.
        Beauty::setLevel(*mLayout, static_cast<uint32_t>(req.level < 0 ? 0 : req.level),
                         mEffectDisplayId);
        rvo::LogSceneResult(mred::kUnit, updateSceneLayout());
        Report(2011, "beauty_level=%d", req.level);
        return 0;
    });
}

int32_t MultiRecorderService::ApplyFilter(const RecorderFilterReq& req) {
    return RunTask("ApplyFilter", [this, &req] {
        MRS_LOG(kMrsDebug, "RecorderFilterReq filepath %s", req.path.c_str());
        if (!mLayout) return rvo::NoLayout(mred::kUnit);
        std::shared_ptr<ShaderFilterOption> option;
        const int32_t made = reo::MakeFilterOption(mred::kUnit, req.path, option);
        // Success without an option also ends here: the answer is then 0 and the filter in place
        // stays, as the layout has not been touched yet.
        if (made != 0 || !option) return made;
        // The id is dropped after the call, since RemoveFilter names only the display.
        uint32_t id = 0;
        Effect::applyFilter(*mLayout, &id, option, mEffectDisplayId);
        rvo::LogSceneResult(mred::kUnit, updateSceneLayout());
        Report(2009, "path=%s", rvo::BaseName(req.path).c_str());
        return 0;
    });
}

int32_t MultiRecorderService::RemoveFilter() {
    return RunTask("RemoveFilter", [this] {
        MRS_LOG(kMrsDebug, "RecorderRemoveFilterReq");
        if (!mLayout) return rvo::NoLayout(mred::kUnit);
        Effect::removeFilter(*mLayout, mEffectDisplayId);
        rvo::LogSceneResult(mred::kUnit, updateSceneLayout());
        return 0;
    });
}

int32_t MultiRecorderService::ApplyAnimationFilter(const RecorderAnimationFilterReq& req) {
    return RunTask("ApplyAnimationFilter", [this, &req] {
        MRS_LOG(kMrsDebug, "RecorderAnimationFilterReq filepath %s ", req.path.c_str());
        if (!mLayout) return rvo::NoLayout(mred::kUnit);
        std::shared_ptr<AnimationFilterOption> option;
        const int32_t made = reo::MakeAnimationFilterOption(mred::kUnit, req, option);
        // The new option is built before the old filter is touched, so a request that fails here
        // leaves the current filter and its id as they were.
        if (made != 0) return made;
        // Applying a null option under the old id takes that filter out. It has to happen before
        // the id is overwritten below, because mAnimationFilterId holds a single id and the
        // earlier filter could no longer be named.
        if (mAnimationFilterId != 0) {
            uint32_t old = static_cast<uint32_t>(mAnimationFilterId);
            AnimationEffect::apply(*mLayout, &old, nullptr, mEffectDisplayId);
        }
        uint32_t id = 0;
        AnimationEffect::apply(*mLayout, &id, option, mEffectDisplayId);
        mAnimationFilterId = static_cast<int32_t>(id);
        MRS_LOG(kMrsDebug, "RecorderAnimationFilterReq kind %d id %u", option->tag, id);
        rvo::LogSceneResult(mred::kUnit, updateSceneLayout());
        // The answer on success is the filter's id rather than 0. The caller hands it back as
        // index in UpdateAnimationFilter.
        return mAnimationFilterId;
    });
}

int32_t MultiRecorderService::UpdateAnimationFilter(const RecorderUpdateAnimationFilterReq& req) {
    return RunTask("UpdateAnimationFilter", [this, &req] {
        MRS_LOG(kMrsDebug, "RecorderUpdateAnimationFilterReq");
        if (!mLayout) return rvo::NoLayout(mred::kUnit);
        // Only the animation filter in place takes parameters: another id could name a node of
        // any kind.
        if (mAnimationFilterId == 0 || req.index != mAnimationFilterId) {
            // An id that does not match is a warning, not an error: with filter 7 in place, index
            // 5 changes nothing and answers 0. Index 0 with no filter in place ends here too,
            // thanks to the separate test for 0.
            MRS_LOG(kMrsWarning, "RecorderUpdateAnimationFilterReq id %d not found", req.index);
            return 0;
        }
        std::shared_ptr<AnimationFilterOption> option = reo::MakeAnimationParamsOption(req.value);
        // The values go two ways: into the layout, and as a request straight to the render plugin
        // under the same id.
        AnimationEffect::setParams(*mLayout, static_cast<uint32_t>(mAnimationFilterId),
                                   option->params, mEffectDisplayId);
        const auto msg = std::make_shared<RenderRequestOptionReq>(
            static_cast<uint32_t>(mAnimationFilterId), option, 1);
        const int32_t ret = SendToComponent(mVideoRenderPlugin, msg);
        // A failed send is logged and the answer stays 0, as the layout has already taken the
        // values.
        if (ret != 0) LogSendFailed(RenderRequestOptionReq::s_type_id, ret);
        return 0;
    });
}

int32_t MultiRecorderService::RemoveAnimationFilter() {
    return RunTask("RemoveAnimationFilter", [this] {
        MRS_LOG(kMrsDebug, "RecorderRemoveAnimationFilterReq");
        if (!mLayout) return rvo::NoLayout(mred::kUnit);
        // Removing when no filter is in place is a success: the layout is left alone, but the
        // scene is still updated.
        if (mAnimationFilterId != 0) {
            uint32_t old = static_cast<uint32_t>(mAnimationFilterId);
            AnimationEffect::apply(*mLayout, &old, nullptr, mEffectDisplayId);
            mAnimationFilterId = 0;
        }
        rvo::LogSceneResult(mred::kUnit, updateSceneLayout());
        return 0;
    });
}

}  // namespace zerivo::nerbo

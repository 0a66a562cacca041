// The picture effects of SingleRecorderService: beauty, filter and animation filter. Each request
// changes the layout's effect chain and hands the new scene to the render plugin; a service
// without a layout (before Init, after UnInit) refuses them with kRecorderErrWrongState.

#include <unistd.h>

#include <memory>
#include <string>

#include "engine/layout/RecordLayout.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/recorder/RecorderService.h"
#include "engine/recorder/SingleRecorderLog.h"
#include "engine/recorder/SingleRecorderService.h"
#include "engine/recorder/SingleRecorderViewRules.h"
#include "engine/tools/ShaderEffectConfig.h"
#include "renderer/nodes/CustomizedEffectBuilder.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/LutGlitchOption.h"
#include "renderer/options/OptionTable.h"
#include "renderer/options/ShaderFilterOption.h"

namespace zerivo::nerbo {

namespace single_recorder_effects_detail {

// The animation filter's option kind for a shader package of `type`.
int32_t AnimationKindOfType(int32_t type) {
    switch (type) {
        case 1:
            return kTagOfSoul;
        case 2:
            return kTagOfLutGlitch;
        case 3:
            return kTagOfDissolve;
        case 4:
            return kTagOfShake;
        case 5:
            return kTagOfBlurFilter;
        default:
            return kTagOfCustomizedEffect;
    }
}

}  // namespace single_recorder_effects_detail

namespace sred = single_recorder_effects_detail;
namespace svr = single_recorder_view_rules;

int32_t SingleRecorderService::SetBeautyLevel(const RecorderBeautyLevelReq& req) {
    return RunTask("SetBeautyLevel", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderBeautyLevelReq level %d", req.level);
        if (!mLayout) return svr::NoLayout();
        mLayout->setBeautyLevel(req.level);
        svr::LogSceneResult(updateSceneLayout());
        Report(2011, "beauty_level=%d", req.level);
        return 0;
    });
}

int32_t SingleRecorderService::ApplyFilter(const RecorderFilterReq& req) {
    return RunTask("ApplyFilter", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderFilterReq filepath %s", req.path.c_str());
        if (!mLayout) return svr::NoLayout();
        if (req.path.empty()) {
            SRS_LOG(kSrsWarning, "RecorderFilterReq failed");
            return 0;
        }
        zerivo::ShaderEffectConfig config;
        if (!zerivo::ParseShaderEffectConfig(req.path.c_str(), config)) {
            SRS_LOG(kSrsError, "RecorderFilterReq parse effect fail");
            return svr::kErrBadEffectPackage;
        }
        auto option = std::make_shared<ShaderFilterOption>();
        option->vertexText = config.vertex;
        option->fragmentText = config.fragment;
        for (const std::string& image : config.images) {
            // The reader answers an empty name as the folder itself.
            if (!image.empty() && image.back() != '/') option->lookupPaths.push_back(image);
        }
        uint32_t id = 0;
        mLayout->applyFilter(&id, option);
        svr::LogSceneResult(updateSceneLayout());
        Report(2009, "path=%s", svr::BaseName(req.path).c_str());
        return 0;
    });
}

int32_t SingleRecorderService::RemoveFilter() {
    return RunTask("RemoveFilter", [this] {
        SRS_LOG(kSrsDebug, "RecorderRemoveFilterReq");
        if (!mLayout) return svr::NoLayout();
        mLayout->applyFilter(nullptr, nullptr);
        svr::LogSceneResult(updateSceneLayout());
        return 0;
    });
}

int32_t SingleRecorderService::ApplyAnimationFilter(const RecorderAnimationFilterReq& req) {
    return RunTask("ApplyAnimationFilter", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderAnimationFilterReq filepath %s ", req.path.c_str());
        if (!mLayout) return svr::NoLayout();
        if (req.path.empty() || ::access(req.path.c_str(), F_OK) != 0) {
            SRS_LOG(kSrsError, "RecorderAnimationFilterReq path not found");
            return kRecorderErrNoResource;
        }
        std::shared_ptr<AnimationFilterOption> option;
        int code = 0;
        if (auto package = tolm::CustomizedEffectBuilder::LoadConfig(req.path, code)) {
            option = std::make_shared<AnimationFilterOption>(kTagOfCustomizedEffect);
            option->package = std::move(package);
            option->params = tolm::CustomizedEffectBuilder::ParseConfig(req.param);
        } else {
            zerivo::ShaderEffectConfig config;
            if (!zerivo::ParseShaderEffectConfig(req.path.c_str(), config)) {
                SRS_LOG(kSrsError, "RecorderAnimationFilterReq parse effect fail");
                return svr::kErrBadEffectPackage;
            }
            const int32_t kind = sred::AnimationKindOfType(config.type);
            if (kind == kTagOfLutGlitch) {
                auto lut = std::make_shared<LutGlitchOption>();
                lut->lutPath = req.path + "/" + "color.png";
                lut->noisePath = req.path + "/" + "color2.png";
                SRS_LOG(kSrsDebug, "RecorderAnimationFilterReq tables %s %s", lut->lutPath.c_str(),
                        lut->noisePath.c_str());
                option = std::move(lut);
            } else {
                option = std::make_shared<AnimationFilterOption>(kind);
            }
        }
        uint32_t id = 0;
        mLayout->applyAnimationFilter(&id, option);
        SRS_LOG(kSrsDebug, "RecorderAnimationFilterReq kind %d id %u", option->tag, id);
        svr::LogSceneResult(updateSceneLayout());
        return static_cast<int32_t>(id);
    });
}

int32_t SingleRecorderService::UpdateAnimationFilter(const RecorderUpdateAnimationFilterReq& req) {
    return RunTask("UpdateAnimationFilter", [this, &req] {
        SRS_LOG(kSrsDebug, "RecorderUpdateAnimationFilterReq");
        if (!mLayout) return svr::NoLayout();
        // Only the animation filter in place takes parameters: another id could name a node of
        // any kind.
        const Action* current = mLayout->getAnimationFilterAction();
        if (!current || req.index < 0 || current->getId() != static_cast<uint32_t>(req.index)) {
            SRS_LOG(kSrsWarning, "RecorderUpdateAnimationFilterReq id %d not found", req.index);
            return 0;
        }
        std::shared_ptr<RecordLayout::AnimationParams> params =
            tolm::CustomizedEffectBuilder::ParseConfig(req.value);
        mLayout->setAnimationFilterParams(params);
        auto option = std::make_shared<AnimationFilterOption>(kTagOfCustomizedEffect);
        option->params = std::move(params);
        const auto msg = std::make_shared<RenderRequestOptionReq>(current->getId(), option, 1);
        const int32_t ret = SendToComponent(mVideoRenderPlugin, msg);
        if (ret != 0) LogSendFailed(RenderRequestOptionReq::s_type_id, ret);
        return 0;
    });
}

int32_t SingleRecorderService::RemoveAnimationFilter() {
    return RunTask("RemoveAnimationFilter", [this] {
        SRS_LOG(kSrsDebug, "RecorderRemoveAnimationFilterReq");
        if (!mLayout) return svr::NoLayout();
        mLayout->applyAnimationFilter(nullptr, nullptr);
        svr::LogSceneResult(updateSceneLayout());
        return 0;
    });
}

}  // namespace zerivo::nerbo

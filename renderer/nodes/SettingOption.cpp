#include "renderer/nodes/SettingOption.h"

#include "engine/core/plugin/RTTI.h"
#include "renderer/nodes/AlphaTrackNode.h"
#include "renderer/nodes/BackgroundDisplayNodeGroup.h"
#include "renderer/nodes/BeautyNode.h"
#include "renderer/nodes/BlurImageNode.h"
#include "renderer/nodes/ColorAdjustNode.h"
#include "renderer/nodes/CustomNode.h"
#include "renderer/nodes/CustomizedEffectBuilder.h"
#include "renderer/nodes/DisplayNode.h"
#include "renderer/nodes/DisplayNode2.h"
#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/nodes/LutFilterNode.h"
#include "renderer/nodes/LutGlitchNode.h"
#include "renderer/nodes/OutputNode.h"
#include "renderer/nodes/PureColorBorderNode.h"
#include "renderer/nodes/QVNNode.h"
#include "renderer/nodes/RawDataOutputNode.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/nodes/ShaderFilterNode.h"
#include "renderer/nodes/TextureNode.h"
#include "renderer/nodes/TransitionNodeDeprecated.h"
#include "renderer/nodes/VideoEqNode.h"
#include "renderer/nodes/VideoLayoutNode.h"
#include "renderer/nodes/VignetteNode.h"
#include "renderer/options/AlphaTrackOption.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/AugmentationOption.h"
#include "renderer/options/BackgroundGroupOption.h"
#include "renderer/options/BeautyOption.h"
#include "renderer/options/BlurImageOption.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/ColorAdjustOption.h"
#include "renderer/options/CustomRenderOption.h"
#include "renderer/options/DisplayOutputOption.h"
#include "renderer/options/LutGlitchOption.h"
#include "renderer/options/LutOption.h"
#include "renderer/options/MirrorOption.h"
#include "renderer/options/Option.h"
#include "renderer/options/OptionTable.h"
#include "renderer/options/OptionTags.h"
#include "renderer/options/PureColorBorderOption.h"
#include "renderer/options/ShaderFilterOption.h"
#include "renderer/options/TransitionDeprecatedOption.h"
#include "renderer/options/VideoLayoutOption.h"
#include "renderer/options/ViewOption.h"
#include "renderer/options/ViewSizeOption.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/Vector.h"

namespace tolm::setting_option {
namespace {

using zerivo::nerbo::Option;

constexpr const char* kUnit = "setting_option";

#define SETTING_LOG(level) TOLM_LOG_AS(kUnit, (level))

// The node as a T, or null with an error line naming the tag.
template <class T>
T* NodeAs(QVNNode* node, int32_t tag, const char* className) {
    T* typed = RTTI_Cast<T>(node);
    if (!typed) {
        SETTING_LOG(kLogError)
        ("tag(%d) needs a %s: node %u skipped", tag, className, node->GetId());
    }
    return typed;
}

// The option as a T, or null with an error line naming the tag.
template <class T>
std::shared_ptr<T> OptionAs(const std::shared_ptr<Option>& option, const char* className) {
    std::shared_ptr<T> typed = avbase::RTTI::DynamicPointerCast<T>(option);
    if (!typed) {
        SETTING_LOG(kLogError)("tag(%d) option is not a %s: skipped", option->tag, className);
    }
    return typed;
}

void ApplyViewSize(QVNNode* node, const std::shared_ptr<Option>& option) {
    // Only image nodes take a view size; they are the frame-animation nodes that reach this tag.
    auto* animated = RTTI_Cast<FrameAnimationNode>(node);
    if (!animated) return;
    auto viewSize = OptionAs<zerivo::nerbo::ViewSizeOption>(option, "ViewSizeOption");
    if (!viewSize) return;
    animated->SetViewportSize(viewSize->viewSize[0], viewSize->viewSize[1]);
}

void ApplyView(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* animated = NodeAs<FrameAnimationNode>(node, option->tag, "FrameAnimationNode");
    if (!animated) return;
    auto view = OptionAs<zerivo::nerbo::ViewOption>(option, "ViewOption");
    if (!view) return;
    animated->SetLayout(Vec2(view->position[0], view->position[1]),
                        Vec2(view->size[0], view->size[1]), view->rotation, 1.0f);
}

void ApplyAlphaTrack(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* alphaNode = NodeAs<AlphaTrackNode>(node, option->tag, "AlphaTrackNode");
    if (!alphaNode) return;
    auto track = OptionAs<zerivo::nerbo::AlphaTrackOption>(option, "AlphaTrackOption");
    if (!track) return;
    alphaNode->SetTrack(track->track, track->period);
}

void ApplyMirror(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* textureNode = NodeAs<TextureNode>(node, option->tag, "TextureNode");
    if (!textureNode) return;
    auto mirror = OptionAs<zerivo::nerbo::MirrorOption>(option, "MirrorOption");
    if (!mirror) return;
    textureNode->SetScale(mirror->scale[0], mirror->scale[1], mirror->scale[2]);
    textureNode->SetRotation(Vec3{0, 0, 1}, float(mirror->angle));
    textureNode->SetPosition(mirror->position[0], mirror->position[1], mirror->position[2]);
}

// Tags 2 and 3: the loadable node takes the whole option.
void ApplyLoadable(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* loadable = NodeAs<LoadableNode>(node, option->tag, "LoadableNode");
    if (!loadable) return;
    loadable->applyOption(option);
}

void ApplyDisplayOutput2(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* display = NodeAs<DisplayNode2>(node, option->tag, "DisplayNode2");
    if (!display) return;
    auto record = OptionAs<zerivo::nerbo::DisplayOutputOption>(option, "DisplayOutputOption");
    if (!record) return;
    SETTING_LOG(kLogDebug)("set kTagOfDisplayOutput2");
    display->SetWindow(record->window.lock());
    display->SetAspectFill(record->fillMode == zerivo::nerbo::DisplayOutputOption::kAspectFill ? 1
                                                                                               : 0);
    display->SetTargetSize(record->width, record->height);
    SETTING_LOG(kLogDebug)("set kTagOfDisplayOutput2 finish");
}

// Tag 8. A sink of null leaves the node's sink (the canvas gives its own at creation).
void ApplyBufferOutput(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* output = NodeAs<OutputNode>(node, option->tag, "OutputNode");
    if (!output) return;
    auto record = OptionAs<zerivo::nerbo::BufferOutputOption>(option, "BufferOutputOption");
    if (!record) return;
    output->SetSize(record->width, record->height);
    if (record->sink) output->SetFrameSink(record->sink);
    output->SetFps(record->fps);
    output->SetScale(record->flip[0], record->flip[1], record->flip[2]);
    output->SetHoldPts(record->holdPts);
    if (auto* raw = RTTI_Cast<RawDataOutputNode>(node)) raw->SetPixelFormat(record->pixelFormat);
}

// Tags 54 to 58: the colour node's value; the vignette through its own setter.
void ApplyColorAdjust(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto record = OptionAs<zerivo::nerbo::ColorAdjustOption>(option, "ColorAdjustOption");
    if (!record) return;
    if (option->tag == zerivo::nerbo::kTagOfVignette) {
        if (auto* vignette = NodeAs<VignetteNode>(node, option->tag, "VignetteNode")) {
            vignette->setVignette(record->value);
        }
        return;
    }
    if (auto* color = NodeAs<ColorAdjustNode>(node, option->tag, "ColorAdjustNode")) {
        color->SetValue(record->value);
    }
}

// Tag 59: the stream id first, then each value that is not negative ("unchanged").
void ApplyAugmentation(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* eq = NodeAs<VideoEqNode>(node, option->tag, "VideoEqNode");
    if (!eq) return;
    auto record = OptionAs<zerivo::nerbo::AugmentationOption>(option, "AugmentationOption");
    if (!record) return;
    eq->setStreamId(uint32_t(record->streamId));
    if (record->brightness >= 0) eq->setBrightness(record->brightness);
    if (record->contrast >= 0) eq->setContrast(record->contrast);
    if (record->saturation >= 0) eq->setSaturation(record->saturation);
    if (record->sharpness >= 0) eq->setSharpness(record->sharpness);
    if (record->vignette >= 0) eq->setVignette(record->vignette);
}

void ApplyDisplayOutput(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* display = NodeAs<DisplayNode>(node, option->tag, "DisplayNode");
    if (!display) return;
    auto record = OptionAs<zerivo::nerbo::DisplayOutputOption>(option, "DisplayOutputOption");
    if (!record) return;
    SETTING_LOG(kLogDebug)("set kTagOfDisplayOutput");
    display->SetWindow(record->window.lock());
    SETTING_LOG(kLogDebug)("set kTagOfDisplayOutput finish");
}

// Tags 9, 36 and 37: the shader texts (an empty one keeps the node's), then the lookup images.
void ApplyShaderFilter(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* filter = NodeAs<ShaderFilterNode>(node, option->tag, "ShaderFilterNode");
    if (!filter) return;
    auto record = OptionAs<zerivo::nerbo::ShaderFilterOption>(option, "ShaderFilterOption");
    if (!record) return;
    filter->setShaders(record->vertexText.c_str(), record->fragmentText.c_str());
    filter->setLookupImages(record->lookupPaths);
}

// Tag 12: copies of the three callbacks.
void ApplyCustomRender(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* custom = NodeAs<CustomNode>(node, option->tag, "CustomNode");
    if (!custom) return;
    auto record = OptionAs<zerivo::nerbo::CustomRenderOption>(option, "CustomRenderOption");
    if (!record) return;
    custom->SetInitCallback(record->initCallback);
    custom->SetTextureCallback(record->textureCallback);
    custom->SetDestroyCallback(record->destroyCallback);
}

void ApplyBeauty(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* beauty = NodeAs<BeautyNode>(node, option->tag, "BeautyNode");
    if (!beauty) return;
    auto record = OptionAs<zerivo::nerbo::BeautyOption>(option, "BeautyOption");
    if (!record) return;
    beauty->setLevel(int32_t(record->level));
}

// Tag 39.
void ApplyBlurImage(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* blur = NodeAs<BlurImageNode>(node, option->tag, "BlurImageNode");
    if (!blur) return;
    auto record = OptionAs<zerivo::nerbo::BlurImageOption>(option, "BlurImageOption");
    if (!record) return;
    blur->setImage(record->imagePath, Vec2(record->positionX, record->positionY),
                   Vec2(record->sizeX, record->sizeY), record->rotation);
}

// Tag 40: the lookup table, then the noise image.
void ApplyLutGlitch(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* glitch = NodeAs<LutGlitchNode>(node, option->tag, "LutGlitchNode");
    if (!glitch) return;
    auto record = OptionAs<zerivo::nerbo::LutGlitchOption>(option, "LutGlitchOption");
    if (!record) return;
    glitch->setLutPath(record->lutPath);
    glitch->setNoisePath(record->noisePath);
}

// Tags 44 and 53: the parameter overrides, when the option has them, reach the node's tree.
void ApplyCustomizedEffect(QVNNode* node, const std::shared_ptr<Option>& option, Engine* engine) {
    auto record = OptionAs<zerivo::nerbo::AnimationFilterOption>(option, "AnimationFilterOption");
    if (!record) return;
    CustomizedEffectBuilder builder;
    builder.SetEngine(engine);
    if (record->params) builder.UpdateParams(node->GetRenderTree(), *record->params);
}

// Tags 47 to 51: the kind of the tag, with the shutter's and the translation's settings.
void ApplyTransitionDeprecated(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* transition =
        NodeAs<TransitionNodeDeprecated>(node, option->tag, "TransitionNodeDeprecated");
    if (!transition) return;
    auto record =
        OptionAs<zerivo::nerbo::TransitionDeprecatedOption>(option, "TransitionDeprecatedOption");
    if (!record) return;
    transition->SetKind(uint8_t(option->tag - zerivo::nerbo::kTagOfTransitionShutter));
    if (option->tag == zerivo::nerbo::kTagOfTransitionShutter) {
        transition->SetShutter(record->orientation, record->lineWidth);
    } else if (option->tag == zerivo::nerbo::kTagOfTransitionTranslate) {
        transition->SetDirection(record->direction);
    }
}

void ApplyPureColorBorder(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* border = NodeAs<PureColorBorderNode>(node, option->tag, "PureColorBorderNode");
    if (!border) return;
    auto record = OptionAs<zerivo::nerbo::PureColorBorderOption>(option, "PureColorBorderOption");
    if (!record) return;
    border->SetBorder(*record);
}

void ApplyVideoLayout(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* layout = NodeAs<VideoLayoutNode>(node, option->tag, "VideoLayoutNode");
    if (!layout) return;
    auto record = OptionAs<zerivo::nerbo::VideoLayoutOption>(option, "VideoLayoutOption");
    if (!record) return;
    layout->SetLayoutOption(*record);
}

// Tag 63: the table image, then the intensity.
void ApplyLut(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* lut = NodeAs<LutFilterNode>(node, option->tag, "LutFilterNode");
    if (!lut) return;
    auto record = OptionAs<zerivo::nerbo::LutOption>(option, "LutOption");
    if (!record) return;
    lut->setLutPath(record->lutPath);
    lut->setIntensity(record->intensity);
}

// Time range, then visible byte: the base fields every tag ends with.
void ApplyBaseFields(QVNNode* node, const Option& option) {
    if (auto* renderNode = RTTI_Cast<RenderNode>(node)) {
        renderNode->SetTimeRange(option.start, option.duration);
    } else {
        SETTING_LOG(kLogError)
        ("node %u has no time range: tag(%d) time range skipped", node->GetId(), option.tag);
    }
    node->SetVisible(option.visible);
}

bool CheckArguments(QVNNode* node, const std::shared_ptr<Option>& option, const char* what) {
    if (node && option) return true;
    SETTING_LOG(kLogError)("%s: %s is null", what, node ? "option" : "node");
    return false;
}

}  // namespace

void ApplyOption(QVNNode* node, const std::shared_ptr<Option>& option, Engine* engine) {
    if (!CheckArguments(node, option, "ApplyOption")) return;
    const std::shared_ptr<Option> held = option;  // the scene model may replace it meanwhile
    if (held->tag == zerivo::nerbo::kTagOfViewSize) ApplyViewSize(node, held);
    switch (held->tag) {
        case zerivo::nerbo::kTagOfVideoStream:
        case zerivo::nerbo::kTagOfMvBlend:
            ApplyLoadable(node, held);
            break;
        case zerivo::nerbo::kTagOfDisplayOutput2:
            ApplyDisplayOutput2(node, held);
            break;
        case zerivo::nerbo::kTagOfBufferOutput:
            ApplyBufferOutput(node, held);
            break;
        case zerivo::nerbo::kTagOfBrightness:
        case zerivo::nerbo::kTagOfContrast:
        case zerivo::nerbo::kTagOfSaturation:
        case zerivo::nerbo::kTagOfSharpness:
        case zerivo::nerbo::kTagOfVignette:
            ApplyColorAdjust(node, held);
            break;
        case zerivo::nerbo::kTagOfAugmentation:
            ApplyAugmentation(node, held);
            break;
        case zerivo::nerbo::kTagOfView:
            ApplyView(node, held);
            break;
        case zerivo::nerbo::kTagOfAlphaTrack:
            ApplyAlphaTrack(node, held);
            break;
        case zerivo::nerbo::kTagOfMirror:
            ApplyMirror(node, held);
            break;
        case zerivo::nerbo::kTagOfBlurImage:
            ApplyBlurImage(node, held);
            break;
        case zerivo::nerbo::kTagOfDisplayOutput:
            ApplyDisplayOutput(node, held);
            break;
        case zerivo::nerbo::kTagOfShaderFilter:
        case zerivo::nerbo::kTagOfLayoutFilter:
        case zerivo::nerbo::kTagOfLayoutFilter2:
            ApplyShaderFilter(node, held);
            break;
        case zerivo::nerbo::kTagOfCustomRender:
            ApplyCustomRender(node, held);
            break;
        case zerivo::nerbo::kTagOfBeauty:
            ApplyBeauty(node, held);
            break;
        case zerivo::nerbo::kTagOfLutGlitch:
            ApplyLutGlitch(node, held);
            break;
        case zerivo::nerbo::kTagOfCustomizedEffect:
        case zerivo::nerbo::kTagOfCustomizedTransition:
            ApplyCustomizedEffect(node, held, engine);
            break;
        case zerivo::nerbo::kTagOfTransitionShutter:
        case zerivo::nerbo::kTagOfTransitionTranslate:
        case zerivo::nerbo::kTagOfTransitionCircle:
        case zerivo::nerbo::kTagOfTransitionFivePointStar:
        case zerivo::nerbo::kTagOfTransitionFade:
            ApplyTransitionDeprecated(node, held);
            break;
        case zerivo::nerbo::kTagOfPureColorBorder:
            ApplyPureColorBorder(node, held);
            break;
        case zerivo::nerbo::kTagOfVideoLayout:
            ApplyVideoLayout(node, held);
            break;
        case zerivo::nerbo::kTagOfLut:
            ApplyLut(node, held);
            break;
        default:
            break;
    }
    ApplyBaseFields(node, *held);
}

void ApplyGroupOption(QVNNode* node, const std::shared_ptr<Option>& option, Engine* /*engine*/) {
    if (!CheckArguments(node, option, "ApplyGroupOption")) return;
    const std::shared_ptr<Option> held = option;
    if (held->tag == zerivo::nerbo::kTagOfGroupBackground) {
        auto* group =
            NodeAs<BackgroundDisplayNodeGroup>(node, held->tag, "BackgroundDisplayNodeGroup");
        auto record =
            group ? OptionAs<zerivo::nerbo::BackgroundGroupOption>(held, "BackgroundGroupOption")
                  : nullptr;
        if (record) group->setBlurRanges(record->blurRanges);
    }
    ApplyBaseFields(node, *held);
}

}  // namespace tolm::setting_option

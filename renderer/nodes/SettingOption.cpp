#include "renderer/nodes/SettingOption.h"

#include "engine/core/plugin/RTTI.h"
#include "renderer/nodes/AlphaTrackNode.h"
#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/nodes/QVNNode.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/nodes/TextureNode.h"
#include "renderer/options/AlphaTrackOption.h"
#include "renderer/options/MirrorOption.h"
#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"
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

void ApplyOption(QVNNode* node, const std::shared_ptr<Option>& option, Engine* /*engine*/) {
    if (!CheckArguments(node, option, "ApplyOption")) return;
    const std::shared_ptr<Option> held = option;  // the scene model may replace it meanwhile
    if (held->tag == zerivo::nerbo::kTagOfViewSize) ApplyViewSize(node, held);
    switch (held->tag) {
        case zerivo::nerbo::kTagOfView:
            ApplyView(node, held);
            break;
        case zerivo::nerbo::kTagOfAlphaTrack:
            ApplyAlphaTrack(node, held);
            break;
        case zerivo::nerbo::kTagOfMirror:
            ApplyMirror(node, held);
            break;
        default:
            break;
    }
    ApplyBaseFields(node, *held);
}

void ApplyGroupOption(QVNNode* node, const std::shared_ptr<Option>& option, Engine* /*engine*/) {
    if (!CheckArguments(node, option, "ApplyGroupOption")) return;
    const std::shared_ptr<Option> held = option;
    ApplyBaseFields(node, *held);
}

}  // namespace tolm::setting_option

/*
 * Turns each scene request into a tree of render nodes by recursion over the scene's actions.
 * buildNode picks the action or group path, the init methods fetch a node from the cache or make
 * one, and linkInputsAndAttachments calls buildNode again for whatever hangs off it. The node
 * cache is the shared state: a scene request recycles its nodes, the build takes back those whose
 * ids return, and the spares are deleted at the end. Option requests walk the same actions but
 * only look nodes up. Drawing needs init first, then a ready loader manager.
 */
#include "engine/model/Canvas.h"

#include <algorithm>

#include "engine/core/plugin/RTTI.h"
#include "engine/model/Action.h"
#include "engine/model/ActionGroup.h"
#include "engine/model/NodeFactory.h"
#include "engine/model/RenderScene.h"
#include "engine/model/VideoFrameRequester.h"
#include "renderer/engine/Engine.h"
#include "renderer/loaders/TextureLoaderManager.h"
#include "renderer/nodes/BackgroundNode.h"
#include "renderer/nodes/ChainNodeGroup.h"
#include "renderer/nodes/CustomizedEffectBuilder.h"
#include "renderer/nodes/KeyframeAction.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/nodes/NodeCache.h"
#include "renderer/nodes/NodeGroup.h"
#include "renderer/nodes/OutputNode.h"
#include "renderer/nodes/QVNNode.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/nodes/SettingOption.h"
#include "renderer/nodes/VideoEqNode.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/BackgroundOption.h"
#include "renderer/options/ChainGroupOption.h"
#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"
#include "renderer/rhi/Mat4.h"
#include "renderer/rhi/RenderLog.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kUnit = "canvas";
#define CANVAS_LOG(level) TOLM_LOG_AS(kUnit, (level))

constexpr int64_t kMicrosPerSecond = 1000000;

// Microseconds between frames at `fps`; the default 25 fps interval for a rate that is not
// finite and positive.
int64_t IntervalOf(double fps) {
    // Written as !(fps > 0) so that NaN fails it too; the upper bound turns away infinity. 30 fps
    // gives 33333 after truncation, and 0 fps gives 40000.
    if (!(fps > 0) || fps > 1e9) return kMicrosPerSecond / 25;
    return int64_t(double(kMicrosPerSecond) / fps);
}

// Tags whose rules act on a node the action already has; they make no node of their own.
bool ActsOnExistingNode(int32_t tag) {
    // For these tags initWithAction keeps the reused node whatever its class and applies the
    // option to it, without asking NodeFactory::Fits.
    return tag == kTagOfViewSize || tag == kTagOfView;
}

// Exact match on the class name, compared as characters. The static_cast to ActionGroup in
// buildNode and updateOption relies on this answer.
bool IsGroup(Action* action) {
    return action->getClassName() == std::string_view("ActionGroup");
}

}  // namespace

Canvas::Canvas() = default;

Canvas::~Canvas() {
    // Covers an owner that did not call release itself. After an earlier release this finds empty
    // pointers and a null engine_, so running it twice does no harm.
    release();
    rootNodes_.clear();
}

int Canvas::init(int api) {
    // A second init: the old nodes go while the device that made their GL objects still lives.
    rootNodes_.clear();
    nodeCache_.reset();
    textureLoaderManager_.reset();
    engine_ = &tolm::Engine::GetInstance();
    // The owner id is handed over before Init. onSceneRequest passes it on again, because each
    // scene brings its own report id.
    engine_->SetOwnerId(ownerId_);
    engine_->SetRenderFlag(false);
    engine_->Init(api != 0);
    // The shader flags live in the device, which Init makes.
    engine_->SetSeparateShaderObjects(true);
    engine_->SetUseGlsl300(false);
    textureLoaderManager_ = std::make_unique<tolm::TextureLoaderManager>();
    nodeCache_ = std::make_unique<tolm::NodeCache>();
    return kCanvasOk;
}

void Canvas::release() {
    rootNodes_.clear();
    // Nodes hold GL objects of the engine: they go first, the engine last.
    nodeCache_.reset();
    // Nodes were given a raw pointer to this manager by bindLoader and prepareNode, so it may go
    // only after the cache has deleted them.
    textureLoaderManager_.reset();
    // Another thread's engine is not this thread's to drop.
    if (engine_ && tolm::Engine::PeekInstance() == engine_) tolm::Engine::DestroyInstance();
    // Cleared even when the engine was left alone, so a later release does not compare or drop it
    // again.
    engine_ = nullptr;
}

// Shared by full scene requests and option requests. The intervals are stored even before init;
// the window size needs an engine and two positive sides, so a scene of 0 x 1080 leaves the
// engine's previous size in place.
void Canvas::applySceneSettings(const RenderScene& scene) {
    frameInterval_ = IntervalOf(scene.outputFps);
    driveInterval_ = IntervalOf(scene.driveFps);
    if (engine_ && scene.width > 0 && scene.height > 0) {
        engine_->SetWindowSize(uint32_t(scene.width), uint32_t(scene.height));
    }
}

int Canvas::onSceneRequest(const RenderScene& scene) {
    // Tested before anything is touched, so a refused request leaves the intervals, owner id and
    // root list as they were.
    if (!nodeCache_) {
        CANVAS_LOG(tolm::kLogError)("scene request without node cache");
        return kCanvasErrorNoNodeCache;
    }
    // Recycling comes before the build: the build tells nodes already made for this scene (find)
    // from nodes left over from the last one (reuse).
    nodeCache_->recycleAll();
    // These are plain pointers into the cache, so they must be gone before releaseSpare deletes
    // nodes that did not return.
    rootNodes_.clear();
    CANVAS_LOG(tolm::kLogDebug)
    ("scene drive fps %f drive mode %d output fps %f", scene.driveFps, scene.driveMode,
     scene.outputFps);
    applySceneSettings(scene);
    ownerId_ = scene.reportId;
    if (engine_) engine_->SetOwnerId(ownerId_);
    build(scene);
    // Must follow the whole build, since a node is spare only once no action of the new scene has
    // claimed its id.
    nodeCache_->releaseSpare();
    return kCanvasOk;
}

int Canvas::onSceneOptionsRequest(const RenderScene& scene) {
    // Before init only the intervals change: there is no engine to size, and updateOption returns
    // at once without a cache. The result is still kCanvasOk.
    applySceneSettings(scene);
    updateOptions(scene);
    return kCanvasOk;
}

int Canvas::onSingleOptionRequest(uint32_t actionId, const std::shared_ptr<Option>& option) {
    if (!option) {
        CANVAS_LOG(tolm::kLogError)("single option request for id(%u) without option", actionId);
        return kCanvasErrorEmptyOption;
    }
    // A missing cache or an unknown id is not an error here; only a missing option is, and that is
    // tested first.
    if (!nodeCache_) return kCanvasOk;
    if (tolm::QVNNode* node = nodeCache_->find(actionId)) {
        tolm::setting_option::ApplyOption(node, option, engine_);
    }
    return kCanvasOk;
}

void Canvas::onFrameAnimationRequest(
    const std::map<uint32_t, std::vector<std::shared_ptr<tolm::KeyframeAction>>>& actions,
    bool clearFirst) {
    // Each id stands alone: an unknown node or a null action is logged and skipped, and the rest
    // of the request still goes through. Before init every id counts as unknown.
    for (const auto& [nodeId, list] : actions) {
        tolm::QVNNode* node = nodeCache_ ? nodeCache_->find(nodeId) : nullptr;
        if (!node) {
            CANVAS_LOG(tolm::kLogError)
            ("RenderRequestAddFrameAnimationReq not found node(%d)", int(nodeId));
            continue;
        }
        // Done once per node, before its list is added, so clearFirst with an empty list simply
        // removes the node's actions.
        if (clearFirst) node->ClearActions();
        for (const std::shared_ptr<tolm::KeyframeAction>& action : list) {
            if (!action) {
                CANVAS_LOG(tolm::kLogWarning)
                ("RenderRequestAddFrameAnimationReq animation is null ");
                continue;
            }
            CANVAS_LOG(tolm::kLogDebug)
            ("RenderRequestAddFrameAnimationReq node %d startTime %lli duration %lli animation "
             "id %d ",
             int(nodeId), (long long)action->getStartTime(), (long long)action->getDuration(),
             int(action->getId()));
            node->AddAction(action);
        }
    }
}

bool Canvas::drawFrame(int64_t pts) {
    if (!textureLoaderManager_ || !textureLoaderManager_->Ready()) return false;
    // Runs before the draw loop so that the nodes draw the frames their loaders have just handed
    // over. The roots are then drawn in the order of the scene's root actions.
    textureLoaderManager_->UpdateNodes();
    for (tolm::QVNNode* root : rootNodes_) drawNode(root, pts);
    return true;
}

void Canvas::build(const RenderScene& scene) {
    for (Action* action : scene.getRootActions()) {
        // Actions that make no node are left out, so the root list holds no null pointers.
        if (tolm::QVNNode* node = buildNode(action)) rootNodes_.push_back(node);
    }
}

tolm::QVNNode* Canvas::buildNode(Action* action) {
    if (!action || !nodeCache_) return nullptr;
    const uint32_t id = action->getId();
    // Only the ids on the current path count. With 1 -> 2 -> 1 the path is [1, 2] when 1 is
    // reached again, so that link is refused. When 2 and 3 both use 4, the path has dropped 4
    // again before 3 reaches it, and both get the same node.
    if (std::find(buildPath_.begin(), buildPath_.end(), id) != buildPath_.end()) {
        CANVAS_LOG(tolm::kLogError)("action id(%u) reaches itself: link refused", id);
        return nullptr;
    }
    buildPath_.push_back(id);
    tolm::QVNNode* node = nullptr;
    if (IsGroup(action)) {
        node = buildGroupNode(static_cast<ActionGroup*>(action));
    } else if (action->getClassName() == std::string_view("Action")) {
        node = buildActionNode(action);
    }
    // Must match the push_back above on every way out; an id left behind would make later uses of
    // that action look like a cycle.
    buildPath_.pop_back();
    return node;
}

tolm::QVNNode* Canvas::buildActionNode(Action* action) {
    // Finds a node already built for this scene. Returning here also keeps its inputs and
    // attachments from being linked a second time when the action is reached by another path.
    if (tolm::QVNNode* built = nodeCache_->find(action->getId())) return built;
    tolm::QVNNode* node = initWithAction(action);
    // Called even with a null node, because that is where skipped inputs and attachments are
    // logged.
    linkInputsAndAttachments(action, node);
    return node;
}

tolm::QVNNode* Canvas::buildGroupNode(ActionGroup* group) {
    if (tolm::QVNNode* built = nodeCache_->find(group->getId())) return built;
    tolm::QVNNode* node = initGroupWithAction(group);
    // Inner actions are built only when the group has a node to hold them; otherwise their whole
    // subtrees are skipped and counted in the log line.
    if (node) {
        for (Action* inner : group->getInnerActions()) {
            tolm::QVNNode* innerNode = buildNode(inner);
            if (!innerNode) continue;
            // Group type 0 shows its inner nodes as children; the other group kinds draw their
            // members themselves.
            if (group->getGroupType() == 0) {
                node->AddChild(innerNode);
            } else if (auto* nodeGroup = tolm::RTTI_Cast<tolm::NodeGroup>(node)) {
                nodeGroup->addNode(innerNode);
            }
        }
    } else if (!group->getInnerActions().empty()) {
        CANVAS_LOG(tolm::kLogError)
        ("group id(%u) makes no node: %zu inner actions skipped", group->getId(),
         group->getInnerActions().size());
    }
    // Runs after the inner actions, so in a group of type 0 the attachments are added as children
    // behind the inner nodes.
    linkInputsAndAttachments(group, node);
    return node;
}

void Canvas::linkInputsAndAttachments(Action* action, tolm::QVNNode* node) {
    const auto& inputs = action->getInputs();
    const auto& attachments = action->getAttachments();
    if (!node) {
        if (!inputs.empty() || !attachments.empty()) {
            CANVAS_LOG(tolm::kLogError)
            ("action id(%u) makes no node: %zu inputs and %zu attachments skipped", action->getId(),
             inputs.size(), attachments.size());
        }
        return;
    }
    // Null when the node's class takes no inputs. Attachments do not need this cast, as any
    // QVNNode can take a child.
    auto* renderNode = tolm::RTTI_Cast<tolm::RenderNode>(node);
    for (const auto& [input, slot] : inputs) {
        // The input is built before the renderNode test, so an input that cannot be bound still
        // gets its node in the cache and its id in the log line.
        tolm::QVNNode* inputNode = buildNode(input);
        if (!inputNode) continue;
        if (!renderNode) {
            CANVAS_LOG(tolm::kLogError)
            ("node id(%u) takes no inputs: input id(%u) skipped", node->GetId(),
             inputNode->GetId());
            continue;
        }
        renderNode->SetInput(inputNode, slot);
    }
    for (Action* attachment : attachments) {
        if (tolm::QVNNode* child = buildNode(attachment)) node->AddChild(child);
    }
}

tolm::QVNNode* Canvas::initWithAction(Action* action) {
    if (!action || !nodeCache_) return nullptr;
    const std::shared_ptr<Option>& option = action->getOption();
    const uint32_t id = action->getId();
    if (!option) {
        CANVAS_LOG(tolm::kLogError)("action id(%u) has no option", id);
        return nullptr;
    }
    // Takes back the node that had this id in the previous scene, so it lives on and only receives
    // the new option.
    if (tolm::QVNNode* reused = nodeCache_->reuse(id)) {
        if (ActsOnExistingNode(option->tag) || NodeFactory::Fits(*option, reused)) {
            tolm::setting_option::ApplyOption(reused, option, engine_);
            bindLoader(reused, *option);
            return reused;
        }
        CANVAS_LOG(tolm::kLogInfo)("node id(%u) does not fit tag(%d): remade", id, option->tag);
        // The misfit has to leave the cache before a new node with the same id is pushed.
        nodeCache_->erase(id);
    }
    // Package tags go to the effect builder, as their node comes from the package's content and
    // not from the tag alone.
    if (NodeFactory::IsPackageTag(option->tag)) return initPackageNode(option, id);
    std::unique_ptr<tolm::QVNNode> node = NodeFactory::MakeNode(*option, id);
    if (!node) {
        CANVAS_LOG(tolm::kLogError)
        ("initWidthAction not supported tag(%d) by %d", option->tag, int(id));
        return nullptr;
    }
    node->SetEngine(engine_);
    // Engine first, then what the canvas supplies, then the option, so that the option has the
    // last word over the defaults set in prepareNode.
    prepareNode(node.get(), option);
    tolm::setting_option::ApplyOption(node.get(), option, engine_);
    tolm::QVNNode* kept = nodeCache_->push_back(std::move(node));
    // Uses the pointer the cache returned, since the unique_ptr has been moved from. The loader is
    // registered only for a node the cache really kept.
    if (kept) bindLoader(kept, *option);
    return kept;
}

tolm::QVNNode* Canvas::initPackageNode(const std::shared_ptr<Option>& option, uint32_t id) {
    auto filter = avbase::RTTI::DynamicPointerCast<AnimationFilterOption>(option);
    // The cast gives null for an option of another class, so a wrong option and a missing package
    // end in the same error.
    if (!filter || !filter->package) {
        CANVAS_LOG(tolm::kLogError)("tag(%d) id(%u) carries no effect package", option->tag, id);
        return nullptr;
    }
    tolm::CustomizedEffectBuilder builder;
    builder.SetEngine(engine_);
    std::unique_ptr<tolm::QVNNode> node = builder.Build(filter->package, id);
    if (!node) {
        CANVAS_LOG(tolm::kLogError)
        ("tag(%d) id(%u): the effect package makes no node", option->tag, id);
        return nullptr;
    }
    tolm::setting_option::ApplyOption(node.get(), option, engine_);
    return nodeCache_->push_back(std::move(node));
}

// Runs for newly made nodes only; a reused node keeps what it was given here when it was created.
void Canvas::prepareNode(tolm::QVNNode* node, const std::shared_ptr<Option>& option) {
    if (auto* background = tolm::RTTI_Cast<tolm::BackgroundNode>(node)) {
        // The background node takes its option once, at creation.
        if (auto record = avbase::RTTI::DynamicPointerCast<BackgroundOption>(option)) {
            background->setOption(record);
        }
    }
    if (auto* output = tolm::RTTI_Cast<tolm::OutputNode>(node)) {
        // The option's own sink, when it has one, replaces this one in ApplyOption.
        output->SetFrameSink(outputSink_);
        output->SetName(tolm::OutputNode::kEncoderName);
    } else if (auto* eq = tolm::RTTI_Cast<tolm::VideoEqNode>(node)) {
        eq->setMatrixRegistry(textureLoaderManager_.get());
    }
}

void Canvas::bindLoader(tolm::QVNNode* node, const Option& option) {
    auto* loadable = tolm::RTTI_Cast<tolm::LoadableNode>(node);
    // Most kinds of node may pass through here, so one without a loader is simply ignored and
    // callers need not check.
    if (!loadable || !textureLoaderManager_) return;
    loadable->setTextureLoaderManager(textureLoaderManager_.get());
    tolm::FrameAsyncLoader* loader = loadable->getFrameLoader();
    const tolm::FrameLoaderConfig config = tolm::LoadableNode::LoaderConfigOf(option);
    if (config.type == 0) {
        CANVAS_LOG(tolm::kLogError)
        ("node id(%u) tag(%d): no stream to load", node->GetId(), option.tag);
        return;
    }
    // A reused node may come with another stream: it leaves the old index first.
    textureLoaderManager_->RemoveTextureLoader(loader);
    loader->Configure(config);
    // The callback reads frameRequester_ at each call, so setFrameRequester takes effect without
    // binding again and a null requester drops the request. It captures this, so the loader must
    // not call it after the canvas is gone.
    loader->SetFrameRequestCallback(
        [this](uint32_t streamId, uint32_t partIndex, int64_t streamTime, int64_t sceneTime) {
            if (frameRequester_) {
                frameRequester_->asyncReqVideoFrame(streamId, partIndex, streamTime, sceneTime);
            }
        });
    // The stream id is read after Configure, so the loader is indexed under the stream it has just
    // been given.
    textureLoaderManager_->AddTextureLoader(loader->GetStreamId(), loader);
}

tolm::QVNNode* Canvas::initGroupWithAction(ActionGroup* group) {
    if (!group || !nodeCache_) return nullptr;
    const std::shared_ptr<Option>& option = group->getOption();
    const uint32_t id = group->getId();
    const uint32_t type = group->getGroupType();
    if (!option) {
        CANVAS_LOG(tolm::kLogError)("group id(%u) has no option", id);
        return nullptr;
    }
    if (tolm::QVNNode* reused = nodeCache_->reuse(id)) {
        // Compared by group type, not by option: a group that returns with another type is erased
        // and made anew below.
        if (NodeFactory::GroupFits(type, reused)) {
            tolm::setting_option::ApplyGroupOption(reused, option, engine_);
            return reused;
        }
        CANVAS_LOG(tolm::kLogInfo)("group node id(%u) does not fit type(%u): remade", id, type);
        nodeCache_->erase(id);
    }
    std::unique_ptr<tolm::QVNNode> node = NodeFactory::MakeGroupNode(type, id);
    if (!node) {
        CANVAS_LOG(tolm::kLogError)("not found node group with tag(%d) id(%u)", int(type), id);
        return nullptr;
    }
    if (auto* chain = tolm::RTTI_Cast<tolm::ChainNodeGroup>(node.get())) {
        auto chainOption = avbase::RTTI::DynamicPointerCast<ChainGroupOption>(option);
        // Without a ChainGroupOption the mode falls back to 1.
        chain->SetMode(chainOption ? chainOption->mode : 1);
    }
    tolm::setting_option::ApplyGroupOption(node.get(), option, engine_);
    CANVAS_LOG(tolm::kLogDebug)
    ("group set option w %d h %d", int(option->width), int(option->height));
    tolm::QVNNode* kept = nodeCache_->push_back(std::move(node));
    if (kept) kept->SetEngine(engine_);
    return kept;
}

void Canvas::updateOptions(const RenderScene& scene) {
    for (Action* action : scene.getRootActions()) updateOption(action);
}

void Canvas::updateOption(Action* action) {
    if (!nodeCache_ || !action) return;
    CANVAS_LOG(tolm::kLogVerbose)("action id(%d)", int(action->getId()));
    tolm::QVNNode* node = nodeCache_->find(action->getId());
    if (!node) {
        // The walk stops here, so the inner actions, inputs and attachments below a missing node
        // are not updated from this path.
        CANVAS_LOG(tolm::kLogError)("node id(%d) is null", int(action->getId()));
        return;
    }
    if (IsGroup(action)) {
        auto* group = static_cast<ActionGroup*>(action);
        tolm::setting_option::ApplyGroupOption(node, group->getOption(), engine_);
        for (Action* inner : group->getInnerActions()) updateOption(inner);
    } else {
        tolm::setting_option::ApplyOption(node, action->getOption(), engine_);
    }
    // Follows the same links as the build, so that nodes deep in the tree get their new values
    // too; the links themselves stay as they are.
    for (const auto& [input, slot] : action->getInputs()) updateOption(input);
    for (Action* attachment : action->getAttachments()) updateOption(attachment);
}

void Canvas::drawNode(tolm::QVNNode* node, int64_t pts) {
    // The root list has no null entries; this is for callers that pass a node of their own.
    if (!node) return;
    node->Update(pts);
    node->Draw(tolm::Mat4());
}

}  // namespace zerivo::nerbo

#undef CANVAS_LOG

#pragma once
// Canvas: turns the action trees of a render scene into render-node trees, keeps them from scene to
// scene in a node cache (a returning action id keeps its node), applies option changes to the
// nodes in place and draws the root nodes for a presentation time. The render plugin owns one
// canvas and drives it in this order: init, then scene requests (onSceneRequest), option requests
// (onSceneOptionsRequest, onSingleOptionRequest), frame-animation requests and, per frame,
// drawFrame (or drawNode per root), and finally release.
//
// Building: an action becomes the node of its option (NodeFactory), an action group the
// group node of its type; inputs are bound to their slots, attachments become children and inner
// actions of a plain group become the group's children. An action reached twice in one scene gets
// one node. A reused node whose class does not fit the action's new tag is deleted and remade
// (tags 13 and 15 make no node of their own and act on the reused node). An action whose tag makes
// no node yields no node; its inputs and attachments are skipped with an error line. A link that
// would close a cycle is refused with an error line. Log lines go to the render engine log under
// the unit "canvas".
//
// Ownership: the node cache owns every node; the root list and the loaders' targets point into
// it. The canvas owns the cache and the texture loader manager; the frame requester and output
// sink are the plugin's and must outlive the canvas's use of them. Actions and scenes are only read
// during a call.
//
// Thread contract: every call, from init to release, runs on the one thread that owns the GL
// context and the engine (Engine::GetInstance of that thread); nothing is locked.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace tolm {
class Engine;
class KeyframeAction;
class NodeCache;
class QVNNode;
class TextureLoaderManager;
}  // namespace tolm

namespace zerivo::nerbo {

class Action;
class ActionGroup;
class Option;
class RenderScene;
class VideoFrameOutput;
class VideoFrameRequester;

// Results of the plugin's requests.
inline constexpr int kCanvasOk = 0;
// A single-option request without an option.
inline constexpr int kCanvasErrorEmptyOption = -10007008;
// A scene request before init (no node cache).
inline constexpr int kCanvasErrorNoNodeCache = -10007009;

class Canvas {
  public:
    Canvas();
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Binds the calling thread's engine, gives it the owner id and its flags (separate shader
    // objects on, version-300 shaders off, render flag off), initialises it (`api` != 0: with a
    // context of its own) and makes an empty loader manager and node cache. Returns 0.
    int init(int api);
    // Deletes every node, the loader manager and the engine. Init may run again. The engine is
    // dropped only when it is still the calling thread's.
    void release();

    // The render plugin's requests.
    // Recycles every node, rebuilds the root list from the scene's root actions and deletes the
    // nodes whose ids did not come back. kCanvasErrorNoNodeCache before init.
    int onSceneRequest(const RenderScene& scene);
    // New option values for the nodes of the same scene; makes and deletes no node.
    int onSceneOptionsRequest(const RenderScene& scene);
    // Applies `option` to the node of `actionId` when there is one.
    int onSingleOptionRequest(uint32_t actionId, const std::shared_ptr<Option>& option);
    // Adds keyframe actions to nodes by id, clearing their actions first when asked.
    void onFrameAnimationRequest(
        const std::map<uint32_t, std::vector<std::shared_ptr<tolm::KeyframeAction>>>& actions,
        bool clearFirst);
    // One frame: when the loaders are ready (also when there is none), lets them push their
    // frames into their nodes and draws every root node at pts (microseconds). Answers whether it
    // drew; false before init and while a loader is not ready.
    bool drawFrame(int64_t pts);

    // The steps the requests are made of.
    void build(const RenderScene& scene);
    tolm::QVNNode* buildNode(Action* action);
    tolm::QVNNode* initWithAction(Action* action);
    tolm::QVNNode* initGroupWithAction(ActionGroup* group);
    void updateOptions(const RenderScene& scene);
    void updateOption(Action* action);
    // The node's Update (pts), then its Draw with the identity matrix.
    void drawNode(tolm::QVNNode* node, int64_t pts);

    void setFrameRequester(VideoFrameRequester* requester) { frameRequester_ = requester; }
    VideoFrameRequester* getFrameRequester() const { return frameRequester_; }
    void setOutputSink(VideoFrameOutput* sink) { outputSink_ = sink; }
    VideoFrameOutput* getOutputSink() const { return outputSink_; }
    void setOwnerId(int64_t id) { ownerId_ = id; }
    int64_t getOwnerId() const { return ownerId_; }

    tolm::Engine* getEngine() const { return engine_; }
    tolm::NodeCache* getNodeCache() const { return nodeCache_.get(); }
    tolm::TextureLoaderManager* getTextureLoaderManager() const {
        return textureLoaderManager_.get();
    }
    const std::vector<tolm::QVNNode*>& getRootNodes() const { return rootNodes_; }
    // Microseconds between output frames and between drawn frames, from the last scene.
    int64_t getFrameInterval() const { return frameInterval_; }
    int64_t getDriveInterval() const { return driveInterval_; }

  private:
    tolm::QVNNode* buildActionNode(Action* action);
    tolm::QVNNode* buildGroupNode(ActionGroup* group);
    // Binds the action's inputs and attachments to `node`.
    void linkInputsAndAttachments(Action* action, tolm::QVNNode* node);
    void applySceneSettings(const RenderScene& scene);
    // What a new node needs of the canvas before its option: the output sink and the encoder name
    // of output nodes, the loader manager's registry of the equaliser.
    // The background node's option.
    void prepareNode(tolm::QVNNode* node, const std::shared_ptr<Option>& option);
    // Tags 44 and 53: the node the package builder makes from the option's package (none, with an
    // error line, without a package or when the package makes no node), applied and kept.
    tolm::QVNNode* initPackageNode(const std::shared_ptr<Option>& option, uint32_t id);
    // A loadable node's frame loader: configured from the option, asking the frame requester for
    // frames, registered with the loader manager under its stream id.
    void bindLoader(tolm::QVNNode* node, const Option& option);

    tolm::Engine* engine_ = nullptr;
    std::unique_ptr<tolm::NodeCache> nodeCache_;
    std::unique_ptr<tolm::TextureLoaderManager> textureLoaderManager_;
    std::vector<tolm::QVNNode*> rootNodes_;
    VideoFrameRequester* frameRequester_ = nullptr;
    VideoFrameOutput* outputSink_ = nullptr;
    int64_t ownerId_ = -1;
    int64_t frameInterval_ = 40000;
    int64_t driveInterval_ = 40000;
    // Ids of the actions being built, outermost first: reaching one again would close a cycle.
    std::vector<uint32_t> buildPath_;
};

}  // namespace zerivo::nerbo

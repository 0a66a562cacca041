#pragma once
// CustomizedEffectBuilder: turns a loaded customized effect package into a node whose render tree
// holds one sprite component per shader node (root first, then depth first, parents before
// children), and pushes parameter overrides into such a tree. Loading and override parsing are
// CustomizedEffectLoader's (forwarded here).
//
// Build makes no node (null, one log line) without an engine, for a config without a root, of a
// type other than 1 (effect), 2 (transition) or 3 (plain node), with node references that form a
// cycle, or when an intermediate render target cannot be made (window size 0).
//
// Texture units run on across three passes over a node's textures: INPUT_NODE entries become
// input bindings of the tree (the node gives its input textures at draw time), CUSTOM_NODE
// entries each get a render target of the window size, IMAGE entries load their file (a file
// that does not load leaves the unit empty). Other source types take no unit.
//
// Thread contract: render thread only (GL context current); one builder per call, no locks.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "renderer/engine/EngineBound.h"
#include "renderer/engine/RenderTreeComponent.h"
#include "renderer/nodes/CustomizedEffectConfig.h"
#include "renderer/nodes/CustomizedEffectLoader.h"
#include "renderer/nodes/QVNNode.h"

namespace tolm {

class CustomizedEffectBuilder : public EngineBound {
  public:
    CustomizedEffectBuilder() = default;

    static std::shared_ptr<CustomizedEffectConfig> LoadConfig(const std::string& folder,
                                                              int& code) {
        return CustomizedEffectLoader::LoadConfig(folder, code);
    }
    static std::shared_ptr<CustomizedParamList> ParseConfig(std::string_view text) {
        return CustomizedEffectLoader::ParseConfig(text);
    }

    // The new node (owned by the caller), or null.
    std::unique_ptr<QVNNode> Build(const std::shared_ptr<const CustomizedEffectConfig>& config,
                                   uint32_t id);
    // Sets each param on every component of `tree` whose id equals the param's node id.
    void UpdateParams(const Ref<RenderTreeComponent>& tree, const CustomizedParamList& params);
    void UpdateParams(const Ref<RenderTreeComponent>& tree,
                      const std::vector<CustomizedParam>& params);

    QVNNode* GetNode() const { return node_; }
    const Ref<RenderTreeComponent>& GetTree() const { return tree_; }

  private:
    bool BuildComponent(const CustomizedNodeConfig& description);
    static void UpdateParam(const Ref<RenderTreeComponent>& tree, const CustomizedParam& param);

    QVNNode* node_ = nullptr;
    Ref<RenderTreeComponent> tree_;
};

}  // namespace tolm

/*
 * Turns a package description into a node with a render tree, and later pushes changed parameter
 * values into such a tree. Build refuses unusable input first, then makes the node and an empty
 * tree and visits the descriptions with an explicit stack. BuildComponent adds one sprite per
 * visit to the shared tree_, with its shader, uniforms, vertex layout and textures. The engine
 * must be set before Build; UpdateParams uses no builder state and finds sprites by node id in the
 * tree it is given.
 */
#include "renderer/nodes/CustomizedEffectBuilder.h"

#include <set>
#include <vector>

#include "renderer/engine/Engine.h"
#include "renderer/engine/SpriteComponent.h"
#include "renderer/nodes/CustomizedEffectNode.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/nodes/TransitionNode.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/Image.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/TextureDescriptor.h"
#include "renderer/rhi/VertexLayout.h"

namespace tolm {
namespace {

constexpr const char* kCustomizedEffectBuilderUnit = "customized_effect_builder";

// Whether the description graph below `node` is a tree walk that ends (no node on its own path)
// and stays within the loader's component limit.
bool WalkEnds(const CustomizedNodeConfig* node, std::set<const CustomizedNodeConfig*>& path,
              size_t& components) {
    // Counts visits, not distinct nodes, because Build makes a sprite for each visit. If A names B
    // and C and both name D, D counts twice and the total is 5.
    if (++components > CustomizedEffectLoader::kMaxComponents) return false;
    if (!path.insert(node).second) return false;
    for (const auto& child : node->children) {
        if (!child || !WalkEnds(child.get(), path, components)) return false;
    }
    // Leaving the node takes it off the path, so a node shared by two parents is no cycle; only
    // one that is its own ancestor fails the insert above.
    path.erase(node);
    return true;
}

std::unique_ptr<QVNNode> MakeNodeOfType(uint32_t type, uint32_t id) {
    switch (type) {
        case kCustomizedTypeEffect:
            return std::make_unique<CustomizedEffectNode>(id);
        case kCustomizedTypeTransition:
            return std::make_unique<TransitionNode>(id);
        case kCustomizedTypePlain:
            return std::make_unique<RenderNode>(id);
        default:
            // Also reached for type 0, which the loader stores when a package gives no integer
            // type.
            return nullptr;
    }
}

void SetParamUniform(RenderComponent& component, const CustomizedParam& param) {
    // Must come before GetValueSize, which answers 0 until this call has converted the text. As
    // arguments of one call the two could run in either order.
    const void* data = param.GetValueData();
    component.SetUniform(param.name, param.GetValueType(), data, param.GetValueSize(), 1);
}

}  // namespace

std::unique_ptr<QVNNode> CustomizedEffectBuilder::Build(
    const std::shared_ptr<const CustomizedEffectConfig>& config, uint32_t id) {
    if (!config || !config->root) {
        TOLM_LOG_AS(kCustomizedEffectBuilderUnit, kLogError)
        ("no package or no root node; node %u not built", id);
        return nullptr;
    }
    // BuildComponent uses the engine's device without a check of its own, so it relies on this
    // one.
    if (!engine_ || !engine_->GetDevice()) {
        TOLM_LOG_AS(kCustomizedEffectBuilderUnit, kLogError)("no engine; node %u not built", id);
        return nullptr;
    }
    std::set<const CustomizedNodeConfig*> path;
    size_t components = 0;
    // Has to pass before the stack loop below, which keeps no record of visited nodes and would
    // not end on a cycle.
    if (!WalkEnds(config->root.get(), path, components)) {
        TOLM_LOG_AS(kCustomizedEffectBuilderUnit, kLogError)
        ("package node references form a cycle; node %u not built", id);
        return nullptr;
    }
    TOLM_LOG_AS(kCustomizedEffectBuilderUnit, kLogDebug)
    ("effect type %d id %u ", int(config->type), id);
    std::unique_ptr<QVNNode> node = MakeNodeOfType(config->type, id);
    if (!node) {
        TOLM_LOG_AS(kCustomizedEffectBuilderUnit, kLogError)
        ("package type %u makes no node; node %u not built", config->type, id);
        return nullptr;
    }
    node->SetEngine(engine_);
    tree_ = MakeRef<RenderTreeComponent>(engine_);
    tree_->SetEngine(engine_);
    node->SetRenderTree(tree_);
    // A plain pointer to the node the caller will own; it is valid only while the caller keeps
    // that node.
    node_ = node.get();

    // Parents before children, depth first.
    std::vector<const CustomizedNodeConfig*> stack{config->root.get()};
    while (!stack.empty()) {
        const CustomizedNodeConfig* description = stack.back();
        stack.pop_back();
        if (!BuildComponent(*description)) {
            // The node is destroyed on this return, so the pointer to it is cleared, and the
            // half-built tree is let go with it.
            node_ = nullptr;
            tree_ = nullptr;
            return nullptr;
        }
        // Pushed in reverse so that the first child is popped first: for children B and C, C goes
        // in before B, and B's whole subtree is built before C.
        for (auto it = description->children.rbegin(); it != description->children.rend(); ++it) {
            stack.push_back(it->get());
        }
    }
    return node;
}

bool CustomizedEffectBuilder::BuildComponent(const CustomizedNodeConfig& d) {
    Ref<SpriteComponent> sprite = MakeRef<SpriteComponent>(engine_);
    sprite->SetId(int32_t(d.nodeId));
    sprite->SetEngine(engine_);
    tree_->AddRenderComponent(sprite);

    TOLM_LOG_AS(kCustomizedEffectBuilderUnit, kLogDebug)
    ("config: vertex shader %s", d.vertex.c_str());
    TOLM_LOG_AS(kCustomizedEffectBuilderUnit, kLogDebug)
    ("config: fragment shader %s", d.fragment.c_str());
    sprite->SetShader(ProgramDescriptor{kProgramFromSource, d.vertex, d.fragment});

    for (const auto& param : d.params) SetParamUniform(*sprite, *param);

    // Two slots over the 20-byte quad vertex (x, y, z, u, v).
    std::vector<VertexAttribute> slots(
        2, VertexAttribute{"", 3, false, 0, 0, 0, kComponentFloat, -1, 0});
    for (const auto& attribute : d.attributes) {
        TOLM_LOG_AS(kCustomizedEffectBuilderUnit, kLogDebug)
        ("config: attribute name %s type %d", attribute->name.c_str(), int(attribute->type));
        if (attribute->type == kCustomizedAttributePosition) {
            slots[0].name = attribute->name;
            slots[0].components = 3;
            slots[1].offset = 0;
        } else if (attribute->type == kCustomizedAttributeTexCoord) {
            slots[1].name = attribute->name;
            // The texture coordinates follow x, y and z, three 4-byte floats, so they start at
            // byte 12; two more floats end the vertex at byte 20.
            slots[1].offset = 12;
            slots[1].components = 2;
        }
    }
    sprite->SetVertexLayout(MakeRef<VertexLayout>(engine_, std::move(slots)));

    GLDevice* device = engine_->GetDevice().get();
    // Shared by the three passes, so units follow the source kind before the list order: textures
    // listed as IMAGE, INPUT_NODE, CUSTOM_NODE get units 2, 0 and 1.
    uint32_t unit = 0;
    for (const auto& t : d.textures) {
        if (t->sourceType != kCustomizedSourceInputNode) continue;
        tree_->AddInputBinding(sprite, t->name, uint8_t(unit++), int32_t(t->nodeId));
    }
    for (const auto& t : d.textures) {
        if (t->sourceType != kCustomizedSourceCustomNode) continue;
        Ref<GLRenderTarget> target = device->CreateRenderTarget(
            engine_->GetWindowWidth(), engine_->GetWindowHeight(), 0, kTextureFormatRGBA8888);
        if (!target) {
            TOLM_LOG_AS(kCustomizedEffectBuilderUnit, kLogError)
            ("no %ux%u target for node %u's texture %s", engine_->GetWindowWidth(),
             engine_->GetWindowHeight(), d.nodeId, t->name.c_str());
            return false;
        }
        tree_->AddRenderTarget(target);
        sprite->SetTexture(target->GetTexture(), unit++, std::nullopt, t->name);
    }
    for (const auto& t : d.textures) {
        if (t->sourceType != kCustomizedSourceImage) continue;
        Ref<GLTexture2D> image = LoadTextureFromFile(device, t->path);
        if (!image) {
            TOLM_LOG_AS(kCustomizedEffectBuilderUnit, kLogWarning)
            ("image %s does not load", t->path.c_str());
        }
        // A null image still uses up its unit, so the images after it keep the same numbers
        // whether or not this one loaded.
        sprite->SetTexture(image, unit++, std::nullopt, t->name);
    }
    return true;
}

void CustomizedEffectBuilder::UpdateParams(const Ref<RenderTreeComponent>& tree,
                                           const CustomizedParamList& params) {
    for (const auto& param : params) {
        if (param) UpdateParam(tree, *param);
    }
}

void CustomizedEffectBuilder::UpdateParams(const Ref<RenderTreeComponent>& tree,
                                           const std::vector<CustomizedParam>& params) {
    for (const CustomizedParam& param : params) UpdateParam(tree, param);
}

void CustomizedEffectBuilder::UpdateParam(const Ref<RenderTreeComponent>& tree,
                                          const CustomizedParam& param) {
    if (!tree) return;
    for (const auto& component : tree->GetRenderComponents()) {
        // Guards the static_cast below; components of other kinds in the tree are passed over.
        if (!Object::IsKindOf(component.get(), SpriteComponent::StaticClassId())) continue;
        auto* sprite = static_cast<SpriteComponent*>(component.get());
        // Casting back undoes the int32_t cast made when the id was set, so ids above INT32_MAX
        // still match. The loop goes on after a match because a node with several parents has
        // several sprites with one id.
        if (uint32_t(sprite->GetId()) == param.nodeId) SetParamUniform(*sprite, param);
    }
}

}  // namespace tolm

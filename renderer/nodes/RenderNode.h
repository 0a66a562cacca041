#pragma once
// RenderNode: a node with input nodes and a time range. Each input is drawn, before the node's
// own set-up and drawing, into a render target of its own (made at the engine's window size and
// following its changes), which the node's OnDraw samples by slot.
//
// Inputs: at most one entry per input node id; binding a node again moves its entry to the new
// slot and keeps its render target, binding it with the slot it has changes nothing. Entries are
// visited newest binding first. A binding that would close a cycle (this node reachable from the
// input through children, inputs or group members) is refused with an error line.
//
// Draw does nothing at all while the node is invisible (visible 0): no inputs, no own drawing, no
// children. An input whose target SetInput made and whose DirectTexture answers a texture is not
// drawn: its target shows that texture from then until the end of this node's Draw (the target's
// own texture is put back afterwards). Such a target is also not cleared before an input draw
// whose FillsInputTarget answers true. Update visits the inputs (newest first), then OnUpdate, then
// the children.
//
// Reset (called by the node cache when it recycles the node) drops the children (clearing their
// parent), hands every input texture back to the device and removes the inputs.
//
// Thread contract: render thread only; no locks.

#include <cstdint>
#include <vector>

#include "renderer/nodes/QVNNode.h"
#include "renderer/rhi/RenderTarget.h"
#include "renderer/rhi/Texture.h"
#include "renderer/rhi/Vector.h"

namespace tolm {

class GLDevice;

class RenderNode : public QVNNode {
    TOLM_NODE_RTTI(RenderNode, QVNNode)

  public:
    struct Input {
        Ref<RenderTarget> target;
        QVNNode* node = nullptr;
        uint32_t slot = 0;  // low byte significant
    };

    inline static constexpr int64_t kDefaultDuration = 10'000'000;

    explicit RenderNode(uint32_t id);
    ~RenderNode() override;

    void Update(int64_t pts) override;
    void Draw(const Mat4& parent) override;

    // Start and duration in microseconds.
    virtual void SetTimeRange(int64_t start, int64_t duration);
    // True while the time-range flag is set and start <= pts < start + duration.
    virtual bool IsActiveAt(int64_t pts);
    // Base: (0, 0).
    virtual Vec2 GetFrameSize();
    // Base: identity.
    virtual Mat4 GetFrameMatrix();
    // A texture holding exactly the bytes that Draw(identity) would leave in a cleared RGBA8888
    // target of width x height (so a parent may sample it instead), or null: the draw is needed.
    // Asked after Update, just before the draw it replaces, which would have answered true (the
    // drawn flag is set as that draw would). Base: null.
    virtual Ref<Texture> DirectTexture(uint32_t width, uint32_t height);
    // True when Draw(identity) into an input target writes every pixel of it with blending off
    // before anything else is drawn there, so clearing the target first changes nothing. Base:
    // false.
    virtual bool FillsInputTarget();
    // See the file comment.
    virtual void Reset();
    void Unlink() override;

    // Binds `node` at `slot` with a new render target of the engine's window size. False (with a
    // log line) for null, a cycle, or no engine/window size to make the target with; true when
    // bound or already bound so.
    bool SetInput(QVNNode* node, uint32_t slot);
    // The same with the caller's render target (not null).
    bool SetInputWithTarget(QVNNode* node, const Ref<RenderTarget>& target, uint32_t slot);
    // The first entry of `node`: false when none; when `target` is given it must be the entry's;
    // then true when the entry's slot is `slot`.
    bool HasInput(const QVNNode* node, const RenderTarget* target, uint32_t slot) const;
    // Hands the colour texture of each entry of `node` back to the device and detaches it from
    // the target (made again at the next draw).
    void ReleaseInput(const QVNNode* node);
    // ReleaseInput for every entry, then removes all entries.
    void ClearInputs();
    // Removes the entries without touching their textures.
    void RemoveAllInputs();

    const std::vector<Input>& GetInputs() const { return inputs_; }
    // The colour texture of the newest entry at `slot` (low byte compared), or null.
    Ref<Texture> GetInputTexture(uint32_t slot) const;

    int64_t GetStart() const { return start_; }
    int64_t GetDuration() const { return duration_; }

  protected:
    void AppendLinkedNodes(std::vector<const QVNNode*>* out) const override;
    void DropLinksTo(QVNNode* node) override;
    // The engine given by SetEngine, else the thread's engine (may be null).
    Engine* BoundEngine() const;
    GLDevice* BoundDevice() const;
    // Draws the input's node into its target under the identity matrix, first giving the target
    // a texture of its size when it has none (logged and skipped without a device).
    // `skipClear`: the target made by SetInput skips its clear (the draw covers it whole).
    void DrawInput(const Input& input, bool skipClear);

  private:
    // A target showing an input's direct texture during Draw, and its own texture.
    struct Lent {
        Ref<RenderTarget> target;
        Ref<Texture> own;
        Ref<Texture> direct;
    };

    bool Bind(QVNNode* node, Ref<RenderTarget> target, uint32_t slot, bool makeTarget);
    // True when `node`'s direct texture was lent to the input's target (made by SetInput).
    bool LendDirectTexture(const Input& input, RenderNode& node);
    // Puts back the own textures of the targets lent from entry `from` on.
    void ReturnLentTextures(size_t from);

    std::vector<Input> inputs_;
    std::vector<Lent> lent_;
    int64_t start_ = 0;
    int64_t duration_ = kDefaultDuration;
};

}  // namespace tolm

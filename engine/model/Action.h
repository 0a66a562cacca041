#pragma once
// Action: one render node of a scene, as the scene model describes it: an id, a render option
// whose tag selects the node kind, input actions (rendered into textures and bound to texture
// slots of this node) and attached actions (drawn as its children, in order).
//
// Links between actions are plain pointers to actions of the same ActionFactory; an action owns
// none of them. A link that would close a cycle (an action among its own inputs or attachments,
// directly or through any chain of inputs, attachments and group members) is refused with an
// error line, so a node tree built from the graph always ends. Other refusals (null actions) are
// quiet.
// Thread contract: not locked. A layout builds and changes its actions on its own thread, then
// hands finished scenes to the render thread, which only reads them until the next change.
// Casts: RTTI_CastTo answers Action's class id (and ActionGroup's for a group).

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/plugin/RTTI.h"
#include "renderer/options/Option.h"

namespace zerivo::nerbo {

class Action {
  public:
    AVBASE_RTTI_CLASS_ID(Action)

    using InputMap = std::unordered_map<Action*, uint32_t>;
    // getInputSlot's answer for a null or unbound input.
    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

    explicit Action(uint32_t id);
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;

    virtual void* RTTI_CastTo(uint64_t clsId);
    virtual ~Action();
    // "Action"; "ActionGroup" for a group. The canvas tells the two apart by it.
    virtual std::string_view getClassName() const { return "Action"; }
    // Drops every input and attachment (a group also its inner actions).
    virtual void clear();

    uint32_t getId() const { return id_; }

    void setOption(std::shared_ptr<Option> option) { option_ = std::move(option); }
    const std::shared_ptr<Option>& getOption() const { return option_; }

    // Binds `input` to `slot`. An input already bound keeps its first slot. Answers whether the
    // input is bound afterwards: false for null and for an input that would close a cycle.
    bool setInput(Action* input, uint32_t slot);
    uint32_t getInputSlot(const Action* input) const;
    void removeInput(const Action* input);
    void clearInputs() { inputs_.clear(); }
    const InputMap& getInputs() const { return inputs_; }

    // Appends `action`; answers false (nothing changes) for null or a cycle.
    bool attach(Action* action);
    // Removes every occurrence of `action`.
    void detach(const Action* action);
    // With `replacement` null: removes every occurrence of `old`. Otherwise replaces the first
    // occurrence of `old` with it, or appends it when `old` is absent. Answers false (nothing
    // changes) when `replacement` would close a cycle.
    bool replaceAttachment(const Action* old, Action* replacement);
    void clearAttachments() { attachments_.clear(); }
    const std::vector<Action*>& getAttachments() const { return attachments_; }

    // Drops every link from this action to `action`: its input binding, its attachments (and,
    // for a group, its occurrences among the inner actions). Quiet.
    virtual void unlink(const Action* action);

    // True when `target` is this action or can be reached from it through inputs, attachments
    // and group members.
    bool reaches(const Action* target) const;

  protected:
    // Appends to `out` the actions this one links to (inputs, attachments, group members).
    virtual void collectLinks(std::vector<const Action*>& out) const;
    // Refuses (logs and answers true) when linking `child` under this action would close a
    // cycle. `what` names the binding in the log line.
    bool closesCycle(const Action* child, const char* what) const;

  private:
    uint32_t id_;
    std::shared_ptr<Option> option_;
    InputMap inputs_;
    std::vector<Action*> attachments_;
};

}  // namespace zerivo::nerbo

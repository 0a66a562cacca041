/*
 * Keeps the links of one render node and guards the graph against cycles. Each call that adds a
 * link asks closesCycle first and changes nothing on a refusal. That check walks from the
 * candidate child through collectLinks, which a group extends with its inner actions, and looks
 * for this action.
 */
#include "engine/model/Action.h"

#include <algorithm>
#include <unordered_set>

#include "renderer/rhi/RenderLog.h"

namespace zerivo::nerbo {

Action::Action(uint32_t id) : id_(id) {
    // One bucket per binding at most.
    inputs_.max_load_factor(1.0f);
}

Action::~Action() = default;

void* Action::RTTI_CastTo(uint64_t clsId) {
    return clsId == Action::RTTI_GetClsId() ? this : nullptr;
}

void Action::clear() {
    clearInputs();
    clearAttachments();
}

bool Action::setInput(Action* input, uint32_t slot) {
    if (!input) return false;
    // Comes before the cycle check because a bound input passed it when it was bound. Binding an
    // input to slot 2 and again to slot 5 answers true and leaves it on 2.
    if (inputs_.count(input)) return true;
    if (closesCycle(input, "setInput")) return false;
    inputs_.emplace(input, slot);
    return true;
}

uint32_t Action::getInputSlot(const Action* input) const {
    if (!input) return kNoSlot;
    auto it = inputs_.find(const_cast<Action*>(input));
    return it == inputs_.end() ? kNoSlot : it->second;
}

void Action::removeInput(const Action* input) {
    inputs_.erase(const_cast<Action*>(input));
}

bool Action::attach(Action* action) {
    if (!action) return false;
    if (closesCycle(action, "attach")) return false;
    attachments_.push_back(action);
    return true;
}

void Action::detach(const Action* action) {
    std::erase(attachments_, action);
}

bool Action::replaceAttachment(const Action* old, Action* replacement) {
    if (!replacement) {
        detach(old);
        return true;
    }
    if (closesCycle(replacement, "replaceAttachment")) return false;
    auto it = std::find(attachments_.begin(), attachments_.end(), old);
    if (it != attachments_.end()) {
        *it = replacement;
    } else {
        attachments_.push_back(replacement);
    }
    return true;
}

void Action::unlink(const Action* action) {
    removeInput(action);
    detach(action);
}

void Action::collectLinks(std::vector<const Action*>& out) const {
    for (const auto& [input, slot] : inputs_) out.push_back(input);
    out.insert(out.end(), attachments_.begin(), attachments_.end());
}

bool Action::reaches(const Action* target) const {
    // Depth-first over the links; each action is visited once, so shared subtrees (an action
    // reached twice) cost nothing extra.
    std::vector<const Action*> pending{this};
    std::unordered_set<const Action*> seen{this};
    while (!pending.empty()) {
        const Action* action = pending.back();
        pending.pop_back();
        if (action == target) return true;
        // Marks where this action's links begin. The entries below it are already in seen but not
        // yet visited, so filtering the whole list would throw them away and miss paths.
        size_t before = pending.size();
        action->collectLinks(pending);
        // Keep only the links not seen yet.
        auto next =
            std::remove_if(pending.begin() + static_cast<std::ptrdiff_t>(before), pending.end(),
                           [&seen](const Action* a) { return !seen.insert(a).second; });
        pending.erase(next, pending.end());
    }
    return false;
}

bool Action::closesCycle(const Action* child, const char* what) const {
    // The search runs from the child upwards: if A has input B, then B.attach(A) is refused
    // because A already reaches B. Linking an action to itself is refused too, since reaches
    // answers true for its own start.
    if (!child->reaches(this)) return false;
    TOLM_LOG_AS("action", ::tolm::kLogError)
    ("%s(%u) refused on action %u: the link would close a cycle", what, child->getId(), id_);
    return true;
}

}  // namespace zerivo::nerbo

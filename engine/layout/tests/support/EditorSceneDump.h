#pragma once
// Text dump of an editor layout's actions for table tests and the fuzzer: one line per live
// action in creation order, labelled a0, a1, ... (ids differ between runs, labels do not):
//   "<label> <A|G<kind>> t<tag>[ in <label>:<slot>...][ att <label>...][ inner <label>...]"
// inputs sorted by slot; then "roots <label>..." for the scene, or "no scene".
// Links to actions the layout no longer holds print as "?".

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/layout/NerboEditorLayout.h"

namespace editor_dump {

inline std::string Dump(const zerivo::nerbo::NerboEditorLayout& layout,
                        const zerivo::nerbo::RenderScene* scene) {
    using zerivo::nerbo::Action;
    using zerivo::nerbo::ActionGroup;
    const std::vector<Action*> actions = layout.ActionsInCreationOrder();
    std::map<const Action*, std::string> labels;
    for (size_t i = 0; i < actions.size(); ++i) labels[actions[i]] = "a" + std::to_string(i);
    auto label = [&](const Action* action) {
        auto it = labels.find(action);
        return it == labels.end() ? std::string("?") : it->second;
    };
    std::ostringstream out;
    for (const Action* action : actions) {
        out << label(action) << ' ';
        const bool group = action->getClassName() == "ActionGroup";
        if (group) {
            out << 'G' << static_cast<const ActionGroup*>(action)->getGroupType();
        } else {
            out << 'A';
        }
        out << " t" << (action->getOption() ? action->getOption()->tag : -1);
        std::vector<std::pair<uint32_t, const Action*>> inputs;
        for (const auto& [input, slot] : action->getInputs()) inputs.emplace_back(slot, input);
        std::sort(inputs.begin(), inputs.end());
        if (!inputs.empty()) out << " in";
        for (const auto& [slot, input] : inputs) out << ' ' << label(input) << ':' << slot;
        if (!action->getAttachments().empty()) out << " att";
        for (const Action* attached : action->getAttachments()) out << ' ' << label(attached);
        if (group && !static_cast<const ActionGroup*>(action)->getInnerActions().empty()) {
            out << " inner";
            for (const Action* inner : static_cast<const ActionGroup*>(action)->getInnerActions()) {
                out << ' ' << label(inner);
            }
        }
        out << '\n';
    }
    if (!scene) {
        out << "no scene\n";
    } else {
        out << "roots";
        for (const Action* root : scene->getRootActions()) out << ' ' << label(root);
        out << '\n';
    }
    return out.str();
}

}  // namespace editor_dump

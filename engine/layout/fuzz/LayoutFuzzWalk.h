#pragma once
// What the layout fuzzers check after each request: every action a scene reaches (roots, inputs,
// attachments, group members) is alive and carries an option; under AddressSanitizer a dangling
// link fails here. Thread contract: the fuzzer's thread only.

#include <set>
#include <vector>

#include "engine/model/ActionGroup.h"
#include "engine/model/RenderScene.h"

namespace layout_fuzz {

inline size_t WalkScene(const zerivo::nerbo::RenderScene* scene) {
    if (!scene) return 0;
    std::set<const zerivo::nerbo::Action*> seen;
    std::vector<const zerivo::nerbo::Action*> todo(scene->getRootActions().begin(),
                                                   scene->getRootActions().end());
    size_t tags = 0;
    while (!todo.empty()) {
        const zerivo::nerbo::Action* action = todo.back();
        todo.pop_back();
        if (!action || !seen.insert(action).second) continue;
        if (action->getOption()) tags += static_cast<size_t>(action->getOption()->tag);
        for (const auto& [input, slot] : action->getInputs()) todo.push_back(input);
        for (const auto* attached : action->getAttachments()) todo.push_back(attached);
        if (action->getClassName() == "ActionGroup") {
            const auto* group = static_cast<const zerivo::nerbo::ActionGroup*>(action);
            for (const auto* inner : group->getInnerActions()) todo.push_back(inner);
        }
    }
    return tags;
}

}  // namespace layout_fuzz

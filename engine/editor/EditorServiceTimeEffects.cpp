// The editor service's tasks of time effects: repeat, rate, invert.

#include "engine/editor/EditorService.h"

namespace zerivo::nerbo {

void EditorService::AddTimeEffectTasks(TaskTable& table) {
    (void)table;
}

}  // namespace zerivo::nerbo

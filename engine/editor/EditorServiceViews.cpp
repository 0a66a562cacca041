// The editor service's tasks of views and frame animations.

#include "engine/editor/EditorService.h"

namespace zerivo::nerbo {

void EditorService::AddViewTasks(TaskTable& table) {
    (void)table;
}

}  // namespace zerivo::nerbo

// The editor service's tasks of music and dubbing.

#include "engine/editor/EditorService.h"

namespace zerivo::nerbo {

void EditorService::AddMusicTasks(TaskTable& table) {
    (void)table;
}

}  // namespace zerivo::nerbo

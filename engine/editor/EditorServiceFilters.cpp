// The editor service's tasks of filters, MV templates and captions.

#include "engine/editor/EditorService.h"

namespace zerivo::nerbo {

void EditorService::AddFilterTasks(TaskTable& table) {
    (void)table;
}

}  // namespace zerivo::nerbo

#pragma once
// File events of one task folder, read by inotify without blocking: renames (a write of the project
// file is one atomic rename, one IN_MOVED_TO) and files closed after writing (a copy made in
// place). The temporary file's IN_MOVED_FROM is watched too: between two renames it keeps the
// kernel from merging their IN_MOVED_TO into one unread event. The kernel queues an event during
// the call that causes it, so reading right after the call under test misses none.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/UniqueFd.h"

namespace zanfo::project_test {

struct FolderEvent {
    uint32_t mask = 0;  // IN_* bits
    std::string name;   // the file's name in the folder
};

class TaskFolderEvents {
  public:
    explicit TaskFolderEvents(const std::string& folder);

    // False when the folder could not be watched.
    bool ok() const { return watching_; }
    // The events on named files since the last call.
    std::vector<FolderEvent> Take();
    // The project file's writes since the last call; other events are dropped.
    int TakeWrites();

    // The events on `name` that carry a bit of `mask`.
    static int Count(const std::vector<FolderEvent>& events, uint32_t mask,
                     const std::string& name);

  private:
    avbase::util::UniqueFd fd_;
    bool watching_ = false;
};

}  // namespace zanfo::project_test

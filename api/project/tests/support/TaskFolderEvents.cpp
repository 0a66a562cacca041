/*
 * Watches one folder through a non-blocking inotify descriptor and hands out the queued events in
 * batches. Each reading drains the queue, so what one call took is gone for the next; to count
 * several kinds of event, take one batch and count in it repeatedly.
 */
#include "api/project/tests/support/TaskFolderEvents.h"

#include <sys/inotify.h>
#include <unistd.h>

#include "api/project/KTPFileSystem.h"

namespace zanfo::project_test {

TaskFolderEvents::TaskFolderEvents(const std::string& folder)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    watching_ = fd_ && inotify_add_watch(fd_.get(), folder.c_str(),
                                         IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE) >= 0;
}

std::vector<FolderEvent> TaskFolderEvents::Take() {
    std::vector<FolderEvent> events;
    // Aligned because the event structs are read in place from these bytes.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t length = read(fd_.get(), buffer, sizeof buffer);
        // Once the queue is empty a non-blocking read gives -1, which ends the loop.
        if (length <= 0) break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0) events.push_back({event->mask, event->name});
            // A record is the fixed header plus len bytes of name, padding included, so this lands
            // on the next header.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return events;
}

int TaskFolderEvents::TakeWrites() {
    return Count(Take(), IN_MOVED_TO, KTPFileSystem::ProjectFileName());
}

int TaskFolderEvents::Count(const std::vector<FolderEvent>& events, uint32_t mask,
                            const std::string& name) {
    int count = 0;
    for (const FolderEvent& event : events)
        if ((event.mask & mask) && event.name == name) ++count;
    return count;
}

}  // namespace zanfo::project_test

/*
 * Maps a view's address to a weak reference, so an opaque handle can be turned back into the view
 * without keeping it alive. Registering also sweeps out entries whose view has died. A lookup
 * answers a weak pointer, which the caller must still lock and test.
 */
#include "engine/layout/ViewHandles.h"

#include <mutex>
#include <unordered_map>

#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace zerivo::nerbo {
namespace {

struct Registry {
    platform::Mutex mutex;
    std::unordered_map<void*, std::weak_ptr<platform::OffscreenView>> views GUARDED_BY(mutex);
};

Registry& GetRegistry() {
    static platform::NoDestructor<Registry> registry;  // views are held weakly
    return *registry;
}

}  // namespace

void* RegisterViewHandle(const std::shared_ptr<platform::OffscreenView>& view) {
    if (!view) return nullptr;
    Registry& registry = GetRegistry();
    platform::MutexLock lock(registry.mutex);
    for (auto it = registry.views.begin(); it != registry.views.end();) {
        it = it->second.expired() ? registry.views.erase(it) : std::next(it);
    }
    // Assigns instead of inserting, so registering a view twice, or a new view at a reused
    // address, leaves one up-to-date entry.
    registry.views[view.get()] = view;
    return view.get();
}

void UnregisterViewHandle(void* handle) {
    Registry& registry = GetRegistry();
    platform::MutexLock lock(registry.mutex);
    registry.views.erase(handle);
}

std::weak_ptr<platform::OffscreenView> LookupViewHandle(void* handle) {
    if (!handle) return {};
    Registry& registry = GetRegistry();
    platform::MutexLock lock(registry.mutex);
    auto it = registry.views.find(handle);
    return it == registry.views.end() ? std::weak_ptr<platform::OffscreenView>() : it->second;
}

}  // namespace zerivo::nerbo

#pragma once
// ViewHandles: the application's view handles. Source controllers keep a preview window as an
// opaque handle; the display output option needs the view itself. A view registered here is
// known by its address; a handle that was never registered, or whose view is gone, names no view.
// Thread contract: every function may be called from any thread (one lock).

#include <memory>

#include "platform/gl/OffscreenView.h"

namespace zerivo::nerbo {

// Registers `view` and answers its handle (its address; null for a null view).
void* RegisterViewHandle(const std::shared_ptr<platform::OffscreenView>& view);
void UnregisterViewHandle(void* handle);
// The view of `handle`; empty when unknown or gone.
std::weak_ptr<platform::OffscreenView> LookupViewHandle(void* handle);

}  // namespace zerivo::nerbo

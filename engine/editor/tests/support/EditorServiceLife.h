#pragma once
// Start and stop of an EditorService in the editor's tests: the service is made on a core, set up
// and inited at a size; stopping stops, releases and uninits it, then uninits the core.
// Thread contract: call from the test thread; wrap StartEditorService in ASSERT_NO_FATAL_FAILURE
// so a failed start ends the caller.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorService.h"

namespace editor_test {

// Makes `service` on `core` and inits it at `width` x `height`.
inline void StartEditorService(zerivo::MicroCoreHandler& core, int32_t width, int32_t height,
                               std::shared_ptr<zerivo::nerbo::EditorService>& service) {
    service = std::make_shared<zerivo::nerbo::EditorService>(&core, 13);
    ASSERT_EQ(service->CommonInit(), 0);
    zerivo::nerbo::EditorInitParams params;
    params.width = width;
    params.height = height;
    ASSERT_EQ(service->RunTask("Init", params), 0);
}

// Stops, releases and uninits `service`, then uninits `core`.
inline void StopEditorService(zerivo::nerbo::EditorService& service,
                              zerivo::MicroCoreHandler& core) {
    service.RunTask("Stop");
    service.RunTask("Release");
    service.CommonUninit();
    core.UnInit();
}

}  // namespace editor_test

#pragma once
// Start and stop of an EditorService in the editor's tests: the service is made on a core, set up
// and inited at a size; stopping stops, releases and uninits it, then uninits the core. An export
// is prepared in the one order the tests use.
// Thread contract: call from the test thread; wrap StartEditorService and PrepareExport in
// ASSERT_NO_FATAL_FAILURE so a failure ends the caller.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorTypes.h"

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

// Sets the encoder's parameters and the output file, builds the export graph (mode 2) and
// prepares it.
inline void PrepareExport(zerivo::nerbo::EditorService& service,
                          const zerivo::nerbo::EncodeParams& params, const std::string& out) {
    ASSERT_EQ(service.RunTask("SetVideoEncodeParam", params), 0);
    ASSERT_EQ(service.RunTask("SetOutputPath", out), 0);
    ASSERT_EQ(service.RunTask("SetMode", int32_t(2)), 0);
    ASSERT_EQ(service.RunTask("Prepare"), 0);
}

}  // namespace editor_test

#pragma once
// Renderer-log helpers for the sources of the render hardware interface. Each source names its
// log unit in a constant of its own (for example `kGlShaderLogFile = "gl_shader"`) and passes it
// first; lines carry that name and the source line.

#include "renderer/rhi/RenderLog.h"

#define RHI_LOG(unit, level, ...) ::tolm::RendererLogMessage((unit), __LINE__, (level))(__VA_ARGS__)
// The assertion line of the RHI: "Assert failed: %s" at warning level with a fixed text.
#define RHI_ASSERT_LOG(unit, text) RHI_LOG((unit), ::tolm::kLogWarning, "Assert failed: %s", (text))

#pragma once
// Renderer-log helpers for the sources of the render hardware interface. Each source defines
// `constexpr const char* kLogFile = "<unit name>";` before using them; lines carry that name and
// the source line.

#include "renderer/rhi/RenderLog.h"

#define RHI_LOG(level, ...) RHI_LOG_AS(kLogFile, (level), __VA_ARGS__)
// The same under another unit name (a source whose lines carry more than one name).
#define RHI_LOG_AS(unit, level, ...) \
    ::tolm::RendererLogMessage((unit), __LINE__, (level))(__VA_ARGS__)
// The assertion line of the RHI: "Assert failed: %s" at warning level with a fixed text.
#define RHI_ASSERT_LOG(text) RHI_LOG(::tolm::kLogWarning, "Assert failed: %s", (text))

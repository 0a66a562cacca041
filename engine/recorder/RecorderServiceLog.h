#pragma once
// The log lines of the recorder services' shared request code: tag "RecorderService" under the
// source unit that the calling service names ("single_recorder_service", "multi_recorder_service").

#include "engine/core/log/LogTypes.h"
#include "engine/core/log/UmbLog.h"

#define RECORDER_SERVICE_LOG(unit, level, ...) \
    UMB_LOG_AS(level, ::umb_logger::kModuleFramework, unit, "RecorderService", __VA_ARGS__)

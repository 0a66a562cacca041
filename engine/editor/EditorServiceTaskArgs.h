#pragma once
// The argument check shared by the editor service's task tables: a task handler that hands the
// caller's record to `fn` when it holds a `T`, and otherwise logs and answers kEditorBadArgument.
// Handlers run on the service's queue; the record is only read while the caller waits.

#include <any>
#include <cstdint>

#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorService.h"

namespace zerivo::nerbo::editor_task {

// `fn(service, const T&)` behind the type check of the task argument.
template <typename T, typename F>
EditorService::TaskHandler With(F fn) {
    return [fn](EditorService& service, const std::any& args) -> int32_t {
        const T* value = std::any_cast<T>(&args);
        if (!value) {
            UMB_LOGE("EditorService", "task argument of the wrong type");
            return kEditorBadArgument;
        }
        return fn(service, *value);
    };
}

}  // namespace zerivo::nerbo::editor_task

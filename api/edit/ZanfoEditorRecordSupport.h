#pragma once
// What the editor's recording twins (ZanfoEditorRecord*.cpp) share: the refusal line and the
// project manager a twin records with.
// Thread contract: the editor's (the main queue).

#include <cstdint>
#include <memory>

#include "api/edit/ZanfoEditor.h"

namespace zanfo::detail {

// A warning line named by the twin that refuses.
void RecordRefused(const char* file, int32_t line, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The manager a twin records with: none while replay runs (the guard, silent) or without a project
// (logged).
KTPManager* RecordingManager(const ZanfoEditor& editor, const char* twin);

// RecordingManager, and none without `object` ("no <what>; nothing recorded" logged).
template <typename T>
KTPManager* RecordingManagerFor(const ZanfoEditor& editor, const char* twin,
                                const std::shared_ptr<T>& object, const char* what) {
    KTPManager* manager = RecordingManager(editor, twin);
    if (manager && !object) {
        RecordRefused(__FILE__, __LINE__, twin, "no %s; nothing recorded", what);
        return nullptr;
    }
    return manager;
}

}  // namespace zanfo::detail

// A refusal line named by the twin that refuses.
#define RECORD_REFUSED(...) \
    ::zanfo::detail::RecordRefused(__FILE__, __LINE__, __func__, __VA_ARGS__)

#pragma once
// Marks the calling thread as being inside one of the engine's editor callbacks for the scope's
// life, so that operations which would release the native editor from inside its own callback
// (stopEdit from a render or stream-export hook) can refuse. Scopes nest; thread-local.

namespace zanfo::detail {

class EditorSlotScope {
  public:
    EditorSlotScope();
    ~EditorSlotScope();
    EditorSlotScope(const EditorSlotScope&) = delete;
    EditorSlotScope& operator=(const EditorSlotScope&) = delete;

    // Whether the calling thread is inside a callback now.
    static bool Active();
};

}  // namespace zanfo::detail

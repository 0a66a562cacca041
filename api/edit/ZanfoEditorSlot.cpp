/*
 * Counts open scopes per thread, so Active stays true until the outermost scope on that thread
 * ends.
 */
#include "api/edit/ZanfoEditorSlot.h"

namespace zanfo::detail {
namespace {

thread_local int tEditorSlotDepth = 0;

}  // namespace

EditorSlotScope::EditorSlotScope() {
    ++tEditorSlotDepth;
}

EditorSlotScope::~EditorSlotScope() {
    --tEditorSlotDepth;
}

bool EditorSlotScope::Active() {
    return tEditorSlotDepth > 0;
}

}  // namespace zanfo::detail

#pragma once
// The editor's own notifications to the application: replay starting and ending, each error of a
// replay, and editing starting and ending. Optional methods as ZanfoIPlayerCallback (mask of
// Selector bits).
//
// Thread contract: on the library's main queue. Loading and editing changes are called
// synchronously inside the editor call that made them; load errors come later, from a task posted
// when replay ends (after its loading-did-change NO). Held weakly by the editor.

#include <cstdint>

#include "api/edit/ZanfoEditorLoadError.h"

namespace zanfo {

class ZanfoEditor;

class ZanfoEditorDelegate {
  public:
    enum Selector : uint32_t {
        kLoadingDidChange = 1u << 0,
        kLoadError = 1u << 1,
        kEditingDidChange = 1u << 2,
    };

    explicit ZanfoEditorDelegate(uint32_t implemented = 0) : implemented_(implemented) {}
    virtual ~ZanfoEditorDelegate() = default;

    virtual bool respondsTo(Selector selector) const { return (implemented_ & selector) != 0; }

    virtual void onEditorLoadingDidChange(ZanfoEditor& editor, bool loading) {
        (void)editor;
        (void)loading;
    }
    virtual void onEditorLoadError(ZanfoEditor& editor, const ZanfoEditorLoadError& error) {
        (void)editor;
        (void)error;
    }
    virtual void onEditorEditingDidChange(ZanfoEditor& editor, bool editing) {
        (void)editor;
        (void)editing;
    }

  private:
    uint32_t implemented_;
};

}  // namespace zanfo

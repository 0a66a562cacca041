// Frame animations of the editor: the two action notifications, aiming an action at a clip or a
// paster, and the engine's side of adding and removing an animation, with its record.

#include <any>
#include <memory>
#include <string>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/ZanfoEditorValues.h"
#include "api/edit/objects/ZanfoActionNotifications.h"
#include "api/edit/objects/ZanfoNativeAnimationUtil.h"

namespace zanfo {
namespace {

// The action a notification carries; none for any other object.
std::shared_ptr<ZanfoAction> NotifiedAction(const std::any& object) {
    // The pointer form of any_cast answers null on a type mismatch or an empty any instead of
    // throwing. The match is exact, so a poster has to wrap a std::shared_ptr<ZanfoAction> itself;
    // a pointer to a derived class would be ignored.
    const auto* action = std::any_cast<std::shared_ptr<ZanfoAction>>(&object);
    return action ? *action : nullptr;
}

// Whether the action's own times reach the engine: the not-set marker -1, or seconds that convert
// to the engine's microseconds.
bool ActionTimesConvert(const ZanfoAction& action) {
    // Each of the three times is judged alone. With start 0, duration 2 and offset -1, the first
    // two have to convert and the offset is passed over as not set.
    for (const float seconds :
         {action.p_startTime(), action.p_duration(), action.p_startOffset()}) {
        if (seconds != -1.0f && !ZanfoEditor::SecondsToEngineTime(seconds)) return false;
    }
    return true;
}

// add and remove for a clip and a paster alike: both name their engine object (getNodeID,
// isVideoStream) and list their own actions (addAction, removeAction).
template <typename Target>
int32_t AddWithFrameAnimation(ZanfoEditor& editor, const std::shared_ptr<Target>& target,
                              const std::shared_ptr<ZanfoAction>& action) {
    editor.mirdle_sendCommonInterface("-[ZanfoEditor(Animation) add:withFrameAnimation:]");
    if (!target || !action) {
        ZANFO_EDITOR_LOGE("add:withFrameAnimation: no %s", target ? "action" : "object");
        return -2;
    }
    // The action is aimed before the call below, because addFrameAnimation gets nothing but the
    // action: the record for the engine is built from it, with no other source for the node id or
    // the stream flag.
    action->setTargetID(target->getNodeID());
    action->setIsStream(target->isVideoStream());
    action->setPlacingEditor(editor.editorHandle());
    const int32_t result = editor.addFrameAnimation(action);
    // The target lists the action only once the engine and the project both have it, so a refused
    // action leaves the target's list as it was.
    if (result == 0) target->addAction(action);
    return result;
}

// Unlike the add, this does not aim the action again: the removal relies on the target id, action
// id and stream flag the action already carries.
template <typename Target>
int32_t RemoveWithFrameAnimation(ZanfoEditor& editor, const std::shared_ptr<Target>& target,
                                 const std::shared_ptr<ZanfoAction>& action) {
    editor.mirdle_sendCommonInterface("-[ZanfoEditor(Animation) remove:withFrameAnimation:]");
    if (!target || !action) {
        ZANFO_EDITOR_LOGE("remove:withFrameAnimation: no %s", target ? "action" : "object");
        return -2;
    }
    // With no native editor this still succeeds and drops the action from the project and the
    // target, whereas adding in that state answers -4.
    const int32_t result = editor.removeFrameAnimation(action);
    if (result == 0) target->removeAction(action);
    return result;
}

}  // namespace

// The editor must already be owned by a shared_ptr when this runs. In a constructor weak_from_this
// gives an empty pointer, and the observers would then find no editor on any post.
void ZanfoEditor::setupAnimation() {
    if (addActionObserver_) return;
    const std::shared_ptr<platform::NotificationCenter>& center =
        platform::NotificationCenter::Default();
    // Held weakly: a post that races the editor's release finds nothing to call.
    const std::weak_ptr<ZanfoEditor> weak = weak_from_this();
    addActionObserver_ = center->AddObserver(std::string(kNotificationAddAction),
                                             [weak](std::string_view, const std::any& object) {
                                                 // Locking also keeps the editor alive until the
                                                 // handler returns, even if its last other owner lets
                                                 // go meanwhile.
                                                 if (auto editor = weak.lock())
                                                     editor->addAction(object);
                                             });
    removeActionObserver_ = center->AddObserver(std::string(kNotificationRemoveAction),
                                                [weak](std::string_view, const std::any& object) {
                                                    if (auto editor = weak.lock())
                                                        editor->removeAction(object);
                                                });
}

// Counterpart of setupAnimation. The add and remove overloads for clips and pasters do not depend
// on these observers, since they reach addFrameAnimation and removeFrameAnimation directly.
void ZanfoEditor::destoryAnimation() {
    addActionObserver_.Reset();
    removeActionObserver_.Reset();
}

// Every open editor hears every post: each acts only on the actions its own native editor placed,
// or a second editor would animate a node of the same id in its own edit.
void ZanfoEditor::addAction(const std::any& object) {
    const std::shared_ptr<ZanfoAction> action = NotifiedAction(object);
    // Read once, so that the zero test and the ownership test below compare the same value.
    const int64_t handle = editorHandle_;
    if (!action || handle == 0) return;
    // The claim is tried only when the action carries another editor's handle or none; an action
    // already stamped with this handle goes straight on.
    if (action->placingEditor() != handle && !claimStickerAction(action)) return;
    // The result is dropped because a post has no caller to receive it; impl_addFrameAnimation
    // logs each of its refusals.
    addFrameAnimation(action);
}

void ZanfoEditor::removeAction(const std::any& object) {
    const std::shared_ptr<ZanfoAction> action = NotifiedAction(object);
    const int64_t handle = editorHandle_;
    // No claim is tried here: an action that this editor did not stamp is ignored, as there is
    // nothing of its own to remove.
    if (!action || handle == 0 || action->placingEditor() != handle) return;
    removeFrameAnimation(action);
}

int32_t ZanfoEditor::add(const std::shared_ptr<ZanfoClip>& clip,
                         const std::shared_ptr<ZanfoAction>& action) {
    return AddWithFrameAnimation(*this, clip, action);
}

int32_t ZanfoEditor::add(const std::shared_ptr<ZanfoEffectPasterBase>& paster,
                         const std::shared_ptr<ZanfoAction>& action) {
    return AddWithFrameAnimation(*this, paster, action);
}

int32_t ZanfoEditor::remove(const std::shared_ptr<ZanfoClip>& clip,
                            const std::shared_ptr<ZanfoAction>& action) {
    return RemoveWithFrameAnimation(*this, clip, action);
}

int32_t ZanfoEditor::remove(const std::shared_ptr<ZanfoEffectPasterBase>& paster,
                            const std::shared_ptr<ZanfoAction>& action) {
    return RemoveWithFrameAnimation(*this, paster, action);
}

// Engine first, project second: proj_addAction runs only after a 0, so the project does not record
// an animation the engine refused. impl_addFrameAnimation alone leaves the project untouched.
int32_t ZanfoEditor::addFrameAnimation(const std::shared_ptr<ZanfoAction>& action) {
    const int32_t result = impl_addFrameAnimation(action);
    if (result == 0) proj_addAction(action);
    return result;
}

// Answers -2 for a missing action or unusable times, -4 without a native editor, and -1 when no
// animation results or the engine refuses. The action id is written only on success.
int32_t ZanfoEditor::impl_addFrameAnimation(const std::shared_ptr<ZanfoAction>& action) {
    if (!action) {
        ZANFO_EDITOR_LOGE("addFrameAnimation: no action");
        return -2;
    }
    if (!ActionTimesConvert(*action)) {
        ZANFO_EDITOR_LOGE("addFrameAnimation: unusable times start %f duration %f offset %f",
                          static_cast<double>(action->p_startTime()),
                          static_cast<double>(action->p_duration()),
                          static_cast<double>(action->p_startOffset()));
        return -2;
    }
    const int64_t handle = editorHandle_;
    if (handle == 0) {
        ZANFO_EDITOR_LOGE("addFrameAnimation: no native editor");
        return -4;
    }
    // This must come before the conversion, which is given only the action and so can see the
    // current display size only through it.
    ZanfoNativeAnimationUtil::updateActionDisplaySizeIfNeed(action, curDisplaySize_);
    const std::shared_ptr<ZanfoNativeAnimationUtil::Record> record =
        ZanfoNativeAnimationUtil::converFrameAnimation(action);
    // A negative type in the record means the conversion found no animation for this action, so it
    // stops before the engine is called.
    if (static_cast<int32_t>(record->mAnimationType) < 0) {
        ZANFO_EDITOR_LOGE("addFrameAnimation: an action of animation type %lld makes no animation",
                          static_cast<long long>(action->animationType()));
        return -1;
    }
    // From 0 upwards the answer is the new action's id; a negative answer is a refusal.
    const int32_t id = nerbo_editor_addFrameAniamtionParam(handle, *record);
    if (id < 0) {
        ZANFO_EDITOR_LOGE("addFrameAnimation: the engine refused the animation of %d (%d)",
                          action->targetID(), id);
        return -1;
    }
    // removeFrameAnimation hands this id back to the engine, and the handle stored next is what
    // lets removeAction accept a later post for the same action.
    action->setActionID(id);
    action->setPlacingEditor(handle);
    return 0;
}

int32_t ZanfoEditor::removeFrameAnimation(const std::shared_ptr<ZanfoAction>& action) {
    if (!action) {
        ZANFO_EDITOR_LOGE("removeFrameAnimation: no action");
        return -2;
    }
    // Without a native editor there is nothing to undo in the engine, so only the project record
    // is dropped and the answer is 0.
    if (const int64_t handle = editorHandle_; handle != 0) {
        // The scope is clamped to 32 bits rather than cut, so an oversized value becomes the limit
        // instead of wrapping to an unrelated number.
        const int32_t result =
            nerbo_editor_remove_action(handle, action->targetID(), action->actionID(),
                                       detail::ClampToInt32(action->scope()), action->isStream());
        // Any non-zero answer, positive ones included, returns before proj_deleteAction, so the
        // project keeps what the engine still holds.
        if (result != 0) {
            ZANFO_EDITOR_LOGE("removeFrameAnimation: the engine refused (%d) action %d of %d",
                              result, action->actionID(), action->targetID());
            return result;
        }
    }
    proj_deleteAction(action);
    return 0;
}

}  // namespace zanfo

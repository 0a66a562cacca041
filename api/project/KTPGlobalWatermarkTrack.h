#pragma once
// The watermark as a global track ("watermark"): a picture placed over the whole video with its
// frame animations, kept as action records (KTPAction.h) under "Actions". Action elements load
// through KTPAction::actionsWithArray (an unknown kind stays raw, an element that is no object is
// skipped alone with a warning) against the track's outputSize.
//
// editorWatermark is the image effect handed to the editor: the caller's object after
// updateWithEditorWatermark, a new one built from the fields at the end of every load.
// updateTrackId takes the editor's identifier and aims every action's public object at it.
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/project/KTPAction.h"
#include "api/project/KTPGlobalTrack.h"

namespace zanfo {

class KTPGlobalWatermarkTrack : public KTPGlobalTrack {
  public:
    using ActionList = std::vector<std::shared_ptr<KTPAction>>;
    static constexpr std::string_view kType = "watermark";

    KTPGlobalWatermarkTrack() = default;

    std::string type() const override { return std::string(kType); }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    // The placement, the actions (replacing the list), then editorWatermark from the fields.
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    // Sets trackId, then each action's public object (built on first read) targets it.
    void updateTrackId(int32_t trackId) override;

    ActionList& internalActions() { return internalActions_; }
    const ActionList& actions() const { return internalActions_; }

    const std::shared_ptr<ZanfoEffectImage>& editorWatermark() const { return editorWatermark_; }
    void setEditorWatermark(std::shared_ptr<ZanfoEffectImage> image) {
        editorWatermark_ = std::move(image);
    }

    // Holds the image itself, takes its identifier (the actions are not retargeted), path and
    // placement, and appends a record of each of its public actions (allActions) that has one.
    virtual void updateWithEditorWatermark(const std::shared_ptr<ZanfoEffectImage>& image);
    // A new image effect from the fields, given each action's public object once, in order.
    virtual std::shared_ptr<ZanfoEffectImage> toEditorWartermark();

  protected:
    const char* descriptionName() const override { return "Watermark"; }

  private:
    ActionList internalActions_;
    std::shared_ptr<ZanfoEffectImage> editorWatermark_;
};

}  // namespace zanfo

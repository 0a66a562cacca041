#pragma once
// The roll captions of a project (tag "roll_captions"): one sticker track holding the timed lines
// (KTPRollCaptionItem), in the order given or loaded. It has no placement, timing or actions of
// its own; the project manager replaces the whole track when the application sets new lines.
//
// Dictionary form: "Type" and "Items" (each item's dictionary in order; always written, empty
// without items). Loading rebuilds the items from "Items": an element that is not an object is
// skipped alone, and a value that is not an array loads no item, each with a log line. The output
// size the factory passes is not used.
//
// editorItems hands out each item's editorItem: the very styles given to updateWithItems, or
// styles built from the loaded values on first read. allResources: one record per item (module
// kResourceModuleRollCaptionFont, the item as node, its font as source). removeNodeWithResource
// answers true when the node is this track (nothing changes) or one of its items (that item
// leaves the track); the timeline then drops the track when the node was the track or no item is
// left.
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoRollCaptionItemStyle.h"
#include "api/project/KTPRollCaptionItem.h"
#include "api/project/KTPStickerTrack.h"

namespace zanfo {

class KTPRollCaptionTrack final : public KTPStickerTrack {
  public:
    static constexpr const char* kType = "roll_captions";

    std::string type() const override { return kType; }

    const std::vector<std::shared_ptr<KTPRollCaptionItem>>& internalItems() const {
        return internalItems_;
    }
    // Missing items are left out (logged).
    void setInternalItems(std::vector<std::shared_ptr<KTPRollCaptionItem>> items);
    // A copy of the list; the items are shared.
    std::vector<std::shared_ptr<KTPRollCaptionItem>> items() const { return internalItems_; }
    std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>> editorItems() const;

    // Replaces every item by one made from each style, in order; a missing style is skipped
    // (logged).
    void updateWithItems(const std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>>& styles);

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    std::vector<std::shared_ptr<KTPResourceModel>> allResources() override;
    bool removeNodeWithResource(const KTPResourceModel& resource) override;

  private:
    std::vector<std::shared_ptr<KTPRollCaptionItem>> internalItems_;
};

}  // namespace zanfo

#pragma once
// A translation from fromePoint to toPoint (animationType 2), in pixels of displaySize with the
// origin at the top left, y downwards; a displaySize of (0, 0) is not yet known. translateType 0
// places the target at the positions, other values move it relative to its own position at the
// animation's first frame. The dictionary form is tagged "move" and holds the points and the size
// as text, "{x, y}" and "{w, h}" ("fromPoint" for fromePoint). Not thread-safe.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/edit/objects/ZanfoAction.h"
#include "api/edit/objects/ZanfoGeometry.h"

namespace zanfo {

class ZanfoMoveAction : public ZanfoAction {
  public:
    static constexpr int64_t kAnimationType = 2;
    int64_t animationType() const override { return kAnimationType; }

    // From "targetID", "isStream", "startTime", "duration", "fromPoint", "toPoint", "displaySize",
    // "translateType"; a missing or unreadable point or size is (0, 0).
    static std::shared_ptr<ZanfoMoveAction> initWithRestore(const KTPDictionary* dictionary);

    ZanfoPoint fromePoint() const { return fromePoint_; }
    void setFromePoint(ZanfoPoint value) { fromePoint_ = value; }
    ZanfoPoint toPoint() const { return toPoint_; }
    void setToPoint(ZanfoPoint value) { toPoint_ = value; }
    ZanfoSize displaySize() const { return displaySize_; }
    void setDisplaySize(ZanfoSize value) { displaySize_ = value; }
    int64_t translateType() const { return translateType_; }
    void setTranslateType(int64_t value) { translateType_ = value; }

    void cloneFrom(const ZanfoJSONModel* source) override;
    std::shared_ptr<ZanfoAction> mutableCopy() const override;

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    std::shared_ptr<KTPDictionary> actionDictionary() const override;

  private:
    ZanfoPoint fromePoint_;
    ZanfoPoint toPoint_;
    ZanfoSize displaySize_;
    int64_t translateType_ = 0;
};

// "{a, b}" with each number in its shortest text that reads back the same.
std::string ZanfoPairText(double first, double second);
// The two numbers of "{a, b}"; nothing when the text is not of that form or a number is not
// finite.
std::optional<ZanfoPoint> ZanfoPairFromText(std::string_view text);

}  // namespace zanfo

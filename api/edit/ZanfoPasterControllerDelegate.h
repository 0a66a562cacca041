#pragma once
// What a paster controller tells its manager about the edit of its overlay: the edit will begin
// (the overlay leaves the engine), has begun, ended (with or without the picture of its text; the
// overlay returns to the engine), and the overlay's view went away (the controller is removed).
//
// Thread contract: the main queue. The controller holds its delegate weakly.

#include <memory>

#include "api/edit/objects/ZanfoTextImage.h"

namespace zanfo {

class ZanfoPasterController;

class ZanfoPasterControllerDelegate {
  public:
    virtual ~ZanfoPasterControllerDelegate() = default;

    virtual void onEditWillBegin(const std::shared_ptr<ZanfoPasterController>& controller) = 0;
    virtual void onEditDidBegin(const std::shared_ptr<ZanfoPasterController>& controller) = 0;
    virtual void onEditEnd(const std::shared_ptr<ZanfoPasterController>& controller) = 0;
    virtual void onEditEnd(const std::shared_ptr<ZanfoPasterController>& controller,
                           const std::shared_ptr<const ZanfoTextImage>& image) = 0;
    virtual void onRemove(const std::shared_ptr<ZanfoPasterController>& controller) = 0;
};

}  // namespace zanfo

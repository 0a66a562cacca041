#pragma once
// What a filter manager tells of the filters it took (in the editor, the editor, which records
// them in the project): a filter added, one about to be removed (told after the render removed
// it), one about to be updated (told after the render updated it). Each is optional: the defaults
// do nothing. Called synchronously on the manager's thread.

#include <memory>

#include "api/edit/objects/ZanfoBaseFilterController.h"

namespace zanfo {

class ZanfoFilterManager;

class ZanfoFilterManagerDelegate {
  public:
    virtual ~ZanfoFilterManagerDelegate() = default;
    virtual void onZanfoFilterManagerDidAddFilterController(
        ZanfoFilterManager& /*manager*/,
        const std::shared_ptr<ZanfoBaseFilterController>& /*controller*/) {}
    virtual void onZanfoFilterManagerWillRemoveFilterController(
        ZanfoFilterManager& /*manager*/,
        const std::shared_ptr<ZanfoBaseFilterController>& /*controller*/) {}
    virtual void onZanfoFilterManagerWillUpdateFilterController(
        ZanfoFilterManager& /*manager*/,
        const std::shared_ptr<ZanfoBaseFilterController>& /*controller*/) {}
};

}  // namespace zanfo

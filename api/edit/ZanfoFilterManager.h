#pragma once
// The filter manager: the current whole-timeline filter of each kind (a look-up table, a shader
// package), each behind its controller. It hands every add, change and removal to its filter
// render and tells its delegate of each one the render took.
//
// Setting a filter makes its model and controller, becomes the controller's inner delegate and
// asks the render to add it. A refused add answers none and keeps nothing: the current filter of
// that kind stays. A taken one replaces the current one, which is detached (no inner delegate:
// its later changes reach nobody), and the delegate hears didAdd. A change of the current
// controller (one per change outside an edit, one per ended edit) asks the render to update it;
// only an update that answered 0 reaches the delegate (willUpdate). removeFilter takes only the
// current controller of its kind (else -1, nothing changes) and asks the render to remove it; a
// refused removal is answered and changes nothing, a done one empties the list, detaches the
// controller and tells the delegate (willRemove). Without a render every request is refused
// (logged): adds answer none, removals -4, updates are dropped.
//
// The lists are absent until a filter of their kind was set, then hold one controller or none.
//
// Thread contract: the thread that drives the editor (the main queue); no locks. Ownership: held by
// std::shared_ptr (init); the render and the delegate are held weakly, controllers strongly while
// current.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/ZanfoFilterManagerDelegate.h"
#include "api/edit/ZanfoIFilterRender.h"
#include "api/edit/objects/ZanfoBaseFilterController.h"
#include "api/edit/objects/ZanfoBaseFilterControllerInnerDelegate.h"
#include "api/edit/objects/ZanfoLutFilterController.h"
#include "api/edit/objects/ZanfoShaderFilterController.h"

namespace zanfo {

class ZanfoFilterManager : public ZanfoBaseFilterControllerInnerDelegate,
                           public std::enable_shared_from_this<ZanfoFilterManager> {
    struct PrivateTag {};

  public:
    template <typename T>
    using List = std::optional<std::vector<std::shared_ptr<T>>>;

    static std::shared_ptr<ZanfoFilterManager> init() {
        return std::make_shared<ZanfoFilterManager>(PrivateTag{});
    }
    explicit ZanfoFilterManager(PrivateTag) {}
    ZanfoFilterManager(const ZanfoFilterManager&) = delete;
    ZanfoFilterManager& operator=(const ZanfoFilterManager&) = delete;

    std::shared_ptr<ZanfoIFilterRender> filterRender() const { return filterRender_.lock(); }
    void setFilterRender(std::weak_ptr<ZanfoIFilterRender> render) {
        filterRender_ = std::move(render);
    }
    std::shared_ptr<ZanfoFilterManagerDelegate> innerDelegate() const {
        return innerDelegate_.lock();
    }
    void setInnerDelegate(std::weak_ptr<ZanfoFilterManagerDelegate> delegate) {
        innerDelegate_ = std::move(delegate);
    }

    // The new current look-up table at `intensity` (clamped to [0, 1]); none for an empty path
    // or when the render refused it.
    std::shared_ptr<ZanfoLutFilterController> applyLutFilterWithPath(const std::string& path,
                                                                     float intensity);
    // The new current shader package; none for an empty path or when the render refused it.
    std::shared_ptr<ZanfoShaderFilterController> applyShadeFilterWithPath(const std::string& path);
    // 0, -1 for none or a controller that is not current, or the render's code.
    int32_t removeFilter(const std::shared_ptr<ZanfoBaseFilterController>& controller);

    // Copies of the lists.
    List<ZanfoLutFilterController> getLutFilterControllers() const { return lutFilterList_; }
    List<ZanfoShaderFilterController> getShaderFilterControllers() const {
        return shaderFilterList_;
    }

    void onZanfoBaseFilterControllerDidUpdate(ZanfoBaseFilterController& controller) override;

  private:
    // Asks the render to add `controller` and, when it took it, makes it the list's one entry.
    template <typename T>
    bool take(const std::shared_ptr<T>& controller, List<T>& list, const char* operation);

    List<ZanfoLutFilterController> lutFilterList_;
    List<ZanfoShaderFilterController> shaderFilterList_;
    std::weak_ptr<ZanfoIFilterRender> filterRender_;
    std::weak_ptr<ZanfoFilterManagerDelegate> innerDelegate_;
};

}  // namespace zanfo

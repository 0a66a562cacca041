#pragma once
// The names under which the objects of the older paster interface announce frame animations that
// start and stop; the editor observes them on the default notification centre
// (platform/NotificationCenter.h). The post's object is the action, a
// std::shared_ptr<ZanfoAction>.

#include <memory>
#include <string_view>

namespace zanfo {

class ZanfoAction;

inline constexpr std::string_view kNotificationAddAction = "kNotificationAddAction";
inline constexpr std::string_view kNotificationRemoveAction = "kNotificationRemoveAction";

// Posts one of the two names with the action as the object, synchronously on the calling thread.
void ZanfoPostActionNotification(std::string_view name, const std::shared_ptr<ZanfoAction>& action);

}  // namespace zanfo

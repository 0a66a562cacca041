/*
 * Wraps the shared pointer itself in a std::any, so observers must cast to exactly
 * std::shared_ptr<ZanfoAction>, not a derived kind.
 */
#include "api/edit/objects/ZanfoActionNotifications.h"

#include <any>

#include "api/edit/objects/ZanfoAction.h"
#include "platform/NotificationCenter.h"

namespace zanfo {

void ZanfoPostActionNotification(std::string_view name,
                                 const std::shared_ptr<ZanfoAction>& action) {
    platform::NotificationCenter::Default()->Post(name, std::any(action));
}

}  // namespace zanfo

/*
 * Logs an error and returns a null pointer; callers must expect null.
 */
#include "api/edit/ZanfoVodPublishManager.h"

#include "api/edit/ZanfoEditorLog.h"

namespace zanfo {

std::shared_ptr<ZanfoVodPublishManager> ZanfoVodPublishManager::init() {
    ZANFO_EDITOR_LOGE("Not supported now");
    return nullptr;
}

}  // namespace zanfo

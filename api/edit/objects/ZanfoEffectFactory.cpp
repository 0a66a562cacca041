/*
 * Turns a package folder into a paster object. The folder is made absolute, its config.json is
 * read and parsed, and the resulting dictionary both chooses the class and initialises it. Each
 * failure to read or parse ends in a log line and a null result, so callers have to check for
 * null.
 */
#include "api/edit/objects/ZanfoEffectFactory.h"

#include <filesystem>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "engine/core/log/UmbLog.h"
#include "engine/tools/PackageFile.h"
#include "platform/DataRoot.h"

namespace zanfo {
namespace {

constexpr const char* kEffectFactoryTag = "ZanfoEffectFactory";

}  // namespace

std::shared_ptr<ZanfoEffectPasterBase> ZanfoEffectFactory::createEffect(
    const std::optional<std::string>& folder) {
    if (!folder || folder->empty()) return std::make_shared<ZanfoEffectSubtitle>();
    std::string resolved = *folder;
    if (!std::filesystem::path(resolved).is_absolute()) {
        const std::filesystem::path home =
            std::filesystem::path(platform::DocumentsDir()).parent_path();
        // With a documents folder of /data/app/Documents, the folder "fx/star" becomes
        // /data/app/fx/star.
        resolved = (home / resolved).string();
    }
    const zerivo::detail::PackageFile file(resolved, "config.json");
    if (file.status() != zerivo::detail::PackageFile::Status::kOk) {
        UMB_LOGW(kEffectFactoryTag, "%s: config.json %s: no effect", resolved.c_str(),
                 zerivo::detail::PackageFileStatusText(file.status()));
        return nullptr;
    }
    const std::optional<KTPValue> parsed = KTPJSONParse(file.text());
    // Text that does not parse and JSON that is not an object, such as a bare array, both end up
    // as null here and share the branch below.
    std::shared_ptr<KTPDictionary> config = parsed ? parsed->dictionary() : nullptr;
    if (!config) {
        UMB_LOGW(kEffectFactoryTag, "%s: config.json holds no JSON object: no effect",
                 resolved.c_str());
        return nullptr;
    }
    const bool caption = config->pemrik_fetchDataForKey("pText") != nullptr;
    // Set before either initialiser runs, so the dictionary they receive already carries the
    // absolute folder.
    config->pemrik_setObject(KTPValue(resolved), "path");
    if (caption) return ZanfoEffectCaption::initWithDict(config.get());
    std::shared_ptr<ZanfoEffectPaster> paster = ZanfoEffectPaster::initWithDict(config.get());
    if (paster) paster->setPath(resolved);
    return paster;
}

}  // namespace zanfo

/*
 * Converts single overlay objects between the old paster model and the sticker model, in both
 * directions. Each conversion builds the target from the source's path, stamps it with the
 * source's identity, then copies geometry, times and actions through fillSticker or fillPaster.
 * Input that cannot be converted ends in a log line and either null or an empty paster, so callers
 * must check for null. The fill operations can also be called on their own; they leave the sticker
 * id, API version and origin id alone.
 */
#include "api/project/ZanfoEditorProjectMigration.h"

#include <optional>
#include <string>

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kMigrationTag = "ZanfoEditorProjectMigration";

// The paster's path when it names something, else nothing with a log line.
std::optional<std::string> MigrationPasterPath(const ZanfoEffectPasterBase* paster,
                                               const char* what) {
    if (!paster) {
        UMB_LOGW(kMigrationTag, "%s: no paster, no sticker", what);
        return std::nullopt;
    }
    std::optional<std::string> path = paster->path();
    // An unset path and an empty one count alike: neither can name a file to build a sticker from.
    if (!path || path->empty()) {
        UMB_LOGW(kMigrationTag, "%s: paster %d has no path, no sticker", what, paster->effectVid());
        return std::nullopt;
    }
    return path;
}

void MigrationStampSticker(ZanfoSticker& sticker, const ZanfoEffectPasterBase& paster) {
    sticker.setApiVersion(ZanfoEditorProjectMigration::kMigratedApiVersion);
    // The id survives a round trip: originVid 12 becomes stickerId 12 here, and
    // MigrationStampPaster writes 12 back as the originVid.
    sticker.refreshStickerId(paster.originVid());
    ZanfoEditorProjectMigration::fillSticker(sticker, paster);
}

void MigrationStampPaster(ZanfoEffectPasterBase& paster, const ZanfoSticker& sticker) {
    paster.refreshOriginVid(sticker.stickerId());
    ZanfoEditorProjectMigration::fillPaster(paster, sticker);
}

// The paster made from no sticker: no path, origin id 0 and every value as new.
template <typename T>
std::shared_ptr<T> MigrationEmptyPaster(const char* what) {
    UMB_LOGW(kMigrationTag, "%s: no sticker, an empty paster", what);
    auto paster = std::make_shared<T>();
    paster->refreshOriginVid(0);
    return paster;
}

}  // namespace

std::shared_ptr<ZanfoImageSticker> ZanfoEditorProjectMigration::MigrateStaticImage(
    const std::shared_ptr<ZanfoEffectStaticImage>& paster) {
    const std::optional<std::string> path = MigrationPasterPath(paster.get(), "MigrateStaticImage");
    // A set path also proves that the paster is not null, so it is dereferenced below without
    // another check.
    if (!path) return nullptr;
    std::shared_ptr<ZanfoImageSticker> sticker = ZanfoImageSticker::initWithImagePath(*path);
    MigrationStampSticker(*sticker, *paster);
    return sticker;
}

std::shared_ptr<ZanfoGifSticker> ZanfoEditorProjectMigration::MigrateGif(
    const std::shared_ptr<ZanfoEffectPaster>& paster) {
    const std::optional<std::string> path = MigrationPasterPath(paster.get(), "MigrateGif");
    if (!path) return nullptr;
    std::shared_ptr<ZanfoGifSticker> sticker = ZanfoGifSticker::initWithTemplateDirectory(*path);
    if (!sticker) {
        UMB_LOGW(kMigrationTag, "MigrateGif: paster %d: template \"%s\" does not read",
                 paster->effectVid(), path->c_str());
        return nullptr;
    }
    MigrationStampSticker(*sticker, *paster);
    return sticker;
}

std::shared_ptr<ZanfoEffectStaticImage> ZanfoEditorProjectMigration::MigrateToStaticImage(
    const std::shared_ptr<ZanfoImageSticker>& sticker) {
    if (!sticker) return MigrationEmptyPaster<ZanfoEffectStaticImage>("MigrateToStaticImage");
    auto paster = ZanfoEffect::initWithFile<ZanfoEffectStaticImage>(sticker->imagePath());
    MigrationStampPaster(*paster, *sticker);
    return paster;
}

std::shared_ptr<ZanfoEffectPaster> ZanfoEditorProjectMigration::MigrateToGif(
    const std::shared_ptr<ZanfoGifSticker>& sticker) {
    if (!sticker) return MigrationEmptyPaster<ZanfoEffectPaster>("MigrateToGif");
    std::shared_ptr<ZanfoEffectPaster> paster =
        ZanfoEffectPaster::initWithFile(sticker->templateDirectory());
    // Unlike a missing sticker, which gives an empty paster, an unreadable package gives null;
    // callers have to tell the two apart.
    if (!paster) {
        UMB_LOGW(kMigrationTag, "MigrateToGif: sticker %d: package \"%s\" does not read",
                 sticker->stickerId(), sticker->templateDirectory().c_str());
        return nullptr;
    }
    MigrationStampPaster(*paster, *sticker);
    return paster;
}

void ZanfoEditorProjectMigration::fillSticker(ZanfoSticker& sticker,
                                              const ZanfoEffectPasterBase& paster) {
    sticker.setDisplaySize(paster.displaySize());
    sticker.setNodeId(paster.getNodeID());
    sticker.setCenter(paster.position());
    sticker.setSize(paster.size());
    sticker.setRotation(paster.rotate());
    sticker.setIsMirror(paster.mirror());
    sticker.setStartTime(paster.startTime());
    // A paster holds an end, a sticker a length: start 2.5 and end 6.0 give duration 3.5, and
    // fillPaster adds them back to 6.0.
    sticker.setDuration(paster.endTime() - paster.startTime());
    const ZanfoEffectPasterBase::ActionList* actions = paster.allActions();
    // Replaces the sticker's list, with an empty one when the paster has none. Only the pointers
    // are copied; commandDidLoadWithObj relies on that identity to see that an action is already
    // filed.
    sticker.actions() = actions ? *actions : ZanfoEffectPasterBase::ActionList();
}

void ZanfoEditorProjectMigration::fillPaster(ZanfoEffectPasterBase& paster,
                                             const ZanfoSticker& sticker) {
    paster.setDisplaySize(sticker.displaySize());
    paster.setPosition(sticker.center());
    paster.setSize(sticker.size());
    paster.setRotate(sticker.rotation());
    paster.setMirror(sticker.isMirror());
    paster.setStartTime(sticker.startTime());
    paster.setEndTime(sticker.startTime() + sticker.duration());
    paster.resetActions(sticker.actions());
}

}  // namespace zanfo

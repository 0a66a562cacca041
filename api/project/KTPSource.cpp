/*
 * Describes where a resource comes from by id, URL and path, and reports the size of the file at
 * the path. The three texts are optional, and a missing one counts the same as an empty one when
 * validity is judged. Path changes go through setPath, which drops the cached size, measures again
 * and posts a notification if the result differs.
 */
#include "api/project/KTPSource.h"

#include "api/project/KTPFileSystem.h"
#include "engine/base/FileUtils.h"
#include "platform/NotificationCenter.h"

namespace zanfo {
namespace {

bool NonEmpty(const std::optional<std::string>& text) {
    return text && !text->empty();
}

}  // namespace

std::shared_ptr<KTPSource> KTPSource::initWithType(uint64_t type) {
    return std::make_shared<KTPSource>(type);
}

std::shared_ptr<KTPSource> KTPSource::SourceWithType(uint64_t type,
                                                     std::optional<std::string> sourceId,
                                                     std::optional<std::string> url,
                                                     std::optional<std::string> path) {
    auto source = std::make_shared<KTPSource>(type);
    source->setSourceId(std::move(sourceId));
    source->setURL(std::move(url));
    source->setPath(std::move(path));
    return source;
}

std::shared_ptr<KTPSource> KTPSource::createWithPath(std::optional<std::string> path) const {
    return SourceWithType(type_, sourceId_, URL_, std::move(path));
}

std::shared_ptr<KTPSource> KTPSource::createWithURL(std::optional<std::string> url) const {
    return SourceWithType(type_, sourceId_, std::move(url), path_);
}

std::shared_ptr<KTPSource> KTPSource::createWithSourceId(
    std::optional<std::string> sourceId) const {
    return SourceWithType(type_, std::move(sourceId), URL_, path_);
}

// Leaves type_ as it is, and sets the path last so that an observer of the size notification
// already finds the new id and URL.
void KTPSource::cloneFrom(const KTPSource* other) {
    if (!other) return;
    sourceId_ = other->sourceId_;
    URL_ = other->URL_;
    setPath(other->path_);
}

void KTPSource::setPath(std::optional<std::string> path) {
    if (path_ && path == path_) return;
    // Must be read before path_ is replaced, as size may measure the old file here for the first
    // time.
    const uint64_t before = size();
    path_ = std::move(path);
    size_ = 0;
    if (size() != before)
        platform::NotificationCenter::Default()->Post(kFileSizeDidChangeNotification);
}

uint64_t KTPSource::size() const {
    if (size_ != 0) return size_;
    struct stat st;
    // One stat answers both whether the path is local and its size.
    if (!NonEmpty(path_) || !avbase::util::StatPath(*path_, &st)) return 0;
    // Whole units of 1024 bytes, rounded down: 2560 bytes give 2. Below 1024 bytes the result is
    // 0, which also means not measured, so the next call asks the file system again.
    size_ = static_cast<uint64_t>(st.st_size) / 1024;
    return size_;
}

bool KTPSource::isLocal() const {
    return NonEmpty(path_) && avbase::util::PathExists(*path_);
}

bool KTPSource::isValid() const {
    return NonEmpty(sourceId_) || NonEmpty(path_) || NonEmpty(URL_);
}

std::shared_ptr<KTPDictionary> KTPSource::saveToDictionary() const {
    auto d = std::make_shared<KTPDictionary>();
    d->pemrik_setObject(KTPValue(sourceId_.value_or("")), "SourceId");
    // Left out when there is no path, while a missing id or URL is written as an empty text.
    if (path_) d->pemrik_setObject(KTPValue(KTPFileSystem::EncodePath(*path_)), "Path");
    d->pemrik_setObject(KTPValue(URL_.value_or("")), "URL");
    return d;
}

void KTPSource::loadFromDictionary(const KTPDictionary* dictionary) {
    const KTPDictionary& d = KTPDictionary::OrNothing(dictionary);
    sourceId_ = d.pemrik_stringValueForKey("SourceId");
    const std::optional<std::string> stored = d.pemrik_stringValueForKey("Path");
    // Reverses the EncodePath used when saving; a dictionary without a path clears the current
    // one.
    setPath(stored ? std::optional<std::string>(KTPFileSystem::DecodePath(*stored)) : std::nullopt);
    URL_ = d.pemrik_stringValueForKey("URL");
}

}  // namespace zanfo

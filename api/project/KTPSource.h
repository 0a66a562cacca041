#pragma once
// One file of a project: its kind, its identifier at the application's resource service, its
// local path (held decoded, stored in the "$HOME"/"$APP" form of KTPFileSystem) and its download
// address, with its size in KiB measured on demand.
//
// Dictionary form: "SourceId" (string, "" for none), "Path" (the encoded path; left out when
// there is none) and "URL" (string, "" for none); the kind and the size are not stored. Loading
// takes string values only; other values, and no dictionary, give none.
//
// Size: a held non-zero size is answered; otherwise, for a local path, the file's (or folder
// entry's) byte size divided by 1024 is measured and held; a file under 1024 bytes measures 0 and
// is measured again on each demand. A new path drops the held size, so it is measured again;
// when the size before and after the change differ, the default notification centre gets
// kFileSizeDidChangeNotification (no payload), on the caller's thread.
//
// One thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/edit/objects/KTPDictionary.h"

namespace zanfo {

class KTPSource {
  public:
    static constexpr const char* kFileSizeDidChangeNotification =
        "KTPSOURCE_FILESIZE_DID_CHANGE_NOTIFICATION";

    // Kinds of file.
    static constexpr uint64_t kTypeVideo = 0;
    static constexpr uint64_t kTypeImage = 1;
    static constexpr uint64_t kTypeGif = 2;
    static constexpr uint64_t kTypeAudio = 3;
    static constexpr uint64_t kTypeMV = 4;
    static constexpr uint64_t kTypeFont = 5;
    static constexpr uint64_t kTypeResource = 6;

    explicit KTPSource(uint64_t type = kTypeVideo) : type_(type) {}
    static std::shared_ptr<KTPSource> initWithType(uint64_t type);
    // The path goes through setPath.
    static std::shared_ptr<KTPSource> SourceWithType(uint64_t type,
                                                     std::optional<std::string> sourceId,
                                                     std::optional<std::string> url,
                                                     std::optional<std::string> path);

    // New sources of this kind with one field replaced and the other two copied.
    std::shared_ptr<KTPSource> createWithPath(std::optional<std::string> path) const;
    std::shared_ptr<KTPSource> createWithURL(std::optional<std::string> url) const;
    std::shared_ptr<KTPSource> createWithSourceId(std::optional<std::string> sourceId) const;
    // Copies the identifier, the address and (through setPath) the path; the kind stays.
    void cloneFrom(const KTPSource* other);

    uint64_t type() const { return type_; }
    void setType(uint64_t type) { type_ = type; }
    const std::optional<std::string>& sourceId() const { return sourceId_; }
    void setSourceId(std::optional<std::string> sourceId) { sourceId_ = std::move(sourceId); }
    const std::optional<std::string>& path() const { return path_; }
    void setPath(std::optional<std::string> path);
    const std::optional<std::string>& URL() const { return URL_; }
    void setURL(std::optional<std::string> url) { URL_ = std::move(url); }
    uint64_t size() const;
    void setSize(uint64_t sizeKiB) { size_ = sizeKiB; }

    // A non-empty path at which a file or folder exists.
    bool isLocal() const;
    // Any of the identifier, the path and the address is non-empty.
    bool isValid() const;

    std::shared_ptr<KTPDictionary> saveToDictionary() const;
    void loadFromDictionary(const KTPDictionary* dictionary);

  private:
    uint64_t type_;
    std::optional<std::string> sourceId_;
    std::optional<std::string> path_;
    std::optional<std::string> URL_;
    mutable uint64_t size_ = 0;
};

}  // namespace zanfo

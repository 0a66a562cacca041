#pragma once
// SourceCore: what every source keeps: id (0 until the recorder gives one), source type, media
// type bits and, for file sources, the file info.
// Thread contract: the id is atomic; the other fields are fixed after construction.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/model/media_source/FileSourceInfo.h"

namespace zerivo::nerbo::media_source {

struct SourceCore {
    SourceCore(uint32_t type, uint16_t mediaType, std::shared_ptr<FileSourceInfo> file)
        : type(type), mediaType(mediaType), fileInfo(std::move(file)) {}

    // Takes the id when it differs, passing it to the file info.
    void setId(uint64_t newId) {
        if (id.exchange(newId) != newId && fileInfo) fileInfo->setSourceId(newId);
    }

    std::atomic<uint64_t> id{0};
    const uint32_t type;
    const uint16_t mediaType;
    const std::shared_ptr<FileSourceInfo> fileInfo;
};

}  // namespace zerivo::nerbo::media_source

/*
 * Holds a video source's frame size behind one mutex and answers class-id casts.
 */
#include "engine/model/media_source/VideoSourceInfo.h"

#include "platform/MutexLock.h"

namespace zerivo::nerbo::media_source {

// An id other than this class's own climbs to IVideoInfo and then ISourceInfo, which gives null
// when nothing matches.
void* VideoSourceInfo::RTTI_CastTo(uint64_t clsId) {
    return clsId == RTTI_GetClsId() ? this : IVideoInfo::RTTI_CastTo(clsId);
}

uint32_t VideoSourceInfo::getWidth() const {
    platform::MutexLock lock(mutex_);
    return width_;
}

uint32_t VideoSourceInfo::getHeight() const {
    platform::MutexLock lock(mutex_);
    return height_;
}

std::shared_ptr<VideoDisplayMatrix> VideoSourceInfo::getDisplayMatrix() const {
    platform::MutexLock lock(mutex_);
    return matrix_;
}

void VideoSourceInfo::setSize(uint32_t width, uint32_t height) {
    platform::MutexLock lock(mutex_);
    width_ = width;
    height_ = height;
}

}  // namespace zerivo::nerbo::media_source

/*
 * Maps points through a matrix that is rebuilt for each call from the current display size and the
 * video's display matrix. Both public mappings go through buildMatrix, which does the checks and
 * the logging. They differ on failure: the face points come back as null, the single point comes
 * back unchanged.
 */
#include "engine/model/VideoDisplayCoordinateSystem.h"

#include "engine/core/log/UmbLog.h"
#include "engine/model/StickerModelLog.h"
#include "engine/tools/FacePasterPlacement.h"
#include "engine/tools/Matrix4x4.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

VideoDisplayCoordinateSystem::VideoDisplayCoordinateSystem(
    std::shared_ptr<media_source::protocol::IVideoInfo> video)
    : video_(std::move(video)) {}

void VideoDisplayCoordinateSystem::setDisplaySize(Size size) {
    platform::MutexLock lock(mutex_);
    size_ = size;
}

VideoDisplayCoordinateSystem::Size VideoDisplayCoordinateSystem::getDisplaySize() const {
    platform::MutexLock lock(mutex_);
    return size_;
}

bool VideoDisplayCoordinateSystem::buildMatrix(float out[16], float* displayAspect) const {
    // Copied once under the lock, so width and height belong together and the lock is not held
    // during the matrix work.
    const Size size = getDisplaySize();
    auto matrix = video_ ? video_->getDisplayMatrix() : nullptr;
    const media_source::VideoDisplayMatrix::Snapshot snap =
        matrix ? matrix->getSnapshot() : media_source::VideoDisplayMatrix::Snapshot{};
    if (!video_ || !snap.usingMatrix || size.width == 0 || size.height == 0 ||
        video_->getHeight() == 0) {
        UMB_LOGE(kStickerModelTag,
                 "NOT videoInfo or displayInfo when set face point mDisplaySize.width:%u "
                 "mDisplaySize.height:%u hasVideoInfo:%d isUsingMatrix:%d ",
                 size.width, size.height, video_ ? 1 : 0, snap.usingMatrix ? 1 : 0);
        return false;
    }
    // Cast before dividing, as whole numbers would turn 1080 / 1920 into 0 instead of 0.5625.
    const float videoAspect = float(video_->getWidth()) / float(video_->getHeight());
    *displayAspect = float(size.width) / float(size.height);
    return BuildDisplayMappingMatrix(snap.matrix.data(), out, videoAspect, *displayAspect, 0.5f);
}

std::shared_ptr<FacePointInfo> VideoDisplayCoordinateSystem::mapFacePointToDisplay(
    const std::shared_ptr<FacePointInfo>& points) const {
    if (!points) return nullptr;
    float m[16];
    float displayAspect = 1;
    if (!buildMatrix(m, &displayAspect)) return nullptr;
    float in[6];
    points->toData(in);
    float p[6];
    if (!TransformPoints2D(m, in, 6, p)) return nullptr;
    // The sign tells which way round the three points run. Points (1,1), (-1,1), (0,0) give 2 and
    // stay; mirrored to (-1,1), (1,1), (0,0) they give -2, and the first two are exchanged. Points
    // on one line give 0 and keep their order.
    if ((p[3] - p[5]) * (p[0] - p[4]) - (p[2] - p[4]) * (p[1] - p[5]) < 0) {
        std::swap(p[0], p[2]);
        std::swap(p[1], p[3]);
    }
    // Only the y values, at the odd places, are divided: on a 1000 by 2000 display the aspect is
    // 0.5, so y 0.5 becomes 1.0.
    for (int i = 1; i < 6; i += 2) p[i] /= displayAspect;
    auto out = std::make_shared<FacePointInfo>();
    out->fromData(p);
    return out;
}

VideoDisplayCoordinateSystem::Point VideoDisplayCoordinateSystem::mapToVideo(Point point) const {
    float m[16];
    float displayAspect = 1;
    if (!buildMatrix(m, &displayAspect)) return point;
    const float in[2] = {point.x, point.y};
    float out[2];
    if (!TransformPoints2D(m, in, 2, out)) return point;
    return {out[0], out[1]};
}

}  // namespace zerivo::nerbo

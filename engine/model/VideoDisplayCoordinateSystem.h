#pragma once
// VideoDisplayCoordinateSystem: maps points of a video's frames (face points) onto the display
// that shows the video. It reads the video's display matrix as one snapshot, so flag and matrix
// agree. mapFacePointToDisplay answers the points in display-width units with the eyes in the
// usual order, or none (with an error line) without a video, a matrix in use or a display size.
// Thread contract: setDisplaySize and the mapping are locked against each other.

#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/model/FacePointInfo.h"
#include "engine/model/media_source/protocol/IVideoInfo.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class VideoDisplayCoordinateSystem {
  public:
    struct Size {
        uint32_t width = 0;
        uint32_t height = 0;
    };
    struct Point {
        float x = 0, y = 0;
    };

    explicit VideoDisplayCoordinateSystem(
        std::shared_ptr<media_source::protocol::IVideoInfo> video);

    void setDisplaySize(Size size);
    Size getDisplaySize() const;
    const std::shared_ptr<media_source::protocol::IVideoInfo>& getVideoInfo() const {
        return video_;
    }
    std::shared_ptr<FacePointInfo> mapFacePointToDisplay(
        const std::shared_ptr<FacePointInfo>& points) const;
    // The point through the same mapping, without aspect division or eye exchange; the point
    // unchanged without a video, a matrix in use or a display size.
    Point mapToVideo(Point point) const;

  private:
    bool buildMatrix(float out[16], float* displayAspect) const;

    const std::shared_ptr<media_source::protocol::IVideoInfo> video_;
    mutable platform::Mutex mutex_;
    Size size_ GUARDED_BY(mutex_);
};

}  // namespace zerivo::nerbo

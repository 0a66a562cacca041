/*
 * Writes one sample of padding after each picture row. ReplicateRightEdge first returns frames
 * that need no work, then checks the planes, and swaps a shared or borrowed frame for a private
 * copy only once some plane has room, so no copy is made for nothing. EdgeSampleBytes decides
 * which planes take part and how many bytes move.
 */
#include "engine/core/media/RightEdgeReplication.h"

#include <cstring>

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {

namespace {

constexpr const char* kRightEdgeReplicationTag = "VideoFrame";

// Bytes of one sample of `plane` in a format whose edge is replicated; 0 for planes left alone.
uint32_t EdgeSampleBytes(uint32_t format, uint32_t plane) {
    switch (format) {
        case IMAGE_FORMAT_BGR24:
        case IMAGE_FORMAT_RGB24:
            return plane == 0 ? 3 : 0;
        case IMAGE_FORMAT_ARGB:
        case IMAGE_FORMAT_BGRA:
        case IMAGE_FORMAT_RGBA:
            return plane == 0 ? 4 : 0;
        case IMAGE_FORMAT_YUV420P:
        case IMAGE_FORMAT_YUVJ420P:
            return plane < 3 ? 1 : 0;
        case IMAGE_FORMAT_NV21:
        case IMAGE_FORMAT_NV12:
        case IMAGE_FORMAT_NATIVE_NV12:
            // Chroma moves as a whole pair; one byte would repeat just one of its two components.
            return plane == 0 ? 1 : plane == 1 ? 2 : 0;
        default:
            return 0;
    }
}

// Whether some plane has room for one more sample after the picture in each row.
bool HasRoomToReplicate(const VideoFrame& frame) {
    for (uint32_t p = 0; p < 4; ++p) {
        const uint32_t sample = EdgeSampleBytes(frame.format, p);
        // With 400 picture bytes per row and a 4-byte sample, a stride of 403 has no room and 404
        // is enough.
        if (sample != 0 &&
            uint64_t{frame.strides[p]} >=
                uint64_t(ImagePlaneRowBytes(frame.format, p, frame.width)) + sample) {
            return true;
        }
    }
    return false;
}

bool HeldAlone(const VideoFrame& frame) {
    // All three tests are needed: another frame may share the block, and a borrowed or viewing
    // block can have a count of one while its bytes belong to someone else.
    return frame.RefCount() == 1 && frame.blockRef()->RefCount() == 1 && frame.block().owned();
}

// A frame of its own with the same picture and description; null when memory is short.
RefPtr<VideoFrame> PrivateCopy(const VideoFrame& frame) {
    auto copy =
        MakeRefPtr<VideoFrame>(frame.width, frame.height, frame.strides, frame.format, frame.pts,
                               frame.duration, frame.rotation, frame.colorSpace, frame.colorRange);
    if (!copy->payload()) {
        UMB_LOGE(kRightEdgeReplicationTag, "no memory to copy a %ux%u frame of format %u",
                 frame.width, frame.height, frame.format);
        return nullptr;
    }
    // Plane by plane: the source may declare planes larger than stride times rows.
    for (uint32_t p = 0; p < 4; ++p) {
        if (copy->planeSizes[p] != 0) {
            std::memcpy(copy->PlaneData(p), frame.PlaneData(p), copy->planeSizes[p]);
        }
    }
    // These fields are not among the constructor arguments, so a field added to VideoFrame needs a
    // line here too or the copy loses it. Side items are shared, not cloned.
    copy->dts = frame.dts;
    copy->stamp = frame.stamp;
    copy->sideData = frame.sideData;
    copy->displayRatio = frame.displayRatio;
    copy->displayMatrix = frame.displayMatrix;
    copy->flipHorizontal = frame.flipHorizontal;
    copy->flipVertical = frame.flipVertical;
    copy->sourceFlag = frame.sourceFlag;
    return copy;
}

}  // namespace

RefPtr<VideoFrame> ReplicateRightEdge(RefPtr<VideoFrame> frame) {
    if (!frame || frame->ImagePixelBuffer() || frame->height < 2 ||
        EdgeSampleBytes(frame->format, 0) == 0) {
        return frame;
    }
    // Must come before the copy and the row loop, which rely on each plane holding its full rows.
    if (frame->CheckPlanes() != FramePlaneStatus::kOk) return nullptr;
    if (!HasRoomToReplicate(*frame)) return frame;
    if (!HeldAlone(*frame)) {
        frame = PrivateCopy(*frame);
        if (!frame) return nullptr;
    }
    for (uint32_t p = 0; p < 4; ++p) {
        const uint32_t sample = EdgeSampleBytes(frame->format, p);
        const auto rowBytes = uint64_t(ImagePlaneRowBytes(frame->format, p, frame->width));
        // Checked again per plane, since HasRoomToReplicate stops at the first plane that has
        // room.
        if (sample == 0 || frame->strides[p] < rowBytes + sample) continue;
        uint8_t* row = frame->PlaneData(p);
        const auto rows = uint64_t(ImagePlaneRows(frame->format, p, frame->height));
        for (uint64_t r = 0; r < rows; ++r, row += frame->strides[p]) {
            // For a 6-byte chroma row with stride 8, bytes 4 and 5 go to 6 and 7. Source and
            // target touch but never overlap, as memcpy requires.
            std::memcpy(row + rowBytes, row + rowBytes - sample, sample);
        }
    }
    return frame;
}

}  // namespace zerivo::nerbo

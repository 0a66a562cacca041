#pragma once
// FileThumbnails: still pictures of a video file at requested times. Prepare opens the file with
// the demuxer (video only) and makes a software video decoder; a worker thread serves the
// requests in ascending time order, each with the first frame at or after its time (the last
// frame for a time past the end), seeking to the key frame before it and decoding from there.
// Each picture is cut (a rectangle in stored pixels), turned as the stream's display matrix
// says, scaled to the destination size (a reduction averages the source pixels, so small
// thumbnails do not alias) and converted to RGBA (4 bytes a pixel, rows packed) through
// ImageMatrix, which letter-boxes on black when the aspects differ. A time asked twice
// is answered once per request from the same frame.
//
// Callbacks come on the worker thread, or on the caller's for requests refused as they are
// added; none comes after Cancel returned. Requests may be added before or after Start; each
// time everything handed over has been answered, OnCompleted follows.
// Thread contract: Prepare, SetCutSize, SetDstSize and Start belong to one caller thread;
// AddTimes and Cancel may come from any thread, a callback included. The object must be held by
// a shared_ptr: the worker keeps it alive until it ends.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/decode/convert/ImageMatrix.h"
#include "engine/media/decode/video/VideoDecoder.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

// Implemented by the caller. The picture passed to OnGetPicture belongs to the extractor and is
// overwritten by the next one.
class FileThumbnailsCallback {
  public:
    virtual void OnPicError(int32_t code, int64_t time, int32_t reserved) = 0;
    virtual void OnGetPicture(const uint8_t* rgba, int64_t time, int32_t width, int32_t height,
                              int32_t size) = 0;
    virtual void OnError(int32_t code) = 0;
    virtual void OnCompleted() = 0;

  protected:
    ~FileThumbnailsCallback() = default;
};

class FileThumbnails : public std::enable_shared_from_this<FileThumbnails> {
  public:
    FileThumbnails();
    ~FileThumbnails();
    FileThumbnails(const FileThumbnails&) = delete;
    FileThumbnails& operator=(const FileThumbnails&) = delete;

    // 0; the demuxer's code; kMediaUtilsNullPath without a callback; kThumbnailsDecoder when no
    // decoder can be made (nothing stays open). A second prepare stops the worker and releases
    // the first file first.
    int32_t Prepare(const std::string& path, FileThumbnailsCallback* callback);
    // The rectangle in stored pixels; a negative width or height means the rest of the picture.
    // Without one the crop is empty and every request fails with kThumbnailsConvertSetup.
    // Ignored after Start.
    void SetCutSize(int32_t mode, int32_t x, int32_t y, int32_t width, int32_t height);
    // 0; kThumbnailsStarted after Start (sizes unchanged); kMediaUtilsInvalidSize for a side not
    // in 1 .. kThumbnailsMaxSide (no buffer).
    int32_t SetDstSize(int32_t width, int32_t height);
    // 0, or kMediaUtilsNullPath for null times with a positive count. Negative times, and times
    // past a duration that is not positive, get OnPicError(kThumbnailsTimeOut) at once.
    int32_t AddTimes(const int64_t* times, int64_t count);
    // Starts the worker once. 0; kMediaUtilsNullHandle before Prepare; kMediaUtilsInvalidSize
    // without a destination size.
    int32_t Start();
    // Stops the worker and drops the requests not yet answered.
    void Cancel();

  private:
    class DecoderSink;

    void Work();
    void ServeBatch();
    void FindLastPacketTime();
    int32_t OnFrame(const VideoFrame& frame);
    int32_t Convert(const VideoFrame& frame);
    void OnDecoderMessage(int32_t code);
    bool Cancelled();
    void ReleaseMedia();

    FileThumbnailsCallback* callback_ = nullptr;
    std::unique_ptr<FFmpegDemuxer> demuxer_;
    std::unique_ptr<DecoderSink> sink_;
    std::unique_ptr<VideoDecoder> decoder_;
    int64_t duration_ = 0;
    int64_t last_packet_time_ = -1;
    int32_t rotation_ = 0;
    float fps_ = 30;

    int32_t cut_mode_ = 0;
    int32_t cut_x_ = 0;
    int32_t cut_y_ = 0;
    int32_t cut_width_ = 0;
    int32_t cut_height_ = 0;
    int32_t dst_width_ = 0;
    int32_t dst_height_ = 0;
    std::vector<uint8_t> output_;  // one RGBA picture of the destination size

    // The conversion, rebuilt when the frame geometry changes; the frame is packed into planar_
    // first (ImageMatrix reads planes one after another).
    ImageMatrix matrix_;
    bool matrix_ready_ = false;
    int32_t matrix_error_ = 0;
    uint32_t matrix_width_ = 0;
    uint32_t matrix_height_ = 0;
    std::vector<uint8_t> planar_;

    platform::Mutex mutex_;
    std::condition_variable wake_;
    std::set<int64_t> time_list_ GUARDED_BY(mutex_);  // added, not yet taken by the worker
    std::set<int64_t> pending_ GUARDED_BY(mutex_);    // taken by the worker, not yet answered
    bool cancelled_ GUARDED_BY(mutex_) = false;
    bool started_ = false;
    std::thread worker_;
};

}  // namespace zerivo::nerbo

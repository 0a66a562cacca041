/*
 * Takes captured frames, times them against the prepare time and the start of the recorded part,
 * thins them to the set rate and sends them down the output link. Messages change the mode, rate,
 * tempo and surface settings that the frame handler reads for the next frame. Outside a part the
 * latest picture of each source is kept, so that a part with a given zero can open with those
 * pictures when its first frame comes later than the zero. Links have a mutex of their own and are
 * copied out before sending.
 */
#include "engine/recorder/VideoCapturePlugin.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/core/log/UmbLog.h"
#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/RcPluginData.h"
#include "engine/core/media/RefCounted.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/plugin/PluginMsgHandler.h"
#include "engine/media/decode/video/RenderVideoFrameData.h"
#include "engine/recorder/RecorderMessages.h"
#include "engine/recorder/RecorderTempo.h"
#include "engine/recorder/VideoCaptureMessages.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

namespace video_capture_plugin_detail {

constexpr const char* kTag = "RecorderService";

// Frame times are compared with this clock through prepare_time_, so both have to count from the
// same origin.
int64_t SystemNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A new frame showing the same picture, at `pts`: pixel and sample buffers are shared, a picture
// in memory is copied (a frame already handed on must not change under its holder).
std::shared_ptr<VideoFrame> Restamped(const VideoFrame& f, int64_t pts) {
    RefPtr<VideoFrame> copy;
    // The sample buffer comes first: a frame that has one is rebuilt from it even if it also has a
    // pixel buffer.
    if (f.sampleBuffer) {
        copy = MakeRefPtr<VideoFrame>(f.sampleBuffer);
    } else if (f.pixelBuffer) {
        copy = MakeRefPtr<VideoFrame>(f.pixelBuffer, f.width, f.height, f.format, f.strides, pts, 0,
                                      f.rotation, f.colorSpace);
    } else {
        copy = MakeRefPtr<VideoFrame>(f.width, f.height, f.strides, f.format, pts, 0, f.rotation,
                                      f.colorSpace, f.colorRange);
        for (uint32_t plane = 0; copy && plane < f.planeSizes.size(); ++plane) {
            const uint8_t* from = f.PlaneData(plane);
            uint8_t* to = copy->PlaneData(plane);
            // The new frame may lay out its planes in other sizes than the old one; the smaller
            // size keeps the copy inside both.
            const uint32_t bytes = std::min(f.planeSizes[plane], copy->planeSizes[plane]);
            if (from && to && bytes > 0) std::memcpy(to, from, bytes);
        }
    }
    // Null tells the caller to leave this picture out, either because no frame could be made or
    // because the new one has no pixel format.
    if (!copy || copy->format == IMAGE_FORMAT_NONE) return nullptr;
    // The sample buffer constructor is given neither time nor rotation, so these are set here for
    // all three ways of building the frame.
    copy->pts = pts;
    copy->rotation = f.rotation;
    copy->colorRange = f.colorRange;
    copy->displayRatio = f.displayRatio;
    copy->displayMatrix = f.displayMatrix;
    copy->flipHorizontal = f.flipHorizontal;
    copy->flipVertical = f.flipVertical;
    copy->surfaceParam = f.surfaceParam;
    copy->captureFlag = 1;
    return ToShared(std::move(copy));
}

}  // namespace video_capture_plugin_detail

namespace vcp = video_capture_plugin_detail;

// prepare_time_ is filled by calling now_us_, and members are initialised in the order of their
// declaration, so now_us_ has to stay declared before it in the class.
VideoCapturePlugin::VideoCapturePlugin(MicroCoreHandler* core, int32_t type, NowMicros nowUs)
    : TesqoPlugin(core, type, "video_capture_plugin", "video_cap_p", 1),
      now_us_(nowUs ? std::move(nowUs) : NowMicros(&vcp::SystemNowUs)),
      prepare_time_(now_us_()),
      producer_(std::make_shared<SurfaceProducer>(this)) {
    SetHandler(PluginMsgHandlerOf<VideoCapturePlugin>::Create([](auto& table) {
        table.template AddMsg<RecorderSetCaptureFpsReq>(&VideoCapturePlugin::OnSetFps);
        table.template AddMsg<RecorderSetCaptureSurfaceReq>(&VideoCapturePlugin::OnSetSurface);
        table.template AddMsg<VideoCaptureTempoReq>(&VideoCapturePlugin::OnTempo);
        table.template AddMsg<VideoCaptureStartReq>(&VideoCapturePlugin::OnStartReq);
        table.template AddMsg<VideoCaptureStopReq>(&VideoCapturePlugin::OnStopReq);
        table.AddData(VideoCapturePluginFrameData::kDataType, &VideoCapturePlugin::OnFrame);
    }));
}

VideoCapturePlugin::~VideoCapturePlugin() {
    // Surfaces may still hold the producer. A call already running in this plugin finishes before
    // Invalidate returns, and later ones find no consumer.
    producer_->Invalidate();
}

int32_t VideoCapturePlugin::OnMsg(const std::shared_ptr<PluginMsg>& msg) {
    // The base answers 0 for every handled message; the sender gets the handler's code here.
    if (!msg) return TesqoPlugin::OnMsg(msg);
    // These branches repeat the request types of the constructor's table. A request added only
    // there would still be handled, but its sender would get the base's 0 instead of the handler's
    // code.
    const uint64_t t = msg->type_id();
    if (t == RecorderSetCaptureFpsReq::s_type_id) {
        return OnSetFps(std::static_pointer_cast<RecorderSetCaptureFpsReq>(msg));
    }
    if (t == RecorderSetCaptureSurfaceReq::s_type_id) {
        return OnSetSurface(std::static_pointer_cast<RecorderSetCaptureSurfaceReq>(msg));
    }
    if (t == VideoCaptureTempoReq::s_type_id) {
        return OnTempo(std::static_pointer_cast<VideoCaptureTempoReq>(msg));
    }
    if (t == VideoCaptureStartReq::s_type_id) {
        return OnStartReq(std::static_pointer_cast<VideoCaptureStartReq>(msg));
    }
    if (t == VideoCaptureStopReq::s_type_id) {
        return OnStopReq(std::static_pointer_cast<VideoCaptureStopReq>(msg));
    }
    return TesqoPlugin::OnMsg(msg);
}

int64_t VideoCapturePlugin::GetCaptureNowTime() {
    // Stays -1 when the task does not run, which tells the caller that there is no time to report.
    int64_t now = -1;
    ReceiveSyncTask([this, &now] {
        now = now_us_() - prepare_time_;
        return 0;
    });
    return now;
}

int32_t VideoCapturePlugin::GetPreviewFps() {
    int32_t fps = -1;
    ReceiveSyncTask([&fps] {
        fps = kPreviewFps;
        return 0;
    });
    return fps;
}

int32_t VideoCapturePlugin::DropWithoutRelease(int32_t key) {
    UMB_LOGD(vcp::kTag, "DropWithoutRelease key %d", key);
    return 0;
}

int32_t VideoCapturePlugin::ReleaseSurface(int32_t key, int64_t pts, int64_t extra) {
    (void)key;
    (void)pts;
    (void)extra;
    return 0;
}

int32_t VideoCapturePlugin::AddOutputLink(const std::shared_ptr<PluginLinkInfo>& link) {
    platform::MutexLock lock(link_mutex_);
    // There is one output slot: a new link replaces the one before it, and a null link changes
    // nothing.
    if (link) output_link_ = link;
    return 0;
}

int32_t VideoCapturePlugin::RemoveOutputLink(const std::shared_ptr<PluginLinkInfo>& link) {
    platform::MutexLock lock(link_mutex_);
    if (link) output_link_.reset();
    return 0;
}

int32_t VideoCapturePlugin::AddInputLink(const std::shared_ptr<PluginLinkInfo>& link) {
    platform::MutexLock lock(link_mutex_);
    if (link) input_link_ = link;
    return 0;
}

int32_t VideoCapturePlugin::RemoveInputLink(const std::shared_ptr<PluginLinkInfo>& link) {
    platform::MutexLock lock(link_mutex_);
    if (link) input_link_.reset();
    return 0;
}

void VideoCapturePlugin::OpenWithKeptPictures(int64_t drawTime) {
    // The copies are made before anything is sent, because the trigger belongs on the last picture
    // that could be copied. Were the last kept picture to fail while sending, no picture would
    // carry it.
    std::vector<std::pair<int32_t, std::shared_ptr<VideoFrame>>> frames;
    for (const auto& [sourceId, picture] : kept_) {
        if (std::shared_ptr<VideoFrame> frame = picture ? vcp::Restamped(*picture, 0) : nullptr) {
            frames.emplace_back(sourceId, std::move(frame));
        }
    }
    if (frames.empty()) return;
    const std::shared_ptr<PluginLinkInfo> link = OutputLink();
    for (size_t i = 0; i < frames.size(); ++i) {
        auto out = std::make_shared<RenderVideoFrameData>();
        out->streamIndex = static_cast<uint32_t>(frames[i].first);
        out->secondIndex = static_cast<uint32_t>(frames[i].first);
        out->dataTime = drawTime;
        out->invalid = 0;
        // One encoded frame: the last picture draws it with all of them in place.
        out->trigger = i + 1 == frames.size() ? 1 : 0;
        out->frame = std::make_shared<RcPluginData<VideoFrame>>(frames[i].second);
        // A failed send ends the opening at once, so the progress report for time 0 goes out only
        // after every picture was accepted.
        if (!link || link->SendData(out) != 0) {
            UMB_LOGE(vcp::kTag, " sendVideoFrame failed, without sink");
            return;
        }
    }
    SendEventMsg(std::make_shared<FrameProgressReq>(0));
    UMB_LOGI(vcp::kTag,
             "FrameProgressReq pts %lli normalPts %lliencodePts %lli tempo %f invalid %d",
             static_cast<long long>(drawTime), static_cast<long long>(next_due_), 0LL, tempo_, 0);
}

// Hands out a copy of the pointer, so SendData runs without link_mutex_ and the link stays alive
// during the send even if it is removed meanwhile.
std::shared_ptr<PluginLinkInfo> VideoCapturePlugin::OutputLink() const {
    platform::MutexLock lock(link_mutex_);
    return output_link_;
}

int32_t VideoCapturePlugin::OnPrepare(const std::shared_ptr<PluginMsg>& msg) {
    (void)msg;
    // With -1 in both fields the first frame sets the rate's schedule and passes the order check
    // whatever its time. Rate, tempo and surface settings are left as they were.
    next_due_ = -1;
    last_pts_ = -1;
    kept_.clear();
    opening_ = false;
    prepare_time_ = now_us_();
    UMB_LOGD(vcp::kTag, "OnPrepare");
    mode_ = kModePreview;
    return 0;
}

int32_t VideoCapturePlugin::OnUnPrepare(const std::shared_ptr<PluginMsg>& msg) {
    (void)msg;
    prepare_time_ = -1;
    mode_ = kModeIdle;
    kept_.clear();
    opening_ = false;
    return 0;
}

// Asked by the rate request and the frame handler only; tempo, surface, start and stop requests
// are taken in any state.
bool VideoCapturePlugin::InActiveState() const {
    const uint32_t s = state();
    return s == kStatePrepared || s == kStatePlaying;
}

int32_t VideoCapturePlugin::OnSetFps(const std::shared_ptr<RecorderSetCaptureFpsReq>& msg) {
    if (!InActiveState()) {
        UMB_LOGW(vcp::kTag, "wrong state , ignore RecorderSetCaptureFpsReq");
        return kVideoCaptureWrongState;
    }
    if (msg->fps <= 0) {
        UMB_LOGE(vcp::kTag, "capture set fps %d refused", msg->fps);
        return kVideoCaptureBadValue;
    }
    // Whole microseconds, rounded down: 30 frames per second give 33333.
    frame_interval_ = 1000000 / msg->fps;
    // Drops the schedule of the old rate; the next frame starts a new one at its own time.
    next_due_ = -1;
    UMB_LOGD(vcp::kTag, "capture set fps %d", msg->fps);
    return 0;
}

int32_t VideoCapturePlugin::OnSetSurface(const std::shared_ptr<RecorderSetCaptureSurfaceReq>& msg) {
    UMB_LOGD(vcp::kTag, "RecorderSetCaptureSurfaceReq width %d height %d", msg->width, msg->height);
    surface_width_ = msg->width;
    surface_height_ = msg->height;
    surface_param_ = msg->param;
    return 0;
}

int32_t VideoCapturePlugin::OnTempo(const std::shared_ptr<VideoCaptureTempoReq>& msg) {
    if (!IsUsableTempo(msg->tempo)) {
        UMB_LOGE(vcp::kTag, "VideoCaptureTempoReq tempo %f refused",
                 static_cast<double>(msg->tempo));
        return kVideoCaptureBadValue;
    }
    // Reached only with a usable value, so a refused request leaves the former tempo in force and
    // the later division has a valid divisor.
    tempo_ = msg->tempo;
    return 0;
}

int32_t VideoCapturePlugin::OnStartReq(const std::shared_ptr<VideoCaptureStartReq>& msg) {
    mode_ = kModeRecord;
    record_start_ = msg->zeroUs >= 0 ? msg->zeroUs : -1;
    // Kept pictures are needed only for a zero given in advance. When a frame sets the zero
    // itself, there is no gap before it to fill.
    opening_ = record_start_ != -1;
    return 0;
}

int32_t VideoCapturePlugin::OnStopReq(const std::shared_ptr<VideoCaptureStopReq>& msg) {
    (void)msg;
    // The part's zero stays behind but is read only in record mode, and the next start request
    // overwrites it. From here on frames are kept again for the next opening.
    mode_ = kModePreview;
    return 0;
}

int32_t VideoCapturePlugin::OnFrame(const std::shared_ptr<PluginData>& data) {
    if (!InActiveState()) {
        UMB_LOGW(vcp::kTag, "wrong state skip capture frame ,state %d", static_cast<int>(state()));
        return kVideoCaptureWrongState;
    }
    const auto item = PluginDataCast<VideoCapturePluginFrameData>(data);
    if (!item) {
        UMB_LOGE(vcp::kTag, "capture data is not a captured frame");
        return kVideoCaptureBadValue;
    }
    std::shared_ptr<VideoFrame> frame = item->frame;
    // No picture but a source id above 0 means an application texture; no picture with id 0 is
    // refused below.
    const bool texture = !frame && item->sourceId > 0;
    if (texture) {
        // An application texture of the capture surface's size, drawn by the render plugin.
        if (surface_width_ <= 0 || surface_height_ <= 0) {
            UMB_LOGE(vcp::kTag, "texture frame %d, pts %lld, without a capture surface size",
                     item->sourceId, static_cast<long long>(item->pts));
            return kVideoCaptureBadValue;
        }
        // This frame carries only a size and a time, without pixels or format, which is why the
        // format check below lets textures through.
        frame = ToShared(MakeRefPtr<VideoFrame>(
            static_cast<uint32_t>(surface_width_), static_cast<uint32_t>(surface_height_),
            VideoFrame::Strides{0, 0, 0, 0}, IMAGE_FORMAT_NONE, item->pts, 0));
    }
    if (!frame) {
        UMB_LOGE(vcp::kTag, "capture frame is null, pts %lld", static_cast<long long>(item->pts));
        return kVideoCaptureBadValue;
    }
    // Checked before anything is stamped: a frame that cannot be shown neither opens the part nor
    // moves the rate's schedule.
    if (frame->format == IMAGE_FORMAT_NONE && !texture) {
        UMB_LOGE(vcp::kTag, "capture frame without pixel format, pts %lld",
                 static_cast<long long>(item->pts));
        return kVideoCaptureNoPixelFormat;
    }
    // Equal times pass; only a step back is refused. The check spans all sources, so a frame of
    // one source must not be older than the last accepted frame of another.
    if (last_pts_ != -1 && item->pts < last_pts_) {
        UMB_LOGE(vcp::kTag, "capture frame pts %lld before the previous %lld",
                 static_cast<long long>(item->pts), static_cast<long long>(last_pts_));
        return kVideoCaptureBadValue;
    }
    last_pts_ = item->pts;

    const int64_t measured = item->pts - prepare_time_;
    int64_t stamp = measured;
    // With a rate set, the frame is held against the time when the next one is due. Without a rate
    // the stamp equals the measured time, so no frame counts as early.
    if (frame_interval_ != -1 && next_due_ != -1) stamp = next_due_;
    next_due_ = stamp;

    int64_t encodeTime = -1;
    // A frame taken before the part's zero is still the layer's latest picture, but is no frame
    // of the part.
    const bool beforePart =
        mode_ == kModeRecord && record_start_ != -1 && item->pts < record_start_;
    if (mode_ == kModeRecord && !beforePart) {
        // Until a zero is known each frame is its own start and gets a difference of 0; the first
        // one with render set then fixes the zero. With a zero of 1000000 and a pts of 1500000,
        // 500000 µs go into the tempo division.
        const int64_t start = record_start_ != -1 ? record_start_ : item->pts;
        encodeTime = DivideByTempo(item->pts - start, tempo_);
        if (record_start_ == -1 && item->render) record_start_ = item->pts;
    }

    // Written into the sender's own frame object, not a copy. It stays -1 for frames that belong
    // to no part.
    frame->pts = encodeTime;
    if (item->sourceId == 0 || texture) frame->surfaceParam = surface_param_;
    frame->captureFlag = 1;

    auto out = std::make_shared<RenderVideoFrameData>();
    // A texture stands in for the camera picture: the camera's stream, the texture named second.
    out->streamIndex = texture ? 0u : static_cast<uint32_t>(item->sourceId);
    out->secondIndex = static_cast<uint32_t>(item->sourceId);
    // Drawing time counts from prepare, not from the part's zero, so it runs on across parts and
    // is not changed by the tempo.
    out->dataTime = measured;
    out->invalid = 0;
    out->trigger = item->render && !beforePart ? 1 : 0;
    out->frame = std::make_shared<RcPluginData<VideoFrame>>(frame);

    // At an interval of 33333, a first frame measured at 100000 passes and makes 133333 due. One
    // at 120000 is early and skipped, with the due time unchanged; one at 140000 passes and makes
    // 166666 due. Stepping from the due time instead of the frame's time keeps small delays from
    // adding up.
    const bool skipped = measured < stamp || item->drop;
    if (!skipped && frame_interval_ != -1) next_due_ += frame_interval_;
    // A skipped frame does not use up the opening; it waits for the next frame that is really sent
    // with render set.
    if (mode_ == kModeRecord && !beforePart && opening_ && item->render && !skipped) {
        opening_ = false;
        // The part starts at its zero: what each source showed then opens it.
        if (encodeTime > 0) OpenWithKeptPictures(record_start_ - prepare_time_);
        kept_.clear();
    }
    // The very frame that is sent on below is kept, so an opening must restamp a copy of it.
    // Textures are left out because they hold no pixels to show again.
    if ((mode_ != kModeRecord || beforePart) && !skipped && !texture) kept_[item->sourceId] = frame;

    if (mode_ == kModeRecord && !beforePart) {
        // Skipped frames are reported too, so progress follows the capture and not the thinned
        // rate. The report goes out before the send and says nothing about its success.
        SendEventMsg(std::make_shared<FrameProgressReq>(encodeTime));
        UMB_LOGI(vcp::kTag,
                 "FrameProgressReq pts %lli normalPts %lliencodePts %lli tempo %f invalid %d",
                 static_cast<long long>(measured), static_cast<long long>(next_due_),
                 static_cast<long long>(encodeTime), tempo_, skipped ? 1 : 0);
    }
    // Thinning and dropping are normal results, so the sender gets 0 and not an error.
    if (skipped) return 0;

    const std::shared_ptr<PluginLinkInfo> link = OutputLink();
    if (!link || link->SendData(out) != 0) {
        UMB_LOGE(vcp::kTag, " sendVideoFrame failed, without sink");
        return kVideoCaptureNoSink;
    }
    return 0;
}

}  // namespace zerivo::nerbo

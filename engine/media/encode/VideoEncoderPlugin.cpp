/*
 * Encodes video frames that arrive as plugin data and passes the packets to a linked output.
 * DataProcess queues a frame in pending_, ProcessOneFrame takes the head through EncodeHead and
 * Encode, MakeInputFrame wraps or converts the pixels, and the encoder answers through
 * OnEncodedImage. Init must succeed before data, flushes or rate changes are accepted; UnInit ends
 * the session and reports its statistics. Queue and encoder are used on the plugin's task queue,
 * while output link, frame rate and output counters are guarded by outputMutex_. A hardware
 * encoder that gives up is replaced by a software one in mid-stream.
 */
#include "engine/media/encode/VideoEncoderPlugin.h"

#include <libyuv.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "engine/base/StatManager.h"
#include "engine/core/event/EngineEventReport.h"
#include "engine/core/log/ScopedFunctionLog.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/media/Packet.h"
#include "engine/core/media/RcPluginData.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/plugin/PluginMsgHandler.h"
#include "engine/core/rtc/MonotonicTime.h"
#include "engine/core/task/CoreTask.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/layout/VideoEncoderPluginProduceMsgs.h"
#include "engine/media/codec/AppStateNotificationHandler.h"
#include "engine/media/encode/EncoderInfo.h"
#include "engine/media/encode/SimpleEncoderFactory.h"
#include "platform/MutexLock.h"
#include "platform/media/MediaStatus.h"

namespace zerivo::nerbo {

namespace {

constexpr const char* kVideoEncoderPluginTag = "video_encoder_plugin";
constexpr int32_t kScopeLevelInfo = 4;

// Appends "key=value" with "&" before it when the text is not empty.
void AppendPair(std::string& text, const char* key, long long value) {
    if (!text.empty()) text += "&";
    text += key;
    text += "=";
    text += std::to_string(value);
}

// Keeps the order given, so event texts have a stable field order: {"st", 3} and {"width", 720}
// give "st=3&width=720".
std::string Pairs(std::initializer_list<std::pair<const char*, long long>> pairs) {
    std::string text;
    for (const auto& [key, value] : pairs) AppendPair(text, key, value);
    return text;
}

// The result serves as primaries and as matrix in MakeInputFrame. Colour spaces without a code of
// their own, 0 included, share 2.
uint8_t PrimariesOf(uint32_t colorSpace) {
    switch (colorSpace) {
        case 1:
            return 1;
        case 2:
            return 6;
        case 3:
        case 4:
        case 5:
            return 2;
        case 6:
            return 9;
        default:
            return 2;
    }
}

// The two numberings differ: 1 and 2 change places, 0 has the code 3, and a value outside 0 to 2
// gives 0. Passing the frame's number on unmapped would therefore swap the ranges.
uint8_t RangeOf(uint32_t colorRange) {
    switch (colorRange) {
        case 1:
            return 2;
        case 2:
            return 1;
        case 0:
            return 3;
        default:
            return 0;
    }
}

// An encoder input that remembers the queued data it was made from, so that a picture an
// encoder hands back (TakeUnencodedFrames) can be queued again as it came.
class SourcedInputFrame : public EncoderInputFrame {
  public:
    using EncoderInputFrame::EncoderInputFrame;
    // Set by Encode once the input is made. It keeps the queued frame, with its key-frame wish,
    // alive for as long as the encoder holds the input.
    std::shared_ptr<VideoEncoderFrameData> source;
};

}  // namespace

// Translates the frame's pixel format number into the encoder's own numbering; the two must not be
// mixed, as 9 here becomes 0 there. Since 0 is a valid result, a caller has to test for a negative
// one to find a format without a counterpart.
int32_t EncoderFormatOf(uint32_t pixelFormat) {
    switch (pixelFormat) {
        case 3:
            return 20;
        case 4:
            return 9;
        case 5:
            return 11;
        case 6:
            return 8;
        case 7:
            return 7;
        case 9:
            return 0;
        case 10:
            return 5;
        case 11:
            return 2;
        case 12:
            return 1;
        case 20:
            return 13;
        case 21:
            return 18;
        case 22:
            return 16;
        default:
            return -1;
    }
}

// Turns the application's resign-active and become-active notifications into tasks on the
// plugin's queue. Removes itself from the hub before it dies.
class VideoEncoderPlugin::AppObserver : public AppStateObserver {
  public:
    // The handler receives this object's address, which is why copying is deleted and the
    // destructor removes it again.
    explicit AppObserver(std::weak_ptr<zerivo::PluginInterface> plugin)
        : plugin_(std::move(plugin)) {
        AppStateNotificationHandler::GetInstance().RegisterNotiObserver(this);
    }
    ~AppObserver() override { AppStateNotificationHandler::GetInstance().RemoveNotiObserver(this); }
    AppObserver(const AppObserver&) = delete;
    AppObserver& operator=(const AppObserver&) = delete;
    void appWillResignActive() override { Post(kAppStateResignActive); }
    void appDidBecomeActive() override { Post(kAppStateBecomeActive); }

  private:
    // Only posts a task; the state change itself happens in OnAppState on the plugin's queue.
    // There it cannot interrupt a frame being encoded or race with pending_.
    void Post(int32_t code) {
        auto strong = plugin_.lock();
        if (!strong) return;
        // The task holds a weak reference, so a notification still waiting in the queue neither
        // keeps the plugin alive nor reaches one that is gone.
        std::weak_ptr<zerivo::PluginInterface> weak = plugin_;
        strong->GetTaskQueue()->PostTask(avbase::CoreTask::create(
            avbase::Location("operator()", "video_encoder_plugin:948"), "OnEncodedMsgHandle",
            avbase::kTaskTypeCommand, [weak, code] {
                if (auto plugin = weak.lock()) {
                    static_cast<VideoEncoderPlugin*>(plugin.get())->OnAppState(code);
                }
            }));
    }
    std::weak_ptr<zerivo::PluginInterface> plugin_;
};

VideoEncoderPlugin::VideoEncoderPlugin(MicroCoreHandler* core, int32_t id)
    : TesqoPlugin(core, id, "video_encoder_plugin", "video_ep", 1) {
    // Binds the flush and configuration messages and the video frame data type to their handlers.
    // UnInit, Init and the link methods are called directly instead.
    SetHandler(PluginMsgHandlerOf<VideoEncoderPlugin>::Create([](auto& table) {
        table.template AddMsg<VideoEncoderPluginFlushMsg>(&VideoEncoderPlugin::OnFlushMsg);
        table.template AddMsg<VideoEncoderPluginUpdateConfigMsg>(
            &VideoEncoderPlugin::OnUpdateConfigMsg);
        table.AddData(RcPluginData<VideoFrame>::kDataType, &VideoEncoderPlugin::DataProcess);
    }));
}

VideoEncoderPlugin::~VideoEncoderPlugin() {
    // The observer goes first, so no new notification is taken while the encoder is being
    // released.
    appObserver_.reset();
    ReleaseEncoder();
}

void VideoEncoderPlugin::SendState(int32_t code) {
    SendEventMsg(std::make_shared<VideoEncoderPluginStateRsp>(code));
}

// Uses the report id of the stored configuration, so it is of use only after DoInit has assigned
// config_. Before that point DoInit passes the incoming id itself.
void VideoEncoderPlugin::SendEvent(uint32_t eventId, const std::string& text) {
    SendEngineEventById(config_.pluginSettings.eventReportId, eventId, 0, text);
}

// Reads the stored configuration, whose mVideoFormat CreateEncoder may have changed, so the event
// names the format in use and not necessarily the one asked for.
std::string VideoEncoderPlugin::ChoicePairs() const {
    const auto& c = config_.encodeConfig;
    return Pairs({{"st", c.mStrategyType},
                  {"width", c.mDstWidth},
                  {"height", c.mDstHeight},
                  {"format", c.mVideoFormat}});
}

int32_t VideoEncoderPlugin::Init(const VideoEncoderPluginConfig& config) {
    // Invoke hands back DoInit's result, so the caller waits for it and the reference to `config`
    // stays valid throughout.
    return GetTaskQueue()->Invoke(avbase::Location("Init", "video_encoder_plugin:1108"),
                                  [this, &config] { return DoInit(config); });
}

int32_t VideoEncoderPlugin::DoInit(const VideoEncoderPluginConfig& config) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kScopeLevelInfo, kVideoEncoderPluginTag,
                              "VideoEncoderPlugin::Init", true);
    config.encodeConfig.Print();
    const int64_t reportId = config.pluginSettings.eventReportId;
    // Reported before the check for a running encoder, so a refused Init leaves its configuration
    // in the events too. The id comes from the argument because config_ may still belong to the
    // running session.
    SendEngineEventById(reportId, kEventVideoEncodeConfig, 0,
                        config.encodeConfig.ToString("&", "="));
    if (encoder_) {
        // The running encoder keeps its configuration: a refused Init changes nothing.
        const auto& c = config.encodeConfig;
        SendEngineEventById(reportId, kEventVideoEncoderInitFailure, 0,
                            Pairs({{"st", c.mStrategyType},
                                   {"width", c.mDstWidth},
                                   {"height", c.mDstHeight},
                                   {"format", c.mVideoFormat}}));
        UMB_LOGE(kVideoEncoderPluginTag, "init encoder failed, create encoder failed.");
        return kVideoEncPluginNoEncoder;
    }
    config_ = config;
    // Only the stored copy is normalised; the log and event above show the word as the caller set
    // it.
    config_.encodeConfig.mEncoderFeature =
        NormalizeEncoderFeature(config_.encodeConfig.mEncoderFeature);
    appState_ = 0;
    const int32_t rc = CreateEncoder();
    if (rc != 0) {
        UMB_LOGE(kVideoEncoderPluginTag, "video encoder init failed, ret %d", rc);
        // CreateEncoder can fail with an encoder or filter already made. Without this release
        // encoder_ would stay set, and the next Init would be refused as if a session were
        // running.
        ReleaseEncoder();
        SendEvent(kEventVideoEncoderInitFailure, ChoicePairs());
        return kVideoEncPluginInitFailed;
    }
    UMB_LOGI(kVideoEncoderPluginTag, "video encoder init success");
    // The lowest value lets the first frame pass the strict comparison in Encode, even with a pts
    // of 0.
    lastPts_ = INT64_MIN;
    takenCount_.store(0);
    pauseThreshold_ = config_.pluginSettings.pauseThreshold;
    resumeThreshold_ = config_.pluginSettings.resumeThreshold;
    paused_ = false;
    producerStopped_ = false;
    auto isHardware = std::make_shared<EncoderInfo>();
    isHardware->kind = kQueryIsHardware;
    encoder_->Query(isHardware);
    // An answer other than 1 counts as software. Only then is the producer told to stop and start;
    // the paused and resumed states of UpdatePressure are sent for both kinds.
    flowControl_ = isHardware->intValue != 1;
    const auto& c = config_.encodeConfig;
    SendEvent(kEventVideoEncoderInitSuccess, Pairs({{"st", c.mStrategyType},
                                                    {"ct", isHardware->intValue},
                                                    {"width", c.mDstWidth},
                                                    {"height", c.mDstHeight},
                                                    {"format", c.mVideoFormat},
                                                    {"align", alignment_}}));
    return 0;
}

// Makes an encoder and brings it to the ready state, starting with hardware unless the caller or
// strategy type 3 rules it out. On failure the last encoder may still be in place, and both
// callers, DoInit and SwitchToSoftware, then call ReleaseEncoder.
int32_t VideoEncoderPlugin::CreateEncoder(bool tryHardware) {
    bool hardware = tryHardware && config_.encodeConfig.mStrategyType != 3;
    const VideoEncoderInfo info = BuildEncoderInfo(config_.encodeConfig);
    // Runs at most twice: a failed hardware attempt clears `hardware` and goes round again,
    // nothing sets it back, and a failed software attempt returns.
    for (;;) {
        // Drops what the previous attempt or session left, the filter included, before a new
        // encoder takes its place. pending_ is not touched, which the change to software in
        // mid-stream relies on.
        ReleaseEncoder();
        SimpleEncoderFactory factory;
        encoder_ = factory.CreateVideoEncoder(
            info, hardware ? kManufacturerHardware : kManufacturerSoftware);
        if (umb_stat::StatManager* stats = umb_stat::GetCommonStatManager()) {
            // Sent once for each attempt, so a fallback after a failed hardware creation shows up
            // as two entries, the first with "res" 0.
            stats->SendStat(kStatEncoderChoice,
                            {{"codec_type", std::to_string(info.codecType)},
                             {"codec_hard", hardware ? "1" : "0"},
                             {"res", encoder_ ? "1" : "0"},
                             {"biz_type", "ugc"},
                             {"enc_class", SimpleEncoderFactory::kName}},
                            umb_stat::StatPriority::kHigh, {}, {});
        }
        if (!encoder_) {
            UMB_LOGE(kVideoEncoderPluginTag, "create encoder failed. type: %d", hardware ? 1 : 0);
            if (!hardware) return kVideoEncPluginInitFailed;
            hardware = false;
            continue;
        }
        UMB_LOGI(kVideoEncoderPluginTag, "create video encoder,type %d", hardware ? 1 : 0);
        auto align = std::make_shared<EncoderInfo>();
        align->kind = kQueryInputAlignment;
        encoder_->Query(align);
        // An encoder that gives no positive alignment counts as 1. This also keeps the remainder
        // below from dividing by zero.
        alignment_ = align->intValue > 0 ? align->intValue : 1;
        auto queue = std::make_shared<EncoderControlMessage>();
        queue->kind = kControlTaskQueue;
        queue->payload = GetTaskQueue();
        // The encoder gets the plugin's own queue before InitEncode. The result is ignored, since
        // an encoder may answer -1 to a message it does not take.
        encoder_->Control(queue);
        auto& c = config_.encodeConfig;
        if (!hardware) {
            const int32_t format = EncoderFormatOf(c.mVideoFormat);
            bool supported = false;
            for (int32_t f : encoder_->GetSupportedInputFormats()) supported |= f == format;
            // The software encoder needs a filter in front when the width is not a multiple of the
            // alignment or the format is not in its list. With an alignment of 16, a width of 1080
            // leaves 8 and gets a filter, while 1280 leaves 0 and does not.
            if (c.mDstWidth % static_cast<uint32_t>(alignment_) != 0 || !supported) {
                // Written to the stored configuration. A width problem alone keeps the format as
                // it was.
                if (!supported) c.mVideoFormat = IMAGE_FORMAT_YUV420P;
                filter_ = std::make_unique<ImageFilter>();
                if (filter_->Init(alignment_, c.mVideoFormat) != 0) {
                    UMB_LOGE(kVideoEncoderPluginTag,
                             "create image filter failed align %d format %u", alignment_,
                             c.mVideoFormat);
                    return kVideoEncPluginBadFrame;
                }
            }
        }
        // Registered before InitEncode, as the interface requires. The encoder does not own the
        // plugin, so the destructor has to release the encoder while the callback still exists.
        encoder_->RegisterEncodeCompleteCallback(this);
        // Ends the attempt without a try in software: the same configuration would be refused
        // there as well.
        if (!BuildCodecSettings(c, &config_.codecSettings)) return kVideoEncPluginInitFailed;
        {
            // OnEncodedImage reads frameRate_ under this lock for the packet duration, so it has
            // to be set before the encoder can deliver.
            platform::MutexLock lock(outputMutex_);
            frameRate_ = config_.codecSettings.frameRate;
        }
        const int32_t r = encoder_->InitEncode(config_.codecSettings, kEncoderModeRecording);
        if (r == 0) {
            // Set only after InitEncode has succeeded. ReleaseEncoder clears it, so between
            // sessions it reads false.
            hardware_.store(hardware);
            break;
        }
        // A hardware encoder that was created but cannot take these settings is also replaced by
        // the software one.
        if (hardware) {
            hardware = false;
            continue;
        }
        UMB_LOGE(kVideoEncoderPluginTag, "init video encoder failed , ret %d, type %u size %ux%u",
                 r, c.mStrategyType, c.mDstWidth, c.mDstHeight);
        return r;
    }
    if (hardware_.load()) {
        // Only a hardware session watches the application state. With the software encoder no
        // observer exists, so encoding goes on while the application is inactive.
        appObserver_ = std::make_unique<AppObserver>(weak_from_this());
    }
    return 0;
}

// Can be called in any state, also twice, because each part is tested or is simply reset. The
// queue, the counters and config_ stay, so DoUnInit can still report them afterwards.
void VideoEncoderPlugin::ReleaseEncoder() {
    if (encoder_) {
        encoder_->Release();
        encoder_.reset();
    }
    if (filter_) {
        filter_->UnInit();
        filter_.reset();
    }
    // The cached picture belongs to the frame being retried and to the filter just released; a
    // later session must not send it.
    filtered_.reset();
    bgraPool_.reset();
    appObserver_.reset();
    hardware_.store(false);
}

int32_t VideoEncoderPlugin::UnInit() {
    return GetTaskQueue()->Invoke(avbase::Location("UnInit", "video_encoder_plugin:1170"),
                                  [this] { return DoUnInit(); });
}

int32_t VideoEncoderPlugin::DoUnInit() {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kScopeLevelInfo, kVideoEncoderPluginTag,
                              "VideoEncoderPlugin::UnInit", true);
    const int64_t start = avbase::TimeMillis();
    // Frames not yet encoded are dropped, not drained; a caller that wants them has to call Flush
    // first. This happens even when there is no encoder.
    pending_.clear();
    PublishPending();
    if (!encoder_) {  // never initialised or already uninitialised: nothing to release
        UMB_LOGW(kVideoEncoderPluginTag, "UnInit failed");
        return -1;
    }
    // Release tears the session down: no output arrives after it.
    ReleaseEncoder();
    int64_t gop = 0, duration = 0, frameRate = 0, bitRate = 0;
    uint32_t frames = 0, keys = 0;
    {
        // Read after the release, so packets delivered while the encoder shuts down are still
        // counted. Reset under the same lock, so the next session starts from zero.
        platform::MutexLock lock(outputMutex_);
        frames = framesOut_;
        keys = keyFramesOut_;
        if (framesOut_ >= 2) {
            // The average distance between key frames, from the zero-based index of the last one.
            // Key frames at 0, 50 and 100 give 100 / 2 = 50; a single key frame gives no distance
            // and reports 0.
            gop = keyFramesOut_ > 1 ? lastKeyIndex_ / (keyFramesOut_ - 1) : 0;
            duration = lastOutPts_ - firstPts_;
            // Keeps out a division by zero and a negative duration, which would become a huge
            // number in the unsigned cast below.
            if (duration != 0 && firstPts_ <= lastOutPts_) {
                // The duration is in microseconds and runs from the first pts to the last, without
                // the last frame's own length. 250 frames at 25 fps span 9960000, and 250000000 /
                // 9960000 gives 25.
                frameRate = static_cast<int64_t>(framesOut_) * 1000000 / duration;
                // Bytes times 8000 over microseconds gives kilobits per second: 1245000 bytes in
                // 9960000 microseconds make 1000.
                bitRate = static_cast<int64_t>(totalBytes_ * 8000 / uint64_t(duration));
            }
        }
        firstPts_ = -1;
        lastOutPts_ = -1;
        lastKeyIndex_ = 0;
        totalBytes_ = 0;
        framesOut_ = 0;
        keyFramesOut_ = 0;
    }
    const int64_t used = avbase::TimeMillis() - start;
    std::string text = config_.encodeConfig.ToString("&", "=");
    text += "&" + Pairs({{"use", used},
                         {"mOutFrames", frames},
                         {"mOutKeyFrames", keys},
                         {"lOutGop", gop},
                         {"lOutDuration", duration},
                         {"lOutFrameRate", frameRate},
                         {"lOutBitrate", bitRate}});
    SendEvent(kEventVideoEncoderUninit, text);
    UMB_LOGI(kVideoEncoderPluginTag, "uninit useTime %lld", static_cast<long long>(used));
    return 0;
}

int32_t VideoEncoderPlugin::Flush() {
    return GetTaskQueue()->Invoke(avbase::Location("Flush", "video_encoder_plugin:1182"), [this] {
        // Calls the message handler directly inside the queue, so a flush by call and a flush by
        // message take the same path.
        return OnFlushMsg(std::make_shared<VideoEncoderPluginFlushMsg>());
    });
}

// Encodes what is queued, then drains the encoder. It does not look at appState_, so frames held
// back while the application is inactive are encoded here too.
int32_t VideoEncoderPlugin::OnFlushMsg(const std::shared_ptr<VideoEncoderPluginFlushMsg>&) {
    if (!encoder_) return -4;
    // The frames that arrived before the flush are taken in first, here on the plugin's thread.
    GetTaskQueue()->Flush(false, true);
    int32_t result = 0;
    for (;;) {
        while (!pending_.empty() && encoder_) {
            const int32_t r = EncodeHead();
            // The frame stays at the head and is tried again at once. With retryWhenBusy set, the
            // wait of 5 milliseconds inside Encode paces this loop.
            if (r == kVideoEncPluginNoBuffer) continue;
            // One frame leaves for each call of EncodeHead, whether it was encoded or failed.
            if (!pending_.empty()) pending_.pop_front();
            PublishPending();
            if (r != 0) {
                UMB_LOGE(kVideoEncoderPluginTag, "encoder failed ret %d", r);
                SendState(r);
                result = r;
                // The first failure ends the round, and frames behind it stay queued. The encoder
                // is still drained below, and this result is returned if that works.
                break;
            }
        }
        // EncodeHead releases the encoder when a switch to software fails, so it has to be tested
        // again before Flush is called on it.
        if (!encoder_) return result != 0 ? result : -4;
        const int32_t flushed = encoder_->Flush();
        // A hardware encoder that cannot drain hands its pictures to the software encoder,
        // which encodes and drains them in the next round.
        if (flushed == kEncoderBusy && result == 0 && hardware_.load() && SwitchToSoftware() == 0) {
            // Happens once at most, because hardware_ is false after the switch.
            continue;
        }
        if (flushed != 0) {
            UMB_LOGE(kVideoEncoderPluginTag, "encoder flush failed");
            return -1;
        }
        return result;
    }
}

int32_t VideoEncoderPlugin::OnUpdateConfigMsg(
    const std::shared_ptr<VideoEncoderPluginUpdateConfigMsg>& msg) {
    if (!encoder_) {
        UMB_LOGE(kVideoEncoderPluginTag, "mVideoEncoder is nullptr.");
        return -4;
    }
    UMB_LOGI(kVideoEncoderPluginTag,
             "VideoEncoderPluginUpdateConfigMsg: avgBitRate(%u), maxBitRate(%u), "
             "mConfig.mEncoderConfig.mFps(%u)",
             msg->avgBitRate, msg->maxBitRate, config_.encodeConfig.mFps);
    // Stored as well as sent, because a later switch to software builds its codec settings from
    // encodeConfig and would otherwise return to the rates given at Init.
    config_.encodeConfig.mAvgBitRate = msg->avgBitRate;
    config_.encodeConfig.mMaxBitRate = msg->maxBitRate;
    // The message carries kbps and SetRates takes bits per second: 1000 becomes 1000000. The frame
    // rate stays the configured one.
    encoder_->SetRates(msg->avgBitRate * 1000, config_.encodeConfig.mFps);
    return 0;
}

int32_t VideoEncoderPlugin::AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) {
    UMB_LOGI(kVideoEncoderPluginTag, "plugin a link process");
    if (link) {
        platform::MutexLock lock(outputMutex_);
        // One output at a time: a new link replaces the old one. The lock is needed because
        // OnEncodedImage copies the link when a packet is ready.
        outputLink_ = link;
    }
    return 0;
}

int32_t VideoEncoderPlugin::RemoveOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) {
    UMB_LOGI(kVideoEncoderPluginTag, "plugin a unlink process");
    if (link) {
        platform::MutexLock lock(outputMutex_);
        outputLink_.reset();
    }
    return 0;
}

int32_t VideoEncoderPlugin::AddInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) {
    UMB_LOGI(kVideoEncoderPluginTag, "plugin a link process");
    if (link) inputLink_ = link;
    return 0;
}

int32_t VideoEncoderPlugin::RemoveInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) {
    UMB_LOGI(kVideoEncoderPluginTag, "plugin a unlink process");
    if (link) inputLink_.reset();
    return 0;
}

// Counts frames in both places where they wait, in pending_ and as data tasks not yet run: 3 and 8
// give 11. A negative task count is taken as 0, since the cast to size_t would make it enormous.
size_t VideoEncoderPlugin::Load() {
    const int32_t waiting = GetTaskQueue()->GetDataTaskCount();
    return pending_.size() + static_cast<size_t>(waiting > 0 ? waiting : 0);
}

// Has to follow every change of pending_, or the stored count goes stale.
void VideoEncoderPlugin::PublishPending() {
    pendingCount_.store(pending_.size());
}

// Two thresholds keep the state from flickering. With the defaults, 16 waiting frames send the
// paused state, and the resumed state follows only once the load is down to 4; between the two
// nothing is sent. paused_ makes sure each change is reported once.
void VideoEncoderPlugin::UpdatePressure() {
    const size_t load = Load();
    if (load > pauseThreshold_ && !paused_) {
        paused_ = true;
        SendState(kVideoEncStatePaused);
    } else if (load <= resumeThreshold_ && paused_) {
        paused_ = false;
        SendState(kVideoEncStateResumed);
    }
}

// Tells the plugin at the other end of the input link to stop or resume producing. Without a link,
// a source or a core the call does nothing.
void VideoEncoderPlugin::NotifyProducer(bool start) {
    auto source = inputLink_ ? inputLink_->source() : nullptr;
    MicroCoreHandler* core = GetMicroCore();
    if (!source || !core) return;
    if (start) {
        core->SendMsg(source->id(), std::make_shared<VideoEncoderPluginProduceStartMsg>());
    } else {
        core->SendMsg(source->id(), std::make_shared<VideoEncoderPluginProduceStopMsg>());
    }
}

// Checks a frame, applies back pressure, queues it and tries to encode the head of the queue. The
// head may be an older frame than this one. Once a frame is queued the result is 0; encoding
// failures are reported by ProcessOneFrame as states.
int32_t VideoEncoderPlugin::DataProcess(const std::shared_ptr<zerivo::PluginData>& data) {
    auto item = data ? PluginDataCast<VideoEncoderFrameData>(data) : nullptr;
    if (!item || !item->frame()) {
        UMB_LOGE(kVideoEncoderPluginTag,
                 "DataProcess: add video frame request failed, frame is null.");
        SendState(kVideoEncPluginBadFrame);
        return kVideoEncPluginBadFrame;
    }
    if (!encoder_) {
        UMB_LOGE(kVideoEncoderPluginTag, "DataProcess: video encoder service error state");
        return kVideoEncPluginBadFrame;
    }
    const VideoFrame& frame = *item->frame();
    // Negative times are refused before queueing, so they never reach the comparison with lastPts_
    // in Encode.
    if (frame.pts < 0) {
        UMB_LOGE(kVideoEncoderPluginTag, "DataProcess: add video frame pts %lld",
                 static_cast<long long>(frame.pts));
        SendState(kVideoEncPluginBadFrame);
        return kVideoEncPluginBadFrame;
    }
    // Reports the end of the frame, its pts plus its duration, when it is taken in and not when it
    // is encoded.
    SendEventMsg(std::make_shared<VideoEncodeProgressMsg>(true, frame.pts + frame.GetDuration()));
    const size_t load = Load();
    // The load is measured before this frame is added. producerStopped_ keeps the message from
    // being sent again for each further frame, until ProcessOneFrame has sent the start.
    if (flowControl_ && !producerStopped_ && load >= config_.pluginSettings.producerStopThreshold) {
        UMB_LOGI(kVideoEncoderPluginTag, "processOneFrame notify producer stop %zu", load);
        NotifyProducer(false);
        producerStopped_ = true;
    }
    UpdatePressure();
    pending_.push_back(item);
    PublishPending();
    ProcessOneFrame();
    return 0;
}

// Handles one frame, the head of the queue, and posts a task when there is more to do.
// DataProcess, OnAppState and the posted tasks all come through here, so it must cope with an
// empty queue and a missing encoder.
int32_t VideoEncoderPlugin::ProcessOneFrame() {
    if (!encoder_) {
        UMB_LOGE(kVideoEncoderPluginTag, "ProcessOneFrame: VideoEncoder is not inited");
        return kVideoEncPluginNoEncoder;
    }
    // Nothing is removed here: the frames stay in pending_ until OnAppState learns that the
    // application is active again.
    if (appState_ == kAppStateResignActive) {
        UMB_LOGW(kVideoEncoderPluginTag, "ProcessOneFrame: TESQO_VDEC_WARNING_RESIGN_ACTIVE");
        return kVideoEncPluginNoEncoder;
    }
    if (pending_.empty()) return 0;
    const int32_t r = EncodeHead();
    // A frame waiting for a buffer keeps its place at the head, so the order holds. With another
    // result it leaves the queue, even after a failure, so one bad frame cannot block the rest.
    if (r != kVideoEncPluginNoBuffer && !pending_.empty()) {
        pending_.pop_front();
        PublishPending();
    }
    UMB_LOGD(kVideoEncoderPluginTag, "processOneFrame, ret : %d", r);
    UpdatePressure();
    processed_ = true;
    if (r == kVideoEncPluginNoBuffer) {
        // Compares the count before raising it, so the warning comes once per 1001 waits instead
        // of flooding the log at each retry.
        if (noBufferCount_++ >= 1000) {
            UMB_LOGW(kVideoEncoderPluginTag,
                     "processOneFrame TESQO_FRAMEWORK_VIDEO_ENCODER_ERROR_NO_BUFFER_AVAILABLE. "
                     "1000 times.");
            std::this_thread::sleep_for(std::chrono::nanoseconds(1000));
            noBufferCount_ = 0;
        }
        UMB_LOGD(kVideoEncoderPluginTag, "processOneFrame : ret : %d, post retry task", r);
        std::weak_ptr<zerivo::PluginInterface> weak = weak_from_this();
        // Posting instead of looping lets other tasks of the queue, such as UnInit, run between
        // two tries. The weak reference lets the plugin go away in the meantime.
        GetTaskQueue()->PostTask(avbase::CoreTask::create(
            avbase::Location("ProcessOneFrame", "video_encoder_plugin:593"), "retry",
            avbase::kTaskTypeCommand, [weak] {
                if (auto p = weak.lock())
                    static_cast<VideoEncoderPlugin*>(p.get())->ProcessOneFrame();
            }));
        return r;
    }
    const size_t load = Load();
    // The start threshold lies below the stop threshold: with the defaults 5 and 10, the producer
    // restarts only after half of the backlog is gone, not at the first frame encoded.
    if (flowControl_ && producerStopped_ && load <= config_.pluginSettings.producerStartThreshold) {
        UMB_LOGI(kVideoEncoderPluginTag, "processOneFrame notify produce start %zu", load);
        NotifyProducer(true);
        producerStopped_ = false;
    }
    if (r != 0) {
        UMB_LOGE(kVideoEncoderPluginTag, "processOneFrame encoder failed ret %d", r);
        SendState(r);
        return r;
    }
    if (!pending_.empty()) {
        UMB_LOGD(kVideoEncoderPluginTag, "processOneFrame, process remain frame");
        std::weak_ptr<zerivo::PluginInterface> weak = weak_from_this();
        // One task for each remaining frame, so a long queue does not keep messages waiting. A
        // task that finds the queue empty returns 0 without doing anything.
        GetTaskQueue()->PostTask(avbase::CoreTask::create(
            avbase::Location("ProcessOneFrame", "video_encoder_plugin:608"), "processRemain",
            avbase::kTaskTypeData, [weak] {
                if (auto p = weak.lock())
                    static_cast<VideoEncoderPlugin*>(p.get())->ProcessOneFrame();
            }));
    }
    return 0;
}

// While the application is inactive only the state is recorded, and ProcessOneFrame then holds the
// frames back.
void VideoEncoderPlugin::OnAppState(int32_t code) {
    appState_ = code;
    if (code == kAppStateResignActive) return;
    // Become active: everything queued meanwhile is encoded now.
    appState_ = 0;
    // Tests encoder_ and the state in each round, since ProcessOneFrame can lose the encoder in a
    // failed switch to software.
    while (!pending_.empty() && encoder_ && appState_ == 0) {
        const size_t before = pending_.size();
        ProcessOneFrame();
        // Without this exit a frame that finds no buffer would keep the loop spinning. A switch to
        // software that puts pictures back into the queue ends the loop as well.
        if (pending_.size() >= before) break;  // a frame waits for a buffer: its retry runs later
    }
}

// The queue must not be empty. A hardware encoder that reports kEncoderBusy is replaced, and the
// head is tried once more in software.
int32_t VideoEncoderPlugin::EncodeHead() {
    const int32_t r = Encode(pending_.front());
    if (r != kEncoderBusy || !hardware_.load()) return r;
    if (SwitchToSoftware() != 0) return r;
    // The head may now be another frame, the oldest picture the hardware encoder gave back. The
    // caller removes just this one, and the frame that met the busy encoder waits behind it.
    return Encode(pending_.front());
}

// Carries the stream over to a software encoder: drain, take back, create, then queue again. The
// order matters, since CreateEncoder releases the old encoder and the pictures it holds could not
// be fetched after that.
int32_t VideoEncoderPlugin::SwitchToSoftware() {
    // A session still working delivers what it holds; what the hardware encoder took and can no
    // longer deliver goes first, in its order.
    encoder_->Flush();
    std::vector<std::shared_ptr<VideoEncoderFrameData>> again;
    for (const auto& frame : encoder_->TakeUnencodedFrames()) {
        // Goes from the encoder's input back to the data it came from, so the picture is converted
        // anew for the software encoder and keeps its key-frame wish. An input without a source is
        // left out.
        auto sourced = std::dynamic_pointer_cast<SourcedInputFrame>(frame);
        if (sourced && sourced->source) again.push_back(sourced->source);
    }
    // Only for the log. The queue may be empty when the switch comes from a flush.
    const int64_t at = pending_.empty() ? -1 : pending_.front()->frame()->pts;
    UMB_LOGW(kVideoEncoderPluginTag,
             "hardware encoder gave up at pts %lld, %zu taken pictures again: switch to the "
             "software encoder",
             static_cast<long long>(at), again.size());
    const int32_t rc = CreateEncoder(false);
    if (rc != 0) {
        UMB_LOGE(kVideoEncoderPluginTag, "video encoder init failed, ret %d", rc);
        ReleaseEncoder();
        SendEvent(kEventVideoEncoderInitFailure, ChoicePairs());
        return rc;
    }
    // Put in front of the queue in their old order: if the encoder held 7 and 8 when 9 was
    // refused, the queue becomes 7, 8, 9.
    pending_.insert(pending_.begin(), again.begin(), again.end());
    PublishPending();
    // The pictures taken again come before the last one the hardware encoder accepted.
    lastPts_ = INT64_MIN;
    // The software session has no observer, so a resign-active state left standing would have
    // nothing to end it and the queue would stand still.
    appState_ = 0;
    auto isHardware = std::make_shared<EncoderInfo>();
    isHardware->kind = kQueryIsHardware;
    encoder_->Query(isHardware);
    // Asked again because the producer is steered only for an encoder that is not hardware, and
    // the kind has just changed.
    flowControl_ = isHardware->intValue != 1;
    SendState(kVideoEncStateImplSwitch);
    return 0;
}

// Checks one frame, prepares its pixels and passes it to the encoder. kVideoEncPluginNoBuffer asks
// the caller to keep the frame and come again; with another result the frame is done.
int32_t VideoEncoderPlugin::Encode(const std::shared_ptr<VideoEncoderFrameData>& data) {
    if (!encoder_) {
        UMB_LOGE(kVideoEncoderPluginTag, "Encode: add video frame without encoder init");
        return kVideoEncPluginNoEncoder;
    }
    if (!data || !data->frame()) {
        UMB_LOGE(kVideoEncoderPluginTag, "Encode: add video frame request failed, frame is null.");
        return kVideoEncPluginBadFrame;
    }
    const std::shared_ptr<VideoFrame>& frame = data->frame();
    const auto& settings = config_.codecSettings;
    // Compared with the narrowed codec settings, so a frame has to match exactly the size the
    // encoder was initialised with.
    if (frame->width != settings.width || frame->height != settings.height) {
        UMB_LOGE(kVideoEncoderPluginTag,
                 "Encode: invalid frame size input .intput size : %ux%u ,config size %ux%u",
                 frame->width, frame->height, static_cast<unsigned>(settings.width),
                 static_cast<unsigned>(settings.height));
        return kVideoEncPluginBadFrame;
    }
    // Strictly increasing: a frame with the same pts as the last accepted one is refused too.
    if (frame->pts <= lastPts_) {
        UMB_LOGE(kVideoEncoderPluginTag,
                 "add video frame pts not monotonically increasing ,last %lldcurrent %lld",
                 static_cast<long long>(lastPts_), static_cast<long long>(frame->pts));
        return kVideoEncPluginPtsNotIncreasing;
    }
    // Pictures in the block must lie inside it; a pixel buffer describes its own planes (a
    // native source of another size is cropped and scaled by the hardware encoder).
    if (!frame->ImagePixelBuffer() && frame->CheckPlanes() != FramePlaneStatus::kOk) {
        UMB_LOGE(kVideoEncoderPluginTag, "Encode: frame planes cannot be read (format %u, %ux%u)",
                 frame->format, frame->width, frame->height);
        return kVideoEncPluginBadFrame;
    }
    std::shared_ptr<VideoFrame> source = frame;
    if (filter_ && frame->format != IMAGE_FORMAT_RENDER_BOTTOM_UP_32) {
        // Filtered once and cached, so a retry after kVideoEncPluginNoBuffer reuses the picture
        // instead of filtering the same frame again.
        if (!filtered_) filtered_ = filter_->Filter(*frame);
        if (!filtered_) {
            UMB_LOGE(kVideoEncoderPluginTag, "failed to filter frame");
            return kVideoEncPluginBadFrame;
        }
        source = filtered_;
    }
    auto input = MakeInputFrame(*source, source);
    if (!input) {
        UMB_LOGE(kVideoEncoderPluginTag, "Encode: no memory for the input frame");
        filtered_.reset();
        return kVideoEncPluginBadFrame;
    }
    // The queued data is kept, not the filtered picture, so after a switch the frame starts again
    // from its original form.
    if (auto sourced = std::dynamic_pointer_cast<SourcedInputFrame>(input)) sourced->source = data;
    const int32_t r = encoder_->Encode(
        input, data->keyFrameWanted ? kEncodeRequestKeyFrame : kEncodeRequestFrame);
    if (r == kVideoEncPluginBusy && config_.pluginSettings.retryWhenBusy) {
        // Holds up the plugin's queue for 5 milliseconds to give the encoder time, then reports a
        // missing buffer so that the frame is kept. filtered_ stays for the retry.
        std::this_thread::sleep_for(std::chrono::microseconds(5000));
        return kVideoEncPluginNoBuffer;
    }
    if (r == kVideoEncPluginNoBuffer) return r;
    // This frame is finished. If the cached picture stayed, the next frame would be encoded with
    // this one's pixels.
    filtered_.reset();
    if (r == 0) {
        // Moves on only for accepted frames, so a refused frame does not shut out a later one.
        lastPts_ = frame->pts;
        takenCount_.fetch_add(1);
    }
    return r;
}

// Picks the cheapest input the encoder can use: the frame's own pixel buffer, then a buffer made
// for hardware, then planes in memory, and last a bare description. If no hardware buffer can be
// made, `input` stays empty and the paths for memory follow. Null is returned only when memory
// runs out.
std::shared_ptr<EncoderInputFrame> VideoEncoderPlugin::MakeInputFrame(
    const VideoFrame& frame, const std::shared_ptr<VideoFrame>& holder) {
    const int32_t format = EncoderFormatOf(frame.format);
    std::shared_ptr<EncoderInputFrame> input;
    const uint32_t size = frame.payloadSize();
    const uint8_t* bytes = size > 0 ? frame.payload() : nullptr;
    if (auto buffer = frame.ImagePixelBuffer()) {
        input = std::make_shared<SourcedInputFrame>(buffer, size, frame.width, frame.height,
                                                    frame.rotation);
    } else if (hardware_.load() && bytes && (format == 8 || format == 1 || format == 0)) {
        // BGRA is copied into a pixel buffer; 4:2:0 (two or three planes) is wrapped without a
        // copy, the frame held until the encoder lets go of it.
        std::shared_ptr<platform::PixelBuffer> buffer;
        if (format == 0) {
            // The empty callback captures `holder`, and that capture is what keeps the planes
            // valid while the buffer is in use.
            uint8_t* planes[3] = {frame.PlaneData(0), frame.PlaneData(1), frame.PlaneData(2)};
            const size_t strides[3] = {frame.strides[0], frame.strides[1], frame.strides[2]};
            const platform::PixelFormat i420 = frame.colorRange == kColorRangeFull
                                                   ? platform::PixelFormat::kI420FullRange
                                                   : platform::PixelFormat::kI420VideoRange;
            buffer = platform::PixelBuffer::CreateWithPlanes(frame.width, frame.height, i420,
                                                             planes, strides, [holder] {});
        } else if (format == 8) {
            // A failure here is not the end: the frame goes on to the conversion to I420 further
            // down.
            buffer = TakeBgraBuffer(frame.width, frame.height);
            if (!buffer) {
                UMB_LOGE(kVideoEncoderPluginTag, "create pixelbuffer failed");
            } else {
                buffer->Lock(platform::kLockReadWrite);
                const size_t rowBytes = size_t(frame.width) * 4;
                uint8_t* dst = buffer->BaseAddressOfPlane(0);
                const size_t dstStride = buffer->BytesPerRowOfPlane(0);
                // Copied row by row because the two strides may differ. A row of 1920 pixels has
                // 7680 bytes, and what either stride adds beyond that is skipped.
                for (uint32_t row = 0; row < frame.height; ++row) {
                    std::memcpy(dst + row * dstStride, bytes + size_t(row) * frame.strides[0],
                                rowBytes);
                }
                buffer->Unlock(platform::kLockReadWrite);
            }
        } else {
            // The second plane is taken to start right after the first, planeSizes[0] bytes into
            // the payload.
            uint8_t* planes[2] = {const_cast<uint8_t*>(bytes),
                                  const_cast<uint8_t*>(bytes) + frame.planeSizes[0]};
            const size_t strides[2] = {frame.strides[0], frame.strides[1]};
            buffer = platform::PixelBuffer::CreateWithPlanes(frame.width, frame.height,
                                                             platform::PixelFormat::kNV12VideoRange,
                                                             planes, strides, [holder] {});
        }
        if (buffer) {
            input = std::make_shared<SourcedInputFrame>(buffer, size, frame.width, frame.height,
                                                        frame.rotation);
        }
    }
    if (!input && format == 0 && bytes) {
        const EncoderInputFrame::Strides strides = {
            int32_t(frame.strides[0]), int32_t(frame.strides[1]), int32_t(frame.strides[2]), 0};
        // The planes stay where the frame has them: a decoder's picture pads its rows, so the
        // chroma planes need not follow the strides times the height.
        uint8_t* planes[3] = {frame.PlaneData(0), frame.PlaneData(1), frame.PlaneData(2)};
        // Sharing needs all three planes and a holder to keep them alive; if one is missing, the
        // whole payload is copied instead.
        if (planes[0] && planes[1] && planes[2] && holder) {
            // Not copied: the input holds the frame, whose pixels nobody writes any more (the
            // software encoder reads them within its Encode call).
            input = std::make_shared<SourcedInputFrame>(
                std::shared_ptr<const void>(holder), const_cast<uint8_t*>(bytes), planes[0],
                planes[1], planes[2], size, strides, frame.width, frame.height, 0u);
        } else {
            MallocBytes copy = AllocateMallocBytes(size_t(size) + 32);
            if (!copy) return nullptr;
            std::memcpy(copy.get(), bytes, size);
            input = std::make_shared<SourcedInputFrame>(std::move(copy), size, strides, frame.width,
                                                        frame.height, kEncoderInputI420, 0);
        }
    } else if (!input && format == 8 && bytes) {
        const uint32_t w = frame.width, h = frame.height;
        // Chroma sizes are rounded up so that odd sizes keep their last column and row. A 5 by 3
        // picture has chroma planes of 3 by 2 and needs 15 + 2 * 6 = 27 bytes.
        const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        const size_t total = size_t(w) * h + 2 * size_t(cw) * ch;
        MallocBytes copy = AllocateMallocBytes(total);
        if (!copy) return nullptr;
        uint8_t* y = copy.get();
        uint8_t* u = y + size_t(w) * h;
        uint8_t* v = u + size_t(cw) * ch;
        // The target planes are packed without padding, so their strides are simply w and cw; only
        // the source uses the frame's stride.
        libyuv::ARGBToI420(bytes, static_cast<int>(frame.strides[0]), y, int(w), u, int(cw), v,
                           int(cw), int(w), int(h));
        const EncoderInputFrame::Strides strides = {int32_t(w), int32_t(cw), int32_t(cw), 0};
        input = std::make_shared<SourcedInputFrame>(std::move(copy), y, u, v, uint32_t(total),
                                                    strides, w, h, kEncoderInputI420, 0);
    } else if (!input) {
        // Format, size and strides are filled in but no pixels are attached, so it is left to the
        // encoder to accept or refuse the input.
        input = std::make_shared<SourcedInputFrame>();
        input->format = format < 0 ? kEncoderInputNone : static_cast<uint32_t>(format);
        input->width = frame.width;
        input->height = frame.height;
        for (size_t i = 0; i < 4; ++i) input->strides[i] = static_cast<int32_t>(frame.strides[i]);
    }
    const uint32_t rotation = frame.rotation;
    // Other angles count as no rotation: 45 becomes 0.
    input->rotation = (rotation == 90 || rotation == 180 || rotation == 270) ? rotation : 0;
    const uint8_t primaries = PrimariesOf(frame.colorSpace);
    input->colorSpace.set_primaries(primaries);
    input->colorSpace.set_matrix(primaries);
    // Transfer takes the same code as the other two, except for colour space 6, where primaries
    // and matrix are 9 and transfer is 14.
    input->colorSpace.set_transfer(frame.colorSpace == 6 ? 14 : primaries);
    input->colorSpace.set_range(RangeOf(frame.colorRange));
    // Integer division: no precision is lost on long timelines.
    input->timeUs = frame.pts;
    // Rounded down: a pts of 33366 microseconds gives 33 milliseconds.
    input->timeMs = frame.pts / 1000;
    return input;
}

// Takes a buffer from a pool that fits one picture size. A change of width or height replaces the
// pool; ReleaseEncoder drops it. Returns null when the pool or the buffer cannot be made.
std::shared_ptr<platform::PixelBuffer> VideoEncoderPlugin::TakeBgraBuffer(uint32_t width,
                                                                          uint32_t height) {
    if (!bgraPool_ || bgraPool_->GetPixelBufferAttributes().width != width ||
        bgraPool_->GetPixelBufferAttributes().height != height) {
        platform::PixelBufferPool::PixelBufferAttributes attributes;
        attributes.format = platform::PixelFormat::kBGRA32;
        attributes.width = width;
        attributes.height = height;
        if (platform::PixelBufferPool::Create({}, attributes, &bgraPool_) != platform::kMediaOk) {
            return nullptr;
        }
    }
    std::shared_ptr<platform::PixelBuffer> buffer;
    if (bgraPool_->CreatePixelBuffer(&buffer) != platform::kMediaOk) return nullptr;
    return buffer;
}

// Wraps one encoded picture as a packet, updates the statistics and sends it on. It returns 0 even
// if no output is linked or the link refuses the packet, so trouble further down does not look
// like an encoder failure.
int32_t VideoEncoderPlugin::OnEncodedImage(const std::shared_ptr<EncodedVideoFrame>& frame) {
    if (!frame) return -1;
    // Labelled by the picture's own codec: an HEVC request served as H.264 says H.264.
    const uint32_t codec = frame->codecType == kEncodedCodecHevc ? 4 : 1;
    // The access unit is the first `length` bytes of the encoder's buffer, not the whole buffer.
    RefPtr<MemoryBlock> payload = frame->Payload();
    if (payload && payload->size() != frame->length) {
        payload = MemoryBlock::Copy(frame->Data(), frame->length);
    }
    auto packet = ToShared(MakeRefPtr<VideoPacket>(payload, codec));
    packet->bitstreamFormat = kBitstreamAnnexB;
    packet->pts = frame->info.presentationTimeUs;
    packet->dts = frame->info.decodeTimeUs;
    // Three kinds of packet: 5 for a key frame, 9 for frame type 3, and 1 for the rest. The
    // statistics below depend on these values.
    packet->flags = frame->frameType == kEncodedFrameKey ? 5 : (frame->frameType == 3 ? 9 : 1);
    std::shared_ptr<zerivo::PluginLinkInfo> link;
    {
        platform::MutexLock lock(outputMutex_);
        // In whole microseconds: 25 frames per second give 40000. A rate of 0 gives 0 instead of a
        // division by zero.
        packet->duration = frameRate_ > 0 ? 1000000 / frameRate_ : 0;
        // Packets flagged 9 are sent on but do not count as frames, so they do not distort the
        // frame rate or GOP reported at UnInit.
        if (packet->flags != 9) {
            if (packet->flags == 5) {
                ++keyFramesOut_;
                // Taken before framesOut_ is raised, so the index starts at 0 for a key frame that
                // opens the stream.
                lastKeyIndex_ = framesOut_;
            }
            ++framesOut_;
            if (firstPts_ == -1) firstPts_ = packet->pts;
            lastOutPts_ = packet->pts;
            totalBytes_ += frame->length;
        }
        // Copied so that SendData runs outside the lock. A receiver may then take its time or
        // change the link without blocking on outputMutex_, and the link lives until the call is
        // over.
        link = outputLink_;
    }
    if (!link) return 0;
    const int32_t sent = link->SendData(std::make_shared<RcPluginData<VideoPacket>>(packet));
    if (sent != 0) {
        UMB_LOGE(kVideoEncoderPluginTag,
                 "OnEncodedImage: the output link refused the packet at %lld (%d)",
                 static_cast<long long>(packet->pts), sent);
    }
    return 0;
}

// Translates encoder events into the plugin's states. A kind not listed is still reported, as
// state 0.
void VideoEncoderPlugin::OnEncoderEvent(const std::shared_ptr<EncoderEvent>& event) {
    if (!event) return;
    int32_t state = 0;
    switch (event->kind) {
        case kEncoderEventCreate:
            UMB_LOGI(kVideoEncoderPluginTag, "OnEncoderEvent Create");
            state = kVideoEncStateCreated;
            break;
        case kEncoderEventDestroy:
            UMB_LOGI(kVideoEncoderPluginTag, "OnEncoderEvent Destroy");
            state = kVideoEncStateDestroyed;
            break;
        case kEncoderEventReconfigure:
            UMB_LOGI(kVideoEncoderPluginTag, "OnEncoderEvent Reconfigure");
            state = kVideoEncStateReconfigured;
            break;
        case kEncoderEventError: {
            // Null when the event has the error kind but another class; the log then shows zeros
            // for code and value.
            const auto* error = dynamic_cast<const EncoderErrorEvent*>(event.get());
            UMB_LOGE(kVideoEncoderPluginTag, "OnEncoderEvent error: [%s][%d:%d]",
                     event->text.c_str(), error ? error->code : 0, error ? error->value : 0);
            state = kVideoEncPluginEncoderError;
            break;
        }
        case kEncoderEventImplSwitch:
            UMB_LOGI(kVideoEncoderPluginTag, "OnEncoderEvent Impl switch");
            state = kVideoEncStateImplSwitch;
            break;
        default:
            break;
    }
    SendState(state);
}

}  // namespace zerivo::nerbo

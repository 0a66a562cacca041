/*
 * Builds one tracking URL per event and requests it from a posted task. sendEvent gathers the
 * tracking base, the default parameters and the caller's dictionary on the calling thread; the
 * task hands them to TrackingEventUrl, the same builder that trackingUrl uses. The tracking base
 * sits in a process-wide holder with its own mutex, while the request id is guarded by the
 * manager's. Apart from tracking, videoInfoWithPath opens a media file through FFmpeg and
 * summarises its first video and audio streams.
 */
#include "sdk/public/ZanfoEventManager.h"

#include <limits>
#include <utility>

#include "engine/base/HttpClient.h"
#include "engine/base/StatManager.h"
#include "engine/core/async/TaskLooper.h"
#include "engine/core/log/UmbLog.h"
#include "engine/media/container/FFmpegPtr.h"
#include "platform/MutexLock.h"
#include "sdk/ZanfoNerboUtils.h"
#include "sdk/public/ZanfoVideoSDKInfo.h"

namespace zanfo {
namespace {

constexpr const char* kEventManagerTag = "ZanfoEventManager";

// Lives outside the manager, so the static accessors work without creating the shared instance.
struct TrackingBaseSetting {
    platform::Mutex mutex;
    std::string base GUARDED_BY(mutex) = ZanfoEventManager::kDefaultTrackingBase;
};

TrackingBaseSetting& TrackingBaseStore() {
    static platform::NoDestructor<TrackingBaseSetting> setting;
    return *setting;
}

// Replaces the value of `key`, keeping its place, or appends the pair.
void SetTrackingParam(ZanfoParamDict& dict, const std::string& key, ZanfoParamValue value) {
    // Stops at the first match; a later duplicate of the key would keep its old value.
    for (auto& [k, v] : dict) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    dict.emplace_back(key, std::move(value));
}

// Clamps to 0 and the int32 maximum. A 50-minute track of 3,000,000,000 microseconds becomes
// 2,147,483,647, so durations level off at about 35.8 minutes.
int32_t SaturateToInt32(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < 0) return 0;
    return static_cast<int32_t>(value);
}

// The stream's duration in microseconds, rounded down; the container's when the stream has none.
int64_t TrackStreamDurationUs(const AVFormatContext& input, const AVStream& stream) {
    // A duration of 1001 ticks at a time base of 1/30000 is 33366.67 microseconds and gives 33366.
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
        return av_rescale_q_rnd(stream.duration, stream.time_base, AVRational{1, 1000000},
                                AV_ROUND_DOWN);
    }
    // The container's duration is already in microseconds, FFmpeg's AV_TIME_BASE unit, so
    // rescaling leaves its value unchanged. An unknown duration is negative and gives 0.
    return input.duration > 0 ? av_rescale_q_rnd(input.duration, AV_TIME_BASE_Q,
                                                 AVRational{1, 1000000}, AV_ROUND_DOWN)
                              : 0;
}

const AVStream* FirstTrackOfType(const AVFormatContext& input, AVMediaType type) {
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        const AVStream* stream = input.streams[i];
        if (stream->codecpar->codec_type != type) continue;
        // Cover art is exposed as a video stream; without this skip, a music file with a cover
        // would be reported as having video.
        if (type == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            continue;
        }
        return stream;
    }
    return nullptr;
}

// The tracking base, "&" and the query: the defaults, then "args", "e" and "sm".
std::string TrackingEventUrl(const std::string& base, ZanfoParamDict query, int64_t event,
                             const ZanfoParamDict& params, int64_t type) {
    using M = ZanfoEventManager;
    // The dictionary is encoded as a whole so that its own "=" and "&" cannot split the outer
    // query: a pair "a", "x y" becomes "a=x y" and then "a%3Dx%20y". The final join escapes
    // nothing, so this text is not encoded twice.
    SetTrackingParam(query, "args", M::stringUrlEncode(M::urlEncodingWithDict(params)));
    SetTrackingParam(query, "e", event);
    const std::string submodule = M::submoduleWithType(type);
    if (!submodule.empty()) SetTrackingParam(query, "sm", submodule);
    return base + "&" + M::urlEncodingWithDict(query);
}

}  // namespace

ZanfoEventManager& ZanfoEventManager::sharedManager() {
    static platform::NoDestructor<ZanfoEventManager> manager;
    return *manager;
}

ZanfoEventManager::ZanfoEventManager() : request_id_(generateUUID()) {}

void ZanfoEventManager::setTrackingBase(std::string base) {
    TrackingBaseSetting& setting = TrackingBaseStore();
    platform::MutexLock lock(setting.mutex);
    setting.base = base.empty() ? kDefaultTrackingBase : std::move(base);
}

std::string ZanfoEventManager::trackingBase() {
    TrackingBaseSetting& setting = TrackingBaseStore();
    platform::MutexLock lock(setting.mutex);
    // The copy is made before the lock is released, so a concurrent setTrackingBase cannot change
    // the text while it is being read.
    return setting.base;
}

std::string ZanfoEventManager::requestID() const {
    platform::MutexLock lock(mutex_);
    return request_id_;
}

void ZanfoEventManager::setRequestID(std::string id) {
    platform::MutexLock lock(mutex_);
    request_id_ = std::move(id);
}

// The UUID is generated before setRequestID takes the lock, so readers of the id do not wait for
// it.
void ZanfoEventManager::refreshRequestID() {
    setRequestID(generateUUID());
}

void ZanfoEventManager::sendEvent(int64_t event, const ZanfoParamDict& params, int64_t type) {
    if (!enabled()) return;
    // The base and the parameters are read now; the URL is built and sent on the default executor.
    auto task = avbase::async_task::PostTask(
        [event, type, params, base = trackingBase(), defaults = defaultParams()]() mutable {
            // Works on captured copies and does not touch the manager, so no lock is needed here.
            // The lambda is mutable so that the defaults can be moved into the builder.
            const std::string url =
                TrackingEventUrl(base, std::move(defaults), event, params, type);
            // Measured on the finished URL because encoding can triple the size: 30,000 spaces in
            // a value become 90,000 bytes, over the limit of 65,536.
            if (url.size() > kMaxTrackingUrlBytes) {
                UMB_LOGW(kEventManagerTag, "event %lld dropped: its URL of %zu bytes is too long",
                         static_cast<long long>(event), url.size());
                return;
            }
            auto request = avbase::network::HttpClient::GetInstance()->CreateRequest(
                avbase::network::kHttpGet, url);
            if (!request->Send()) {
                UMB_LOGW(kEventManagerTag, "event %lld not sent", static_cast<long long>(event));
            }
        },
        avbase::async_task::TaskTag("sendEvent", kEventManagerTag));
    // An empty result means that the task was not queued, so the lambda's own log lines would not
    // appear.
    if (!task) {
        UMB_LOGW(kEventManagerTag, "event %lld dropped: no executor",
                 static_cast<long long>(event));
    }
}

// Ignores `enabled` and sends nothing. The defaults are read afresh, so "t" can differ from that
// of an event sent a moment earlier.
std::string ZanfoEventManager::trackingUrl(int64_t event, const ZanfoParamDict& params,
                                           int64_t type) const {
    return TrackingEventUrl(trackingBase(), defaultParams(), event, params, type);
}

ZanfoVideoEventInfo ZanfoEventManager::videoInfoWithPath(const std::string& path) {
    ZanfoVideoEventInfo info;
    AVFormatContext* raw = nullptr;
    const int opened = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    // On failure avformat_open_input frees the context itself, so the early return has nothing to
    // close.
    if (opened < 0) {
        UMB_LOGW(kEventManagerTag, "videoInfoWithPath: cannot open \"%s\": %s", path.c_str(),
                 zerivo::nerbo::ffmpeg_ptr::ErrorText(opened).c_str());
        return info;
    }
    // Takes ownership of the opened input, so the returns below need no explicit close.
    zerivo::nerbo::ffmpeg_ptr::InputPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        UMB_LOGW(kEventManagerTag, "videoInfoWithPath: no stream information in \"%s\"",
                 path.c_str());
        return info;
    }
    if (const AVStream* video = FirstTrackOfType(*input, AVMEDIA_TYPE_VIDEO)) {
        info.videoDuration = SaturateToInt32(TrackStreamDurationUs(*input, *video));
        AVRational rate = video->avg_frame_rate;
        // Falls back to FFmpeg's base frame rate when the average is unknown; if neither is
        // usable, fps keeps its initial value.
        if (rate.num <= 0 || rate.den <= 0) rate = video->r_frame_rate;
        // Integer division drops the fraction: 30000/1001 is reported as 29, not 29.97.
        if (rate.num > 0 && rate.den > 0) info.fps = SaturateToInt32(rate.num / rate.den);
        info.bitrate = SaturateToInt32(video->codecpar->bit_rate);
    }
    if (const AVStream* audio = FirstTrackOfType(*input, AVMEDIA_TYPE_AUDIO)) {
        info.audioDuration = SaturateToInt32(TrackStreamDurationUs(*input, *audio));
    }
    return info;
}

uint64_t ZanfoEventManager::crc64WithPath(const std::string&) {
    return 0;
}

std::string ZanfoEventManager::submoduleWithType(int64_t type) {
    switch (type) {
        case 1:
            return "record";
        case 2:
            return "cut";
        case 3:
            return "edit";
        case 4:
            return "import";
        default:
            return "";
    }
}

ZanfoParamDict ZanfoEventManager::defaultParams() const {
    // Values are encoded here because urlEncodingWithDict writes them as they are; the bare
    // literals hold just characters that need no escaping. Empty values still appear in the query,
    // as in "ua=". The request id is copied under the lock inside requestID(), so callers must not
    // hold mutex_.
    return {
        {"t", stringUrlEncode(getTimeStamp())},
        {"ll", "debug"},
        {"lv", stringUrlEncode(getlogVersion())},
        {"pd", "nerbo"},
        {"md", "nerbo_pro"},
        {"hn", stringUrlEncode("0.0.0.0")},
        {"bi", ""},
        {"ri", stringUrlEncode(requestID())},
        {"app_id", stringUrlEncode(getBundleId())},
        {"tt", stringUrlEncode(getTerminalType())},
        {"dm", stringUrlEncode(deviceString())},
        {"av", stringUrlEncode(ZanfoVideoSDKInfo::version())},
        {"ua", ""},
        {"dn", ""},
        {"cdn_ip", ""},
        {"r", "zanfo"},
        {"app_n", stringUrlEncode(getAppName())},
        {"uat", ""},
        {"os", stringUrlEncode(umb_stat::GetOsName())},
        {"ov", stringUrlEncode(getSystemVersion())},
        {"co", ""},
    };
}

std::string ZanfoEventManager::urlEncodingWithDict(const ZanfoParamDict& dict) {
    std::string out;
    for (const auto& [key, value] : dict) {
        // Testing the output is enough to place separators, since even an empty key and value
        // write "=". The pairs "a", "x" and "b", "" give "a=x&b=".
        if (!out.empty()) out += '&';
        out += key;
        out += '=';
        out += tesqoToString(value);
    }
    return out;
}

std::string ZanfoEventManager::tesqoToString(const ZanfoParamValue& value) {
    return value.text();
}

std::string ZanfoEventManager::stringUrlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // The unsigned conversion matters where char is signed: a byte above 0x7F would otherwise
        // be negative and make `b >> 4` a negative index. The byte 0xC3 gives "%C3".
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '.' || b == '_' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

// String literals choose this overload, as decaying to a pointer ranks above converting to
// string_view. The null test comes first because building a string_view from null is undefined.
std::string ZanfoEventManager::stringUrlEncode(const char* text) {
    return text ? stringUrlEncode(std::string_view(text)) : std::string();
}

std::string ZanfoEventManager::generateUUID() {
    return ZanfoNerboUtils::generateUUID();
}

std::string ZanfoEventManager::getlogVersion() {
    return "1";
}

std::string ZanfoEventManager::deviceString() {
    return ZanfoNerboUtils::getDeviceModel();
}

std::string ZanfoEventManager::getSystemVersion() {
    return ZanfoNerboUtils::getSystemVersion();
}

std::string ZanfoEventManager::getDeviceModel() {
    return ZanfoNerboUtils::getDeviceModel();
}

std::string ZanfoEventManager::getTerminalType() {
    return ZanfoNerboUtils::getTerminalType();
}

// Sent as "t". As sendEvent gathers the defaults before posting, the value marks the time of that
// call, not of the request.
std::string ZanfoEventManager::getTimeStamp() {
    return ZanfoNerboUtils::getTimeStamp();
}

std::string ZanfoEventManager::getBundleId() {
    return ZanfoNerboUtils::getBundleId();
}

std::string ZanfoEventManager::getAppName() {
    return ZanfoNerboUtils::getAppName();
}

}  // namespace zanfo

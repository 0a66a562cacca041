#pragma once
// The GET tracker: one plain HTTPS GET per event to the tracking base (the log service's
// "/logstores/nerbo/track?APIVersion=0.6.0" address), fired and forgotten. sendEvent returns at
// once; the request is built and sent on the default executor ("BaseATsk-DEF"), through the
// engine's HttpClient. Nothing is retried, stored or reported back.
//
// Query of an event: the tracking base, "&", then the 21 default parameters, "args" (the event's
// dictionary written as key=value pairs joined by "&" and percent-encoded as one text), "e" (the
// event id) and "sm" (the submodule, for types 1 to 4), as key=value pairs joined by "&".
//
// `enabled`, `requestID`, the tracking base and the default parameters are read when sendEvent is
// called: an event sent while tracking is off is dropped at once, and later changes do not reach
// an event already sent.
//
// sharedManager lives for the whole process; every operation is safe from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Mutex.h"
#include "platform/NoDestructor.h"
#include "sdk/public/ZanfoParamDict.h"
#include "sdk/public/ZanfoVideoEventInfo.h"

namespace zanfo {

class ZanfoEventManager {
  public:
    // The default tracking base, an address of this deployment's log service.
    static constexpr const char* kDefaultTrackingBase =
        "https://log-global.zanfo.example/logstores/nerbo/track?APIVersion=0.6.0";

    // Longest URL sent; an event whose URL is longer is dropped with a log line.
    static constexpr size_t kMaxTrackingUrlBytes = 64 * 1024;

    // The one instance, made on first use.
    static ZanfoEventManager& sharedManager();

    // The address that events are appended to after an "&" (a URL that already holds a query).
    // An empty text restores kDefaultTrackingBase.
    static void setTrackingBase(std::string base);
    static std::string trackingBase();

    std::string requestID() const;  // sent as "ri"; a new UUID at start
    void setRequestID(std::string id);
    void refreshRequestID();  // a new UUID
    bool enabled() const { return enabled_.load(std::memory_order_acquire); }
    void setEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_release); }

    // Queues one tracking request (see above); type 0 has no submodule.
    void sendEvent(int64_t event, const ZanfoParamDict& params, int64_t type);
    void sendEvent(int64_t event, const ZanfoParamDict& params) { sendEvent(event, params, 0); }
    // The URL sendEvent would request now for this event; what the queued task sends.
    std::string trackingUrl(int64_t event, const ZanfoParamDict& params, int64_t type) const;

    // Opens the file with the demuxer (synchronously) and summarises its first video and audio
    // streams; a file that cannot be opened gives all zeros and a log line. Durations beyond the
    // int32 range saturate.
    static ZanfoVideoEventInfo videoInfoWithPath(const std::string& path);
    static uint64_t crc64WithPath(const std::string& path);  // 0

    // The pieces of a request.
    // 1 "record", 2 "cut", 3 "edit", 4 "import"; "" for any other type.
    static std::string submoduleWithType(int64_t type);
    // The 21 default parameters, in their order, values percent-encoded.
    ZanfoParamDict defaultParams() const;
    // "key=value" of every entry in order, joined by "&"; escapes nothing.
    static std::string urlEncodingWithDict(const ZanfoParamDict& dict);
    static std::string tesqoToString(const ZanfoParamValue& value);
    // UTF-8 bytes other than A-Z a-z 0-9 - . _ ~ become "%XX" (upper-case digits); null gives "".
    static std::string stringUrlEncode(std::string_view text);
    static std::string stringUrlEncode(const char* text);
    static std::string generateUUID();      // 36 characters, upper-case hex in groups 8-4-4-4-12
    static std::string getlogVersion();     // "1"
    static std::string deviceString();      // uname's machine field ("x86_64")
    static std::string getSystemVersion();  // the system's version, "%d.%d.%d"
    static std::string getDeviceModel();    // same as deviceString
    static std::string getTerminalType();   // "pad" for a tablet's model name, else "phone"
    static std::string getTimeStamp();      // milliseconds since 1970, decimal
    static std::string getBundleId();       // the application-info identifier; "" when unset
    // The application-info display name, else its name, else "".
    static std::string getAppName();

  private:
    friend class platform::NoDestructor<ZanfoEventManager>;
    ZanfoEventManager();

    mutable platform::Mutex mutex_;
    std::string request_id_ GUARDED_BY(mutex_);
    std::atomic<bool> enabled_{true};
};

}  // namespace zanfo

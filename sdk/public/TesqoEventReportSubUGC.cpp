/*
 * Ties a public reporter to one native report object from creation to release. Setup makes the
 * report object, gives it a callback and the common parameters, and publishes the raw pointer
 * last. Calls that use the report object take a ReportUse, which counts them while they run and is
 * empty once the pointer is null. Release clears the pointer, waits for the count to reach zero,
 * and only then takes the callback back and lets the report object go. The mutex guards the owning
 * pointers and the build id text, not the native calls.
 */
#include "sdk/public/TesqoEventReportSubUGC.h"

#include <algorithm>
#include <string_view>
#include <thread>
#include <utility>

#include "engine/core/log/UmbLog.h"
#include "platform/MutexLock.h"
#include "sdk/public/TesqoCommonParamsUGC.h"
#include "sdk/public/TesqoEventReportCallbackUGC.h"
#include "sdk/public/TesqoMirdleInfoUtilsUGC.h"
#include "telemetry/event_report/EventParamsText.h"
#include "telemetry/event_report/TesqoEventReport.h"

namespace zanfo {
namespace {

using avbase::mirdle::TesqoEventReport;
using ReporterParams = TesqoCommonParamsUGC;

constexpr const char* kReporterTag = "TesqoEventReportSubUGC";
// Longest piece of a key quoted in a log line.
constexpr int kLoggedKeyBytes = 64;

// In the parameter text every neighbour of a key or value is a space (the separators start and
// end with one), so the ends of a text count as spaces.
bool SpaceInParamText(const std::string& text, size_t index) {
    return index >= text.size() || text[index] == ' ';
}

// Only a star or a zero byte can take part in a separator.
bool MayFormSeparators(const std::string& text) {
    return text.find_first_of(std::string_view("*\0", 2)) != std::string::npos;
}

// Blanks what could join the text around it into the piece separator " *||* ": every "*||*"
// between spaces (or the text's ends), and zero bytes, which would cut the text short.
bool BlankPieceSeparators(std::string& text) {
    bool blanked = false;
    // Zero bytes go first because a blanked one becomes a space, and that space can complete a
    // separator which the search below must then find.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') {
            text[i] = ' ';
            blanked = true;
        }
    }
    constexpr std::string_view kCore = "*||*";
    // Moving on by one character also covers overlapping candidates. "*||*||*" holds two, and
    // neither is blanked because each touches a bar on one side.
    for (size_t at = text.find(kCore); at != std::string::npos; at = text.find(kCore, at + 1)) {
        const bool before = at == 0 || text[at - 1] == ' ';
        if (before && SpaceInParamText(text, at + kCore.size())) {
            // Puts in as many spaces as it takes out, so the length stays the same: "a *||* b"
            // becomes "a" and "b" with six spaces between them.
            text.replace(at, kCore.size(), kCore.size(), ' ');
            blanked = true;
        }
    }
    return blanked;
}

// A key is cut at its first " * " by the decoder, and its end meets the " * " that follows it:
// every star between spaces (or before the key's end) is blanked.
bool BlankPairSeparators(std::string& key) {
    bool blanked = false;
    // A star at index 0 is left alone, since no space precedes it once the piece separator has
    // been cut off. In the key "a *" the end counts as a space, so that star is blanked.
    for (size_t i = 1; i < key.size(); ++i) {
        if (key[i] == '*' && key[i - 1] == ' ' && SpaceInParamText(key, i + 1)) {
            key[i] = ' ';
            blanked = true;
        }
    }
    return blanked;
}

// Numbers outside 1 to 3 give the empty text, which setPublicParam turns into no change.
std::string ServerTypeParamText(int64_t type) {
    return type >= 1 && type <= 3 ? std::to_string(type) : std::string();
}

}  // namespace

std::string TesqoEventReportSubUGC::encodeParams(const ZanfoParamDict& params) {
    constexpr std::string_view kPiece = avbase::mirdle::kEventParamPieceSeparator;
    constexpr std::string_view kPair = avbase::mirdle::kEventParamPairSeparator;
    size_t bytes = 0;
    // The sum counts a piece separator for the first pair too, and blanking keeps lengths, so it
    // is an upper bound and the reserved buffer need not grow.
    for (const auto& [key, value] : params) {
        bytes += key.size() + value.text().size() + kPiece.size() + kPair.size();
    }
    std::string out;
    out.reserve(bytes);
    bool first = true;
    for (const auto& [param_key, param_value] : params) {
        if (param_key.empty()) {
            UMB_LOGW(kReporterTag, "parameter with an empty key left out (value of %zu bytes)",
                     param_value.text().size());
            continue;
        }
        // Depends on the first pair written, not the first one visited, so an empty key at the
        // front leaves no leading separator.
        if (!first) out += kPiece;
        first = false;
        // Without a star or a zero byte there is nothing to blank, so the working copies below are
        // not needed.
        if (!MayFormSeparators(param_key) && !MayFormSeparators(param_value.text())) {
            out += param_key;
            out += kPair;
            out += param_value.text();
            continue;
        }
        std::string key = param_key;
        std::string value = param_value.text();
        const bool key_pieces = BlankPieceSeparators(key);
        // Only the key is checked for pair separators, because the decoder cuts at the first one.
        // Key "a * b" with value "c * d" is written as "a   b * c * d", and the star inside the
        // value stays part of the value.
        const bool key_pairs = BlankPairSeparators(key);
        const bool value_pieces = BlankPieceSeparators(value);
        if (key_pieces || key_pairs || value_pieces) {
            UMB_LOGW(kReporterTag, "parameter \"%.*s\": separators blanked",
                     static_cast<int>(std::min<size_t>(key.size(), kLoggedKeyBytes)), key.c_str());
        }
        out += key;
        out += kPair;
        out += value;
    }
    return out;
}

class TesqoEventReportSubUGC::ReportUse {
  public:
    explicit ReportUse(const TesqoEventReportSubUGC& owner) : owner_(owner) {
        // Past the start of destroy() no count is taken, so its wait cannot be drawn out.
        if (!owner_.live_report_.load(std::memory_order_acquire)) return;
        // The count goes up before the pointer is read again, while release clears the pointer
        // before it reads the count. Swapping either pair of steps would let release miss a call
        // that still holds the pointer.
        owner_.report_users_.fetch_add(1);
        report_ = owner_.live_report_.load();
        // Release began between the two loads. The count is given back here because the destructor
        // does so only for a non-null pointer.
        if (!report_) owner_.report_users_.fetch_sub(1);
    }
    ~ReportUse() {
        if (report_) owner_.report_users_.fetch_sub(1);
    }
    // A copy would lower the count a second time on destruction.
    ReportUse(const ReportUse&) = delete;
    ReportUse& operator=(const ReportUse&) = delete;

    explicit operator bool() const { return report_ != nullptr; }
    TesqoEventReport* operator->() const { return report_; }

  private:
    const TesqoEventReportSubUGC& owner_;
    TesqoEventReport* report_ = nullptr;
};

std::shared_ptr<TesqoEventReportSubUGC> TesqoEventReportSubUGC::create(
    const TesqoEventReporterConfigUGC& config) {
    auto reporter = std::make_shared<TesqoEventReportSubUGC>(PrivateTag{}, config);
    // Must follow make_shared: weak_from_this() is still empty while the constructor runs, and the
    // callback would then never reach the reporter.
    reporter->setupNativeReport();
    return reporter;
}

TesqoEventReportSubUGC::TesqoEventReportSubUGC(PrivateTag,
                                               const TesqoEventReporterConfigUGC& config)
    : config_(config) {}

// Covers a reporter dropped without destroy(); after destroy() there is nothing left to release.
TesqoEventReportSubUGC::~TesqoEventReportSubUGC() {
    releaseNative();
}

void TesqoEventReportSubUGC::setupNativeReport() {
    releaseNative();
    // Named locals, because the native configuration holds bare character pointers that must stay
    // valid at least until CreateEventReport has returned.
    const std::string terminal_type = TesqoMirdleInfoUtilsUGC::getTerminalType();
    const std::string device_model = TesqoMirdleInfoUtilsUGC::getDeviceModel();
    avbase::mirdle::TesqoEventReportConfig native;
    native.reserved1 = "";
    native.terminalType = terminal_type.c_str();
    native.deviceModel = device_model.c_str();
    native.businessType = static_cast<int32_t>(static_cast<uint32_t>(config_.businessType));
    native.useExternalAuth = config_.useExternalAuth;
    native.reserved2 = nullptr;
    native.projectName = config_.projectName.c_str();
    native.logStore = config_.logStore.c_str();
    native.accessKey = config_.accessKey.c_str();
    native.secretKey = config_.secretKey.c_str();
    native.securityToken = config_.securityToken.c_str();
    native.strExpireTime = config_.strExpireTime.c_str();
    native.mirdleVersion = TesqoEventReporterConfigUGC::mirdleVersion();

    TesqoEventReport* created = TesqoEventReport::CreateEventReport(native);
    std::shared_ptr<TesqoEventReport> report =
        created ? TesqoEventReport::FindEventReport(created->GetId()) : nullptr;
    // Reached when creation or the lookup by id fails. The reporter is still returned by create(),
    // but live_report_ stays null, so it behaves as it does after destroy().
    if (!report) {
        UMB_LOGE(kReporterTag, "no report object could be made");
        return;
    }
    auto callback = std::make_unique<TesqoEventReportCallbackUGC>(weak_from_this());
    // The report object gets a bare pointer while the unique_ptr keeps ownership, so the pointer
    // has to be withdrawn before the callback is freed.
    report->SetCallback(callback.get());
    report->Init();
    const std::string common = encodeParams(ReporterParams::shared().getCommonParamsDic());
    report->SetParams(common.c_str());
    TesqoEventReport* const raw = report.get();
    {
        platform::MutexLock lock(mutex_);
        native_report_ = std::move(report);
        native_callback_ = std::move(callback);
    }
    // Stored last, so a call that sees the pointer finds an initialised object with its callback,
    // common parameters and owners in place. The release order pairs with the acquire loads
    // elsewhere.
    live_report_.store(raw, std::memory_order_release);
}

void TesqoEventReportSubUGC::releaseNative() {
    // Sequentially consistent with ReportUse: a call either sees the report gone or is counted.
    TesqoEventReport* const raw = live_report_.exchange(nullptr);
    std::shared_ptr<TesqoEventReport> report;
    std::unique_ptr<TesqoEventReportCallbackUGC> callback;
    {
        // The owners are only moved out under the lock. The wait and the native calls follow
        // without it, so they do not hold up calls that need the mutex.
        platform::MutexLock lock(mutex_);
        report = std::move(native_report_);
        callback = std::move(native_callback_);
    }
    // Taken when nothing was set up, as on the first call from setupNativeReport(), or when the
    // owners are already gone.
    if (!report) return;
    while (report_users_.load() != 0) std::this_thread::yield();
    // Counted calls have ended by now. The report object has to drop its pointer before the next
    // line frees the callback.
    report->SetCallback(nullptr);
    callback.reset();
    // The registry holds the report until Release queues it for its background deletion, so
    // dropping this reference first never deletes it on the caller's thread.
    report.reset();
    TesqoEventReport::Release(raw);
}

int64_t TesqoEventReportSubUGC::getEventReportId() {
    const ReportUse report(*this);
    return report ? report->GetId() : 0;
}

// Waits for calls that hold a ReportUse, so it must not be called from within one of them on the
// same thread.
void TesqoEventReportSubUGC::destroy() {
    releaseNative();
}

int32_t TesqoEventReportSubUGC::sendEvent(int32_t eventId, const ZanfoParamDict& params) {
    // Held until the function returns, so the report object outlasts both the encoding and the
    // send.
    const ReportUse report(*this);
    if (!report) return -1;
    // The cast below would turn a negative id into a large valid-looking one: -1 would be sent as
    // 4294967295.
    if (eventId < 0) {
        UMB_LOGE(kReporterTag, "sendEvent: negative event id %d refused", eventId);
        return -1;
    }
    const std::string text = encodeParams(params);
    return report->SendEventParams(static_cast<uint32_t>(eventId), text.c_str(),
                                   umb_stat::StatPriority::kLow);
}

int32_t TesqoEventReportSubUGC::sendOnceEvent() {
    // Only saves the work of building the dictionary; the check that counts is the one sendEvent
    // makes under its hold.
    if (!live_report_.load(std::memory_order_acquire)) return -1;
    // A copy, because the shared dictionary must not change when this reporter adds its own pair.
    ZanfoParamDict params = ReporterParams::shared().getCommonOnceParamDic();
    {
        platform::MutexLock lock(mutex_);
        // An id that was never set adds no pair, unlike one set to the empty text. The lock ends
        // with this block, before the send.
        if (build_commit_id_) params.emplace_back("bcid", *build_commit_id_);
    }
    return sendEvent(ReporterParams::getOnceEventId(), params);
}

int32_t TesqoEventReportSubUGC::sendCyclistEvent() {
    // Checked first so that the hardware is not queried when there is no report object to send to.
    if (!live_report_.load(std::memory_order_acquire)) return -1;
    return sendEvent(ReporterParams::getCyclistEventId(),
                     ReporterParams::shared().getCommonCyclistParamDic());
}

int32_t TesqoEventReportSubUGC::resetAcessTokenInfoWithAccessKey(const std::string& accessKey,
                                                                 const std::string& secretKey,
                                                                 const std::string& securityToken,
                                                                 const std::string& expireTime) {
    const ReportUse report(*this);
    if (!report) return -1;
    return report->ResetAccessTokenInfo(accessKey.c_str(), secretKey.c_str(), securityToken.c_str(),
                                        expireTime.c_str());
}

// The common path of the setters below. Without a report object the call is dropped silently, and
// a value ends at its first zero byte because it is passed as a C string.
void TesqoEventReportSubUGC::setPublicParam(const char* key, const std::string& value) {
    const ReportUse report(*this);
    if (!report) return;
    // The report object keeps no empty value: such a call leaves the parameter as it was.
    report->SetParam(key, value.c_str());
}

void TesqoEventReportSubUGC::setSDKVersion(const std::string& version) {
    setPublicParam(ReporterParams::getSDKVersionkey(), version);
}

void TesqoEventReportSubUGC::setModuleName(const std::string& name) {
    setPublicParam(ReporterParams::getSubModuleNamekey(), name);
}

void TesqoEventReportSubUGC::setSessionId(const std::string& sessionId) {
    setPublicParam(ReporterParams::getSessionIdkey(), sessionId);
}

std::string TesqoEventReportSubUGC::refreshSessionId() {
    // With no report object the result is empty and no id is generated.
    if (!live_report_.load(std::memory_order_acquire)) return {};
    std::string session = TesqoMirdleInfoUtilsUGC::generateUUID();
    setPublicParam(ReporterParams::getSessionIdkey(), session);
    return session;
}

void TesqoEventReportSubUGC::updateTraceId(const std::string& traceId) {
    setPublicParam(ReporterParams::getTraceIdkey(), traceId);
}

void TesqoEventReportSubUGC::updateUserId(const std::string& userId) {
    setPublicParam(ReporterParams::getUserIdkey(), userId);
}

void TesqoEventReportSubUGC::updateRoomId(const std::string& roomId) {
    setPublicParam(ReporterParams::getRoomIdkey(), roomId);
}

void TesqoEventReportSubUGC::updateVideoUrl(const std::string& videoUrl) {
    setPublicParam(ReporterParams::getVideoUrlkey(), videoUrl);
}

void TesqoEventReportSubUGC::updateVideoType(const std::string& videoType) {
    setPublicParam(ReporterParams::getVideoTypekey(), videoType);
}

void TesqoEventReportSubUGC::updateServerType(int64_t serverType) {
    // A type out of range leaves the earlier setting in place: after 2, a call with 7 keeps "2".
    setPublicParam(ReporterParams::getEnvironmentTypeKey(), ServerTypeParamText(serverType));
}

void TesqoEventReportSubUGC::updateZanfoAppId(const std::string& appId) {
    setPublicParam(ReporterParams::getZanfoAppIdKey(), appId);
}

void TesqoEventReportSubUGC::updateRole(const std::string& role) {
    setPublicParam(ReporterParams::getRoleKey(), role);
}

void TesqoEventReportSubUGC::updatePublicParam(const std::string& key, const std::string& value) {
    // Only this setter takes its key from the caller; the others pass fixed ones.
    if (key.empty()) {
        UMB_LOGW(kReporterTag, "updatePublicParam: empty key ignored");
        return;
    }
    setPublicParam(key.c_str(), value);
}

// Stored in the reporter, not in the report object, so it needs no ReportUse and takes effect with
// the next sendOnceEvent().
void TesqoEventReportSubUGC::setBuildIdCommitIdString(const std::string& text) {
    platform::MutexLock lock(mutex_);
    build_commit_id_ = text;
}

std::string TesqoEventReportSubUGC::generateUUID() {
    return TesqoMirdleInfoUtilsUGC::generateUUID();
}

// Percent-encodes byte by byte and keeps the unreserved characters of RFC 3986: "a b" gives
// "a%20b", and a UTF-8 "é" gives "%C3%A9".
std::string TesqoEventReportSubUGC::urlEncodeWithString(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: a negative char would make the shift below index outside kHex.
    for (const unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}

}  // namespace zanfo

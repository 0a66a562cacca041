/*
 * Writes product log lines to one module of the engine's log and controls that module's level,
 * folder and upload. Start configures the log manager and the module once; SetLevel, Print and
 * UploadLog do not check that it ran. The level lives in an atomic outside the module, so one set
 * before Start is kept and applied when the module is configured. The nerbo_ functions at the end
 * forward to the class unchanged.
 */
#include "sdk/native/NerboLogAdapter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/base/StatManager.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/log/LogManager.h"
#include "engine/core/log/LogTypes.h"
#include "engine/core/log/ScopedFunctionLog.h"
#include "engine/core/log/UmbLog.h"
#include "platform/MutexLock.h"
#include "sdk/native/NerboLogObserver.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kAdapterFile = "nerbo_log_adapter";
constexpr const char* kAdapterTag = "NerboLogAdapter";
constexpr int32_t kAdapterInitialLevel = 4;
// Tags and file names longer than this are cut: the logger bounds the message, not the header.
constexpr size_t kAdapterMaxHeaderText = 255;

#define NERBO_ADAPTER_LOG(level, ...) \
    UMB_LOG_AS((level), umb_logger::kModuleFramework, kAdapterFile, kAdapterTag, __VA_ARGS__)

enum : uint8_t { kAdapterNotStarted = 0, kAdapterStarting = 1, kAdapterStarted = 2 };

std::atomic<uint8_t> gAdapterState{kAdapterNotStarted};
std::atomic<int32_t> gAdapterLevel{kAdapterInitialLevel};
// Shared by the whole process: after the first line with an unknown level, later ones are dropped
// silently, whatever their level.
std::atomic<bool> gAdapterUnknownPrintLogged{false};
std::once_flag gAdapterConfigureOnce;
// Serialises applying the stored level to module 3, so the last store always wins.
platform::Mutex gAdapterApplyMutex;

umb_logger::LogMessageController* AdapterModule() {
    return umb_logger::LogManager::GetInstance().GetController(kNerboLogModule);
}

// The level is read under the lock. Read before it, an older value could be applied after a newer
// one when two threads call SetLevel together.
void ApplyAdapterLevel(umb_logger::LogConfig& config) {
    platform::MutexLock lock(gAdapterApplyMutex);
    const int32_t mapped = NerboLogAdapter::ConvertLogLevel(gAdapterLevel.load());
    config.SetConsoleLevel(mapped);
    config.SetFileLevel(mapped);
}

// The observer, the remote configuration switch and the upload hooks are in place before the
// manager starts. Without a module controller the manager still runs, but the module's own
// settings are left alone.
void ConfigureAdapterModule() {
    umb_logger::LogManager& manager = umb_logger::LogManager::GetInstance();
    manager.SetObserver(std::make_shared<NerboLogObserver>());
    manager.GetGlobalConfig().SetRemoteConfigEnabled(true);
    manager.InstallUploadHooks();
    manager.Start();
    umb_logger::LogMessageController* module = AdapterModule();
    if (!module) {
        NERBO_ADAPTER_LOG(umb_logger::kLevelError, "log controller null");
        return;
    }
    umb_logger::LogConfig& config = module->GetConfig();
    config.SetConsoleEnabled(true);
    config.SetFileEnabled(true);
    // Takes the level of an earlier SetLevel call, or kAdapterInitialLevel when there was none.
    ApplyAdapterLevel(config);
    config.SetShowUptime(true);
    config.SetShowPidTid(true);
    // Upload stays off until UploadLog is given a range that ends in the future.
    config.SetUploadEnabled(false);
}

// A text of at most kAdapterMaxHeaderText bytes, never cut inside a UTF-8 sequence: the text
// itself when short enough, else its cut front. Null gives "".
std::string_view AdapterHeaderText(const char* text) {
    if (!text) return "";
    // Reads at most 256 bytes, however long the text: a length of 256 means it must be cut, 255
    // still fits whole.
    const size_t length = strnlen(text, kAdapterMaxHeaderText + 1);
    if (length <= kAdapterMaxHeaderText) return {text, length};
    // text[end] is the first byte left out. If it continues a UTF-8 sequence, `end` steps back to
    // that sequence's lead byte, which is left out too: a three-byte character at 254 to 256 gives
    // end 254. The view points into the caller's text and has no terminating zero at the cut.
    size_t end = kAdapterMaxHeaderText;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return {text, end};
}

}  // namespace

// Only the call that moves the state away from not started configures the log and answers true. A
// call made meanwhile gets false at once, possibly before the configuring has ended, so false does
// not tell that the module is ready.
bool NerboLogAdapter::Start() {
    uint8_t expected = kAdapterNotStarted;
    if (!gAdapterState.compare_exchange_strong(expected, kAdapterStarting)) return false;
    if (umb_logger::LogManager::GetInstance().IsAvailable())
        std::call_once(gAdapterConfigureOnce, ConfigureAdapterModule);
    gAdapterState.store(kAdapterStarted);
    return true;
}

void NerboLogAdapter::SetLevel(int32_t level) {
    if (ConvertLogLevel(level) == umb_logger::kLevelNone) {
        // Written before the module goes quiet.
        NERBO_ADAPTER_LOG(umb_logger::kLevelWarning,
                          "log level %d is not 2..7: module %u writes nothing", level,
                          kNerboLogModule);
    }
    // Stored before the controller is looked up, so the level is kept even without one. The raw
    // value is stored, also when it maps to none, and GetLevel answers it as given.
    gAdapterLevel.store(level);
    umb_logger::LogMessageController* module = AdapterModule();
    if (!module) {
        NERBO_ADAPTER_LOG(umb_logger::kLevelError, "log controller null");
        return;
    }
    ApplyAdapterLevel(module->GetConfig());
}

int32_t NerboLogAdapter::GetLevel() {
    return gAdapterLevel.load();
}

void NerboLogAdapter::Print(int32_t level, const char* tag, const char* file, int32_t line,
                            const char* message) {
    // A null message becomes one empty piece, so a line with its header is still written.
    PrintText(level, tag, file, line, {message ? std::string_view(message) : std::string_view()});
}

void NerboLogAdapter::PrintText(int32_t level, const char* tag, const char* file, int32_t line,
                                std::initializer_list<std::string_view> message) {
    const int32_t mapped = ConvertLogLevel(level);
    if (mapped == umb_logger::kLevelNone) {
        // exchange sets the flag and returns its old value in one step, so of several threads
        // arriving together just one writes the warning.
        if (!gAdapterUnknownPrintLogged.exchange(true)) {
            NERBO_ADAPTER_LOG(umb_logger::kLevelWarning,
                              "print level %d is not 2..7: line dropped (told once)", level);
        }
        return;
    }
    // A negative line is made 0 before the cast, which would turn -1 into 4294967295.
    umb_logger::LogText(mapped, kNerboLogModule, AdapterHeaderText(file),
                        line < 0 ? 0U : static_cast<uint32_t>(line), AdapterHeaderText(tag),
                        message);
}

std::string NerboLogAdapter::GetLogPath() {
    umb_logger::LogMessageController* module = AdapterModule();
    if (!module) {
        NERBO_ADAPTER_LOG(umb_logger::kLevelError, "log controller null");
        return {};
    }
    return module->GetConfig().GetLogFolder();
}

std::string NerboLogAdapter::GetUUID() {
    umb_stat::StatManager* common = umb_stat::GetCommonStatManager();
    return common ? common->GetInstallUuid() : std::string();
}

// Both times are in milliseconds, and an equal start and end is accepted. The upload of the range
// is requested first; the module's continuing upload is switched on only when the range reaches
// past the present.
void NerboLogAdapter::UploadLog(uint64_t start, uint64_t end) {
    if (start > end) {
        NERBO_ADAPTER_LOG(umb_logger::kLevelWarning,
                          "upload log start time is bigger than end time");
        return;
    }
    umb_logger::LogMessageController* module = AdapterModule();
    if (!module) {
        NERBO_ADAPTER_LOG(umb_logger::kLevelError, "log controller null");
        return;
    }
    std::string uuid;
    std::string session;
    // Without a statistics manager both ids stay empty; they are used only in the debug line, so
    // the upload goes on.
    if (umb_stat::StatManager* common = umb_stat::GetCommonStatManager()) {
        uuid = common->GetInstallUuid();
        session = common->GetSessionId();
    }
    NERBO_ADAPTER_LOG(umb_logger::kLevelDebug,
                      "upload log uuid[%s], session[%s], start[%llu], end[%llu]", uuid.c_str(),
                      session.c_str(), static_cast<unsigned long long>(start),
                      static_cast<unsigned long long>(end));
    // A negative clock reading becomes 0; cast directly it would be a huge number, and no end
    // would seem to lie ahead.
    const uint64_t now =
        static_cast<uint64_t>(std::max<int64_t>(0, avbase::util::CurrentTimeMillis(0)));
    // The logger takes whole seconds: the range widens to the seconds it touches. Its upload
    // ignores a begin before 1 s, so the epoch itself counts from there.
    const int64_t begin = std::max<int64_t>(1, static_cast<int64_t>(start / 1000));
    // Rounds up: 2000 gives 2 and 2001 gives 3, while a start of 1999 rounds down to 1. Adding 999
    // before dividing could overflow for an end near the 64-bit maximum.
    const int64_t finish = static_cast<int64_t>(end / 1000 + (end % 1000 != 0 ? 1 : 0));
    umb_logger::LogManager::GetInstance().Upload({kNerboLogModule}, begin, finish);
    // Part of the range is still to come, so lines written later need the module's upload on; it
    // is enabled before the session is refreshed.
    if (now < end) {
        module->GetConfig().SetUploadEnabled(true);
        module->RefreshBusinessSession();
    }
}

// Levels outside 2..7 give kLevelNone, which SetLevel and PrintText test for.
int32_t NerboLogAdapter::ConvertLogLevel(int32_t level) {
    // The product levels are the scope levels of the engine's function logs.
    return ScopedFunctionLog::LogLevelOf(level);
}

}  // namespace zerivo::nerbo

std::string nerbo_TesqoLogPath() {
    return zerivo::nerbo::NerboLogAdapter::GetLogPath();
}

void nerbo_TesqoLogSetLevel(int32_t level) {
    zerivo::nerbo::NerboLogAdapter::SetLevel(level);
}

void nerbo_TesqoLogPrint(int32_t level, const char* tag, const char* file, int32_t line,
                         const char* message) {
    zerivo::nerbo::NerboLogAdapter::Print(level, tag, file, line, message);
}

std::string nerbo_TesqoLogUUID() {
    return zerivo::nerbo::NerboLogAdapter::GetUUID();
}

void nerbo_TesqoUploadLog(uint64_t start, uint64_t end) {
    zerivo::nerbo::NerboLogAdapter::UploadLog(start, end);
}

#undef NERBO_ADAPTER_LOG

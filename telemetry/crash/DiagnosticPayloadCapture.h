#pragma once
// Crash diagnostics of earlier runs (crash type -1). Linux delivers no diagnostic payloads, so the
// capture's Setup only reports success; TesqoDiagnosticSubscriber::checkCrash keeps the rule for
// payloads handed to it as JSON: a diagnostic is sent (SendMetricEvent, 20201) when the first
// thread-attributed call stack of its "callStackTree" has the library among its root frames.
// Thread contract: checkCrash from any thread; the subscriber holds no mutable state.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "telemetry/crash/PosixCrashCapture.h"

namespace umb_crash {

class TesqoDiagnosticSubscriber {
  public:
    // Receives the JSON text of each matching diagnostic and whether it came from a notification.
    using EventSink = std::function<void(const std::string& json, bool fromNotify)>;

    // An empty sink sends through CrashStat::SendMetricEvent.
    explicit TesqoDiagnosticSubscriber(std::string libraryName, EventSink sink = {});

    // `payloads`: a JSON array of payloads, each an object whose "crashDiagnostics" array holds
    // diagnostics in their dictionary form. Returns how many diagnostics were sent. Malformed parts
    // are skipped with a level-3 line; text that is not JSON, or nested deeper than 256 levels,
    // is refused whole with a log line.
    size_t checkCrash(std::string_view payloads, bool fromNotify) const;

    const std::string& libraryName() const { return library_name_; }

  private:
    std::string library_name_;
    EventSink sink_;
};

class DiagnosticPayloadCapture final : public CrashSubCapture {
  public:
    int32_t GetType() const override { return kCrashTypeDiagnostic; }
    // No payloads are delivered on Linux: true, nothing installed.
    bool Setup(std::string& error) override;
};

}  // namespace umb_crash

#pragma once
// EncoderEvent: what an encoder reports to its callback besides encoded frames: creation,
// destruction, reconfiguration, errors and the first encoded frame. The base carries the kind
// and the implementation name; each kind has a record of its own. Shared and immutable once sent.

#include <cstdint>
#include <string>
#include <utility>

namespace zerivo::nerbo {

enum EncoderEventKind : int32_t {
    kEncoderEventCreate = 0,
    kEncoderEventDestroy = 2,
    kEncoderEventReconfigure = 3,
    kEncoderEventError = 4,
    kEncoderEventFirstFrame = 5,
    kEncoderEventImplSwitch = 6,  // no sender; the plugin reports it as an implementation switch
};

// Reasons of a Reconfigure event.
inline constexpr int32_t kReconfigureSizeChange = 1;
inline constexpr int32_t kReconfigurePoolMissing = 2;
inline constexpr int32_t kReconfigureSessionReset = 3;

// Error codes of the software H.264 encoder.
inline constexpr int32_t kSoftwareEncoderBadSettings = -12101001;
inline constexpr int32_t kSoftwareEncoderCreateFailed = -12101002;
inline constexpr int32_t kSoftwareEncoderInitFailed = -12101003;
inline constexpr int32_t kSoftwareEncoderEncodeFailed = -12101004;

struct EncoderEvent {
    EncoderEvent(int32_t kind, std::string implementation)
        : kind(kind), implementation(std::move(implementation)) {}
    virtual ~EncoderEvent() = default;

    int32_t kind;
    std::string implementation;
    std::string text;
};

struct EncoderCreateEvent : EncoderEvent {
    explicit EncoderCreateEvent(std::string implementation)
        : EncoderEvent(kEncoderEventCreate, std::move(implementation)) {}
    std::string detail;
    int32_t result = 0;
    int32_t elapsedMs = 0;
    uint8_t flag = 0;
    int32_t width = 0;
    int32_t height = 0;
};

struct EncoderDestroyEvent : EncoderEvent {
    explicit EncoderDestroyEvent(std::string implementation)
        : EncoderEvent(kEncoderEventDestroy, std::move(implementation)) {}
    std::string detail;
    int32_t flag = 0;
    int32_t elapsedMs = 0;
};

struct EncoderReconfigureEvent : EncoderEvent {
    explicit EncoderReconfigureEvent(std::string implementation)
        : EncoderEvent(kEncoderEventReconfigure, std::move(implementation)) {}
    std::string detail;
    int32_t reason = 0;
    int32_t oldWidth = 0;
    int32_t oldHeight = 0;
    int32_t newWidth = 0;
    int32_t newHeight = 0;
    int32_t result = 0;
    int32_t elapsedMs = 0;
    uint8_t flag = 0;
};

struct EncoderErrorEvent : EncoderEvent {
    EncoderErrorEvent(std::string implementation, int32_t code, int32_t value)
        : EncoderEvent(kEncoderEventError, std::move(implementation)), code(code), value(value) {}
    int32_t code;
    int32_t value;
    std::string detail;
};

struct EncoderFirstFrameEvent : EncoderEvent {
    explicit EncoderFirstFrameEvent(std::string implementation)
        : EncoderEvent(kEncoderEventFirstFrame, std::move(implementation)) {}
    std::string detail;
    uint16_t framesSubmitted = 0;
    int32_t initDurationMs = 0;
    int32_t elapsedMs = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t flag = 0;
};

}  // namespace zerivo::nerbo

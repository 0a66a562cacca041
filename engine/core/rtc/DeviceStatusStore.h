#pragma once
// Named device and application statuses ("mic.bOpen" = "true"/"false", ...) kept for the whole
// process, and the snapshot DeviceStatus read from them. Two independent tables: the first (flag
// true) holds the statuses below; the second (flag false) is a spare. Thread contract: safe from
// any thread; each table has its own mutex. The process-wide store is never destroyed.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include "platform/Mutex.h"

namespace avbase {

class DeviceStatusStore {
  public:
    static DeviceStatusStore& Instance();

    DeviceStatusStore() = default;
    DeviceStatusStore(const DeviceStatusStore&) = delete;
    DeviceStatusStore& operator=(const DeviceStatusStore&) = delete;

    // Stores "true" or "false" under the key of the chosen table; returns 0.
    int32_t SetStatus(bool device_table, std::string_view key, bool value);
    // The stored value (true unless the stored text is "false"), or default_value when missing.
    bool GetStatus(bool device_table, std::string_view key, bool default_value) const;
    // Stores an arbitrary text (for callers that keep texts other than "true"/"false").
    void SetStatusText(bool device_table, std::string_view key, std::string_view text);

  private:
    struct Table {
        mutable platform::Mutex mutex;
        std::map<std::string, std::string, std::less<>> values GUARDED_BY(mutex);
    };
    Table& TableFor(bool device_table) { return device_table ? device_ : spare_; }
    const Table& TableFor(bool device_table) const { return device_table ? device_ : spare_; }

    Table device_;
    Table spare_;
};

// Keys of the device table.
inline constexpr const char kStatusMicOpen[] = "mic.bOpen";
inline constexpr const char kStatusMicInterrupt[] = "mic.bInterrupt";
inline constexpr const char kStatusCamOpen[] = "cam.bOpen";
inline constexpr const char kStatusAudioEnable[] = "audio.bEnable";
inline constexpr const char kStatusVideoEnable[] = "video.bEnable";
inline constexpr const char kStatusAppBackground[] = "app.bBackground";
inline constexpr const char kStatusAccompanyPlaying[] = "audio.bAccompanyPlaying";

// A snapshot of the device table. Audio and video count as enabled when never set.
struct DeviceStatus {
    bool mic_open = false;
    bool mic_interrupted = false;
    bool cam_open = false;
    bool audio_disabled = false;
    bool video_disabled = false;
    bool app_background = false;
    bool accompany_playing = false;

    // Clears the snapshot and reads it from the device table of `store`.
    void Fetch(const DeviceStatusStore& store = DeviceStatusStore::Instance());
};

}  // namespace avbase

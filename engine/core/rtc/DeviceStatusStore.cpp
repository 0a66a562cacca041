/*
 * Keeps statuses as text in two locked maps and turns them into booleans on reading. SetStatus
 * writes through SetStatusText, and DeviceStatus::Fetch reads the device table key by key through
 * GetStatus. The process-wide store is built by the first call to Instance, which g_store makes at
 * load time if nothing did so earlier.
 */
#include "engine/core/rtc/DeviceStatusStore.h"

#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace avbase {
namespace {
// Built at load time so that every thread finds the store ready.
[[maybe_unused]] DeviceStatusStore& g_store = DeviceStatusStore::Instance();
}  // namespace

DeviceStatusStore& DeviceStatusStore::Instance() {
    static ::platform::NoDestructor<DeviceStatusStore> store;
    return store.get();
}

int32_t DeviceStatusStore::SetStatus(bool device_table, std::string_view key, bool value) {
    SetStatusText(device_table, key, value ? "true" : "false");
    return 0;
}

void DeviceStatusStore::SetStatusText(bool device_table, std::string_view key,
                                      std::string_view text) {
    Table& table = TableFor(device_table);
    platform::MutexLock lock(table.mutex);
    // Both views are copied into owned strings, so the caller's buffers need not outlive the call.
    table.values.insert_or_assign(std::string(key), std::string(text));
}

bool DeviceStatusStore::GetStatus(bool device_table, std::string_view key,
                                  bool default_value) const {
    const Table& table = TableFor(device_table);
    platform::MutexLock lock(table.mutex);
    const auto it = table.values.find(key);
    if (it == table.values.end()) return default_value;
    // Only the exact text "false" is false; a stored "0" reads as true.
    return it->second != "false";
}

void DeviceStatus::Fetch(const DeviceStatusStore& store) {
    *this = DeviceStatus{};
    // Each read takes the table's lock anew, so another thread's write can land between two
    // fields.
    mic_open = store.GetStatus(true, kStatusMicOpen, false);
    mic_interrupted = store.GetStatus(true, kStatusMicInterrupt, false);
    cam_open = store.GetStatus(true, kStatusCamOpen, false);
    // Stored as enabled but kept as disabled: a missing key gives true, inverted to false.
    audio_disabled = !store.GetStatus(true, kStatusAudioEnable, true);
    video_disabled = !store.GetStatus(true, kStatusVideoEnable, true);
    app_background = store.GetStatus(true, kStatusAppBackground, false);
    accompany_playing = store.GetStatus(true, kStatusAccompanyPlaying, false);
}

}  // namespace avbase

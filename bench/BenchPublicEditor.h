#pragma once
// What the public editor's export benches share: the export settings of their 1080p projects (the
// hardware path's libx264 stand-in at 8 Mbit/s, 30 fps, a key frame each second, HD quality,
// stereo AAC at 48 kHz), the exporter callback that watches for the end, and the wait for it on
// the host-drained main queue. Plain functions for a bench's child process.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "api/edit/ZanfoIExporterCallback.h"
#include "api/project/KTPManager.h"
#include "engine/core/task/MainQueue.h"

namespace benchsupport {

inline constexpr int kEditorWidth = 1920;
inline constexpr int kEditorHeight = 1080;
inline constexpr int kEditorFps = 30;
inline constexpr int kEditorBitrate = 8'000'000;
inline constexpr int kEditorGop = 30;
inline constexpr int kEditorCodecHardware = 1;  // the libx264 stand-in
inline constexpr int kEditorQuality = 1;
inline constexpr int kEditorChannels = 2;
inline constexpr int kEditorSampleRate = 48000;
inline constexpr auto kEditorExportTimeout = std::chrono::minutes(10);

inline void ApplyEditorExportSettings(zanfo::KTPManager& manager) {
    auto config = manager.project()->config();
    config->setOutputWidth(kEditorWidth);
    config->setOutputHeight(kEditorHeight);
    config->setFPS(kEditorFps);
    config->setGOP(kEditorGop);
    config->setBitrate(kEditorBitrate);
    config->setVideoCodec(kEditorCodecHardware);
    config->setVideoQuality(kEditorQuality);
    config->setAudioChannel(kEditorChannels);
    config->setAudioSampleRate(kEditorSampleRate);
}

class EditorExportEnd : public zanfo::ZanfoIExporterCallback {
  public:
    EditorExportEnd() : ZanfoIExporterCallback(kExporterDidEnd | kExportError) {}
    void exporterDidEnd() override { ended = true; }
    void exportError(int32_t) override { failed = true; }
    std::atomic<bool> ended{false};
    std::atomic<bool> failed{false};
};

// Drains the main queue until the export ended or failed, or the timeout passed; true when it
// ended without an error.
inline bool WaitForEditorExport(const EditorExportEnd& end) {
    const auto deadline = std::chrono::steady_clock::now() + kEditorExportTimeout;
    while (!end.ended && !end.failed && std::chrono::steady_clock::now() < deadline) {
        avbase::MainQueue::RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return end.ended && !end.failed;
}

}  // namespace benchsupport
